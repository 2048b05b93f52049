// The JSON text of marshal values: one printer, one parser.
#include <limits>
#include <utility>
#include <typeinfo>

#include "zepmarshal/Marshal.h"

namespace zepmarshal {
namespace {

// Indexed by a value from 0 to 15, and lower case only; HexValue reads both cases.
constexpr char16_t kHexDigits[] = u"0123456789abcdef";

// The escapes of one letter, both ways: {code unit, letter after the backslash}. The parser also
// takes "\/", which the printer never writes.
constexpr std::pair<char16_t, char16_t> kShortEscapes[] = {
    {u'"', u'"'}, {u'\\', u'\\'}, {u'\b', u'b'}, {u'\f', u'f'}, {u'\n', u'n'}, {u'\r', u'r'}, {u'\t', u't'},
};

char16_t ShortEscapeFor(char16_t inUnit) {
  for (const auto& [unit, letter] : kShortEscapes)
    if (unit == inUnit) return letter;
  return 0;
}

// The unit of a one-letter escape; 0 when the letter is none.
char16_t UnitForShortEscape(char16_t inLetter) {
  if (inLetter == u'/') return u'/';
  for (const auto& [unit, letter] : kShortEscapes)
    if (letter == inLetter) return unit;
  return 0;
}

// Serves string values and member names alike, so both get the same escapes.
void PrintString(const UTF16String& inText, UTF16String& ioOut) {
  ioOut.push_back(u'"');
  for (const char16_t unit : inText) {
    if (const char16_t letter = ShortEscapeFor(unit)) {
      ioOut.push_back(u'\\');
      ioOut.push_back(letter);
    } else if (unit < 0x20) {
      ioOut.append(u"\\u00");
      ioOut.push_back(kHexDigits[unit >> 4]);
      ioOut.push_back(kHexDigits[unit & 0xF]);
    } else {
      ioOut.push_back(unit);
    }
  }
  ioOut.push_back(u'"');
}

void PrintUnsigned(uint64_t inValue, UTF16String& ioOut) {
  // The largest 64-bit value, 18446744073709551615, has exactly 20 digits.
  char16_t digits[20];
  size_t count = 0;
  // The body runs at least once, so 0 prints as "0". Digits come out lowest first (507 is stored
  // as 7, 0, 5) and are then written from the back.
  do {
    digits[count++] = static_cast<char16_t>(u'0' + inValue % 10);
    inValue /= 10;
  } while (inValue != 0);
  while (count != 0) ioOut.push_back(digits[--count]);
}

// Appends the value's text to ioOut, calling itself for members and elements one level deeper. A
// throw leaves ioOut half written.
void Print(const Variant& inValue, size_t inDepth, UTF16String& ioOut) {
  // Values are built in code and may hold themselves; the bound keeps the stack.
  if (inDepth > kMaxDepth) throw JSONError("value nested too deeply");
  // This has to come before the dereference below, since the pointer may be null.
  if (IsEmpty(inValue)) {
    ioOut.append(u"null");
    return;
  }
  const boost::any& any = *inValue;
  // Kinds are matched by exact type, with no conversion: an any holding a plain 32-bit int ends in
  // the throw at the bottom.
  const std::type_info& type = any.type();
  if (type == typeid(bool)) {
    ioOut.append(boost::any_cast<bool>(any) ? u"true" : u"false");
  } else if (type == typeid(int64_t)) {
    const int64_t value = boost::any_cast<int64_t>(any);
    if (value < 0) ioOut.push_back(u'-');
    // The magnitude of the most negative value does not fit a signed number.
    PrintUnsigned(value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value), ioOut);
  } else if (type == typeid(uint64_t)) {
    PrintUnsigned(boost::any_cast<uint64_t>(any), ioOut);
  } else if (type == typeid(UTF16String)) {
    // Casting to a const reference reads the string in place; a cast to the plain type would copy
    // it, and whole containers likewise below.
    PrintString(boost::any_cast<const UTF16String&>(any), ioOut);
  } else if (type == typeid(Object)) {
    ioOut.push_back(u'{');
    bool first = true;
    for (const auto& [name, member] : boost::any_cast<const Object&>(any)) {
      if (!first) ioOut.push_back(u',');
      first = false;
      PrintString(name, ioOut);
      ioOut.push_back(u':');
      Print(member, inDepth + 1, ioOut);
    }
    ioOut.push_back(u'}');
  } else if (type == typeid(Array)) {
    ioOut.push_back(u'[');
    bool first = true;
    for (const Variant& element : boost::any_cast<const Array&>(any)) {
      if (!first) ioOut.push_back(u',');
      first = false;
      Print(element, inDepth + 1, ioOut);
    }
    ioOut.push_back(u']');
  } else {
    throw JSONError("value of a kind JSON text does not carry");
  }
}

// Recursive descent over one cursor, mPos. Each Parse method starts on the first unit of its
// construct and leaves the cursor just after the last one. Errors leave by exception, so nothing
// rewinds, and one Parser serves one text.
class Parser {
 public:
  explicit Parser(std::u16string_view inText) : mText(inText) {}

