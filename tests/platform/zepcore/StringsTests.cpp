/*
 * Checks the text helpers and the naming of result codes. The conversion tests run tables of UTF-8
 * and UTF-16 pairs, in both directions where nothing is lost. The parsing tests fill their outputs
 * with other values first, because a failed call must overwrite them with zero or leave them
 * empty. Case and digit helpers are tried on characters just outside the ranges they may change.
 */
#include <gtest/gtest.h>

#include "zepcore/ResultCodes.h"
#include "zepcore/Strings.h"

using namespace std::string_literals;
using namespace zepcore;
using namespace zepcore::utility;

namespace {

struct UTF8Case {
  std::string utf8;
  std::u16string utf16;
};

// Bytes that are no part of a valid sequence become the lone surrogates U+DC80..U+DCFF and come back
// as the same bytes, so every file name of the system survives the trip through UTF-16.
TEST(StringsTest, UTF8ToUTF16KeepsNulsAndPairsAndMapsStrayBytesToLoneSurrogates) {
  // A stray byte is added to 0xDC00, so 0x80 becomes U+DC80. In E2 82 followed by 'A', both bytes
  // turn stray and 'A' is read afresh. Some literals are split because a hex escape would
  // otherwise take the following letter as a digit; the s suffix keeps embedded NULs.
  const UTF8Case cases[] = {
      {"", u""},
      {"a\0b"s, u"a\0b"s},
      {"\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC"},                     // 2- and 3-byte forms
      {"\xF0\x9F\x8E\xAC", u"\U0001F3AC"},                           // 4 bytes -> surrogate pair
      {"\x80x", u"\xDC80x"s},                                       // stray continuation byte
      {"\xE2\x82" "A", u"\xDCE2\xDC82" "A"s},                        // truncated sequence, next byte kept
      {"ab\xF0\x9F\x8E", u"ab\xDCF0\xDC9F\xDC8E"s},                  // truncated at the end
      {"\xC0\x80", u"\xDCC0\xDC80"s},                                // overlong NUL
      {"\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"s},                      // overlong '/'
      {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"s},                      // encoded surrogate
      {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"s},            // above U+10FFFF
      {"\xFF", u"\xDCFF"s},
      {"caf\xE9.wav", u"caf\xDCE9.wav"s},                             // a Latin-1 name
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UTF8ToUTF16(c.utf8), c.utf16) << "input bytes: " << c.utf8.size();
    EXPECT_EQ(UTF16ToUTF8(c.utf16), c.utf8) << "input bytes: " << c.utf8.size();
  }
  // Every byte, alone and after each lead byte: the bytes come back unchanged.
  for (int first = 0; first < 256; ++first) {
    // Steps of 17 give the sixteen values 0x00, 0x11 up to 0xFF, so the second byte takes every
    // high half. The 'x' then cuts short any longer sequence.
    for (int second = 0; second < 256; second += 17) {
      const std::string bytes{static_cast<char>(first), static_cast<char>(second), 'x'};
      ASSERT_EQ(UTF16ToUTF8(UTF8ToUTF16(bytes)), bytes) << first << " " << second;
    }
  }
}

TEST(StringsTest, UTF16ToUTF8KeepsNulsAndPairsAndReplacesOtherLoneSurrogates) {
  // Only U+DC80 to U+DCFF turn back into single bytes. Other lone surrogates become EF BF BD, the
  // replacement character U+FFFD, which can't be undone; so this table is checked in one direction
  // only.
  const UTF8Case cases[] = {
      {"a\0b"s, u"a\0b"s},
      {"\xF0\x9F\x8E\xAC", u"\U0001F3AC"},
      {"\xEF\xBF\xBD", u"\xD83C"s},             // lone high at the end
      {"\xEF\xBF\xBD" "x", u"\xD83Cx"s},        // high not followed by low
      {"\xEF\xBF\xBD", u"\xDF2C"s},             // lone low outside the byte range
      {"\xEF\xBF\xBD", u"\xDC7F"s},             // just below it
      {"\xEF\xBF\xBD", u"\xDD00"s},             // just above it
      {"\x80\xFF", u"\xDC80\xDCFF"s},            // the byte range's ends
      {"\xEF\xBF\xBD\xEF\xBF\xBD", u"\xDF2C\xD83C"s},  // reversed pair
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UTF16ToUTF8(c.utf16), c.utf8);
  }
  // These sit at the edges of the encoded lengths: U+0800 is the first with three bytes, U+FFFF
  // the last, and U+10000 the first that needs a surrogate pair.
  const std::u16string all = u"x\0\u00FF\u0800\uFFFF\U00010000\U0010FFFF"s;
  EXPECT_EQ(UTF8ToUTF16(UTF16ToUTF8(all)), all);
}

TEST(StringsTest, CaseHelpersTouchOnlyASCIILetters) {
  // '[' and '{' come right after 'Z' and 'z', and the backquote right before 'a', so a range that
  // is one too wide would change them.
  EXPECT_EQ(ToUpperCase(u"abz.\u00E9\u00DF[`{"), u"ABZ.\u00E9\u00DF[`{");
  EXPECT_EQ(ToLowerCase(u"ABZ.\u00C9@[]"), u"abz.\u00C9@[]");
  EXPECT_EQ(ToUpperCase(std::string_view("mov\xC3\xA9")), "MOV\xC3\xA9");
  EXPECT_EQ(ToLowerCase(std::string_view("MOV")), "mov");
  EXPECT_EQ(FoldCase(u".KsProj"), FoldCase(u".ksproj"));
  EXPECT_TRUE(EqualsIgnoreCase(u"File.MOV", u"file.mov"));
  EXPECT_FALSE(EqualsIgnoreCase(u"file.mov", u"file.mo"));
  EXPECT_FALSE(EqualsIgnoreCase(u"\u00C9", u"\u00E9"));
  EXPECT_TRUE(EqualsIgnoreCase(std::string_view("WAV"), std::string_view("wav")));
  EXPECT_FALSE(EqualsIgnoreCase(std::string_view("@"), std::string_view("`")));  // 0x40 vs 0x60
}

TEST(StringsTest, ToNumericCaseLeavesASCIIAndMapsFullWidthDigits) {
  UTF16String plain = u"Shot_0012-final.png";
  ToNumericCase(plain);
  EXPECT_EQ(plain, u"Shot_0012-final.png");
  // The full-width digits 0 and 9 become ASCII, while the full-width letter A stays as it is. The
  // string is changed in place.
  UTF16String wide = u"a\uFF10\uFF19\uFF21";
  ToNumericCase(wide);
  EXPECT_EQ(wide, u"a09\uFF21");
}

TEST(StringsTest, IntegerTextBothWays) {
  EXPECT_EQ(NumberToUTF16(0), u"0");
  EXPECT_EQ(NumberToUTF16(-42), u"-42");
  // The smallest value has no positive counterpart in 64 bits, so negating it before printing
  // would overflow.
  EXPECT_EQ(NumberToUTF16(INT64_MIN), u"-9223372036854775808");
  EXPECT_EQ(UnsignedToUTF16(UINT64_MAX), u"18446744073709551615");

  struct Case {
    std::u16string text;
    bool ok;
    int64_t value;
    // Counts everything up to the last digit, including blanks and sign: two spaces, a tab and
    // "-17" make 6. It is 0 when parsing fails.
    size_t consumed;
  };
  const Case cases[] = {
      {u"42", true, 42, 2},
      {u"  \t-17", true, -17, 6},
      {u"+7", true, 7, 2},
      {u"12abc", true, 12, 2},
      {u"9223372036854775807", true, INT64_MAX, 19},
      {u"-9223372036854775808", true, INT64_MIN, 20},
      {u"9223372036854775808", false, 0, 0},
      {u"-9223372036854775809", false, 0, 0},
      {u"", false, 0, 0},
      {u"-", false, 0, 0},
      {u"x1", false, 0, 0},
      {u"\uFF11", false, 0, 0},  // full-width digit is not a digit here
  };
  for (const auto& c : cases) {
    // Neither 99 is an expected result, so an output left untouched shows up.
    int64_t value = 99;
    size_t consumed = 99;
    EXPECT_EQ(ParseUTF16Integer(c.text, value, &consumed), c.ok) << UTF16ToUTF8(c.text);
    EXPECT_EQ(value, c.value) << UTF16ToUTF8(c.text);
    EXPECT_EQ(consumed, c.consumed) << UTF16ToUTF8(c.text);
    int64_t narrow = 99;
    EXPECT_EQ(ParseUTF8Integer(UTF16ToUTF8(c.text), narrow), c.ok);
    EXPECT_EQ(narrow, c.value);
  }

  uint64_t u = 5;
  EXPECT_TRUE(ParseUTF16Unsigned(u"18446744073709551615", u));
  EXPECT_EQ(u, UINT64_MAX);
  EXPECT_FALSE(ParseUTF16Unsigned(u"18446744073709551616", u));
  EXPECT_EQ(u, 0u);
  // A minus sign is refused, not wrapped round to a large unsigned value.
  EXPECT_FALSE(ParseUTF16Unsigned(u"-1", u));
  EXPECT_TRUE(ParseUTF16Unsigned(u"+3", u));
  EXPECT_EQ(u, 3u);
}

TEST(StringsTest, NumberToStringFixedAndGeneral) {
  // With 1 as the second argument the third counts decimals; with 0 it counts significant digits,
  // so 123456 with 3 gives 1.23e+05.
  EXPECT_EQ(NumberToString(23.976023976, 1, 3, 0, 31), u"23.976");
  EXPECT_EQ(NumberToString(29.97, 1, 2, 0, 31), u"29.97");
  EXPECT_EQ(NumberToString(25.0, 1, 2, 0, 31), u"25.00");
  EXPECT_EQ(NumberToString(0.1, 0, 0, 0, 31), u"0.1");
  EXPECT_EQ(NumberToString(123456.0, 0, 3, 0, 31), u"1.23e+05");
  EXPECT_EQ(NumberToString(1e30, 1, 2, 0, 31), u"");  // 34 characters do not fit
}

TEST(StringsTest, Base64RoundTripsAndRejectsMalformedText) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(EncodeBinaryDataToUTF8String(plain.data(), plain.size()), encoded);
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(DecodeBinaryDataFromUTF8String(encoded, decoded)) << encoded;
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), plain);
  }

  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  // These lengths leave 2, 0 and 1 bytes after the last full group of three, which covers each
  // kind of padding.
  for (size_t n : {254u, 255u, 256u}) {
    std::vector<uint8_t> part(all.begin(), all.begin() + n), back;
    ASSERT_TRUE(DecodeBinaryDataFromUTF8String(EncodeBinaryDataToUTF8String(part), back));
    EXPECT_EQ(back, part);
  }

  // "Zh==" and "Zm9=" look well formed, but bits that the decoded bytes don't use are set. 'h'
  // stands for 33, or 100001, and its last four bits should be zero.
  for (const char* bad : {"Zm9", "Zm9v!A==", "Z===", "Zh==", "Zm9=", "=AAA", "Zg==Zg==", "Zm 9v"}) {
    // Starts filled, so a refused text must also clear what the caller had in it.
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_FALSE(DecodeBinaryDataFromUTF8String(bad, out)) << bad;
    EXPECT_TRUE(out.empty()) << bad;
  }
}

TEST(ResultCodesTest, HexAndNames) {
  EXPECT_EQ(ResultToHexString(kResult_Failure), "0xA00F0001");
  EXPECT_EQ(ResultToHexString(0), "0x00000000");
  EXPECT_EQ(ResultToHexString(static_cast<Result>(0xA0070064u)), "0xA0070064");
  EXPECT_EQ(ResultToString(kResult_Cancelled), "kResult_Cancelled");
  EXPECT_EQ(ResultToString(kResult_SuccessNoResult), "kResult_SuccessNoResult");
  // A code without a name falls back to the hex form.
  EXPECT_EQ(ResultToString(static_cast<Result>(0xA0070010u)), "0xA0070010");
  EXPECT_TRUE(ResultSucceeded(kResult_SuccessNoResult));
  EXPECT_TRUE(ResultFailed(kResult_Failure));
}

}  // namespace
