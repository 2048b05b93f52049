/*
 * Checks how values are printed as JSON text and parsed back. A value is a shared pointer to a
 * boost::any, so the tests cast to the exact type they expect, and a wrong kind throws. The parser
 * is stricter than JSON: it takes whole numbers only, refuses repeated names, and limits nesting
 * and text size. Bad text or an unprintable value raises JSONError, while using a value as the
 * wrong container raises boost::bad_any_cast.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zepmarshal/Marshal.h"

namespace {

using namespace zepmarshal;

// The length comes from the list, so a NUL doesn't end the string, and lone surrogates can be
// written as plain numbers.
UTF16String Units(std::initializer_list<char16_t> units) { return UTF16String(units); }

UTF16String StringOf(const Variant& v) { return boost::any_cast<UTF16String>(*v); }

TEST(MarshalJSONStrings, EveryCodeUnitRoundTripsAndNoControlCharacterIsPrintedRaw) {
  UTF16String all;
  // The counter is wider than a code unit; a char16_t would wrap from 0xFFFF to 0 and the loop
  // would never end.
  for (char32_t unit = 0; unit <= 0xFFFF; ++unit) all.push_back(static_cast<char16_t>(unit));
  const std::vector<UTF16String> cases = {
      all,
      u"C:\\media\\\"quoted\" name.mov",
      u"line one\nline two\ttab\r\f\b",
      Units({u'a', 0, u'b', 0}),         // embedded NULs are kept, not a cut
      Units({0xD83D, 0xDE00}),           // a surrogate pair
      Units({0xDC00, u'x', 0xD800}),     // lone surrogates stay as they are
      u"",
  };
  for (const UTF16String& text : cases) {
    const UTF16String json = GetJSONString(MakeString(text));
    for (const char16_t unit : json) EXPECT_GE(unit, 0x20) << "raw control character in the printed text";
    EXPECT_EQ(StringOf(JSONParse(json)), text);
  }
}

TEST(MarshalJSONStrings, PrintsTheShortEscapesAndUXXXXForOtherControls) {
  // Controls without a short escape get four lower-case hex digits, and the slash is printed bare.
  EXPECT_EQ(GetJSONString(MakeString(Units({u'"', u'\\', u'\n', u'\t', 0, 0x1F, u'/'}))),
            u"\"\\\"\\\\\\n\\t\\u0000\\u001f/\"");
}

TEST(MarshalJSONStrings, ParsesEveryEscapeOfTheStandard) {
  // The parser accepts more than the printer writes: an escaped slash and hex digits in either
  // case. The two surrogate escapes stay two units.
  EXPECT_EQ(StringOf(JSONParse(u"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\u00C9\\uD83D\\uDE00\"")),
            Units({u'"', u'\\', u'/', u'\b', u'\f', u'\n', u'\r', u'\t', 0xE9, 0xC9, 0xD83D, 0xDE00}));
}

TEST(MarshalJSONNumbers, KindsAndLimits) {
  EXPECT_EQ(boost::any_cast<uint64_t>(*JSONParse(u"18446744073709551615")), UINT64_MAX);
  EXPECT_EQ(boost::any_cast<int64_t>(*JSONParse(u"-9223372036854775808")), INT64_MIN);
  // The sign decides the type: without a minus the number is stored as uint64_t, even when it
  // would fit int64_t.
  EXPECT_EQ(boost::any_cast<uint64_t>(*JSONParse(u"0")), 0u);
  EXPECT_EQ(boost::any_cast<int64_t>(*JSONParse(u"-5")), -5);
  EXPECT_EQ(GetJSONString(MakeInt64(INT64_MIN)), u"-9223372036854775808");
  EXPECT_EQ(GetJSONString(MakeUInt64(UINT64_MAX)), u"18446744073709551615");
  EXPECT_EQ(GetJSONString(MakeInt64(42)), u"42");
}

TEST(MarshalJSONParse, RefusesWhatIsNotOurText) {
  const std::vector<std::u16string_view> bad = {
      u"",        u" ",          u"{",           u"[1,]",       u"{\"a\":1,}",         u"{\"a\":1,\"a\":2}",
      u"{a:1}",   u"\"x",        u"\"\x01\"",    u"\"\\x\"",    u"\"\\u12G4\"",         u"\"\\u12\"",
      u"tru",     u"nul",        u"1 2",         u"01",         u"1.5",                 u"1e3",
      u"-",       u"+1",         u"18446744073709551616", u"-9223372036854775809", u"[1 2]", u"{\"a\" 1}",
      u"{\"a\":1,\"b\":2,\"a\":3}",  // named twice, not side by side
  };
  for (std::u16string_view text : bad) EXPECT_THROW(JSONParse(text), JSONError) << zepcore::UTF16ToUTF8(text);
}

TEST(MarshalJSONParse, NestingAndSizeAreBounded) {
  const auto nested = [](size_t depth) {
    // Parentheses are needed here; braces would make a string of two units instead of repeating
    // the bracket.
    return UTF16String(depth, u'[') + UTF16String(depth, u']');
  };
  // With n arrays the innermost is at depth n - 1, so kMaxDepth + 1 of them just reach the limit
  // and one more passes it.
  EXPECT_NO_THROW(JSONParse(nested(kMaxDepth + 1)));  // the outermost value is depth 0
  EXPECT_THROW(JSONParse(nested(kMaxDepth + 2)), JSONError);
  EXPECT_THROW(JSONParse(nested(100000)), JSONError);  // refused, not a stack overflow
  // The quotes count as well, so this text is two units over the limit.
  UTF16String huge = u"\"" + UTF16String(kMaxTextUnits, u'a') + u"\"";
  EXPECT_THROW(JSONParse(huge), JSONError);
}

TEST(MarshalJSONPrint, AValueThatHoldsItselfIsRefusedNotOverflowed) {
  Variant object = MakeObject();
  AddToObject(object, "self", object);
  EXPECT_THROW(GetJSONString(object), JSONError);
  boost::any_cast<Object&>(*object).clear();  // break the cycle so the value can go
  // A double is not among the kinds the printer knows, so it's refused rather than rounded or left
  // out.
  Variant odd = boost::shared_ptr<boost::any>(new boost::any(3.5));
  EXPECT_THROW(GetJSONString(odd), JSONError);
}

TEST(MarshalValues, ObjectsArraysAndLookups) {
  Variant object = MakeObject();
  Variant array = MakeArray();
  AppendToArray(array, MakeBool(true));
  AppendToArray(array, Variant());
  AppendToArray(array, MakeString(u"x"));
  AddToObject(object, "list", array);
  AddToObject(object, "b", MakeInt64(-1));
  AddToObject(object, "a", MakeUInt64(7));

  const UTF16String json = GetJSONString(object);
  // Names come out sorted, not in the order they were added, and the empty Variant prints as null.
  EXPECT_EQ(json, u"{\"a\":7,\"b\":-1,\"list\":[true,null,\"x\"]}");
  const Variant back = JSONParse(u" {\n\t\"list\" : [ true , null , \"x\" ] , \"b\":-1,\"a\":7 }\r\n");
  EXPECT_EQ(GetJSONString(back), json);
  EXPECT_TRUE(ObjectHasProperty(back, u"a"));
  EXPECT_FALSE(ObjectHasProperty(back, u"c"));
  // A missing name gives an empty value instead of throwing, and a parsed null is empty too.
  EXPECT_TRUE(IsEmpty(GetVariantInObject(back, u"c")));
  EXPECT_TRUE(IsEmpty(boost::any_cast<const Array&>(*GetVariantInObject(back, u"list"))[1]));
  EXPECT_THROW(GetVariantInObject(MakeArray(), u"a"), boost::bad_any_cast);
  EXPECT_THROW(AppendToArray(object, MakeBool(false)), boost::bad_any_cast);
}

}  // namespace
