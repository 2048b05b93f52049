#include "audio/AudioImporterStream.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "audio/WaveformPoint.h"
#include "calder/MediaTypes.h"
#include "kiln/Exceptions.h"
#include "sonnet/AudioWaveformQueue.h"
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

// Frames of a buffer as the plug-in's 32-bit count.
Kiln::UInt32 FrameCountOf(const SN::AudioBuffer& inBuffer) {
  return static_cast<Kiln::UInt32>(std::clamp<Kiln::SInt64>(inBuffer.GetNumFrames(), 0, std::numeric_limits<Kiln::UInt32>::max()));
}

// Whether any of the samples is not a number or infinite: its exponent bits are all set, so adding
// one to the exponent carries into the sign bit. Blocks of a fixed size, so that the compiler turns
// the test into vector code.
bool HasNonFiniteSamples(const float* inSamples, size_t inCount) {
  constexpr uint32_t kExponent = 0x7F800000u;
  constexpr uint32_t kExponentOne = 0x00800000u;
  constexpr size_t kBlock = 16;
  uint32_t carries = 0;
  size_t i = 0;
  for (; i + kBlock <= inCount; i += kBlock) {
    uint32_t bits[kBlock];
    std::memcpy(bits, inSamples + i, sizeof bits);
    for (size_t k = 0; k < kBlock; ++k) carries |= (bits[k] & kExponent) + kExponentOne;
  }
  for (; i < inCount; ++i) carries |= (std::bit_cast<uint32_t>(inSamples[i]) & kExponent) + kExponentOne;
  return (carries & 0x80000000u) != 0;
}

