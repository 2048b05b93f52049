#pragma once
// Times as exact rational numbers of seconds.
#include <cstdint>

#include <boost/rational.hpp>

#include "zepmediatypes/TickTime.h"

namespace zepmediatypes {

// The tick time nearest to `seconds` (halves away from zero); exact whenever the denominator
// divides 254016000000, as it does for every common frame and sample rate. Saturates like TickTime.
TickTime RatioTimeToTime(const boost::rational<std::int64_t>& seconds);
// The time as seconds in lowest terms.
boost::rational<std::int64_t> TimeToRatioTime(const TickTime& time);

}  // namespace zepmediatypes
