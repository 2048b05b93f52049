#include "zepcore/Executor.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "zepcore/ScopedLock.h"
#include "zepcore/HighPrecisionTime.h"

namespace zepcore::threads {
namespace {
using Task = std::function<void()>;
using SteadyClock = std::chrono::steady_clock;

void RunTask(Task& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zepcore executor: a task ended with an exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "zepcore executor: a task ended with an exception\n");
  }
}

// A task waiting for its time; ordered by (due, seq) so equal delays keep the posting order.
struct TimedTask {
  uint64_t mDue;
  uint64_t mSeq;
  Task mTask;
};
struct StartsLater {
  bool operator()(const TimedTask& a, const TimedTask& b) const {
    return std::tie(a.mDue, a.mSeq) > std::tie(b.mDue, b.mSeq);
  }
};

void PushTimed(std::vector<TimedTask>& heap, TimedTask item) {
  heap.push_back(std::move(item));
  std::push_heap(heap.begin(), heap.end(), StartsLater{});
}

TimedTask PopTimed(std::vector<TimedTask>& heap) {
  std::pop_heap(heap.begin(), heap.end(), StartsLater{});
  TimedTask item = std::move(heap.back());
  heap.pop_back();
  return item;
}

uint64_t SteadyNanos() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count());
}

constexpr uint64_t kNanosPerMilli = 1000 * 1000;

