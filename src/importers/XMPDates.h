#pragma once
// The dates the file importer keeps in XMP as seconds since 1970. One convention for both ways: a
// date is written in local time with the zone it had then, and read back as the instant it names;
// a date without a zone is local time (as the clock showed it, daylight saving included), so a date
// written and read again is the same second.
#include <string>

#include "kiln/Types.h"
#include "xmp/XMPDateTime.h"

namespace Ost {

// The seconds as local time through the classic locale's time-put facet, for example with
// "%Y-%m-%dT" the local date followed by "T".
UTF16String FormatXMPDate(Kiln::SInt64 inSeconds, const char* inTimeFormat);

// Local date, time and zone offset of the instant; all presence marks set.
XMP_DateTime SecondsToXMPDate(Kiln::SInt64 inSeconds);
// False for a record with a time or a zone but no date. A date without a time is midnight.
bool XMPDateToSeconds(const XMP_DateTime& inDate, Kiln::SInt64& outSeconds);

}  // namespace Ost
