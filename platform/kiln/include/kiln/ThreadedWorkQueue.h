#pragma once
// Threaded work queues: requests run on background threads; a queue can be paused and resumed. The
// shared queues of the process are retrieved by priority.
#include <cstdint>

#include "kiln/KilnUnknown.h"

namespace Kiln {

// One piece of work for a threaded queue.
class IThreadedQueueRequest : public KilnUnknown {
 public:
  KILN_INTERFACE_ID("{793307D6-FE55-4055-B134-3AAFB14D0A74}")
  // Runs on a thread of the queue; an exception ends this request only.
  virtual void Process() = 0;
};

class ThreadedWorkQueue : public KilnUnknown {
 public:
  KILN_INTERFACE_ID("{5A3F1C70-9D52-4E8B-A1B6-2C7D0E4F8B13}")

  // A queue running up to `threads` requests at a time (at least 1) in its own pool.
  static InterfaceRef<ThreadedWorkQueue> Create(uint32_t threads);

  // Holds a reference to the request until it has run. An empty request is ignored.
  virtual void QueueRequest(const InterfaceRef<IThreadedQueueRequest>& request) = 0;
  // Pause holds back requests not yet started (running ones finish); Resume lets them start again.
  // Not counted.
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  virtual bool IsPaused() const = 0;
  // Waits until no request runs and none is ready to start (held back by Pause does not count);
  // false when the time-out passes first.
  virtual bool WaitForIdle(uint32_t timeoutMs) = 0;
};

class SharedThreadedWorkQueue {
 public:
  // The process's shared queue of a priority (0 low, 1 normal, 2 high), made on first use and kept
  // for the life of the process; empty for any other priority.
  static InterfaceRef<ThreadedWorkQueue> Retrieve(int32_t priority);
  // The same with one thread: requests run one after another in their order.
  static InterfaceRef<ThreadedWorkQueue> RetrieveSingleThreaded(int32_t priority);
};

}  // namespace Kiln
