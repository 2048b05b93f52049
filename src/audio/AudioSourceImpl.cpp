#include "audio/AudioSourceImpl.h"

#include <iterator>

#include "audio/AudioMessages.h"
#include "audio/AudioStations.h"

namespace Ost {

Kiln::UInt32 AudioSourceImpl::ChannelCountOf(Kiln::UInt32 inChannelType) {
  static constexpr Kiln::UInt32 kCounts[] = {1, 2, 6, 16, 4, 8};
  return inChannelType < std::size(kCounts) ? kCounts[inChannelType] : 0;
}

Kiln::SInt32 AudioSourceImpl::Initialize(Kiln::UInt32 inChannelType, zepmediatypes::FrameRate inSampleRate,
                                         zepmediatypes::TickTime inDuration) {
  if (inSampleRate < zepmediatypes::kFrameRate_Zero || inDuration < zepmediatypes::TickTime())
    return zepcore::kResult_Failure;
  mChannelType = inChannelType;
  mChannelCount = ChannelCountOf(inChannelType);
  mSampleRate = inSampleRate;
  mDuration = inDuration;
  const std::int64_t frames = inDuration.ToFrame64(inSampleRate);
  mBlockCount = static_cast<Kiln::UInt32>(frames / kAudioBlockFrames + 1);
  return kResult_AudioSourceOK;
}

void AudioSourceImpl::PostError(Kiln::SInt32 inResult, const Kiln::ImmutableString& inStation) {
  Kiln::SInt32 expected = kResult_AudioSourceOK;
  mStatus.compare_exchange_strong(expected, inResult, std::memory_order_acq_rel);
  if (!inStation.IsEmpty()) PostAudioMessage(inStation, AudioSourceError(inResult, GetErrorText()));
}

void AudioSourceImpl::CreatePeakFile(const UTF16String& inPeakPath, const UTF16String& inInstanceString,
                                     const Kiln::Guid& inMediaGuid) {
  Kiln::InterfaceRef<AudioPeakFile> peakFile = AudioPeakFile::Create();
  peakFile->Initialize(inPeakPath, mChannelCount, mSampleRate, GetStreamIndex(), inMediaGuid, inInstanceString);
  Kiln::CriticalSectionLock lock(mSourceLock, "AudioSourceImpl::CreatePeakFile");
  mPeakFile = std::move(peakFile);
}

}  // namespace Ost
