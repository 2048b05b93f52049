/*
 * Queues lanes rather than requests: a worker takes a lane, runs its front request with no lock
 * held, and puts the lane back if more wait. A lane is thus queued or in one worker's hands, never
 * both, which keeps its requests in order. Where both locks are needed, the lane's is taken before
 * the workers', and Stop and Work keep to that.
 */
#include "FFmpegMediaWorkers.h"

#include <new>

#include "wrenfold/plugin/WrenfoldMediaImporter.h"

namespace ffmedia {

bool Request::Cancel() {
  int state = kPending;
  // A failed exchange loads the actual state, so a repeated cancel still returns true and only
  // kDone returns false.
  if (!mState.compare_exchange_strong(state, kCancelled) && state != kCancelled) return false;
  mCancelFlag.store(true);
  return true;
}

void Request::Run() {
  int32_t result = kMIResult_Cancelled;
  try {
    if (!mCancelFlag.load()) result = Work(mCancelFlag);
  } catch (const std::bad_alloc&) {
    result = kMIResult_OutOfMemory;
  } catch (...) {
    result = kMIResult_Failed;
  }
  // From here a cancel finds nothing to cancel: the completion is under way.
  const bool cancelled = mState.exchange(kDone) == kCancelled;
  // Work that succeeded despite a cancel is reported as cancelled, while its own error is kept.
  Complete(cancelled && result == kMIResult_None ? static_cast<int32_t>(kMIResult_Cancelled) : result);
}

bool Lane::Add(const std::shared_ptr<Workers>& inWorkers, std::shared_ptr<Request> inRequest) {
  if (!inWorkers) return false;
  std::lock_guard<std::mutex> lock(mMutex);
  // A scheduled lane passes null, since a second queue entry would let two threads run it at once.
  // The lane's lock is held until the push, so a Stop arriving in between waits in CancelAll and
  // still cancels this request.
  if (!inWorkers->Schedule(mScheduled ? nullptr : shared_from_this())) return false;
  mScheduled = true;
  mWaiting.push_back(std::move(inRequest));
  return true;
}

bool Lane::Cancel(uint64_t inContext) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mRunning && mRunning->Context() == inContext && mRunning->Cancel()) return true;
  for (const std::shared_ptr<Request>& request : mWaiting)
    if (request->Context() == inContext && request->Cancel()) return true;
  return false;
}

void Lane::CancelAll() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mRunning) mRunning->Cancel();
  for (const std::shared_ptr<Request>& request : mWaiting) request->Cancel();
}

std::shared_ptr<Request> Lane::TakeNext() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mWaiting.empty()) return nullptr;
  mRunning = std::move(mWaiting.front());
  mWaiting.pop_front();
  return mRunning;
}

bool Lane::Finished(const std::shared_ptr<Request>& inRequest) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mRunning == inRequest) mRunning = nullptr;
  if (!mWaiting.empty()) return true;
  // Cleared under the same lock that found nothing waiting, so the next Add queues the lane again.
  mScheduled = false;
  return false;
}

std::shared_ptr<Workers> Workers::Start(unsigned inThreads) {
  std::shared_ptr<Workers> workers(new Workers);
  std::lock_guard<std::mutex> lock(workers->mMutex);
  // Each thread holds the workers, so one left to end by itself still finds them.
  for (unsigned i = 0; i < inThreads; ++i) workers->mThreads.emplace_back([workers] { workers->Work(); });
  return workers;
}

// Null: only asks whether the workers still take requests.
bool Workers::Schedule(std::shared_ptr<Lane> inLane) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mStopping) return false;
  if (!inLane) return true;
  // Expired lanes are swept only from 64 entries on, so short lists skip the scan.
  if (mLanes.size() >= 64) std::erase_if(mLanes, [](const std::weak_ptr<Lane>& lane) { return lane.expired(); });
  mLanes.push_back(inLane);
  mQueue.push_back(std::move(inLane));
  mWake.notify_one();
  return true;
}

void Workers::Work() {
  for (;;) {
    std::shared_ptr<Lane> lane;
    {
      std::unique_lock<std::mutex> lock(mMutex);
      mWake.wait(lock, [&] { return !mQueue.empty() || mStopping; });
      if (mQueue.empty()) return;  // stopping, and nothing is left to finish
      lane = std::move(mQueue.front());
      mQueue.pop_front();
    }
    const std::shared_ptr<Request> request = lane->TakeNext();
    if (request) request->Run();
    if (!lane->Finished(request)) continue;
    std::lock_guard<std::mutex> lock(mMutex);
    // Going to the back gives other queued lanes their turn first.
    mQueue.push_back(std::move(lane));  // also while stopping: what it holds completes as cancelled
    mWake.notify_one();
  }
}

void Workers::Stop() {
  std::vector<std::shared_ptr<Lane>> lanes;
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopping = true;
    // Lanes are collected here and cancelled after unlocking: CancelAll takes lane locks, and Add
    // holds one while waiting for this mutex.
    for (const std::weak_ptr<Lane>& lane : mLanes)
      if (std::shared_ptr<Lane> held = lane.lock()) lanes.push_back(std::move(held));
    mLanes.clear();
    threads.swap(mThreads);
  }
  for (const std::shared_ptr<Lane>& lane : lanes) lane->CancelAll();
  mWake.notify_all();
  for (std::thread& thread : threads) {
    // A thread cannot join itself; detached, it keeps the workers alive through its own pointer.
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();
    else
      thread.join();
  }
}

}  // namespace ffmedia
