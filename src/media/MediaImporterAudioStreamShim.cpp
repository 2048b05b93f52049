#include "media/MediaImporterAudioStreamShim.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "hosting/ManualResetEvent.h"

namespace Ost {

namespace {
// The sample format of a module that delivers 32-bit integers in the float buffers.
constexpr Kiln::UInt32 kSampleFormat_Int32 = 2;
}  // namespace

// One read's answer. Each read has its own, held by the read and by its completion, so a completion
// that comes after its read gave up writes into nothing that a later read uses.
struct MediaImporterAudioStreamShim::ReadState {
  Wrenfold::ManualResetEvent mDone;
  Kiln::SInt32 mResult = 0;
  Wrenfold::IAudioMediaSource::AudioArrayPtr mAudio;
};

Kiln::InterfaceRef<MediaImporterAudioStreamShim> MediaImporterAudioStreamShim::Create() {
  return Kiln::InterfaceRef<MediaImporterAudioStreamShim>(new MediaImporterAudioStreamShim());
}

MediaImporterAudioStreamShim::MediaImporterAudioStreamShim() = default;
MediaImporterAudioStreamShim::~MediaImporterAudioStreamShim() = default;

void MediaImporterAudioStreamShim::Initialize(const Kiln::InterfaceRef<Wrenfold::IMediaStream>& inStream) {
  if (!inStream) throw Kiln::NullInterfaceException();
  mStream = inStream;
  mProperties = inStream->GetProperties();
  mAudioSource = Kiln::InterfaceRef<Wrenfold::IAudioMediaSource>(inStream->GetSource(0));
}

Kiln::InterfaceRef<Wrenfold::IAudioMediaSourceProperties> MediaImporterAudioStreamShim::AudioProperties() const {
  const Kiln::InterfaceRef<Wrenfold::IAudioMediaSourceProperties> audio(mProperties);
  if (!audio) throw Kiln::NullInterfaceException();
  return audio;
}

zepmediatypes::TickTime MediaImporterAudioStreamShim::GetDuration() {
  const auto duration = mProperties->GetDuration();
  if (duration.mValid) return duration.mValue;
  return zepmediatypes::TickTime(mProperties->GetLengthInFrames().mValue, GetFrameRate());
}

zepmediatypes::FrameRate MediaImporterAudioStreamShim::GetFrameRate() {
  const auto rate = mProperties->GetFrameRate();
  return rate.mValid ? rate.mValue : zepmediatypes::kFrameRate_Zero;
}

Kiln::UInt32 MediaImporterAudioStreamShim::ChannelTypeOf(Kiln::UInt64 inChannelCount) {
  switch (inChannelCount) {
    case 2: return 1;
    case 6: return 2;
    case 16: return 3;
    case 4: return 4;
    case 8: return 5;
    default: return 0;
  }
}

Kiln::UInt32 MediaImporterAudioStreamShim::GetChannelType() {
  return ChannelTypeOf(AudioProperties()->GetChannelCount().mValue);
}

Kiln::UInt32 MediaImporterAudioStreamShim::GetSampleType() { return AudioProperties()->GetSampleType().mValue; }

Kiln::SInt32 MediaImporterAudioStreamShim::GetAudio(const CL::BinaryData&, SN::AudioBuffer& ioBuffer,
                                                    zepmediatypes::TickTime inStart, bool) {
  Kiln::CriticalSectionLock lock(mReadLock, "MediaImporterAudioStreamShim::GetAudio");
  Read(ioBuffer, inStart);
  return 0;
}

Kiln::SInt32 MediaImporterAudioStreamShim::GetNextAudio(const CL::BinaryData&, SN::AudioBuffer& ioBuffer,
                                                        bool inRestart) {
  Kiln::CriticalSectionLock lock(mReadLock, "MediaImporterAudioStreamShim::GetNextAudio");
  if (inRestart) mPosition = zepmediatypes::kTime_Zero;
  Read(ioBuffer, mPosition);
  mPosition += zepmediatypes::TickTime(ioBuffer.GetNumFrames(), GetFrameRate());
  return 0;
}

void MediaImporterAudioStreamShim::Read(SN::AudioBuffer& ioBuffer, const zepmediatypes::TickTime& inStart) {
  if (!mAudioSource) throw Kiln::NullInterfaceException();
  // Whatever goes wrong, the caller gets silence rather than what its buffer held before.
  ioBuffer.Zero();
  const auto frameCount = static_cast<Kiln::UInt32>(
      std::clamp<int64_t>(ioBuffer.GetNumFrames(), 0, std::numeric_limits<Kiln::UInt32>::max()));
  zepcore::utility::Guid requestID;
  if (mAudioSource->GetAudioRequestID(inStart, frameCount, requestID) < 0) return ioBuffer.ContentChanged();

  const auto state = std::make_shared<ReadState>();
  const Wrenfold::IAudioMediaSource::AudioCompletion completion =
      [state](Kiln::SInt64, Wrenfold::IAudioMediaSource::AudioArrayPtr inAudio, const zepcore::utility::Guid&,
              int inResult) {
        state->mResult = inResult;
        state->mAudio = std::move(inAudio);
        state->mDone.Set();
      };
  Kiln::SInt64 operationID = 0;
  if (mAudioSource->ReadAudioAsync(inStart, frameCount, completion, requestID, operationID) < 0)
    return ioBuffer.ContentChanged();
  if (!state->mDone.Wait(mWaitMs)) {
    // A module that never answers must not hold the reader: give the request up.
    (void)mAudioSource->CancelAudioRequest(operationID);
    return ioBuffer.ContentChanged();
  }
  // The event orders the completion's stores before these reads; a cancel after a time-out never
  // gets here.
  if (state->mResult < 0 || !state->mAudio) return ioBuffer.ContentChanged();

  Wrenfold::IAudioMediaSource::AudioArray& audio = *state->mAudio;
  const auto properties = AudioProperties();
  const Kiln::UInt64 channelCount = properties->GetChannelCount().mValue;
  if (properties->GetSampleFormat().mValue == kSampleFormat_Int32) audio.ConvertFromInt32Once(channelCount);

  // Only what was delivered is copied: a buffer of more channels or frames keeps silence there.
  const size_t channels = std::min<size_t>(ioBuffer.GetNumChannels(), audio.mChannels.size());
  for (size_t c = 0; c < channels; ++c) {
    const std::vector<float>& samples = audio.mChannels[c];
    const size_t frames = std::min<size_t>(static_cast<size_t>(ioBuffer.GetNumFrames()), samples.size());
    std::copy_n(samples.data(), frames, ioBuffer.GetChannel(static_cast<Kiln::UInt32>(c)));
  }
  ioBuffer.ContentChanged();
}

}  // namespace Ost
