/*
 * Makes variants, fills the containers they hold and looks members up. Each maker wraps its value
 * in a new shared any, and the container functions reach the map or deque inside through one
 * checked cast. Adding or returning a Variant copies only the pointer, so a value placed in two
 * containers is shared by both.
 */
#include "zepmarshal/Marshal.h"

#include <boost/make_shared.hpp>

namespace zepmarshal {

Variant MakeBool(bool inValue) { return boost::make_shared<boost::any>(inValue); }
Variant MakeInt64(int64_t inValue) { return boost::make_shared<boost::any>(inValue); }
Variant MakeUInt64(uint64_t inValue) { return boost::make_shared<boost::any>(inValue); }
Variant MakeString(UTF16String inValue) { return boost::make_shared<boost::any>(std::move(inValue)); }
Variant MakeObject() { return boost::make_shared<boost::any>(Object()); }
Variant MakeArray() { return boost::make_shared<boost::any>(Array()); }

bool IsEmpty(const Variant& inValue) { return !inValue || inValue->empty(); }

namespace {

template <class T>
T& Holding(const Variant& inValue) {
  // A null pointer must not be dereferenced, so it fails just as a wrong kind does.
  if (!inValue) throw boost::bad_any_cast();
  return boost::any_cast<T&>(*inValue);
}

}  // namespace

void AddToObject(Variant& ioObject, std::string_view inName, const Variant& inValue) {
  // Assigning through the index replaces the value of a name already there, where an insert would
  // keep the old one.
  Holding<Object>(ioObject)[zepcore::UTF8ToUTF16(inName)] = inValue;
}

void AppendToArray(Variant& ioArray, const Variant& inValue) { Holding<Array>(ioArray).push_back(inValue); }

Variant GetVariantInObject(const Variant& inObject, std::u16string_view inName) {
  const Object& object = Holding<Object>(inObject);
  const auto found = object.find(inName);
  return found == object.end() ? Variant() : found->second;
}

bool ObjectHasProperty(const Variant& inObject, std::u16string_view inName) {
  return Holding<Object>(inObject).contains(inName);
}

}  // namespace zepmarshal
