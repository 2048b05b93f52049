#pragma once
// Monotonic tick counts for measuring intervals, with a clock tests can drive.
#include <cstdint>
#include <functional>
#include <memory>

namespace zepcore::utility {

class ScopedFakeClock;

class HighPrecisionTime {
 public:
  // Ticks of a monotonic clock; 10,000,000 per second (100 ns), so ticks are not nanoseconds.
  static uint64_t GetTickCount();
  static uint64_t TicksPerSecond();
  static uint64_t ConvertToNanos(uint64_t ticks);
  static uint64_t ConvertFromNanos(uint64_t nanos);

 private:
  friend class ScopedFakeClock;
  // Replaces the tick source process-wide; an empty function restores the real clock.
  static void SetClock(std::function<uint64_t()> ticks);
};

// A fake clock for the life of the object: time stands still until Advance is called.
class ScopedFakeClock {
 public:
  explicit ScopedFakeClock(uint64_t startNanos = 1000ull * 1000 * 1000 * 1000);
  ~ScopedFakeClock();
  ScopedFakeClock(const ScopedFakeClock&) = delete;
  ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;

  void Advance(uint64_t nanos);
  void AdvanceMillis(uint64_t millis) { Advance(millis * 1000 * 1000); }
  uint64_t NowNanos() const;

 private:
  struct State;
  std::shared_ptr<State> mState;  // shared with the installed clock function
};

}  // namespace zepcore::utility
