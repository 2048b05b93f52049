#include "audio/AudioSourceQueue.h"

#include <algorithm>

#include "sonnet/AudioWaveformQueue.h"

namespace Ost {
namespace {
// Process-wide, outside the object: synchronous conforming reads it at any time.
std::atomic<Kiln::SInt32> sAbortAll{0};
}  // namespace

AudioSourceQueue::AudioSourceQueue() {
  mRunGate.Set();
  mIdle.Set();
}

void AudioSourceQueue::Pause(bool inPause) {
  mStopFlag.store(0, std::memory_order_release);
  if (inPause)
    mRunGate.Reset();
  else
    mRunGate.Set();
}

void AudioSourceQueue::SetAbortAll(bool inAbortAll) {
  sAbortAll.store(inAbortAll ? 1 : 0, std::memory_order_release);
}

bool AudioSourceQueue::IsAbortAll() { return sAbortAll.load(std::memory_order_acquire) == 1; }

void AudioSourceQueue::StopAndWait(bool inShutDown) {
  mStopFlag.store(1, std::memory_order_release);
  if (inShutDown)
    SN::AudioWaveformQueue::Shutdown();
  else
    SN::AudioWaveformQueue::Clear();

  std::deque<SourceRef> taken;
  std::deque<SourceRef> active;
  {
    Kiln::CriticalSectionLock lock(mQueueLock, "AudioSourceQueue::StopAndWait");
    taken.swap(mPending);
    active = mActive;
  }
  // Sources of the running group are the worker's to cancel: it sees the stop flag.
  for (const SourceRef& source : taken) {
    bool running = std::any_of(active.begin(), active.end(), [&](const SourceRef& a) { return a == source; });
    if (!running) source->CancelStep();
  }
  mIdle.Wait(-1);
}

}  // namespace Ost

namespace Wrenfold {

void GetAudioSourceQueue(Kiln::InterfaceRef<Ost::AudioSourceQueue>& outQueue) {
  StaticSingleton<Ost::AudioSourceQueue>::Get(outQueue);
}

Kiln::InterfaceRef<Ost::AudioSourceQueue> GetAudioSourceQueue() { return StaticSingleton<Ost::AudioSourceQueue>::Get(); }

}  // namespace Wrenfold
