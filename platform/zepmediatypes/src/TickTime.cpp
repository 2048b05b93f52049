/*
 * Does the arithmetic of times held as 64-bit tick counts. Sums, products and negation work in 128
 * bits and then go through Saturate, so a result out of range stops at the nearest limit instead
 * of wrapping round; conversion to frames clamps to the integer type it returns.
 */
#include "zepmediatypes/TickTime.h"

namespace zepmediatypes {

namespace {

std::int64_t Saturate(__int128 value) {
  if (value > TickTime::kMaxTicks) return TickTime::kMaxTicks;
  if (value < TickTime::kMinTicks) return TickTime::kMinTicks;
  return static_cast<std::int64_t>(value);
}

}  // namespace

TickTime::TickTime(std::int64_t frames, const FrameRate& rate)
    : mTicks(Saturate(static_cast<__int128>(frames) * rate.GetTicksPerFrame())) {}

TickTime TickTime::SecondsToTime(std::int64_t seconds) {
  return TicksToTime(Saturate(static_cast<__int128>(seconds) * kTicksPerSecond));
}

// Division truncates toward zero: at 10 ticks per frame, 19 ticks is frame 1 and -9 ticks is frame
// 0. A zero rate gives frame 0.
std::int64_t TickTime::ToFrame64(const FrameRate& rate) const {
  const std::int64_t ticksPerFrame = rate.GetTicksPerFrame();
  if (ticksPerFrame == 0) return 0;
  // In 128 bits the one overflowing quotient (lowest / -1) cannot occur.
  const __int128 frames = static_cast<__int128>(mTicks) / ticksPerFrame;
  if (frames > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(frames);
}

std::int32_t TickTime::ToFrame32(const FrameRate& rate) const {
  const std::int64_t frames = ToFrame64(rate);
  if (frames > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (frames < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(frames);
}

// The sum is clamped once, at the end, so a large step whose product alone would not fit still
// lands correctly when the total does.
void TickTime::AddFrames(std::int64_t frames, const FrameRate& rate) {
  mTicks = Saturate(static_cast<__int128>(mTicks) + static_cast<__int128>(frames) * rate.GetTicksPerFrame());
}

TickTime& TickTime::operator+=(const TickTime& other) {
  mTicks = Saturate(static_cast<__int128>(mTicks) + other.mTicks);
  return *this;
}

TickTime& TickTime::operator-=(const TickTime& other) {
  mTicks = Saturate(static_cast<__int128>(mTicks) - other.mTicks);
  return *this;
}

TickTime TickTime::operator-() const { return TicksToTime(Saturate(-static_cast<__int128>(mTicks))); }

TickTime operator*(const TickTime& time, std::int64_t factor) {
  return TickTime::TicksToTime(Saturate(static_cast<__int128>(time.mTicks) * factor));
}

}  // namespace zepmediatypes