// Samples that are not numbers become 0 and infinities full scale; clean audio, the usual case, is
// only looked at.
void ReplaceNonFiniteSamples(float* ioSamples, size_t inCount) {
  if (!HasNonFiniteSamples(ioSamples, inCount)) return;
  for (size_t i = 0; i < inCount; ++i) {
    const float v = ioSamples[i];
    if (std::isnan(v))
      ioSamples[i] = 0.0f;
    else if (std::isinf(v))
      ioSamples[i] = v > 0.0f ? 1.0f : -1.0f;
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

Kiln::SInt32 AudioImporterStream::CallPlugin(const char* inLabel, const CL::BinaryData& inMediaData,
                                             Kiln::SInt32 inSelector, void* inRecord, size_t inPrivateDataOffset) {
  const Kiln::InterfaceRef<IImporterInstance> instance = mInstance;
  if (!instance) return -1;
  const Kiln::SInt32 begun = instance->UnquietPeriodBegin(false, false, false);
  if (begun < 0) return begun;
  Kiln::SInt32 result;
  {
    Kiln::CriticalSectionLock lock(*instance->GetCriticalSection(), inLabel);
    // Taken once the period began: an instance that was quiet, or never opened its file, has only
    // now the private data of its opening.
    void* const privateData = instance->GetPrivateData();
    std::memcpy(static_cast<char*>(inRecord) + inPrivateDataOffset, &privateData, sizeof privateData);
    result = instance->CallImportModule(inMediaData, inSelector, reinterpret_cast<intptr_t>(inRecord),
                                        zepcore::utility::kNullGuid, 0);
  }
  instance->UnquietPeriodEnd();
  return result;
}

Kiln::SInt32 AudioImporterStream::ReadAudio(const char* inLabel, const CL::BinaryData& inMediaData,
                                            SN::AudioBuffer& ioBuffer, Kiln::SInt64 inPosition,
                                            std::initializer_list<Kiln::SInt32> inSelectors) {
  const Kiln::UInt32 frames = FrameCountOf(ioBuffer);
  const Kiln::UInt32 bufferChannels = ioBuffer.GetNumChannels();
  // The plug-in writes every channel it reported. Channels the caller's buffer lacks go to a scratch
  // array that is thrown away; channels the stream lacks stay silent.
  std::vector<float> discard;
  std::vector<float*> pointers;
  float** channels = const_cast<float**>(ioBuffer.GetChannels());
  if (mChannelCount > bufferChannels) {
    discard.resize(frames);
    pointers.assign(ioBuffer.GetChannels(), ioBuffer.GetChannels() + bufferChannels);
    pointers.resize(mChannelCount, discard.data());
    channels = pointers.data();
  }
  ksAudioReadRecord record{};
  record.mPosition = inPosition;
  record.mFrameCount = frames;
  record.mChannels = channels;
  record.mMediaData = inMediaData.IsEmpty() ? nullptr : inMediaData.GetData();

  // Only the last call's answer counts: a reset before the read may be unsupported, the read's
  // position 0 restarts too.
  Kiln::SInt32 result = -1;
  for (const Kiln::SInt32 selector : inSelectors) result = CallPlugin(inLabel, inMediaData, selector, &record, offsetof(ksAudioReadRecord, mPrivateData));
  if (result < 0) {
    ioBuffer.Zero();
  } else {
    for (Kiln::UInt32 c = 0; c < bufferChannels; ++c) {
      float* samples = ioBuffer.GetChannel(c);
      if (c >= mChannelCount)
        std::fill(samples, samples + frames, 0.0f);
      else
        ReplaceNonFiniteSamples(samples, frames);
    }
  }
  ioBuffer.ContentChanged();
  return result;
}

Kiln::SInt32 AudioImporterStream::GetAudio(const CL::BinaryData& inMediaData, SN::AudioBuffer& ioBuffer,
                                           zepmediatypes::TickTime inStart, bool) {
  return ReadAudio("AudioImporterStream::GetAudio", inMediaData, ioBuffer, inStart.ToFrame64(mSampleRate),
                   {kImpSel_ImportAudio});
}

Kiln::SInt32 AudioImporterStream::GetNextAudio(const CL::BinaryData& inMediaData, SN::AudioBuffer& ioBuffer,
                                               bool inRestart) {
  const Kiln::SInt64 position = inRestart ? 0 : kImpAudioPosition_Continue;
  const char* label = "AudioImporterStream::GetNextAudio";
  if ((mAccessModes & kImpAudio_SeparateSequential) == 0)
    return ReadAudio(label, inMediaData, ioBuffer, position, {kImpSel_ImportAudio});
  if (inRestart)
    return ReadAudio(label, inMediaData, ioBuffer, position, {kImpSel_ResetSequentialAudio, kImpSel_GetSequentialAudio});
  return ReadAudio(label, inMediaData, ioBuffer, position, {kImpSel_GetSequentialAudio});
}

Kiln::InterfaceRef<SN::IAudioWaveformBuffer> AudioImporterStream::GetPeakAudio(const CL::BinaryData& inMediaData,
                                                                              zepmediatypes::TickTime inStart,
                                                                              const zepmediatypes::FrameRate& inPeakRate,
                                                                              Kiln::UInt32 inCount) {
  Kiln::InterfaceRef<SN::IAudioWaveformBuffer> buffer = SN::AudioWaveformQueue::CreateAudioWaveformBuffer();
  if (!buffer) throw Kiln::NullInterfaceException();
  std::vector<std::vector<Kiln::UInt32>>& points = buffer->GetChannelPoints();
  points.assign(mChannelCount, std::vector<Kiln::UInt32>(inCount, 0));

  Kiln::SInt32 result = -1;
  // The plug-in's arrays hold as many channels as an audio buffer can.
  if (mChannelCount <= SN::AudioBuffer::kMaxChannels) {
    SN::AudioBuffer maxima(16, true), minima(16, true);
    maxima.Init(mChannelCount, inCount);
    minima.Init(mChannelCount, inCount);
    ksPeakReadRecord record{};
    record.mMediaData = inMediaData.IsEmpty() ? nullptr : inMediaData.GetData();
    record.mStartFrame = inStart.ToFrame64(mSampleRate);
    record.mPeakRate = static_cast<float>(inPeakRate.GetValue());
    record.mPeakCount = inCount;
    record.mMaxima = const_cast<float**>(maxima.GetChannels());
    record.mMinima = const_cast<float**>(minima.GetChannels());
    result = CallPlugin("AudioImporterStream::GetPeakAudio", inMediaData, kImpSel_GetPeakAudio, &record,
                        offsetof(ksPeakReadRecord, mPrivateData));
    if (result >= 0)
      for (Kiln::UInt32 c = 0; c < mChannelCount; ++c)
        for (Kiln::UInt32 i = 0; i < inCount; ++i) points[c][i] = MakeWaveformPoint(maxima.GetChannel(c)[i], minima.GetChannel(c)[i]);
  }
  return buffer;
}

}  // namespace Ost
