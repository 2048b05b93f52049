#pragma once
// The base of every audio source the subsystem hands out: its format, its status, its peak file, the
// copies of how much audio is available, and cancelling its step.
#include <atomic>

#include "audio/AudioPeakFile.h"
#include "kiln/CriticalSection.h"
#include "kiln/ImmutableString.h"
#include "kiln/KilnUnknown.h"
#include "zepmediatypes/FrameRate.h"
#include "zepmediatypes/TickTime.h"

namespace Ost {

inline constexpr Kiln::SInt32 kResult_AudioSourceOK = static_cast<Kiln::SInt32>(0x20070000u);
inline constexpr Kiln::UInt32 kAudioBlockFrames = 65536;

class AudioSourceImpl : public Kiln::KilnUnknown {
 public:
  // The class identity: answers the implementation object itself.
  KILN_INTERFACE_ID("{CA1988F2-F106-4288-A4A8-799AE1809B0B}")

  // Frees what the step holds between calls.
  virtual void ReleaseStepResources() = 0;

  // Gives up the source's work. A step that is running frees its own resources, so they are freed
  // here only when no step runs.
  void CancelStep() {
    if (mBusyCount.fetch_add(1, std::memory_order_acq_rel) == 0) ReleaseStepResources();
    mBusyCount.fetch_sub(1, std::memory_order_acq_rel);
  }

  // The station failures are posted to; empty for the base.
  virtual Kiln::ImmutableString GetStationName() { return {}; }
  virtual Kiln::UInt64 GetStreamIndex() { return 0; }

  // 0 mono, 1 stereo, 2 5.1, 3 16 channels, 4 quad, 5 7.1; anything else has no channels.
  static Kiln::UInt32 ChannelCountOf(Kiln::UInt32 inChannelType);
  Kiln::UInt32 GetSourceChannelType() const { return mChannelType; }
  Kiln::UInt32 GetChannelCount() const { return mChannelCount; }
  zepmediatypes::FrameRate GetSampleRate() const { return mSampleRate; }
  zepmediatypes::TickTime GetSourceDuration() const { return mDuration; }
  Kiln::UInt32 GetBlockCount() const { return mBlockCount; }
  Kiln::SInt32 GetSourceStatus() const { return mStatus.load(std::memory_order_acquire); }
  // The copy of the available audio that readers take without a lock.
  zepmediatypes::TickTime GetPublishedConformedDuration() const {
    return zepmediatypes::TickTime::TicksToTime(mConformedDuration.load(std::memory_order_acquire));
  }
  zepmediatypes::TickTime GetLockedConformedDuration() {
    Kiln::CriticalSectionLock lock(mSourceLock, "AudioSourceImpl::GetLockedConformedDuration");
    return mLockedConformedDuration;
  }

 protected:
  // Stores the format; the block count is the whole 65536-frame blocks of the duration plus one.
  Kiln::SInt32 Initialize(Kiln::UInt32 inChannelType, zepmediatypes::FrameRate inSampleRate,
                          zepmediatypes::TickTime inDuration);
  // The source's work failed: a failed source stays failed, and the failure goes to the station.
  void PostError(Kiln::SInt32 inResult, const Kiln::ImmutableString& inStation);
  // The text of the failure message: the source's file.
  virtual UTF16String GetErrorText() { return {}; }
  // Replaces the source's peak file with a new one for the path.
  void CreatePeakFile(const UTF16String& inPeakPath, const UTF16String& inInstanceString, const Kiln::Guid& inMediaGuid);
  // Both copies of the available audio; the caller holds the source lock.
  void SetBothConformedDurationsLocked(zepmediatypes::TickTime inDuration) WF_REQUIRES(mSourceLock) {
    mLockedConformedDuration = inDuration;
    mConformedDuration.store(inDuration.GetTicks(), std::memory_order_release);
  }
  Kiln::InterfaceRef<AudioPeakFile> GetPeakFile() {
    Kiln::CriticalSectionLock lock(mSourceLock, "AudioSourceImpl::GetPeakFile");
    return mPeakFile;
  }

  // Threads inside the step or CancelStep.
  std::atomic<Kiln::SInt32> mBusyCount{0};
  Kiln::CriticalSection mSourceLock;

 private:
  Kiln::UInt32 mChannelType = 0xFFFFFFFF;
  Kiln::UInt32 mChannelCount = 0;
  zepmediatypes::FrameRate mSampleRate;
  zepmediatypes::TickTime mDuration;
  std::atomic<Kiln::SInt32> mStatus{kResult_AudioSourceOK};
  Kiln::UInt32 mBlockCount = 0;
  std::atomic<std::int64_t> mConformedDuration{0};
  zepmediatypes::TickTime mLockedConformedDuration WF_GUARDED_BY(mSourceLock);
  Kiln::InterfaceRef<AudioPeakFile> mPeakFile WF_GUARDED_BY(mSourceLock);
};

}  // namespace Ost
