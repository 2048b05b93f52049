#pragma once
// Executors: task queues run by thread pools, lanes on a pool, or by hand in tests.
//
// Lifetime rule: when the last reference to an executor goes, its tasks that have not started are
// dropped (destroyed without running). Tasks already running finish; a pool waits for them, unless
// the last reference is released by one of its own tasks. An exception escaping a task ends that
// task only; it is written to stderr.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

namespace wftest {
class WrenfoldProbe;
}

namespace zepcore::threads {

class Executor {
 public:
  static constexpr uint32_t kWaitForever = std::numeric_limits<uint32_t>::max();

  virtual ~Executor() = default;

  // Queues the task to start after delayMs. Tasks posted with the same delay start in the order
  // they were posted; on a one-lane executor each also ends before the next one starts.
  virtual void Post(std::function<void()> task, uint32_t delayMs = 0) = 0;

  // Pause stops the start of further tasks (running ones finish); Resume lets them start again.
  // Not counted: one Resume ends any number of Pause calls.
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  virtual bool IsPaused() const = 0;

  // Waits until no task runs and none is ready to start. Delayed tasks not yet due and tasks held
  // back by Pause do not count. False when the time-out passes first.
  virtual bool WaitForIdle(uint32_t timeoutMs = kWaitForever) = 0;

 private:
  friend class wftest::WrenfoldProbe;
  // For the tests' probe: makes CreateIOBoundExecutor / CreateCPUBoundExecutor answer these executors;
  // an empty pointer restores the real pool of that kind.
  static void SetShared(std::shared_ptr<Executor> ioBound, std::shared_ptr<Executor> cpuBound);
};

using ExecutorPtr = std::shared_ptr<Executor>;

// Process-shared pools: CPU-bound has one thread per hardware thread, IO-bound four more.
// Every call answers the same pool (or the executor a test put in its place).
ExecutorPtr CreateIOBoundExecutor();
ExecutorPtr CreateCPUBoundExecutor();

// An executor of `lanes` tasks at a time (at least 1) that runs them on the parent's threads;
// with 1 lane the tasks run one after another in their order.
ExecutorPtr CreateSubExecutor(ExecutorPtr parent, uint32_t lanes);

// Runs tasks only when asked, on the asking thread. Delays count against
// zepcore::utility::HighPrecisionTime, so a fake clock drives them. WaitForIdle returns at once.
class ManualExecutor : public Executor {
 public:
  // Runs, in order, the tasks due now that were queued before the call; answers how many ran.
  virtual size_t RunPending() = 0;
  // Runs due tasks until none is left, including tasks those tasks post.
  virtual size_t RunAll() = 0;
  // Queued tasks, delayed ones included.
  virtual size_t PendingCount() const = 0;
};

std::shared_ptr<ManualExecutor> CreateManualExecutor();

}  // namespace zepcore::threads
