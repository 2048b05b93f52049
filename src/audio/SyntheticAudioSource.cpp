#include "audio/SyntheticAudioSource.h"

#include "zepcore/ResultCodes.h"

namespace Ost {

Kiln::UInt32 GetChannelCountForChannelType(Kiln::SInt32 inChannelType) {
  switch (inChannelType) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 6;
    case 3: return 16;
    case 4: return 4;
    case 5: return 8;
    default: return 0;
  }
}

Kiln::InterfaceRef<SN::IAudioSource> SyntheticAudioSource::Create(const Kiln::InterfaceRef<SN::IAudioSource>& inStream,
                                                                  const CL::BinaryData& inMediaData,
                                                                  const zepmediatypes::FrameRate& inSampleRate) {
  Kiln::InterfaceRef<SyntheticAudioSource> source(new SyntheticAudioSource());
  source->Initialize(inStream, inMediaData, inSampleRate);
  return Kiln::InterfaceRef<SN::IAudioSource>(source);
}

Kiln::SInt32 SyntheticAudioSource::Initialize(const Kiln::InterfaceRef<SN::IAudioSource>& inStream,
                                              const CL::BinaryData& inMediaData,
                                              const zepmediatypes::FrameRate& inSampleRate) {
  mStream = inStream;
  mMediaData = inMediaData;
  mSampleRate = inSampleRate;
  mChannelType = static_cast<Kiln::SInt32>(mStream->GetChannelType());
  mNumChannels = GetChannelCountForChannelType(mChannelType);
  return zepcore::kResult_SuccessNoResult;
}

zepmediatypes::TickTime SyntheticAudioSource::GetDuration() {
  const Kiln::InterfaceRef<CL::ISource> stream(mStream);
  if (!stream) throw Kiln::NullInterfaceException();
  return stream->GetDuration();
}

}  // namespace Ost
