#pragma once
// A time as a signed 64-bit count of ticks, 254016000000 per second. The lowest tick count is
// reserved for kTime_Invalid; arithmetic saturates instead of wrapping and never produces it.
#include <compare>
#include <cstdint>
#include <limits>

#include "zepmediatypes/FrameRate.h"

namespace zepmediatypes {

class TickTime {
 public:
  static constexpr std::int64_t kMaxTicks = std::numeric_limits<std::int64_t>::max();
  static constexpr std::int64_t kMinTicks = std::numeric_limits<std::int64_t>::min() + 1;

  // Time zero.
  constexpr TickTime() = default;
  // The start of frame `frames` at `rate`; time zero at the zero rate.
  TickTime(std::int64_t frames, const FrameRate& rate);

  static constexpr TickTime TicksToTime(std::int64_t ticks) {
    TickTime time;
    time.mTicks = ticks;
    return time;
  }
  static TickTime SecondsToTime(std::int64_t seconds);

  constexpr std::int64_t GetTicks() const { return mTicks; }
  double ToSeconds() const { return static_cast<double>(mTicks) / static_cast<double>(kTicksPerSecond); }

  // The frame at `rate` that holds this time: ticks / ticks per frame, truncated toward zero, so an
  // exact multiple of the frame duration gives that multiple. The zero rate gives frame 0.
  std::int64_t ToFrame64(const FrameRate& rate) const;
  // As ToFrame64, limited to the signed 32-bit range.
  std::int32_t ToFrame32(const FrameRate& rate) const;
  // Moves this time by `frames` frames at `rate` (backwards when negative); the zero rate leaves it.
  void AddFrames(std::int64_t frames, const FrameRate& rate);

  TickTime& operator+=(const TickTime& other);
  TickTime& operator-=(const TickTime& other);
  friend TickTime operator+(TickTime a, const TickTime& b) { return a += b; }
  friend TickTime operator-(TickTime a, const TickTime& b) { return a -= b; }
  TickTime operator-() const;
  friend TickTime operator*(const TickTime& time, std::int64_t factor);
  friend TickTime operator*(std::int64_t factor, const TickTime& time) { return time * factor; }

  friend constexpr bool operator==(const TickTime&, const TickTime&) = default;
  friend constexpr std::strong_ordering operator<=>(const TickTime&, const TickTime&) = default;

 private:
  std::int64_t mTicks = 0;
};

static_assert(sizeof(TickTime) == 8);

inline constexpr TickTime kTime_Zero = TickTime::TicksToTime(0);
// No time: what a failed conversion gives. It is below every other time.
inline constexpr TickTime kTime_Invalid = TickTime::TicksToTime(std::numeric_limits<std::int64_t>::min());

}  // namespace zepmediatypes
