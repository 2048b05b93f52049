#pragma once
// XMP dates: the toolkit's date-time record, its ISO 8601 text form and the current time. exempi's
// own date record has no presence flags, so dates are kept and converted here.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// Zone sign values.
constexpr int8_t kXMP_TimeWestOfUTC = -1;
constexpr int8_t kXMP_TimeIsUTC = 0;
constexpr int8_t kXMP_TimeEastOfUTC = +1;

struct XMP_DateTime {
  int32_t year = 0;
  int32_t month = 0;   // 1..12
  int32_t day = 0;     // 1..31
  int32_t hour = 0;    // 0..23
  int32_t minute = 0;  // 0..59
  int32_t second = 0;  // 0..59
  bool hasDate = false;
  bool hasTime = false;
  bool hasTimeZone = false;
  int8_t tzSign = kXMP_TimeIsUTC;
  int32_t tzHour = 0;
  int32_t tzMinute = 0;
  int32_t nanoSecond = 0;
};

namespace Xmp {

// ISO 8601 text: "YYYY-MM-DD" for a date alone, "YYYY-MM-DDThh:mm:ss[.fff]" with a time, followed by
// "Z" or "+hh:mm"/"-hh:mm" when the zone is present. A record with none of the three presence flags
// is a full stamp (date, time and zone). Fields out of range throw Xmp::XmpError (bad value).
std::string ConvertFromDate(const XMP_DateTime& date);
// Reads "YYYY[-MM[-DD]][Thh:mm[:ss[.f...]][Z|+hh:mm|-hh:mm]]" and sets the presence flags from what
// the text holds. Answers false (and leaves *outDate alone) for anything else or a field out of range.
bool ConvertToDate(std::string_view text, XMP_DateTime* outDate);

// Orders two dates as instants: the zone fields are applied whether or not the zone flag is set
// (sign 0 counts as UTC); missing month and day count as 1. Answers -1, 0 or +1.
int CompareDateTime(const XMP_DateTime& left, const XMP_DateTime& right);

// Calendar fields (a leap second counts as 59) with a zone of that many minutes east of UTC; no
// presence flags, no nanoseconds.
XMP_DateTime DateFromCalendar(const tm& fields, long zoneMinutesEast);

// Now, in local time with the local zone; all presence flags set.
XMP_DateTime CurrentDateTime();

}  // namespace Xmp
