#pragma once
// The audio source of one audio stream of a synthetic importer: media a plug-in generates without a
// file. It answers the stream's format at the rate it was made for; reading and caching its blocks
// come with the audio sources.
#include "calder/BinaryData.h"
#include "calder/ISource.h"
#include "kiln/WeakReference.h"
#include "sonnet/AudioSource.h"

namespace Ost {

class SyntheticAudioSource final : public CL::ISource, public SN::IAudioSource, public Kiln::IWeakReferenceCapable {
  KILN_IMPLEMENT_WEAK_UNKNOWN(SN::IAudioSource, CL::ISource, SyntheticAudioSource, Kiln::IWeakReferenceCapable)

 public:
  KILN_INTERFACE_ID("{317604DE-5273-44CF-9F1E-583225E1ECB4}")

  // An empty stream throws Kiln::NullInterfaceException.
  static Kiln::InterfaceRef<SN::IAudioSource> Create(const Kiln::InterfaceRef<SN::IAudioSource>& inStream,
                                                     const CL::BinaryData& inMediaData,
                                                     const zepmediatypes::FrameRate& inSampleRate);

  // CL::ISource: the stream's duration (a stream that is no source throws Kiln::NullInterfaceException).
  zepmediatypes::TickTime GetDuration() override;
  Kiln::UInt32 GetDurationType() override { return 0; }
  Kiln::InterfaceRef<CL::ISource> GetSelfRef() override {
    return Kiln::InterfaceRef<CL::ISource>(static_cast<CL::ISource*>(this));
  }

  // SN::IAudioSource: blocks are generated as 32-bit float.
  zepmediatypes::FrameRate GetFrameRate() override { return mSampleRate; }
  Kiln::UInt32 GetChannelType() override { return static_cast<Kiln::UInt32>(mChannelType); }
  Kiln::UInt32 GetSampleType() override { return 6; }

  Kiln::UInt32 GetNumChannels() const { return mNumChannels; }

 private:
  SyntheticAudioSource() = default;
  ~SyntheticAudioSource() override = default;
  Kiln::SInt32 Initialize(const Kiln::InterfaceRef<SN::IAudioSource>& inStream, const CL::BinaryData& inMediaData,
                          const zepmediatypes::FrameRate& inSampleRate);

  Kiln::InterfaceRef<SN::IAudioSource> mStream;
  CL::BinaryData mMediaData;
  zepmediatypes::FrameRate mSampleRate;
  Kiln::SInt32 mChannelType = -1;
  Kiln::UInt32 mNumChannels = 0;
};

// Channels of a channel type: 0 mono 1, 1 stereo 2, 2 5.1 6, 3 16, 4 4, 5 8; any other 0.
Kiln::UInt32 GetChannelCountForChannelType(Kiln::SInt32 inChannelType);

}  // namespace Ost
