#include "audio/SyntheticAudioSource.h"

#include "calder/MediaTypes.h"
#include "zepcore/ResultCodes.h"

namespace Ost {

Kiln::UInt32 GetChannelCountForChannelType(Kiln::SInt32 inChannelType) {
  return CL::GetChannelCountForChannelType(inChannelType);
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
