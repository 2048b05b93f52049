/*
 * Converts between exact fractions of a second and ticks; going to ticks rounds to the nearest one
 * and clamps to the range of TickTime, while coming back is exact.
 */
#include "zepmediatypes/RatioTime.h"

namespace zepmediatypes {

TickTime RatioTimeToTime(const boost::rational<std::int64_t>& seconds) {
  // boost::rational keeps the denominator positive and the fraction in lowest terms.
  const __int128 numerator = static_cast<__int128>(seconds.numerator()) * kTicksPerSecond;
  const __int128 denominator = seconds.denominator();
  __int128 ticks = numerator / denominator;
  const __int128 remainder = numerator % denominator;
  // Halves round away from zero: 7/2 gives 3 remainder 1 and becomes 4, -7/2 becomes -4.
  if (remainder * 2 >= denominator) {
    ++ticks;
  } else if (-remainder * 2 >= denominator) {
    --ticks;
  }
  if (ticks > TickTime::kMaxTicks) return TickTime::TicksToTime(TickTime::kMaxTicks);
  if (ticks < TickTime::kMinTicks) return TickTime::TicksToTime(TickTime::kMinTicks);
  return TickTime::TicksToTime(static_cast<std::int64_t>(ticks));
}

boost::rational<std::int64_t> TimeToRatioTime(const TickTime& time) {
  return boost::rational<std::int64_t>(time.GetTicks(), kTicksPerSecond);
}

}  // namespace zepmediatypes
