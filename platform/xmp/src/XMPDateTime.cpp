/*
 * Converts XMP dates to and from their ISO 8601 text, compares them as points in time and builds
 * them from the system clock. Parsing and formatting share one range check, which is looser for
 * parsing because a text may stop after the year or month. The has... flags record which parts a
 * date really has: the parser sets them, the formatter follows them, and the comparison ignores
 * them.
 */
#include "xmp/XMPDateTime.h"

#include <ctime>

#include <cstdio>

#include "xmp/XmpError.h"

namespace Xmp {
namespace {

// 2024 and 2000 are leap years, 1900 is not.
bool IsLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// month must be 1 to 12, since it indexes the table unchecked; FieldsInRange tests it first.
int DaysInMonth(int64_t year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, which puts the leap day at the end. January and February
  // therefore belong to the year before.
  y -= m <= 2;
  // Division rounds toward zero, so negative years are shifted to round down: y = -1 gives era -1
  // and yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year. 1 March gives 0 and 1 April gives (153 + 2) / 5 = 31.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days. For 1970-01-01, era 4 gives 584388 and doe is 135080; their sum
  // less 719468 is 0.
  return era * 146097 + doe - 719468;
}

// With needDay false, month and day may be 0, meaning not given. The year is not checked here.
bool FieldsInRange(const XMP_DateTime& d, bool needDay) {
  if (d.month < (needDay ? 1 : 0) || d.month > 12) return false;
  if (d.day < (needDay ? 1 : 0) || d.day > (d.month >= 1 ? DaysInMonth(d.year, d.month) : 31)) return false;
  return d.hour >= 0 && d.hour <= 23 && d.minute >= 0 && d.minute <= 59 && d.second >= 0 && d.second <= 59 &&
         d.nanoSecond >= 0 && d.nanoSecond <= 999999999 && d.tzSign >= -1 && d.tzSign <= 1 && d.tzHour >= 0 &&
         d.tzHour <= 23 && d.tzMinute >= 0 && d.tzMinute <= 59;
}

// Reads exactly `digits` decimal digits.
bool ReadNumber(std::string_view text, size_t& pos, int digits, int32_t& out) {
  // pos and out change only on success. At most four digits are asked for, so value can't
  // overflow.
  if (pos + digits > text.size()) return false;
  int32_t value = 0;
  for (int i = 0; i < digits; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += digits;
  out = value;
  return true;
}

bool Expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::string ConvertFromDate(const XMP_DateTime& date) {
  const bool anyFlag = date.hasDate || date.hasTime || date.hasTimeZone;
  // A date with no flag set is written in full, with time and zone. Otherwise the flags decide,
  // and a zone without a time is dropped.
  const bool withTime = anyFlag ? date.hasTime : true;
  const bool withZone = anyFlag ? date.hasTime && date.hasTimeZone : true;
  // All fields are checked, even those that won't be written. The year limit keeps it at four
  // digits.
  if (!FieldsInRange(date, true) || date.year < 0 || date.year > 9999)
    throw XmpError(kXmpErr_BadValue, "Xmp::ConvertFromDate: date field out of range");
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", date.year, date.month, date.day);
  std::string text(buffer, n);
  if (!withTime) return text;
  n = std::snprintf(buffer, sizeof buffer, "T%02d:%02d:%02d", date.hour, date.minute, date.second);
  text.append(buffer, n);
  if (date.nanoSecond != 0) {
    // Trailing zeros are cut: 500000000 becomes ".500000000" and then ".5".
    n = std::snprintf(buffer, sizeof buffer, ".%09d", date.nanoSecond);
    while (n > 2 && buffer[n - 1] == '0') --n;
    text.append(buffer, n);
  }
  if (!withZone) return text;
  if (date.tzSign == kXMP_TimeIsUTC) return text + "Z";
  n = std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", date.tzSign < 0 ? '-' : '+', date.tzHour, date.tzMinute);
  return text.append(buffer, n);
}

bool ConvertToDate(std::string_view text, XMP_DateTime* outDate) {
  XMP_DateTime d;
  size_t pos = 0;
  if (!ReadNumber(text, pos, 4, d.year)) return false;
  d.hasDate = true;
  if (pos < text.size() && text[pos] == '-') {
    if (!Expect(text, pos, '-') || !ReadNumber(text, pos, 2, d.month)) return false;
    if (pos < text.size() && text[pos] == '-' && (!Expect(text, pos, '-') || !ReadNumber(text, pos, 2, d.day)))
      return false;
  }
  if (pos < text.size() && text[pos] == 'T') {
    ++pos;
    // Relies on day being 0 until it is read.
    if (d.day == 0) return false;  // a time needs a whole date
    if (!ReadNumber(text, pos, 2, d.hour) || !Expect(text, pos, ':') || !ReadNumber(text, pos, 2, d.minute))
      return false;
    d.hasTime = true;
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      if (!ReadNumber(text, pos, 2, d.second)) return false;
      if (pos < text.size() && text[pos] == '.') {
        ++pos;
        int digits = 0;
        int32_t nanos = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
          // Digits past the ninth are skipped, not rounded, which also keeps nanos within 32 bits.
          if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
          ++digits;
          ++pos;
        }
        if (digits == 0) return false;
        // Scales a short fraction to nanoseconds: ".25" reads as 25 and becomes 250000000.
        for (int i = digits; i < 9; ++i) nanos *= 10;
        d.nanoSecond = nanos;
      }
    }
    if (pos < text.size()) {
      if (text[pos] == 'Z') {
        ++pos;
      } else if (text[pos] == '+' || text[pos] == '-') {
        d.tzSign = text[pos] == '+' ? kXMP_TimeEastOfUTC : kXMP_TimeWestOfUTC;
        ++pos;
        if (!ReadNumber(text, pos, 2, d.tzHour) || !Expect(text, pos, ':') || !ReadNumber(text, pos, 2, d.tzMinute))
          return false;
        // "+00:00" and "-00:00" are stored as UTC, so they are written back as "Z".
        if (d.tzHour == 0 && d.tzMinute == 0) d.tzSign = kXMP_TimeIsUTC;
      } else {
        return false;
      }
      d.hasTimeZone = true;
    }
  }
  // Text left over after the date makes the whole input invalid; outDate is then untouched.
  if (pos != text.size() || !FieldsInRange(d, false)) return false;
  *outDate = d;
  return true;
}

int CompareDateTime(const XMP_DateTime& left, const XMP_DateTime& right) {
  auto seconds = [](const XMP_DateTime& d) {
    // A missing month or day counts as 1, so "2024" equals "2024-01-01".
    const int64_t days = DaysFromCivil(d.year, d.month < 1 ? 1 : d.month, d.day < 1 ? 1 : d.day);
    const int64_t zone = static_cast<int64_t>(d.tzSign) * (d.tzHour * 3600 + d.tzMinute * 60);
    // Subtracting the offset gives UTC: 12:00 at +02:00 is 43200 - 7200 = 36000, or 10:00.
    return days * 86400 + d.hour * 3600 + d.minute * 60 + d.second - zone;
  };
  const int64_t l = seconds(left);
  const int64_t r = seconds(right);
  if (l != r) return l < r ? -1 : 1;
  if (left.nanoSecond != right.nanoSecond) return left.nanoSecond < right.nanoSecond ? -1 : 1;
  return 0;
}

// Leaves the has... flags to the caller.
XMP_DateTime DateFromCalendar(const tm& fields, long zoneMinutesEast) {
  XMP_DateTime d;
  d.year = fields.tm_year + 1900;
  d.month = fields.tm_mon + 1;
  d.day = fields.tm_mday;
  d.hour = fields.tm_hour;
  d.minute = fields.tm_min;
  // A leap second is held at 59, since FieldsInRange refuses 60.
  d.second = fields.tm_sec > 59 ? 59 : fields.tm_sec;
  d.tzSign = zoneMinutesEast > 0 ? kXMP_TimeEastOfUTC : zoneMinutesEast < 0 ? kXMP_TimeWestOfUTC : kXMP_TimeIsUTC;
  // The sign is kept apart, so -330 minutes becomes west, 5 hours, 30 minutes.
  const long magnitude = zoneMinutesEast < 0 ? -zoneMinutesEast : zoneMinutesEast;
  d.tzHour = static_cast<int32_t>(magnitude / 60);
  d.tzMinute = static_cast<int32_t>(magnitude % 60);
  return d;
}

XMP_DateTime CurrentDateTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // tm_gmtoff is in seconds east of UTC.
  XMP_DateTime d = DateFromCalendar(local, local.tm_gmtoff / 60);
  d.nanoSecond = static_cast<int32_t>(now.tv_nsec);
  d.hasDate = d.hasTime = d.hasTimeZone = true;
  return d;
}

}  // namespace Xmp
