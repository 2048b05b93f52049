#pragma once
// The audio source queue: a static singleton whose worker steps queued audio sources in the
// background. The queue can be paused and stopped; shut-down stops it and waits for the worker.
#include <atomic>
#include <deque>

#include "audio/AudioSourceImpl.h"
#include "audio/IAudioSourceQueue.h"
#include "hosting/ManualResetEvent.h"
#include "hosting/StaticSingleton.h"
#include "kiln/CriticalSection.h"

namespace Ost {

class AudioSourceQueue final : public IAudioSourceQueue {
  WRENFOLD_STATIC_SINGLETON(AudioSourceQueue, IAudioSourceQueue, AudioSourceQueue)

 public:
  // The class's own identity: answers the object itself.
  KILN_INTERFACE_ID("{98D6AF31-5723-4DAC-BD9F-6F5AE621C369}")

  AudioSourceQueue();

  void Pause(bool inPause) override;
  void SetAbortAll(bool inAbortAll) override;
  void StopAndWait(bool inShutDown) override WF_EXCLUDES(mQueueLock);
  Kiln::InterfaceRef<IAudioSourceQueue> GetSelfRef() override {
    return Kiln::InterfaceRef<IAudioSourceQueue>(this);
  }

  // The process-wide abort-all flag is set.
  static bool IsAbortAll();
  // The worker is held before its next step.
  bool IsPaused() const { return !mRunGate.IsSet(); }

 private:
  using SourceRef = Kiln::InterfaceRef<AudioSourceImpl>;

  Kiln::CriticalSection mQueueLock;
  std::deque<SourceRef> mPending WF_GUARDED_BY(mQueueLock);  // waiting for work, in order
  // The group the worker steps; a copy kept so that adds can see it.
  std::deque<SourceRef> mActive WF_GUARDED_BY(mQueueLock);
  Wrenfold::ManualResetEvent mRunGate;  // open: the worker may step
  Wrenfold::ManualResetEvent mIdle;     // open: no worker runs
  std::atomic<Kiln::SInt32> mStopFlag{0};  // while set the worker cancels instead of stepping
};

}  // namespace Ost

namespace Wrenfold {
// The one audio source queue, made on first use.
void GetAudioSourceQueue(Kiln::InterfaceRef<Ost::AudioSourceQueue>& outQueue);
Kiln::InterfaceRef<Ost::AudioSourceQueue> GetAudioSourceQueue();
}  // namespace Wrenfold
