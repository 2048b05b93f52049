#pragma once
// Pausing and resuming, in one call, every background queue the library feeds and every pause
// callback that other code registered. It reaches into the audio subsystem and the hosting, so it
// lives with the composition root.
#include <boost/function.hpp>

#include "zepcore/Guid.h"

namespace wftest {
class WrenfoldProbe;
}

namespace Ost {

// true pauses, false resumes: the audio source queue, the deferred-processing gate, the shared work
// queues, the low-priority render and deferred-media-processing executors, then every callback. Not
// counted: one resume ends any number of pauses. Throws Kiln::NullInterfaceException, before pausing
// anything, when there is no audio source queue; an empty callback raises boost::bad_function_call.
void PauseWorkerThreads(bool pause);

// Registers the callback, calls it once with the current pause state and answers its id.
zepcore::utility::Guid RegisterPauseCallback(const boost::function<void(bool)>& callback);
// True when a callback with the id was registered and is now removed.
bool UnregisterPauseCallback(const zepcore::utility::Guid& id);

// Pauses the worker threads for as long as it lives. Scopes nest: the threads are paused when the
// first begins and resumed when the last ends, on every way out, an exception's included. The first
// scope's pause throws as PauseWorkerThreads does, and then counts nothing.
class ScopedWorkerThreadPause {
 public:
  ScopedWorkerThreadPause();
  ~ScopedWorkerThreadPause();
  ScopedWorkerThreadPause(const ScopedWorkerThreadPause&) = delete;
  ScopedWorkerThreadPause& operator=(const ScopedWorkerThreadPause&) = delete;
};

class WorkerThreadPause {
 public:
  WorkerThreadPause() = delete;

 private:
  friend class wftest::WrenfoldProbe;
  // The argument of the last PauseWorkerThreads call (false before the first).
  static bool IsPaused();
};

}  // namespace Ost
