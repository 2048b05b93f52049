#pragma once
// The small marshalling helpers that the importer state and the importer streams share: one maker per
// kind of value and one reader per kind, over the marshal library's objects.
//
// Readers take an object and a member name. A missing member (or a null one) gives the default named
// with the reader; a member of another kind throws boost::bad_any_cast, which the readers let through.
#include <string_view>

#include "kiln/Types.h"
#include "zepcore/Guid.h"
#include "zepmarshal/Marshal.h"
#include "zepmediatypes/FrameRate.h"
#include "zepmediatypes/PixelRatio.h"
#include "zepmediatypes/TickTime.h"

namespace Ost {

// The timecode digits as a file states them.
struct RawTimecode {
  Kiln::SInt32 mHours = 0;
  Kiln::SInt32 mMinutes = 0;
  Kiln::SInt32 mSeconds = 0;
  Kiln::SInt32 mFrames = 0;
  friend bool operator==(const RawTimecode&, const RawTimecode&) = default;
};

// bool; 32-bit unsigned widened to unsigned 64-bit; 32-bit signed sign-extended to signed 64-bit; the
// 64-bit kinds as they are; a string as it is (the printer escapes it); a Guid as its text.
zepmarshal::Variant MakeMarshalVariant(bool inValue);
zepmarshal::Variant MakeMarshalVariant(Kiln::UInt32 inValue);
zepmarshal::Variant MakeMarshalVariant(Kiln::SInt32 inValue);
zepmarshal::Variant MakeMarshalVariant(Kiln::SInt64 inValue);
zepmarshal::Variant MakeMarshalVariant(Kiln::UInt64 inValue);
zepmarshal::Variant MakeMarshalVariant(const UTF16String& inValue);
zepmarshal::Variant MakeMarshalVariant(const zepcore::utility::Guid& inValue);
// A pointer would otherwise become a bool.
zepmarshal::Variant MakeMarshalVariant(const char16_t*) = delete;
zepmarshal::Variant MakeMarshalVariant(const char*) = delete;
// The two crossed forms some stream fields use: an unsigned 32-bit value taken as signed and stored
// signed 64-bit, and a signed 32-bit value sign-extended and stored unsigned 64-bit.
zepmarshal::Variant MakeMarshalVariantAsSigned(Kiln::UInt32 inValue);
zepmarshal::Variant MakeMarshalVariantAsUnsigned(Kiln::SInt32 inValue);

// {"ticks"}, {"ticksperframe"}, {"numerator", "denominator"}, {"mHours", "mMinutes", "mSeconds", "mFrames"}.
zepmarshal::Variant MakeMarshalTickTime(const zepmediatypes::TickTime& inTime);
zepmarshal::Variant MakeMarshalFrameRate(const zepmediatypes::FrameRate& inRate);
zepmarshal::Variant MakeMarshalPixelAspectRatio(const zepmediatypes::PixelAspectRatio& inRatio);
zepmarshal::Variant MakeMarshalRawTimecode(const RawTimecode& inTimecode);

// Integers: an unsigned or a signed 64-bit member, cut to the width asked for; default 0.
Kiln::SInt32 GetMarshalInt32(const zepmarshal::Variant& inObject, std::u16string_view inName);
Kiln::UInt32 GetMarshalUInt32(const zepmarshal::Variant& inObject, std::u16string_view inName);
Kiln::SInt64 GetMarshalInt64(const zepmarshal::Variant& inObject, std::u16string_view inName);
// A bool member only (a number throws); default false.
bool GetMarshalBool(const zepmarshal::Variant& inObject, std::u16string_view inName);
// Default empty.
UTF16String GetMarshalString(const zepmarshal::Variant& inObject, std::u16string_view inName);
// The Guid of the text; default (and for text that is no Guid) the null Guid.
zepcore::utility::Guid GetMarshalGuid(const zepmarshal::Variant& inObject, std::u16string_view inName);
// The small objects; a member that is no object throws. Defaults: time zero, the zero rate, 0:0, zeros.
zepmediatypes::TickTime GetMarshalTickTime(const zepmarshal::Variant& inObject, std::u16string_view inName);
zepmediatypes::FrameRate GetMarshalFrameRate(const zepmarshal::Variant& inObject, std::u16string_view inName);
zepmediatypes::PixelAspectRatio GetMarshalPixelAspectRatio(const zepmarshal::Variant& inObject,
                                                           std::u16string_view inName);
RawTimecode GetMarshalRawTimecode(const zepmarshal::Variant& inObject, std::u16string_view inName);
// An array member's values, valid while the object holds them; default empty.
const zepmarshal::Array& GetMarshalArray(const zepmarshal::Variant& inObject, std::u16string_view inName);
// The values of an array variant itself (an element that is an array); another kind throws.
const zepmarshal::Array& GetMarshalArray(const zepmarshal::Variant& inArray);

}  // namespace Ost
