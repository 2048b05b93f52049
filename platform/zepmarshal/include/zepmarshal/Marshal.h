#pragma once
// Variant values of the marshalling library and their JSON text.
//
// A value is a boost::any held through a shared pointer; it holds one of six kinds: a signed or an
// unsigned 64-bit integer, a bool, a UTF-16 string, an object (a map from member name to value) or an
// array (a deque of values). An empty pointer, or a pointer to an empty any, is the empty value: what
// a look-up of a missing member answers, printed as null.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <stdexcept>
#include <string_view>

#include <boost/any.hpp>
#include <boost/shared_ptr.hpp>

#include "zepcore/Strings.h"

namespace zepmarshal {

using Variant = boost::shared_ptr<boost::any>;
// Members are looked up by any text view, without making a string of the name.
using Object = std::map<UTF16String, Variant, std::less<>>;
using Array = std::deque<Variant>;

// Named makers, so that a literal never picks a kind by accident (a pointer would become a bool).
Variant MakeBool(bool inValue);
Variant MakeInt64(int64_t inValue);
Variant MakeUInt64(uint64_t inValue);
Variant MakeString(UTF16String inValue);
Variant MakeObject();
Variant MakeArray();

bool IsEmpty(const Variant& inValue);

// The builders change the object or array the variant holds; a variant of another kind throws
// boost::bad_any_cast. A member added twice keeps the later value.
void AddToObject(Variant& ioObject, std::string_view inName, const Variant& inValue);
void AppendToArray(Variant& ioArray, const Variant& inValue);

// The member's value, or the empty value when the object has no such member. A variant that holds
// no object throws boost::bad_any_cast.
Variant GetVariantInObject(const Variant& inObject, std::u16string_view inName);
bool ObjectHasProperty(const Variant& inObject, std::u16string_view inName);

// What the JSON text refuses: bad syntax, a number outside the 64-bit kinds or with a fraction or an
// exponent, a duplicate member name, nesting deeper than kMaxDepth, a text longer than kMaxTextUnits,
// and (when printing) a value of a kind outside the six.
class JSONError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr size_t kMaxDepth = 64;
inline constexpr size_t kMaxTextUnits = size_t{8} << 20;

// RFC 8259 text without white space, members in name order. Strings are escaped here and only here:
// the quote, the backslash and every control character (U+0000 to U+001F); every other code unit,
// a lone surrogate included, is printed as it is. Integers print in decimal.
UTF16String GetJSONString(const Variant& inValue);
// The value of a whole JSON text. A non-negative integer comes back unsigned, a negative one signed;
// null comes back as the empty value. Every escape of RFC 8259 is undone, \uXXXX to the one code unit.
Variant JSONParse(std::u16string_view inText);

}  // namespace zepmarshal
