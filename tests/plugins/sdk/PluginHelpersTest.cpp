/*
 * Checks the plug-in helpers' four-character codes at compile time and their UTF-8 and UTF-16
 * conversions at run time. One table of cases is converted in both directions, so each row must
 * survive the round trip; a second holds UTF-16 that can only be checked one way. The last tests
 * cover fixed-size record fields and a sweep over byte pairs.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "wrenfold/plugin/WrenfoldPluginHelpers.h"

namespace wftest {
namespace {

// The first character lands in the highest byte: 'T' is 0x54, so the code starts 0x54.
static_assert(wfplugin::FourCC("TMOV") == 0x544D4F56u);
static_assert(wfplugin::FourCC("WAV ") == 0x57415620u);
// Bytes above 0x7F must not sign-extend where char is signed, or they would overwrite the higher
// bytes of the code.
static_assert(wfplugin::FourCC("\xFF\x01\x80z") == 0xFF01807Au);

// One text both ways: the 8-bit form and the UTF-16 form it reads as.
struct TextCase {
  const char* mName;
  std::string mBytes;
  std::u16string mUnits;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type.
void PrintTo(const TextCase& inCase, std::ostream* os) { *os << inCase.mName; }

using namespace std::string_literals;

class PluginTextBothWays : public ::testing::TestWithParam<TextCase> {};

TEST_P(PluginTextBothWays, ConvertsAndComesBack) {
  const TextCase& c = GetParam();
  EXPECT_EQ(wfplugin::UTF8ToUTF16(c.mBytes), c.mUnits);
  EXPECT_EQ(wfplugin::UTF16ToUTF8(c.mUnits), c.mBytes);
}

// A byte that is not part of valid UTF-8 becomes the unit 0xDC00 plus its value, so 0xE9 gives
// 0xDCE9 and can be turned back. A broken sequence is escaped byte by byte, as in CutThreeByte.
// The s suffixes in EmbeddedZero keep the text after the zero.
INSTANTIATE_TEST_SUITE_P(
    Table, PluginTextBothWays,
    ::testing::Values(TextCase{"Empty", "", u""},
                      TextCase{"Ascii", "/media/clip 01.wav", u"/media/clip 01.wav"},
                      TextCase{"EmbeddedZero", "a\0b"s, u"a\0b"s},
                      TextCase{"TwoByte", "caf\xC3\xA9", u"caf\u00E9"},
                      TextCase{"ThreeByte", "\xE2\x82\xAC", u"\u20AC"},
                      TextCase{"LastBeforeSurrogates", "\xED\x9F\xBF", u"\uD7FF"},
                      TextCase{"FirstAfterSurrogates", "\xEE\x80\x80", u"\uE000"},
                      TextCase{"Replacement", "\xEF\xBF\xBD", u"\uFFFD"},
                      TextCase{"FourByteIsAPair", "\xF0\x9F\x8E\xAC", u"\U0001F3AC"},
                      TextCase{"LastCodePoint", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
                      TextCase{"Latin1ByteIsEscaped", "caf\xE9.wav", u"caf\xDCE9.wav"},
                      TextCase{"StrayContinuation", "\x80x\xBF", u"\xDC80x\xDCBF"},
                      TextCase{"LoneLeadAtEnd", "ab\xC3", u"ab\xDCC3"},
                      TextCase{"CutThreeByte", "\xE2\x82z", u"\xDCE2\xDC82z"},
                      TextCase{"Overlong", "\xC0\xAF\xE0\x80\xAF", u"\xDCC0\xDCAF\xDCE0\xDC80\xDCAF"},
                      TextCase{"EncodedSurrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
                      TextCase{"PastLastCodePoint", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
                      TextCase{"NeverALead", "\xF5\xFF\xFE", u"\xDCF5\xDCFF\xDCFE"}),
    [](const ::testing::TestParamInfo<TextCase>& inInfo) { return std::string(inInfo.param.mName); });

// UTF-16 that no byte string gives: what it becomes.
struct UnitsCase {
  const char* mName;
  std::u16string mUnits;
  std::string mBytes;
};

void PrintTo(const UnitsCase& inCase, std::ostream* os) { *os << inCase.mName; }

// One direction only: distinct bad units all become U+FFFD, so the input cannot be recovered.
class PluginTextFromUTF16 : public ::testing::TestWithParam<UnitsCase> {};

TEST_P(PluginTextFromUTF16, Converts) { EXPECT_EQ(wfplugin::UTF16ToUTF8(GetParam().mUnits), GetParam().mBytes); }

// Only 0xDC80 to 0xDCFF count as escapes; other lone surrogates become EF BF BD. A high surrogate
// claims a following escape as its pair: D800 DC80 is U+10080, hence F0 90 82 80.
INSTANTIATE_TEST_SUITE_P(
    Table, PluginTextFromUTF16,
    ::testing::Values(UnitsCase{"LoneHigh", u"a\xD800z", "a\xEF\xBF\xBDz"},
                      UnitsCase{"LoneHighAtEnd", u"a\xDBFF", "a\xEF\xBF\xBD"},
                      UnitsCase{"LoneLowBelowEscapes", u"\xDC00\xDC7F", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                      UnitsCase{"LoneLowAboveEscapes", u"\xDD00\xDFFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                      UnitsCase{"TwoHighsThenALow", u"\xD800\xD800\xDC00", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
                      UnitsCase{"ReversedPair", u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                      UnitsCase{"HighBeforeAnEscape", u"\xD800\xDC80", "\xF0\x90\x82\x80"}),
    [](const ::testing::TestParamInfo<UnitsCase>& inInfo) { return std::string(inInfo.param.mName); });

TEST(PluginRecordText, StopsAtTheFirstZeroOrTheEndOfTheField) {
  const ksUTF16Char field[6] = {u'a', u'\xDCE9', u'b', 0, u'c', u'd'};
  // The expected literal is split because b is a hex digit and would otherwise extend the \xE9
  // escape.
  EXPECT_EQ(wfplugin::UTF16ToUTF8(field), "a\xE9" "b");
  EXPECT_EQ(wfplugin::UTF16ToUTF8(field, 2), "a\xE9");
  const ksUTF16Char full[3] = {u'x', u'y', u'z'};
  // This field has no terminator, so the length alone ends the text.
  EXPECT_EQ(wfplugin::UTF16ToUTF8(full, 3), "xyz");
  EXPECT_EQ(wfplugin::UTF16ToUTF8(static_cast<const ksUTF16Char*>(nullptr)), "");
}

// Every byte string comes back as it was: the file names a plug-in is given always open.
TEST(PluginTextBytes, EveryPairOfBytesComesBack) {
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      // The closing 0xA9 is a continuation byte, so the sweep also meets complete sequences: C3 A9
      // after any first byte, or E2 82 A9.
      const std::string bytes{static_cast<char>(a), static_cast<char>(b), '\xA9'};
      ASSERT_EQ(wfplugin::UTF16ToUTF8(wfplugin::UTF8ToUTF16(bytes)), bytes) << a << " " << b;
    }
}

}  // namespace
}  // namespace wftest
