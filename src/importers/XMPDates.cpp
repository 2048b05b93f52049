/*
 * Converts between seconds since 1970 and XMP dates with the C library's calendar functions. Both
 * writing functions start from LocalFields; XMPDateToSeconds goes back through UTC when the date
 * has a zone, else through local time. The results depend on the process's time zone.
 */
#include "importers/XMPDates.h"

#include <ctime>
#include <iterator>
#include <locale>
#include <sstream>

namespace Ost {
namespace {

std::tm LocalFields(Kiln::SInt64 inSeconds) {
  const std::time_t seconds = static_cast<std::time_t>(inSeconds);
  std::tm fields{};
  localtime_r(&seconds, &fields);
  return fields;
}

}  // namespace

UTF16String FormatXMPDate(Kiln::SInt64 inSeconds, const char* inTimeFormat) {
  const std::tm fields = LocalFields(inSeconds);
  std::ostringstream stream;
  stream.imbue(std::locale::classic());
  const std::string format(inTimeFormat);
  std::use_facet<std::time_put<char>>(stream.getloc())
      .put(std::ostreambuf_iterator<char>(stream), stream, ' ', &fields, format.data(), format.data() + format.size());
  return zepcore::UTF8ToUTF16(stream.str());
}

XMP_DateTime SecondsToXMPDate(Kiln::SInt64 inSeconds) {
  const std::tm fields = LocalFields(inSeconds);
  // tm_gmtoff counts seconds east of UTC: two hours east gives 7200 / 60 = 120 minutes.
  XMP_DateTime date = Xmp::DateFromCalendar(fields, fields.tm_gmtoff / 60);
  date.hasDate = date.hasTime = date.hasTimeZone = true;
  return date;
}

bool XMPDateToSeconds(const XMP_DateTime& inDate, Kiln::SInt64& outSeconds) {
  // A record without presence marks is a full stamp, as the toolkit makes them.
  const bool fullStamp = !inDate.hasDate && !inDate.hasTime && !inDate.hasTimeZone;
  if (!inDate.hasDate && !fullStamp) return false;
  std::tm fields{};
  fields.tm_year = inDate.year - 1900;
  // Months count from 0 in std::tm. A missing month or day becomes the first, so a bare year means
  // 1 January.
  fields.tm_mon = (inDate.month > 0 ? inDate.month : 1) - 1;
  fields.tm_mday = inDate.day > 0 ? inDate.day : 1;
  if (inDate.hasTime || fullStamp) {
    fields.tm_hour = inDate.hour;
    fields.tm_min = inDate.minute;
    fields.tm_sec = inDate.second;
  }
  if (inDate.hasTimeZone || fullStamp) {
    const Kiln::SInt64 east = static_cast<Kiln::SInt64>(inDate.tzSign) * (inDate.tzHour * 3600 + inDate.tzMinute * 60);
    // timegm takes the fields as UTC: 12:00 at two hours east, less 7200 seconds, is 10:00 UTC.
    outSeconds = static_cast<Kiln::SInt64>(timegm(&fields)) - east;
  } else {
    fields.tm_isdst = -1;  // as the local clock showed it
    outSeconds = static_cast<Kiln::SInt64>(std::mktime(&fields));
  }
  return true;
}

}  // namespace Ost
