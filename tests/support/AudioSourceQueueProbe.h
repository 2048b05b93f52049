#pragma once
// What tests of the audio source queue see and set inside it: where its worker tasks go (so that a
// test runs them on its own thread, or each on a thread of its own at once), its pending list, its
// events and its stop flag.
#include <functional>
#include <utility>
#include <vector>

#include "audio/AudioSourceQueue.h"

namespace Ost {

class AudioSourceQueueProbe {
 public:
  using Task = std::function<void()>;
  using Post = std::function<void(Task)>;

  // Worker tasks go to inPost from now on; answers where they went before.
  static Post SwapPostWorker(AudioSourceQueue& inQueue, Post inPost) {
    return std::exchange(inQueue.mPostWorker, std::move(inPost));
  }
  static std::vector<AudioSourceQueue::SourceRef> Pending(AudioSourceQueue& inQueue) {
    Kiln::CriticalSectionLock lock(inQueue.mQueueLock, "AudioSourceQueueProbe::Pending");
    return {inQueue.mPending.begin(), inQueue.mPending.end()};
  }
  static bool IsIdle(const AudioSourceQueue& inQueue) { return inQueue.mIdle.IsSet(); }
  static bool IsStopped(const AudioSourceQueue& inQueue) { return inQueue.IsStopped(); }
  // Workers held by the pause before a step.
  static int PausedWorkers(AudioSourceQueue& inQueue) { return inQueue.mRunGate.WaiterCount(); }
};

}  // namespace Ost