  Variant ParseWhole() {
    Variant value = ParseValue(0);
    SkipSpace();
    // Without this check "1 2" would be accepted as 1.
    if (mPos != mText.size()) Fail("text after the value");
    return value;
  }

 private:
  [[noreturn]] void Fail(const char* inWhat) const {
    throw JSONError(std::string("JSON text: ") + inWhat + " at unit " + std::to_string(mPos));
  }

  void SkipSpace() {
    while (mPos < mText.size() &&
           (mText[mPos] == u' ' || mText[mPos] == u'\t' || mText[mPos] == u'\n' || mText[mPos] == u'\r'))
      ++mPos;
  }

  // Leaves the cursor alone when the unit differs or the text has ended, so callers can probe for
  // a comma or a closing bracket.
  bool Take(char16_t inUnit) {
    if (mPos < mText.size() && mText[mPos] == inUnit) {
      ++mPos;
      return true;
    }
    return false;
  }

  void Expect(char16_t inUnit, const char* inWhat) {
    if (!Take(inUnit)) Fail(inWhat);
  }

  void ExpectWord(std::u16string_view inWord) {
    // substr stops at the end of the text, so a cut-off word compares unequal. In "truex" the word
    // itself passes, and the x is refused by whoever reads on.
    if (mText.substr(mPos, inWord.size()) != inWord) Fail("unknown word");
    mPos += inWord.size();
  }

  Variant ParseValue(size_t inDepth) {
    // The outermost value has depth 0, so 64 arrays around a number pass and 65 do not. Print
    // counts the same way, so a parsed value passes its depth check.
    if (inDepth > kMaxDepth) Fail("nesting too deep");
    SkipSpace();
    if (mPos >= mText.size()) Fail("missing value");
    switch (mText[mPos]) {
      case u'{': return ParseObject(inDepth);
      case u'[': return ParseArray(inDepth);
      case u'"': return MakeString(ParseString());
      case u't': ExpectWord(u"true"); return MakeBool(true);
      case u'f': ExpectWord(u"false"); return MakeBool(false);
      // A null member is still stored: ObjectHasProperty finds it, though GetVariantInObject
      // answers the empty value as for a missing one.
      case u'n': ExpectWord(u"null"); return Variant();
      // Takes the minus sign and digits, and also any stray unit, which ParseNumber refuses as a
      // bad value.
      default: return ParseNumber();
    }
  }

  Variant ParseObject(size_t inDepth) {
    ++mPos;
    Variant result = MakeObject();
    // Refers to the map inside the result's any, so members are filled in place.
    Object& object = boost::any_cast<Object&>(*result);
    SkipSpace();
    // The empty object is settled here because the loop demands a name on every pass, which also
    // refuses a comma before the closing brace.
    if (Take(u'}')) return result;
    do {
      SkipSpace();
      // ParseString steps over the opening quote unchecked, so it is checked here.
      if (mPos >= mText.size() || mText[mPos] != u'"') Fail("member name expected");
      UTF16String name = ParseString();
      SkipSpace();
      Expect(u':', "':' expected");
      // The value is read before the name is stored, so a repeated name is reported at a position
      // after its second value. With names a, c, b the first two are appended and b takes the
      // searching insert; a second c is not greater than the last name and fails there.
      Variant member = ParseValue(inDepth + 1);
      // The printer writes members in name order: each such one goes at the end without a search.
      if (!object.empty() && object.rbegin()->first < name)
        object.emplace_hint(object.end(), std::move(name), std::move(member));
      else if (!object.emplace(std::move(name), std::move(member)).second)
        Fail("member named twice");
      SkipSpace();
    } while (Take(u','));
    Expect(u'}', "'}' expected");
    return result;
  }

