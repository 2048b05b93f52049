/*
 * Runs requests on worker threads through an executor, and keeps a small table of shared queues
 * that are made on first use. Create gives the caller a queue of its own, while the two Retrieve
 * calls pick a slot by priority and thread mode under a lock, so later callers get the same
 * object.
 */
#include "kiln/ThreadedWorkQueue.h"

#include <algorithm>
#include <array>
#include <thread>

#include "kiln/CriticalSection.h"
#include "zepcore/Executor.h"

namespace Kiln {
namespace {

class ThreadedWorkQueueImpl final : public ThreadedWorkQueue {
  KILN_IMPLEMENT_UNKNOWN(ThreadedWorkQueue)

 public:
  explicit ThreadedWorkQueueImpl(uint32_t threads)
      : mExecutor(zepcore::threads::CreateSubExecutor(zepcore::threads::CreateCPUBoundExecutor(),
                                                      threads == 0 ? 1 : threads)) {}

  void QueueRequest(const InterfaceRef<IThreadedQueueRequest>& request) override {
    if (!request) return;
    // The lambda holds its own reference, so the request stays alive until Process has run, even
    // if the caller lets go at once.
    mExecutor->Post([request] { request->Process(); });
  }
  void Pause() override { mExecutor->Pause(); }
  void Resume() override { mExecutor->Resume(); }
  bool IsPaused() const override { return mExecutor->IsPaused(); }
  bool WaitForIdle(uint32_t timeoutMs) override { return mExecutor->WaitForIdle(timeoutMs); }

 private:
  zepcore::threads::ExecutorPtr mExecutor;
};

constexpr int32_t kPriorityCount = 3;

struct SharedQueues {
  CriticalSection mLock;
  std::array<InterfaceRef<ThreadedWorkQueue>, kPriorityCount> mMultiThreaded;
  std::array<InterfaceRef<ThreadedWorkQueue>, kPriorityCount> mSingleThreaded;
};

// Never destroyed: requests may still be queued while the process exits.
SharedQueues& TheSharedQueues() {
  static SharedQueues* sQueues = new SharedQueues();
  return *sQueues;
}

InterfaceRef<ThreadedWorkQueue> RetrieveShared(int32_t priority, bool singleThreaded) {
  // Priorities run from 0 to 2; others give an empty reference, which the caller must check for.
  if (priority < 0 || priority >= kPriorityCount) return {};
  SharedQueues& queues = TheSharedQueues();
  CriticalSectionLock lock(queues.mLock, "SharedThreadedWorkQueue::Retrieve");
  InterfaceRef<ThreadedWorkQueue>& slot =
      (singleThreaded ? queues.mSingleThreaded : queues.mMultiThreaded)[static_cast<size_t>(priority)];
  if (!slot) {
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1. The
    // priority only selects the slot and is not passed on to the queue.
    const uint32_t threads = singleThreaded ? 1 : std::max(1u, std::thread::hardware_concurrency());
    slot = ThreadedWorkQueue::Create(threads);
  }
  // Callers of the same slot share this queue, so pausing it holds up the requests of the others
  // too.
  return slot;
}

}  // namespace

InterfaceRef<ThreadedWorkQueue> ThreadedWorkQueue::Create(uint32_t threads) {
  return MakeRef<ThreadedWorkQueue, ThreadedWorkQueueImpl>(threads);
}

InterfaceRef<ThreadedWorkQueue> SharedThreadedWorkQueue::Retrieve(int32_t priority) {
  return RetrieveShared(priority, false);
}

InterfaceRef<ThreadedWorkQueue> SharedThreadedWorkQueue::RetrieveSingleThreaded(int32_t priority) {
  return RetrieveShared(priority, true);
}

}  // namespace Kiln
