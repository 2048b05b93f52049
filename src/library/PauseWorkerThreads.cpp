#include "library/PauseWorkerThreads.h"

#include <vector>

#include "audio/IAudioSourceQueue.h"
#include "hosting/ImporterDeferredProcessing.h"
#include "kiln/ClassFactory.h"
#include "kiln/CriticalSection.h"
#include "kiln/ThreadedWorkQueue.h"
#include "ostfoundation/ComponentExecutors.h"

namespace Ost {
namespace {

struct PauseCallbackEntry {
  boost::function<void(bool)> mCallback;
  zepcore::utility::Guid mID;
};

struct PauseState {
  Kiln::CriticalSection mLock;
  bool mPaused = false;
  int mScopes = 0;  // living ScopedWorkerThreadPause objects
  std::vector<PauseCallbackEntry> mCallbacks;  // in registration order
};

// Never destroyed: worker threads may pause or unregister while the process exits.
PauseState& ThePauseState() {
  static PauseState* sState = new PauseState();
  return *sState;
}

bool RemovePauseCallbackLocked(PauseState& state, const zepcore::utility::Guid& id) {
  for (auto it = state.mCallbacks.begin(); it != state.mCallbacks.end(); ++it) {
    if (it->mID == id) {
      state.mCallbacks.erase(it);
      return true;
    }
  }
  return false;
}

void PauseWorkQueue(const Kiln::InterfaceRef<Kiln::ThreadedWorkQueue>& queue, bool pause) {
  if (!queue) return;
  if (pause)
    queue->Pause();
  else
    queue->Resume();
}

void PauseExecutor(ComponentExecutor& executor, bool pause) {
  if (!executor.Exists()) return;
  if (pause)
    executor.Pause();
  else
    executor.Resume();
}

}  // namespace

void PauseWorkerThreads(bool pause) {
  PauseState& state = ThePauseState();
  Kiln::CriticalSectionLock lock(state.mLock, "Ost::PauseWorkerThreads");
  state.mPaused = pause;

  Kiln::InterfaceRef<IAudioSourceQueue> queue(Kiln::CreateClassInstanceRef(kAudioSourceQueueClassID));
  if (!queue) throw Kiln::NullInterfaceException();
  queue->Pause(pause);

  ImporterDeferredProcessing::Pause(pause);

  for (Kiln::SInt32 priority = 0; priority <= 2; ++priority)
    PauseWorkQueue(Kiln::SharedThreadedWorkQueue::Retrieve(priority), pause);
  for (Kiln::SInt32 priority = 0; priority <= 2; ++priority)
    PauseWorkQueue(Kiln::SharedThreadedWorkQueue::RetrieveSingleThreaded(priority), pause);

  PauseExecutor(sLowPriorityRenderQueue, pause);
  PauseExecutor(sDeferredMediaProcessingQueue, pause);

  // A copy: a callback that registers or unregisters (the lock is re-entrant) must not break the walk.
  const std::vector<PauseCallbackEntry> callbacks = state.mCallbacks;
  for (const PauseCallbackEntry& entry : callbacks) entry.mCallback(pause);
}

zepcore::utility::Guid RegisterPauseCallback(const boost::function<void(bool)>& callback) {
  PauseState& state = ThePauseState();
  Kiln::CriticalSectionLock lock(state.mLock, "Ost::RegisterPauseCallback");
  const zepcore::utility::Guid id = zepcore::utility::Guid::CreateUnique();
  state.mCallbacks.push_back({callback, id});
  try {
    callback(state.mPaused);
  } catch (...) {
    // The caller never learns the id, so nobody could remove the entry, and every later pause
    // would throw half-way through: a callback that fails its first call is not kept. By id: the
    // callback may have registered others (the lock is re-entrant), so it need not be the last.
    RemovePauseCallbackLocked(state, id);
    throw;
  }
  return id;
}

bool UnregisterPauseCallback(const zepcore::utility::Guid& id) {
  PauseState& state = ThePauseState();
  Kiln::CriticalSectionLock lock(state.mLock, "Ost::UnregisterPauseCallback");
  return RemovePauseCallbackLocked(state, id);
}

ScopedWorkerThreadPause::ScopedWorkerThreadPause() {
  PauseState& state = ThePauseState();
  Kiln::CriticalSectionLock lock(state.mLock, "Ost::ScopedWorkerThreadPause");
  if (state.mScopes == 0) PauseWorkerThreads(true);
  ++state.mScopes;
}

ScopedWorkerThreadPause::~ScopedWorkerThreadPause() {
  PauseState& state = ThePauseState();
  Kiln::CriticalSectionLock lock(state.mLock, "Ost::~ScopedWorkerThreadPause");
  if (--state.mScopes > 0) return;
  try {
    PauseWorkerThreads(false);
  } catch (...) {
    // Nothing was paused that could be resumed (no audio source queue); a destructor must not throw.
  }
}

bool WorkerThreadPause::IsPaused() {
  PauseState& state = ThePauseState();
  Kiln::CriticalSectionLock lock(state.mLock, "Ost::WorkerThreadPause::IsPaused");
  return state.mPaused;
}

}  // namespace Ost