bool WaitWithTimeout(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t timeoutMs,
                     const std::function<bool()>& done) {
  if (timeoutMs == Executor::kWaitForever) {
    cv.wait(lock, done);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

// ---------------------------------------------------------------------------------------------
// Thread pool. Workers share the state through a counted pointer, so a pool released by one of its
// own tasks stays valid until that worker has left.

struct PoolState;
void PoolWorker(std::shared_ptr<PoolState> state);

// Workers are started as work needs them, up to the pool's size: a process that posts little does
// not pay for a thread per core at its start.
struct PoolState {
  PoolState(size_t inMaxThreads, const char* inName) : mMaxThreads(std::max<size_t>(inMaxThreads, 1)), mName(inName) {}

  std::mutex mMutex;
  std::condition_variable mWork;
  std::condition_variable mIdle;
  std::deque<Task> mReady;
  std::vector<TimedTask> mDelayed;  // heap, due in steady-clock nanoseconds
  uint64_t mNextSeq = 0;
  size_t mRunning = 0;
  // Workers blocked waiting for work.
  size_t mWaiting = 0;
  bool mPaused = false;
  bool mStopping = false;
  const size_t mMaxThreads;
  const char* const mName;
  // Only added to under mMutex, and never once mStopping is set.
  std::vector<std::thread> mThreads;

  // Each ready task gets a waiting worker, and timed work one more that waits for the first due.
  void StartWorkersLocked(const std::shared_ptr<PoolState>& inSelf) {
    if (mStopping || mPaused) return;
    const size_t wanted = mReady.size() + (mDelayed.empty() ? 0 : 1);
    while (mThreads.size() < mMaxThreads && wanted > mWaiting) {
      mThreads.emplace_back(PoolWorker, inSelf);
      pthread_setname_np(mThreads.back().native_handle(), mName);
      ++mWaiting;  // counted as waiting until it first looks for work
    }
  }

  size_t PromoteDueLocked(uint64_t now) {
    size_t moved = 0;
    while (!mDelayed.empty() && mDelayed.front().mDue <= now) {
      mReady.push_back(PopTimed(mDelayed).mTask);
      ++moved;
    }
    return moved;
  }
  bool IsIdleLocked() const { return mRunning == 0 && (mReady.empty() || mPaused); }
};

void PoolWorker(std::shared_ptr<PoolState> state) {
  ScopedLock lock(state->mMutex, "ThreadPool::Worker");
  --state->mWaiting;
  for (;;) {
    if (state->mStopping) return;
    if (state->PromoteDueLocked(SteadyNanos()) > 1) {
      state->StartWorkersLocked(state);
      state->mWork.notify_all();
    }
    if (!state->mPaused && !state->mReady.empty()) {
      Task task = std::move(state->mReady.front());
      state->mReady.pop_front();
      ++state->mRunning;
      lock.Native().unlock();
      RunTask(task);
      task = nullptr;  // captured state dies outside the lock
      lock.Native().lock();
      --state->mRunning;
      if (state->IsIdleLocked()) state->mIdle.notify_all();
      continue;
    }
    ++state->mWaiting;
    if (!state->mPaused && !state->mDelayed.empty()) {
      const auto due = SteadyClock::time_point(std::chrono::nanoseconds(state->mDelayed.front().mDue));
      state->mWork.wait_until(lock.Native(), due);
    } else {
      state->mWork.wait(lock.Native());
    }
    --state->mWaiting;
  }
}

class ThreadPool final : public Executor {
 public:
  ThreadPool(size_t threads, const char* name) : mState(std::make_shared<PoolState>(threads, name)) {}

  ~ThreadPool() override {
    std::deque<Task> dropped;
    std::vector<TimedTask> droppedDelayed;
    {
      ScopedLock lock(mState->mMutex, "ThreadPool::~ThreadPool");
      mState->mStopping = true;
      dropped.swap(mState->mReady);
      droppedDelayed.swap(mState->mDelayed);
    }
    mState->mWork.notify_all();
    mState->mIdle.notify_all();
    const auto self = std::this_thread::get_id();
    // No worker is added once the pool is stopping, which the lock above published.
    for (auto& t : mState->mThreads) {
      if (t.get_id() == self) {
        t.detach();  // released by our own task: that worker leaves when the task returns
      } else {
        t.join();
      }
    }
  }

  void Post(Task task, uint32_t delayMs) override {
    if (!task) return;
    {
      ScopedLock lock(mState->mMutex, "ThreadPool::Post");
      if (mState->mStopping) return;
      const uint64_t now = SteadyNanos();
      mState->PromoteDueLocked(now);
      if (delayMs == 0) {
        mState->mReady.push_back(std::move(task));
      } else {
        PushTimed(mState->mDelayed, {now + delayMs * kNanosPerMilli, mState->mNextSeq++, std::move(task)});
      }
      mState->StartWorkersLocked(mState);
    }
    mState->mWork.notify_one();
  }

  void Pause() override {
    ScopedLock lock(mState->mMutex, "ThreadPool::Pause");
    mState->mPaused = true;
    if (mState->IsIdleLocked()) mState->mIdle.notify_all();
  }

  void Resume() override {
    {
      ScopedLock lock(mState->mMutex, "ThreadPool::Resume");
      mState->mPaused = false;
      mState->StartWorkersLocked(mState);
    }
    mState->mWork.notify_all();
  }

  bool IsPaused() const override {
    ScopedLock lock(mState->mMutex, "ThreadPool::IsPaused");
    return mState->mPaused;
  }

  bool WaitForIdle(uint32_t timeoutMs) override {
    ScopedLock lock(mState->mMutex, "ThreadPool::WaitForIdle");
    PoolState& state = *mState;
    return WaitWithTimeout(state.mIdle, lock.Native(), timeoutMs, [&state] {
      // Tasks that fell due count as ready even before a worker has moved them.
      if (!state.mPaused && !state.mDelayed.empty() && state.mDelayed.front().mDue <= SteadyNanos()) return false;
      return state.IsIdleLocked();
    });
  }

 private:
  std::shared_ptr<PoolState> mState;
};

// ---------------------------------------------------------------------------------------------
// Lanes on a parent executor. Each lane is a pump task on the parent that runs one task and posts
// itself again while work is ready, so lanes share the parent fairly and work on any parent,
// manual ones included.

class SubExecutor final : public Executor, public std::enable_shared_from_this<SubExecutor> {
 public:
  SubExecutor(ExecutorPtr parent, uint32_t lanes) : mParent(std::move(parent)), mLanes(std::max<uint32_t>(lanes, 1)) {}

  void Post(Task task, uint32_t delayMs) override {
    if (!task) return;
    if (delayMs == 0) {
      size_t pumps;
      {
        ScopedLock lock(mMutex, "SubExecutor::Post");
        mReady.push_back(std::move(task));
        pumps = ClaimPumpsLocked();
      }
      StartPumps(pumps);
      return;
    }
    // The parent keeps the time; when it fires, every task ordered up to this one becomes ready,
    // so equal delays cannot overtake each other even if the parent runs the firings in parallel.
    uint64_t due;
    uint64_t seq;
    {
      ScopedLock lock(mMutex, "SubExecutor::Post");
      due = SteadyNanos() + delayMs * kNanosPerMilli;
      seq = mNextSeq++;
      PushTimed(mDelayed, {due, seq, std::move(task)});
    }
    std::weak_ptr<SubExecutor> weak = weak_from_this();
    mParent->Post(
        [weak, due, seq] {
          if (auto self = weak.lock()) self->ReleaseUpTo(due, seq);
        },
        delayMs);
  }

  void Pause() override {
    ScopedLock lock(mMutex, "SubExecutor::Pause");
    mPaused = true;
    if (IsIdleLocked()) mIdle.notify_all();
  }

  void Resume() override {
    size_t pumps;
    {
      ScopedLock lock(mMutex, "SubExecutor::Resume");
      mPaused = false;
      pumps = ClaimPumpsLocked();
    }
    StartPumps(pumps);
  }

  bool IsPaused() const override {
    ScopedLock lock(mMutex, "SubExecutor::IsPaused");
    return mPaused;
  }

  bool WaitForIdle(uint32_t timeoutMs) override {
    ScopedLock lock(mMutex, "SubExecutor::WaitForIdle");
    return WaitWithTimeout(mIdle, lock.Native(), timeoutMs, [this] { return IsIdleLocked(); });
  }

 private:
  bool IsIdleLocked() const { return mRunning == 0 && (mReady.empty() || mPaused); }

  // How many new pumps are needed: one per ready task that no waiting pump will take, up to the lanes.
  size_t ClaimPumpsLocked() {
    size_t pumps = 0;
    while (!mPaused && mActivePumps < mLanes && mActivePumps - mRunning < mReady.size()) {
      ++mActivePumps;
      ++pumps;
    }
    return pumps;
  }

  void StartPumps(size_t pumps) {
    for (size_t i = 0; i < pumps; ++i) PostPump();
  }

  void PostPump() {
    std::weak_ptr<SubExecutor> weak = weak_from_this();
    mParent->Post([weak] {
      if (auto self = weak.lock()) self->Pump();
    });
  }

  void ReleaseUpTo(uint64_t due, uint64_t seq) {
    size_t pumps;
    {
      ScopedLock lock(mMutex, "SubExecutor::ReleaseUpTo");
      while (!mDelayed.empty() && std::tie(mDelayed.front().mDue, mDelayed.front().mSeq) <= std::tie(due, seq)) {
        mReady.push_back(PopTimed(mDelayed).mTask);
      }
      pumps = ClaimPumpsLocked();
    }
    StartPumps(pumps);
  }

  void Pump() {
    Task task;
    {
      ScopedLock lock(mMutex, "SubExecutor::Pump");
      if (mPaused || mReady.empty()) {
        --mActivePumps;
        if (IsIdleLocked()) mIdle.notify_all();
        return;
      }
      task = std::move(mReady.front());
      mReady.pop_front();
      ++mRunning;
    }
    RunTask(task);
    task = nullptr;
    bool again;
    {
      ScopedLock lock(mMutex, "SubExecutor::Pump");
      --mRunning;
      again = !mPaused && !mReady.empty();
      if (!again) {
        --mActivePumps;
        if (IsIdleLocked()) mIdle.notify_all();
      }
    }
    if (again) PostPump();
  }

  const ExecutorPtr mParent;
  const size_t mLanes;
  mutable std::mutex mMutex;
  std::condition_variable mIdle;
  std::deque<Task> mReady;
  std::vector<TimedTask> mDelayed;  // heap, due in steady-clock nanoseconds
  uint64_t mNextSeq = 0;
  size_t mActivePumps = 0;  // pumps posted to the parent or running
  size_t mRunning = 0;
  bool mPaused = false;
};

// ---------------------------------------------------------------------------------------------

class ManualExecutorImpl final : public ManualExecutor {
 public:
  void Post(Task task, uint32_t delayMs) override {
    if (!task) return;
    const uint64_t now = utility::HighPrecisionTime::GetTickCount();
    const uint64_t delay = utility::HighPrecisionTime::ConvertFromNanos(delayMs * kNanosPerMilli);
    ScopedLock lock(mMutex, "ManualExecutor::Post");
    PushTimed(mQueue, {now + delay, mNextSeq++, std::move(task)});
  }

  void Pause() override {
    ScopedLock lock(mMutex, "ManualExecutor::Pause");
    mPaused = true;
  }
  void Resume() override {
    ScopedLock lock(mMutex, "ManualExecutor::Resume");
    mPaused = false;
  }
  bool IsPaused() const override {
    ScopedLock lock(mMutex, "ManualExecutor::IsPaused");
    return mPaused;
  }
  bool WaitForIdle(uint32_t) override { return true; }

  size_t RunPending() override {
    const uint64_t now = utility::HighPrecisionTime::GetTickCount();
    uint64_t endSeq;
    {
      ScopedLock lock(mMutex, "ManualExecutor::RunPending");
      endSeq = mNextSeq;
    }
    size_t ran = 0;
    for (;;) {
      Task task;
      {
        ScopedLock lock(mMutex, "ManualExecutor::RunPending");
        // Tasks posted meanwhile are due no earlier than now, so they sort after every eligible one.
        if (mPaused || mQueue.empty() || mQueue.front().mDue > now || mQueue.front().mSeq >= endSeq) break;
        task = PopTimed(mQueue).mTask;
      }
      RunTask(task);
      ++ran;
    }
    return ran;
  }

  size_t RunAll() override {
    size_t total = 0;
    while (size_t ran = RunPending()) total += ran;
    return total;
  }

  size_t PendingCount() const override {
    ScopedLock lock(mMutex, "ManualExecutor::PendingCount");
    return mQueue.size();
  }

 private:
  mutable std::mutex mMutex;
  std::vector<TimedTask> mQueue;  // heap, due in HighPrecisionTime ticks
  uint64_t mNextSeq = 0;
  bool mPaused = false;
};

// ---------------------------------------------------------------------------------------------

std::mutex sTestExecutorsMutex;
ExecutorPtr sTestIOBound;   // guarded by sTestExecutorsMutex
ExecutorPtr sTestCPUBound;  // guarded by sTestExecutorsMutex

size_t HardwareThreads() { return std::max(1u, std::thread::hardware_concurrency()); }
}  // namespace

ExecutorPtr CreateIOBoundExecutor() {
  {
    ScopedLock lock(sTestExecutorsMutex, "CreateIOBoundExecutor");
    if (sTestIOBound) return sTestIOBound;
  }
  static const ExecutorPtr sPool = std::make_shared<ThreadPool>(HardwareThreads() + 4, "zepcore-io");
  return sPool;
}

ExecutorPtr CreateCPUBoundExecutor() {
  {
    ScopedLock lock(sTestExecutorsMutex, "CreateCPUBoundExecutor");
    if (sTestCPUBound) return sTestCPUBound;
  }
  static const ExecutorPtr sPool = std::make_shared<ThreadPool>(HardwareThreads(), "zepcore-cpu");
  return sPool;
}

ExecutorPtr CreateSubExecutor(ExecutorPtr parent, uint32_t lanes) {
  if (!parent) return nullptr;
  return std::make_shared<SubExecutor>(std::move(parent), lanes);
}

std::shared_ptr<ManualExecutor> CreateManualExecutor() { return std::make_shared<ManualExecutorImpl>(); }

void Executor::SetShared(ExecutorPtr ioBound, ExecutorPtr cpuBound) {
  ExecutorPtr oldIO;
  ExecutorPtr oldCPU;
  {
    ScopedLock lock(sTestExecutorsMutex, "Executor::SetShared");
    oldIO = std::exchange(sTestIOBound, std::move(ioBound));
    oldCPU = std::exchange(sTestCPUBound, std::move(cpuBound));
  }
  // The old ones may be released here, outside the lock.
}

}  // namespace zepcore::threads
