#pragma once
// Which thread is the user-interface (main) thread.
namespace Kiln {

class ThreadManager {
 public:
  // The main thread is the one that declared itself, or else the first one that drained the
  // main-thread queue.
  static bool CurrentThreadIsMainThread();
  static void SetMainThread();
  // Forgets the main thread, for a host that restarts on another thread.
  static void ClearMainThread();
};

}  // namespace Kiln
