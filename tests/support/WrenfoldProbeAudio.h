/*
 * Lets tests replace the clock and the worker posting of the audio code and look into a source
 * queue. The two swap functions hand back what they replaced, so a test keeps that value and swaps
 * it in again when done. The queue readers answer for one moment only, and workers may change the
 * queue right after.
 */
#pragma once
// The probe's reach into the audio classes (declared in WrenfoldProbe.h).
#include <utility>

#include "audio/AudioPeakFile.h"
#include "audio/AudioSourceQueue.h"
#include "audio/ConformedAudioSourceFile.h"
#include "support/WrenfoldProbe.h"

namespace wftest {

// Ost::AudioPeakFile

inline void WrenfoldProbe::SetPeakFileWriteStepHook(void (*inHook)()) { Ost::AudioPeakFile::SetWriteStepHook(inHook); }

// Ost::ElapsedSeconds

inline WrenfoldProbe::SecondsClock WrenfoldProbe::SwapConformClock(SecondsClock inClock) {
  // The clock is a static member, so the swap acts on the whole process and not on one conform.
  return std::exchange(Ost::ElapsedSeconds::sClock, inClock);
}

// Ost::AudioSourceQueue

inline WrenfoldProbe::QueuePost WrenfoldProbe::SwapQueuePostWorker(Ost::AudioSourceQueue& inQueue, QueuePost inPost) {
  // No lock is taken here, so swap while no other thread can be posting a worker.
  return std::exchange(inQueue.mPostWorker, std::move(inPost));
}
inline std::vector<const void*> WrenfoldProbe::PendingQueueIdentities(Ost::AudioSourceQueue& inQueue) {
  // The lock keeps the pending list still while it is walked. The pointers outlive the lock, so
  // use them for comparing and not for reaching a source.
  Kiln::CriticalSectionLock lock(inQueue.mQueueLock, "WrenfoldProbe::PendingQueueIdentities");
  std::vector<const void*> identities;
  for (const auto& source : inQueue.mPending) identities.push_back(source.Identity());
  return identities;
}
inline bool WrenfoldProbe::IsQueueIdle(const Ost::AudioSourceQueue& inQueue) { return inQueue.mIdle.IsSet(); }
inline bool WrenfoldProbe::IsQueueStopped(const Ost::AudioSourceQueue& inQueue) { return inQueue.IsStopped(); }
inline int WrenfoldProbe::PausedQueueWorkers(Ost::AudioSourceQueue& inQueue) { return inQueue.mRunGate.WaiterCount(); }

}  // namespace wftest
