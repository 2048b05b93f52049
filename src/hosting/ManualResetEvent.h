#pragma once
// An event that stays open once set, until reset; waits take a time-out in milliseconds.
#include <atomic>
#include <cstdint>
#include <functional>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

namespace wftest {
class WrenfoldProbe;
}

namespace Wrenfold {

class ManualResetEvent {
 public:
  ManualResetEvent() = default;
  ~ManualResetEvent();
  ManualResetEvent(const ManualResetEvent&) = delete;
  ManualResetEvent& operator=(const ManualResetEvent&) = delete;

  // Opens the event and wakes every waiter.
  void Set();
  // Closes the event.
  void Reset() {
    intptr_t open = 1;
    mOpen.compare_exchange_strong(open, 0, std::memory_order_acq_rel);
  }
  // timeoutMs: -1 waits without limit, 0 only tests. True when the event is open or was set during the
  // wait (even if it was reset again before this thread ran), false on time-out.
  bool Wait(int32_t timeoutMs);
  bool IsSet() const { return mOpen.load(std::memory_order_acquire) != 0; }
  // Threads inside a blocking wait right now, for diagnostics.
  int32_t WaiterCount() {
    boost::unique_lock<boost::mutex> lock(mMutex);
    return mWaiters;
  }
 private:
  friend class wftest::WrenfoldProbe;

  std::atomic<intptr_t> mOpen{0};
  boost::mutex mMutex;
  boost::condition_variable mCondition;
  uint32_t mGeneration = 0;  // under mMutex
  int32_t mWaiters = 0;      // under mMutex
  // Run inside each blocking Wait between its first test of the event and taking the mutex, so a test
  // can put a Set exactly there. Set by the tests' probe before any thread waits.
  std::function<void()> mBeforeLockHook;
};

}  // namespace Wrenfold
