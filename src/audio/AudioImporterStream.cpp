#include "audio/AudioImporterStream.h"

#include <new>

#include "calder/MediaTypes.h"
#include "trellis/SDKConversions.h"

namespace Ost {
namespace {

// What a still, or a medium without a duration of its own, lasts.
const zepmediatypes::TickTime kFixedDuration = zepmediatypes::TickTime::SecondsToTime(43200);

constexpr Kiln::UInt32 kDurationType_MediaKind = 5;
constexpr Kiln::SInt64 kSnapSamples = 10;

Kiln::UInt32 ChannelTypeForCount(Kiln::UInt32 inCount) {
  switch (inCount) {
    case 2:
      return AudioImporterStream::kChannelType_Stereo;
    case 6:
      return AudioImporterStream::kChannelType_51;
    default:
      return AudioImporterStream::kChannelType_Mono;
  }
}

}  // namespace

Kiln::InterfaceRef<AudioImporterStream> AudioImporterStream::Create() {
  return Kiln::InterfaceRef<AudioImporterStream>(new (std::nothrow) AudioImporterStream());
}

AudioImporterStream::AudioImporterStream() { static_assert(CL::kAudioSampleType_Int16 == 3); }

AudioImporterStream::~AudioImporterStream() = default;

void AudioImporterStream::InitializeFromFileInfo(Kiln::InterfaceRef<IImporterInstance> inInstance,
                                                 const ksFileInfoRecord& inRecord,
                                                 const zepmediatypes::FrameRate& inVideoFrameRate) {
  mInstance = std::move(inInstance);
  mSampleRate = zepmediatypes::FrameRate::CreateFromValue(static_cast<double>(inRecord.mAudioSampleRate));
  mDurationType = inRecord.mDurationKind != 0 ? kDurationType_MediaKind : 0;

  if (inRecord.mIsStill) {
    mDuration = kFixedDuration;
  } else if (inRecord.mHasVideo) {
    const Kiln::SInt32 sampleSize = inRecord.mVideoSampleSize;
    const zepmediatypes::FrameRate videoRate =
        ConvertTDBToFrameRate(TDB_TimeRecord{0, inRecord.mVideoTimeScale, sampleSize});
    // Without a positive sample size there are no frames to count: the fixed duration, not a
    // division by zero.
    if (inRecord.mDurationKind == kImpDuration_None || sampleSize <= 0)
      mDuration = kFixedDuration;
    else
      mDuration = zepmediatypes::TickTime(inRecord.mVideoDuration / sampleSize, videoRate);
  } else {
    mDuration = zepmediatypes::TickTime(inRecord.mAudioDuration, mSampleRate);
    if (!inVideoFrameRate.IsZero()) {
      zepmediatypes::TickTime later = mDuration;
      later.AddFrames(kSnapSamples, mSampleRate);
      const Kiln::SInt64 frame = later.ToFrame64(inVideoFrameRate);
      if (mDuration.ToFrame64(inVideoFrameRate) != frame) mDuration = zepmediatypes::TickTime(frame, inVideoFrameRate);
    }
  }

  mChannelCount = static_cast<Kiln::UInt32>(inRecord.mAudioChannels);
  mChannelType = ChannelTypeForCount(mChannelCount);
  mSampleType = SDKToHWAudioSampleType(static_cast<Kiln::UInt32>(inRecord.mAudioSampleType));
  mAccessModes = inRecord.mAudioAccessModes;
}

bool AudioImporterStream::HasSeparateSequentialAudio() {
  return (mAccessModes & kImpAudio_SeparateSequential) != 0 && !RequiresSequentialReads();
}

}  // namespace Ost
