#pragma once
// Runs a call of a below-normal thread at normal priority: the thread's priority is raised to 0 for
// the guard's life and set back to the value found on entry on every way out. Threads at normal
// priority or above are not touched.
#include "os/ThreadPriority.h"

namespace Ost {

class ThreadPriorityGuard {
 public:
  ThreadPriorityGuard() : mEntryPriority(os::GetCurrentThreadPriority()) {
    if (mEntryPriority < 0) os::SetCurrentThreadPriority(0);
  }
  ~ThreadPriorityGuard() {
    if (mEntryPriority < 0) os::SetCurrentThreadPriority(mEntryPriority);
  }
  ThreadPriorityGuard(const ThreadPriorityGuard&) = delete;
  ThreadPriorityGuard& operator=(const ThreadPriorityGuard&) = delete;

 private:
  const int mEntryPriority;
};

}  // namespace Ost
