/*
 * Converts plain values to the marshal library's variants and back. Makers widen integers to 64
 * bits and wrap the small structs as objects, whose keys must stay the same as those in the
 * matching readers. Named readers look up through Member, which turns a missing or null member
 * into an empty value, and then either return their default or cast to the kind they need. Integer
 * readers share IntegerBits, so a number reads back the same whether it was stored signed or
 * unsigned.
 */
#include "importers/ImporterStateMarshal.h"

namespace Ost {
namespace {

using zepmarshal::Variant;

// Lives as long as the program, so Member can return a reference to it.
const Variant kEmpty;

// The member, or an empty value for a missing or null one. A reference into the object, so that a
// look-up copies nothing.
const Variant& Member(const Variant& inObject, std::u16string_view inName) {
  // An empty object is not the same as a missing member: it throws, with the same exception that
  // the cast below gives for a value that is no object.
  if (!inObject) throw boost::bad_any_cast();
  const zepmarshal::Object& object = boost::any_cast<const zepmarshal::Object&>(*inObject);
  const auto found = object.find(inName);
  return found == object.end() ? kEmpty : found->second;
}

// An integer member of either 64-bit kind as its 64 bits.
Kiln::UInt64 IntegerBits(const Variant& inObject, std::u16string_view inName) {
  const Variant& value = Member(inObject, inName);
  if (zepmarshal::IsEmpty(value)) return 0;
  // Both kinds are accepted because a number may have been stored as either. A signed -1 gives 64
  // set bits, which GetMarshalInt32 cuts to 32 set bits, again -1. Any other kind, such as a bool
  // or a string, throws at the last cast.
  if (value->type() == typeid(Kiln::UInt64)) return boost::any_cast<Kiln::UInt64>(*value);
  return static_cast<Kiln::UInt64>(boost::any_cast<Kiln::SInt64>(*value));
}

}  // namespace

// The argument's type alone picks the overload and with it the stored kind, so changing a field's
// type can change what is written.
Variant MakeMarshalVariant(bool inValue) { return zepmarshal::MakeBool(inValue); }
Variant MakeMarshalVariant(Kiln::UInt32 inValue) { return zepmarshal::MakeUInt64(inValue); }
Variant MakeMarshalVariant(Kiln::SInt32 inValue) { return zepmarshal::MakeInt64(inValue); }
Variant MakeMarshalVariant(Kiln::SInt64 inValue) { return zepmarshal::MakeInt64(inValue); }
Variant MakeMarshalVariant(Kiln::UInt64 inValue) { return zepmarshal::MakeUInt64(inValue); }
Variant MakeMarshalVariant(const UTF16String& inValue) { return zepmarshal::MakeString(inValue); }
Variant MakeMarshalVariant(const zepcore::utility::Guid& inValue) {
  return zepmarshal::MakeString(inValue.AsUTF16String());
}
// 4294967295 is stored as -1; GetMarshalUInt32 gives 4294967295 again.
Variant MakeMarshalVariantAsSigned(Kiln::UInt32 inValue) {
  return zepmarshal::MakeInt64(static_cast<Kiln::SInt32>(inValue));
}
// -1 is stored as 18446744073709551615; GetMarshalInt32 gives -1 again.
Variant MakeMarshalVariantAsUnsigned(Kiln::SInt32 inValue) {
  return zepmarshal::MakeUInt64(static_cast<Kiln::UInt64>(static_cast<Kiln::SInt64>(inValue)));
}

Variant MakeMarshalTickTime(const zepmediatypes::TickTime& inTime) {
  Variant object = zepmarshal::MakeObject();
  // The braces fix which overload is called and refuse a narrowing conversion, so a wider tick
  // type would fail to compile instead of losing bits.
  zepmarshal::AddToObject(object, "ticks", MakeMarshalVariant(Kiln::SInt64{inTime.GetTicks()}));
  return object;
}

Variant MakeMarshalFrameRate(const zepmediatypes::FrameRate& inRate) {
  Variant object = zepmarshal::MakeObject();
  zepmarshal::AddToObject(object, "ticksperframe", MakeMarshalVariant(Kiln::SInt64{inRate.GetTicksPerFrame()}));
  return object;
}

Variant MakeMarshalPixelAspectRatio(const zepmediatypes::PixelAspectRatio& inRatio) {
  Variant object = zepmarshal::MakeObject();
  zepmarshal::AddToObject(object, "numerator", MakeMarshalVariant(Kiln::UInt32{inRatio.GetNumerator()}));
  zepmarshal::AddToObject(object, "denominator", MakeMarshalVariant(Kiln::UInt32{inRatio.GetDenominator()}));
  return object;
}

Variant MakeMarshalRawTimecode(const RawTimecode& inTimecode) {
  Variant object = zepmarshal::MakeObject();
  zepmarshal::AddToObject(object, "mHours", MakeMarshalVariant(inTimecode.mHours));
  zepmarshal::AddToObject(object, "mMinutes", MakeMarshalVariant(inTimecode.mMinutes));
  zepmarshal::AddToObject(object, "mSeconds", MakeMarshalVariant(inTimecode.mSeconds));
  zepmarshal::AddToObject(object, "mFrames", MakeMarshalVariant(inTimecode.mFrames));
  return object;
}

// Keeps the low 32 bits with no range check: 4294967301 reads as 5.
Kiln::SInt32 GetMarshalInt32(const Variant& inObject, std::u16string_view inName) {
  return static_cast<Kiln::SInt32>(static_cast<Kiln::UInt32>(IntegerBits(inObject, inName)));
}

Kiln::UInt32 GetMarshalUInt32(const Variant& inObject, std::u16string_view inName) {
  return static_cast<Kiln::UInt32>(IntegerBits(inObject, inName));
}

// An unsigned value above the signed range wraps: 18446744073709551615 reads as -1.
Kiln::SInt64 GetMarshalInt64(const Variant& inObject, std::u16string_view inName) {
  return static_cast<Kiln::SInt64>(IntegerBits(inObject, inName));
}

bool GetMarshalBool(const Variant& inObject, std::u16string_view inName) {
  const Variant& value = Member(inObject, inName);
  return zepmarshal::IsEmpty(value) ? false : boost::any_cast<bool>(*value);
}

// Returns a copy, so the text may outlive the object, unlike the references from GetMarshalArray.
UTF16String GetMarshalString(const Variant& inObject, std::u16string_view inName) {
  const Variant& value = Member(inObject, inName);
  return zepmarshal::IsEmpty(value) ? UTF16String() : boost::any_cast<const UTF16String&>(*value);
}

zepcore::utility::Guid GetMarshalGuid(const Variant& inObject, std::u16string_view inName) {
  const Variant& value = Member(inObject, inName);
  if (zepmarshal::IsEmpty(value)) return zepcore::utility::Guid();
  return zepcore::utility::Guid(std::u16string_view(boost::any_cast<const UTF16String&>(*value)));
}

namespace {
// A small object member: empty when missing, else it must be an object.
const Variant& SmallObject(const Variant& inObject, std::u16string_view inName) {
  // The cast is made only for its exception: a string or number in the object's place throws here,
  // before a field of it is read.
  const Variant& value = Member(inObject, inName);
  if (!zepmarshal::IsEmpty(value)) (void)boost::any_cast<const zepmarshal::Object&>(*value);
  return value;
}
}  // namespace

zepmediatypes::TickTime GetMarshalTickTime(const Variant& inObject, std::u16string_view inName) {
  const Variant& time = SmallObject(inObject, inName);
  if (zepmarshal::IsEmpty(time)) return zepmediatypes::TickTime();
  // An object without "ticks" reads as 0 ticks, since the inner reader has its own default.
  return zepmediatypes::TickTime::TicksToTime(GetMarshalInt64(time, u"ticks"));
}

zepmediatypes::FrameRate GetMarshalFrameRate(const Variant& inObject, std::u16string_view inName) {
  const Variant& rate = SmallObject(inObject, inName);
  if (zepmarshal::IsEmpty(rate)) return zepmediatypes::FrameRate();
  return zepmediatypes::FrameRate::Create(GetMarshalInt64(rate, u"ticksperframe"));
}

zepmediatypes::PixelAspectRatio GetMarshalPixelAspectRatio(const Variant& inObject, std::u16string_view inName) {
  const Variant& ratio = SmallObject(inObject, inName);
  if (zepmarshal::IsEmpty(ratio)) return zepmediatypes::PixelAspectRatio();
  // Reading as signed and casting back keeps all 32 bits, so a numerator of 4294967295 comes
  // through unchanged.
  return zepmediatypes::PixelAspectRatio(static_cast<Kiln::UInt32>(GetMarshalInt32(ratio, u"numerator")),
                                         static_cast<Kiln::UInt32>(GetMarshalInt32(ratio, u"denominator")));
}

RawTimecode GetMarshalRawTimecode(const Variant& inObject, std::u16string_view inName) {
  const Variant& timecode = SmallObject(inObject, inName);
  if (zepmarshal::IsEmpty(timecode)) return RawTimecode();
  // The values are matched by position, so their order must follow the order of RawTimecode's
  // fields.
  return RawTimecode{GetMarshalInt32(timecode, u"mHours"), GetMarshalInt32(timecode, u"mMinutes"),
                     GetMarshalInt32(timecode, u"mSeconds"), GetMarshalInt32(timecode, u"mFrames")};
}

const zepmarshal::Array& GetMarshalArray(const Variant& inObject, std::u16string_view inName) {
  // Static, because the caller gets a reference that must stay valid after the return.
  static const zepmarshal::Array kNoValues;
  const Variant& value = Member(inObject, inName);
  return zepmarshal::IsEmpty(value) ? kNoValues : GetMarshalArray(value);
}

// For a value already in hand, such as an array inside an array, which has no name to look up. An
// empty value throws here, while the named form above gives an empty array for one.
const zepmarshal::Array& GetMarshalArray(const Variant& inArray) {
  if (!inArray) throw boost::bad_any_cast();
  return boost::any_cast<const zepmarshal::Array&>(*inArray);
}

}  // namespace Ost
