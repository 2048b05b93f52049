/*
 * Set advances a generation number under the mutex when threads are waiting, and a blocked Wait
 * sleeps until that number differs from the one it noted.
 */
#include "hosting/ManualResetEvent.h"

#include <boost/chrono/duration.hpp>

namespace Wrenfold {

ManualResetEvent::~ManualResetEvent() { Set(); }

void ManualResetEvent::Set() {
  intptr_t closed = 0;
  if (!mOpen.compare_exchange_strong(closed, 1, std::memory_order_acq_rel)) return;
  boost::unique_lock<boost::mutex> lock(mMutex);
  // With no waiter counted the generation can stay: a thread yet to take the mutex tests the flag
  // there.
  if (mWaiters > 0) {
    ++mGeneration;
    mCondition.notify_all();
  }
}

bool ManualResetEvent::Wait(int32_t timeoutMs) {
  if (mOpen.load(std::memory_order_acquire)) return true;
  if (timeoutMs == 0) return false;
  if (mBeforeLockHook) mBeforeLockHook();

  boost::unique_lock<boost::mutex> lock(mMutex);
  // Checked again under the mutex: a Set between the first test and here would otherwise be lost.
  if (mOpen.load(std::memory_order_acquire)) return true;
  ++mWaiters;
  const uint32_t generation = mGeneration;
  while (generation == mGeneration) {
    if (timeoutMs < 0) {
      mCondition.wait(lock);
    } else if (mCondition.wait_for(lock, boost::chrono::milliseconds(timeoutMs)) ==
               boost::cv_status::timeout) {
      break;
    }
  }
  // Compared after a time-out too: if a Set moved the generation from 4 to 5 meanwhile, the answer
  // is still true.
  const bool woken = generation != mGeneration;
  --mWaiters;
  return woken;
}

}  // namespace Wrenfold
