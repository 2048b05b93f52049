/*
 * Converts a frames-per-second value to a whole number of ticks per frame and back; since the tick
 * count is rounded, GetValue can differ slightly from the value that went in.
 */
#include "zepmediatypes/FrameRate.h"

#include <cmath>
#include <limits>

namespace zepmediatypes {

FrameRate FrameRate::CreateFromValue(double framesPerSecond) {
  if (!std::isfinite(framesPerSecond) || framesPerSecond <= 0.0) return kFrameRate_Zero;
  const double ticks = std::round(static_cast<double>(kTicksPerSecond) / framesPerSecond);
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (ticks >= 9223372036854775808.0) return Create(std::numeric_limits<std::int64_t>::max());
  // Zero ticks would read back as no rate.
  if (ticks < 1.0) return Create(1);
  return Create(static_cast<std::int64_t>(ticks));
}

double FrameRate::GetValue() const {
  if (mTicksPerFrame == 0) return 0.0;
  return static_cast<double>(kTicksPerSecond) / static_cast<double>(mTicksPerFrame);
}

}  // namespace zepmediatypes
