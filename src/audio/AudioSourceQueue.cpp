#include "audio/AudioSourceQueue.h"

#include <algorithm>

#include "audio/AudioMessages.h"
#include "audio/AudioStations.h"
#include "audio/AudioWaveform.h"
#include "ostfoundation/ComponentExecutors.h"

namespace Ost {
namespace {
// Process-wide, outside the object: synchronous conforming reads it at any time.
std::atomic<Kiln::SInt32> sAbortAll{0};

// The value the worker tasks are posted with: the executor's delay before the task may start.
constexpr uint32_t kWorkerPostValue = 250;

template <class Deque>
typename Deque::iterator Find(Deque& inList, const AudioSourceQueue::SourceRef& inSource) {
  return std::find_if(inList.begin(), inList.end(), [&](const auto& entry) { return entry == inSource; });
}
}  // namespace

AudioSourceQueue::AudioSourceQueue()
    : mPostWorker([](std::function<void()> inTask) { sDeferredMediaProcessingQueue.Post(std::move(inTask), kWorkerPostValue); }) {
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

void AudioSourceQueue::PostInitStarted() { PostAudioMessage(ConformedAudioStation(), AudioConformationInitStarted()); }

void AudioSourceQueue::PostInitEnded() { PostAudioMessage(ConformedAudioStation(), AudioConformationInitEnded()); }

void AudioSourceQueue::SetAbortAll(bool inAbortAll) {
  sAbortAll.store(inAbortAll ? 1 : 0, std::memory_order_release);
}

bool AudioSourceQueue::IsAbortAll() { return sAbortAll.load(std::memory_order_acquire) == 1; }

bool AudioSourceQueue::Add(const SourceRef& inSource, bool inAtFront) {
  if (!inSource) throw Kiln::NullInterfaceException();
  {
    Kiln::CriticalSectionLock lock(mQueueLock, "AudioSourceQueue::Add");
    if (Find(mActive, inSource) != mActive.end() || Find(mPending, inSource) != mPending.end()) return false;
    if (inAtFront)
      mPending.push_front(inSource);
    else
      mPending.push_back(inSource);
  }
  mPostWorker([self = Kiln::InterfaceRef<AudioSourceQueue>(this)] { self->Run(); });
  return true;
}

void AudioSourceQueue::Remove(const SourceRef& inSource) {
  Kiln::CriticalSectionLock lock(mQueueLock, "AudioSourceQueue::Remove");
  const auto it = Find(mPending, inSource);
  if (it != mPending.end()) mPending.erase(it);
}

void AudioSourceQueue::Prioritize(const SourceRef& inSource) {
  Kiln::CriticalSectionLock lock(mQueueLock, "AudioSourceQueue::Prioritize");
  const auto it = Find(mPending, inSource);
  if (it == mPending.end()) return;
  SourceRef source = *it;
  mPending.erase(it);
  mPending.push_front(std::move(source));
}

void AudioSourceQueue::SelectNextGroupLocked() {
  if (mActive.empty() && !mPending.empty()) {
    mActive.push_back(mPending.front());
    mPending.pop_front();
  }
  if (mActive.empty() || mPending.empty()) return;
  const Kiln::Guid group = mActive.front()->GetGroupGuid();
  if (group.IsNull()) return;
  for (auto it = mPending.begin(); it != mPending.end();) {
    if ((*it)->GetGroupGuid() == group) {
      mActive.push_back(*it);
      it = mPending.erase(it);
    } else {
      ++it;
    }
  }
}

void AudioSourceQueue::Run() {
  {
    Kiln::CriticalSectionLock lock(mQueueLock, "AudioSourceQueue::Run");
    // Two workers would share the active group, and the first to end would report the queue idle
    // while the other still steps: the running worker takes what this task was posted for.
    if (mWorkerRunning) return;
    mWorkerRunning = true;
    mIdle.Reset();
  }
  // However the worker ends (a step may throw), it ends as idle, or StopAndWait would wait for good.
  struct EndAsIdle {
    AudioSourceQueue& mQueue;
    ~EndAsIdle() {
      Kiln::CriticalSectionLock lock(mQueue.mQueueLock, "AudioSourceQueue::Run");
      mQueue.mActive.clear();
      mQueue.mWorkerRunning = false;
      mQueue.mIdle.Set();
    }
  } endAsIdle{*this};
  for (;;) {
    RunGroup();
    Kiln::CriticalSectionLock lock(mQueueLock, "AudioSourceQueue::Run");
    mActive.clear();
    if (mPending.empty()) return;
  }
}

void AudioSourceQueue::RunGroup() {
  std::deque<SourceRef> working;
  int quietRounds = 0;
  do {
    // The group takes in newly queued sources of its content until it has not changed for two rounds.
    if (quietRounds < 2) {
      Kiln::CriticalSectionLock lock(mQueueLock, "AudioSourceQueue::RunGroup");
      const size_t noted = working.size();
      if (!working.empty()) working.swap(mActive);
      SelectNextGroupLocked();
      working = mActive;
      quietRounds = working.size() == noted ? quietRounds + 1 : 0;
    }
    for (auto it = working.begin(); it != working.end();) {
      if (StepOne(*it))
        it = working.erase(it);
      else
        ++it;
    }
  } while (!working.empty());
}

bool AudioSourceQueue::StepOne(const SourceRef& inSource) {
  if (!inSource) throw Kiln::NullInterfaceException();
  if (inSource->IsFinished() || IsStopped()) {
    inSource->CancelStep();
    return true;
  }
  // The gate holds the worker before a step, never inside one.
  if (!mRunGate.IsSet()) mRunGate.Wait(-1);
  if (inSource->IsFinished() || IsStopped()) {
    inSource->CancelStep();
    return true;
  }
  // The empty station lets the source use its own.
  return inSource->Step(false, Kiln::ImmutableString()) != AudioSourceImpl::kStepMore;
}

void AudioSourceQueue::StopAndWait(bool inShutDown) {
  mStopFlag.store(1, std::memory_order_release);
  if (inShutDown)
    ShutdownAudioWaveformQueue();
  else
    ClearAudioWaveformQueue();

  std::deque<SourceRef> taken;
  std::deque<SourceRef> active;
  {
    Kiln::CriticalSectionLock lock(mQueueLock, "AudioSourceQueue::StopAndWait");
    taken.swap(mPending);
    active = mActive;
  }
  // Sources of the running group are the worker's to cancel: it sees the stop flag.
  for (const SourceRef& source : taken) {
    if (!source) throw Kiln::NullInterfaceException();
    if (Find(active, source) == active.end()) source->CancelStep();
  }
  // A worker held by a pause waits before a step, not in one: let it see the stop, then hold the
  // queue again unless a Pause call has settled it meanwhile.
  const bool paused = IsPaused();
  if (paused) mRunGate.Set();
  mIdle.Wait(-1);
  if (paused && IsStopped()) mRunGate.Reset();
}

}  // namespace Ost

namespace Wrenfold {

void GetAudioSourceQueue(Kiln::InterfaceRef<Ost::AudioSourceQueue>& outQueue) {
  StaticSingleton<Ost::AudioSourceQueue>::Get(outQueue);
}

Kiln::InterfaceRef<Ost::AudioSourceQueue> GetAudioSourceQueue() { return StaticSingleton<Ost::AudioSourceQueue>::Get(); }

}  // namespace Wrenfold