  Variant ParseArray(size_t inDepth) {
    ++mPos;
    Variant result = MakeArray();
    Array& array = boost::any_cast<Array&>(*result);
    SkipSpace();
    if (Take(u']')) return result;
    do {
      // In "[1,]" this call meets the bracket and fails.
      array.push_back(ParseValue(inDepth + 1));
      SkipSpace();
    } while (Take(u','));
    Expect(u']', "']' expected");
    return result;
  }

  int HexValue(char16_t inUnit) const {
    if (inUnit >= u'0' && inUnit <= u'9') return inUnit - u'0';
    if (inUnit >= u'a' && inUnit <= u'f') return inUnit - u'a' + 10;
    if (inUnit >= u'A' && inUnit <= u'F') return inUnit - u'A' + 10;
    Fail("bad \\u escape");
  }

  // Precondition: the cursor is on the opening quote. On return it is past the closing one.
  UTF16String ParseString() {
    ++mPos;  // the opening quote
    UTF16String text;
    for (;;) {
      // A run of plain units goes in at once.
      const size_t run = mPos;
      while (mPos < mText.size() && mText[mPos] != u'"' && mText[mPos] != u'\\' && mText[mPos] >= 0x20) ++mPos;
      text.append(mText.substr(run, mPos - run));
      if (mPos >= mText.size()) Fail("unterminated string");
      // The run stopped at a quote, a control character or a backslash; after the next two checks
      // only the backslash is left.
      const char16_t unit = mText[mPos++];
      if (unit == u'"') return text;
      if (unit < 0x20) Fail("control character in a string");
      if (mPos >= mText.size()) Fail("unterminated escape");
      const char16_t letter = mText[mPos++];
      if (const char16_t escaped = UnitForShortEscape(letter)) {
        text.push_back(escaped);
        continue;
      }
      // The cursor never passes the end, so the subtraction cannot wrap. With four units assured,
      // the loop below needs no bound check.
      if (letter != u'u' || mText.size() - mPos < 4) Fail("unknown or short escape");
      unsigned value = 0;
      for (int i = 0; i < 4; ++i) value = value << 4 | static_cast<unsigned>(HexValue(mText[mPos++]));
      // One code unit each: a surrogate pair comes as two escapes and stays two units.
      text.push_back(static_cast<char16_t>(value));
    }
  }

  // The sign alone picks the kind, so "-0" gives a signed zero and "0" an unsigned one.
  Variant ParseNumber() {
    const bool negative = Take(u'-');
    if (mPos >= mText.size() || mText[mPos] < u'0' || mText[mPos] > u'9') Fail("bad value");
    if (mText[mPos] == u'0' && mPos + 1 < mText.size() && mText[mPos + 1] >= u'0' && mText[mPos + 1] <= u'9')
      Fail("leading zero");
    uint64_t magnitude = 0;
    while (mPos < mText.size() && mText[mPos] >= u'0' && mText[mPos] <= u'9') {
      const unsigned digit = mText[mPos++] - u'0';
      // Tested before multiplying, as the product could wrap. At 1844674407370955161 a digit 5
      // just passes, reaching the maximum, and a digit 6 fails.
      if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) Fail("number out of range");
      magnitude = magnitude * 10 + digit;
    }
    if (mPos < mText.size() && (mText[mPos] == u'.' || mText[mPos] == u'e' || mText[mPos] == u'E'))
      Fail("number that is not an integer");
    if (!negative) return MakeUInt64(magnitude);
    constexpr uint64_t kMostNegative = uint64_t{1} << 63;
    if (magnitude > kMostNegative) Fail("number out of range");
    // A magnitude of 2^63 has no positive signed counterpart to negate, so the minimum is returned
    // directly.
    return MakeInt64(magnitude == kMostNegative ? std::numeric_limits<int64_t>::min()
                                                : -static_cast<int64_t>(magnitude));
  }

  std::u16string_view mText;
  // The next unread unit, at most mText.size().
  size_t mPos = 0;
};

}  // namespace

// The text is local, so a throw from Print hands no partial text to the caller.
UTF16String GetJSONString(const Variant& inValue) {
  UTF16String text;
  Print(inValue, 0, text);
  return text;
}

Variant JSONParse(std::u16string_view inText) {
  if (inText.size() > kMaxTextUnits) throw JSONError("JSON text too long");
  return Parser(inText).ParseWhole();
}

}  // namespace zepmarshal
