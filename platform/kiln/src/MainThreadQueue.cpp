/*
 * Collects callbacks posted from any thread and runs them in posting order on the main thread.
 * Post numbers each call under the queue's lock; Drain takes them from the front until it reaches
 * the number that was next when it began. The main thread is the one set through ThreadManager or,
 * if none is set, the first to drain.
 */
#include "kiln/MainThreadQueue.h"

#include <atomic>
#include <deque>
#include <thread>
#include <utility>

#include "kiln/CriticalSection.h"
#include "kiln/ThreadManager.h"
#include "kiln/Types.h"

namespace Kiln {
namespace {

std::atomic<std::thread::id> sMainThread{};

struct PostedCall {
  UInt64 mSequence;
  std::function<void()> mCall;
};

struct CallQueue {
  CriticalSection mLock;
  std::deque<PostedCall> mCalls;
  UInt64 mNextSequence = 0;
};

CallQueue& Queue() {
  // Never deleted, so a thread still posting during process exit finds a live queue.
  static CallQueue* sQueue = new CallQueue();
  return *sQueue;
}

bool ClaimMainThread() {
  std::thread::id none;
  std::thread::id self = std::this_thread::get_id();
  // The exchange succeeds only while no thread is recorded, so two threads racing here cannot both
  // win.
  sMainThread.compare_exchange_strong(none, self);
  return sMainThread.load() == self;
}

}  // namespace

bool ThreadManager::CurrentThreadIsMainThread() { return sMainThread.load() == std::this_thread::get_id(); }
void ThreadManager::SetMainThread() { sMainThread.store(std::this_thread::get_id()); }
void ThreadManager::ClearMainThread() { sMainThread.store(std::thread::id()); }

void MainThreadQueue::Post(std::function<void()> call) {
  if (!call) return;
  CallQueue& q = Queue();
  CriticalSectionLock lock(q.mLock, "MainThreadQueue::Post");
  q.mCalls.push_back(PostedCall{q.mNextSequence++, std::move(call)});
}

size_t MainThreadQueue::Drain() {
  if (!ClaimMainThread()) return 0;
  CallQueue& q = Queue();
  UInt64 limit;
  {
    CriticalSectionLock lock(q.mLock, "MainThreadQueue::Drain");
    // Calls posted during this drain wait for a later one, so a call that reposts itself cannot
    // loop forever. With 0 and 1 queued the limit is 2, and a call posted by 0 gets number 2.
    limit = q.mNextSequence;
  }
  // One call at a time, so that a call that drains again (waiting for pending media) keeps the order.
  size_t run = 0;
  for (;;) {
    // Moved out and run with the lock released, so the call may itself post or drain.
    std::function<void()> call;
    {
      CriticalSectionLock lock(q.mLock, "MainThreadQueue::Drain");
      if (q.mCalls.empty() || q.mCalls.front().mSequence >= limit) break;
      call = std::move(q.mCalls.front().mCall);
      q.mCalls.pop_front();
    }
    try {
      call();
    } catch (...) {
      // The host's loop must go on; the call has had its turn.
    }
    ++run;
  }
  return run;
}

size_t MainThreadQueue::PendingCount() {
  CallQueue& q = Queue();
  CriticalSectionLock lock(q.mLock, "MainThreadQueue::PendingCount");
  return q.mCalls.size();
}

void AsyncCallFromMainThread(std::function<void()> call) { MainThreadQueue::Post(std::move(call)); }

}  // namespace Kiln
