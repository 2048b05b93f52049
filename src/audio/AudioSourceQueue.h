#pragma once
// The audio source queue: a static singleton whose worker steps queued audio sources in the
// background, one group of sources of the same content at a time, round-robin. The queue can be
// paused and stopped; shut-down stops it and waits for the worker.
#include <atomic>
#include <deque>
#include <functional>

#include "audio/AudioSourceImpl.h"
#include "audio/IAudioSourceQueue.h"
#include "hosting/ManualResetEvent.h"
#include "hosting/StaticSingleton.h"
#include "kiln/CriticalSection.h"

namespace wftest {
class WrenfoldProbe;
}  // namespace wftest

namespace Ost {

class AudioSourceQueue final : public IAudioSourceQueue {
  WRENFOLD_STATIC_SINGLETON(AudioSourceQueue, IAudioSourceQueue, AudioSourceQueue)

 public:
  // The class's own identity: answers the object itself.
  KILN_INTERFACE_ID("{98D6AF31-5723-4DAC-BD9F-6F5AE621C369}")

  AudioSourceQueue();

  void Pause(bool inPause) override;
  void PostInitStarted() override;
  void PostInitEnded() override;
  void SetAbortAll(bool inAbortAll) override;
  void StopAndWait(bool inShutDown) override WF_EXCLUDES(mQueueLock);
  Kiln::InterfaceRef<IAudioSourceQueue> GetSelfRef() override {
    return Kiln::InterfaceRef<IAudioSourceQueue>(this);
  }

  using SourceRef = Kiln::InterfaceRef<AudioSourceImpl>;
  // Queues the source at the back (or the front) unless it is pending or being stepped already, and
  // posts a worker task; answers whether it was added.
  bool Add(const SourceRef& inSource, bool inAtFront) WF_EXCLUDES(mQueueLock);
  // Takes a pending source out; one being stepped is dropped by the worker once it is dequeued.
  void Remove(const SourceRef& inSource) WF_EXCLUDES(mQueueLock);
  // Moves a pending source to the front.
  void Prioritize(const SourceRef& inSource) WF_EXCLUDES(mQueueLock);

  // The process-wide abort-all flag is set.
  static bool IsAbortAll();
  // The worker is held before its next step.
  bool IsPaused() const { return !mRunGate.IsSet(); }

 private:
  friend class wftest::WrenfoldProbe;

  // The worker task: steps groups until nothing is pending. Only one runs at a time, whatever the
  // executor does with the tasks; a task that finds a worker running ends at once.
  void Run() WF_EXCLUDES(mQueueLock);
  void RunGroup() WF_EXCLUDES(mQueueLock);
  // Moves the next group from pending to active. Sources' group identities are read under the lock.
  void SelectNextGroupLocked() WF_REQUIRES(mQueueLock);
  // Steps the source once; true drops it from the group.
  bool StepOne(const SourceRef& inSource);
  bool IsStopped() const { return mStopFlag.load(std::memory_order_acquire) != 0; }

  Kiln::CriticalSection mQueueLock;
  std::deque<SourceRef> mPending WF_GUARDED_BY(mQueueLock);  // waiting for work, in order
  // The group the worker steps; a copy kept so that adds can see it.
  std::deque<SourceRef> mActive WF_GUARDED_BY(mQueueLock);
  bool mWorkerRunning WF_GUARDED_BY(mQueueLock) = false;
  Wrenfold::ManualResetEvent mRunGate;  // open: the worker may step
  Wrenfold::ManualResetEvent mIdle;     // open: no worker runs
  std::atomic<Kiln::SInt32> mStopFlag{0};  // while set the worker cancels instead of stepping
  // Hands a worker task to the deferred-media executor.
  std::function<void(std::function<void()>)> mPostWorker;
};

}  // namespace Ost

namespace Wrenfold {
// The one audio source queue, made on first use.
void GetAudioSourceQueue(Kiln::InterfaceRef<Ost::AudioSourceQueue>& outQueue);
Kiln::InterfaceRef<Ost::AudioSourceQueue> GetAudioSourceQueue();
}  // namespace Wrenfold
