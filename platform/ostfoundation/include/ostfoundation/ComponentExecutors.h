#pragma once
// The component's shared executors: the deferred-media-processing queue and the low-priority render
// queue. Each runs its tasks one after another on a background thread and is made on first use.
#include <cstdint>
#include <functional>
#include <mutex>

#include "zepcore/Executor.h"

namespace Ost {

class ComponentExecutor {
 public:
  enum class Pool { kIOBound, kCPUBound };

  explicit constexpr ComponentExecutor(Pool pool) : mPool(pool) {}
  ComponentExecutor(const ComponentExecutor&) = delete;
  ComponentExecutor& operator=(const ComponentExecutor&) = delete;

  // Queues a task, making the executor when it does not exist yet. The value is the delay in
  // milliseconds before the task may start.
  void Post(std::function<void()> task, uint32_t delayMs = 0);
  // Whether the executor has been made.
  bool Exists() const;
  // Pause, Resume and IsPaused act on the executor when it exists; without one they do nothing
  // and IsPaused answers false.
  void Pause();
  void Resume();
  bool IsPaused() const;
  // The executor, made when it does not exist yet.
  zepcore::threads::ExecutorPtr Get();

 private:
  zepcore::threads::ExecutorPtr Current() const;

  const Pool mPool;
  mutable std::mutex mMutex;
  // Leaked on purpose: tasks may still be posted while statics are destroyed at exit.
  zepcore::threads::ExecutorPtr* mExecutor = nullptr;
};

extern ComponentExecutor sDeferredMediaProcessingQueue;
extern ComponentExecutor sLowPriorityRenderQueue;

}  // namespace Ost
