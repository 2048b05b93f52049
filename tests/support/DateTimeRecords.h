#pragma once
// The plug-in's file-date record and the date the host should make of it.
#include <cstdint>
#include <ctime>

#include "wrenfold/plugin/WrenfoldImporter.h"

namespace wftest {

inline ksDateTimeRecord DateTimeRecord(int32_t inDay, int32_t inMonth, int32_t inYear, int32_t inHours,
                                       int32_t inMinutes, double inSeconds) {
  ksDateTimeRecord record{};
  record.mDay = inDay;
  record.mMonth = inMonth;
  record.mYear = inYear;
  record.mHours = inHours;
  record.mMinutes = inMinutes;
  record.mSeconds = inSeconds;
  return record;
}

// Seconds since 1970 at local midnight of the day (month 1 to 12), standard time assumed.
inline int64_t LocalMidnight(int inDay, int inMonth, int inYear) {
  std::tm local{};
  local.tm_mday = inDay;
  local.tm_mon = inMonth - 1;
  local.tm_year = inYear - 1900;
  local.tm_isdst = 0;
  return static_cast<int64_t>(std::mktime(&local));
}

// Seconds since 1970 of a UTC calendar time (month 1 to 12).
inline int64_t UTCSeconds(int inYear, int inMonth, int inDay, int inHour, int inMinute, int inSecond) {
  std::tm fields{};
  fields.tm_year = inYear - 1900;
  fields.tm_mon = inMonth - 1;
  fields.tm_mday = inDay;
  fields.tm_hour = inHour;
  fields.tm_min = inMinute;
  fields.tm_sec = inSecond;
  return static_cast<int64_t>(timegm(&fields));
}

}  // namespace wftest
