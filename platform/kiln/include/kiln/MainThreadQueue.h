#pragma once
// Work posted to the user-interface thread, run when the host drains the queue.
#include <cstddef>
#include <functional>

namespace Kiln {

class MainThreadQueue {
 public:
  // From any thread; an empty function is ignored.
  static void Post(std::function<void()> call);
  // Runs, in posting order, the calls that were queued when it began (calls they post wait for the next
  // drain). Only on the main thread, which the first drain becomes when none is set; elsewhere it runs
  // nothing. An exception leaving a call is dropped and the drain goes on. Answers the calls run.
  static size_t Drain();
  static size_t PendingCount();
};

// Runs call later on the main thread.
void AsyncCallFromMainThread(std::function<void()> call);

}  // namespace Kiln
