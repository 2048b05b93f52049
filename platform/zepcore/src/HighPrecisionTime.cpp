/*
 * Serves a monotonic count of 100 ns ticks, from steady_clock unless SetClock has installed a
 * replacement. ScopedFakeClock installs one that reads a nanosecond counter moved by Advance, and
 * its destructor removes it. GetTickCount tests an atomic flag first, so readers take the mutex
 * only when the flag is set.
 */
#include "zepcore/HighPrecisionTime.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "zepcore/ScopedLock.h"

namespace zepcore::utility {
namespace {
constexpr uint64_t kTicksPerSecond = 10'000'000;
constexpr uint64_t kNanosPerTick = 1'000'000'000 / kTicksPerSecond;

std::atomic<bool> sHasTestClock{false};
std::mutex sClockMutex;
std::shared_ptr<const std::function<uint64_t()>> sTestClock;  // guarded by sClockMutex
}  // namespace

uint64_t HighPrecisionTime::GetTickCount() {
  if (sHasTestClock.load(std::memory_order_acquire)) {
    std::shared_ptr<const std::function<uint64_t()>> clock;
    {
      ScopedLock lock(sClockMutex, "HighPrecisionTime::GetTickCount");
      // Copying the pointer keeps the function alive if SetClock replaces it meanwhile, and lets
      // it run outside the lock.
      clock = sTestClock;
    }
    if (clock) return (*clock)();
  }
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) / kNanosPerTick;
}

uint64_t HighPrecisionTime::TicksPerSecond() { return kTicksPerSecond; }
uint64_t HighPrecisionTime::ConvertToNanos(uint64_t ticks) { return ticks * kNanosPerTick; }
// Division drops what is left of a tick: 250 ns gives 2 ticks, and converting back gives 200.
uint64_t HighPrecisionTime::ConvertFromNanos(uint64_t nanos) { return nanos / kNanosPerTick; }

void HighPrecisionTime::SetClock(std::function<uint64_t()> ticks) {
  ScopedLock lock(sClockMutex, "HighPrecisionTime::SetClock");
  if (ticks) {
    sTestClock = std::make_shared<const std::function<uint64_t()>>(std::move(ticks));
  } else {
    sTestClock.reset();
  }
  sHasTestClock.store(sTestClock != nullptr, std::memory_order_release);
}

struct ScopedFakeClock::State {
  std::atomic<uint64_t> mNanos;
};

ScopedFakeClock::ScopedFakeClock(uint64_t startNanos) : mState(std::make_shared<State>()) {
  mState->mNanos.store(startNanos);
  // The clock function shares ownership of the state, so a thread still calling it after the
  // destructor has run reads valid memory.
  std::shared_ptr<State> state = mState;
  HighPrecisionTime::SetClock(
      [state] { return HighPrecisionTime::ConvertFromNanos(state->mNanos.load(std::memory_order_acquire)); });
}

ScopedFakeClock::~ScopedFakeClock() { HighPrecisionTime::SetClock({}); }

void ScopedFakeClock::Advance(uint64_t nanos) { mState->mNanos.fetch_add(nanos, std::memory_order_acq_rel); }
uint64_t ScopedFakeClock::NowNanos() const { return mState->mNanos.load(std::memory_order_acquire); }

}  // namespace zepcore::utility
