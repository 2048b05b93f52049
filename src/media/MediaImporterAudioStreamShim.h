#pragma once
// An audio stream of a media-importer module as the back end reads an importer's audio stream: the
// blocking reads of SN::IAudioSource and SN::ISequentialAudioSource over the asynchronous reads of the
// stream's first public audio source.
#include "calder/ISource.h"
#include "kiln/CriticalSection.h"
#include "kiln/KilnUnknown.h"
#include "kiln/ThreadAnnotations.h"
#include "media/MediaSource.h"
#include "media/MediaStream.h"
#include "sonnet/AudioSource.h"
#include "zepmediatypes/TickTime.h"

namespace wftest {
class WrenfoldProbe;
}

namespace Ost {

class MediaImporterAudioStreamShim final : public CL::ISource,
                                           public SN::IAudioSource,
                                           public SN::ISequentialAudioSource {
  // The KilnUnknown identity is the SN::IAudioSource part.
  KILN_IMPLEMENT_UNKNOWN(SN::IAudioSource, CL::ISource, SN::ISequentialAudioSource, MediaImporterAudioStreamShim)

 public:
  // The implementation id.
  KILN_INTERFACE_ID("{499B9ED2-51AD-4526-9E4C-D4D1748A55B9}")

  // How long one read waits for the module before it gives the read up.
  static constexpr Kiln::SInt32 kReadWaitMs = 10000;

  // A new shim with nothing held; Initialize gives it its stream.
  static Kiln::InterfaceRef<MediaImporterAudioStreamShim> Create();

  // Takes the stream, its properties and its source of index 0 (empty when that is not an audio
  // source), replacing what was held. An empty stream throws Kiln::NullInterfaceException.
  void Initialize(const Kiln::InterfaceRef<Wrenfold::IMediaStream>& inStream);

  // CL::ISource
  zepmediatypes::TickTime GetDuration() override;
  Kiln::UInt32 GetDurationType() override { return 0; }
  Kiln::InterfaceRef<CL::ISource> GetSelfRef() override { return Kiln::InterfaceRef<CL::ISource>(this); }

  // SN::IAudioSource
  zepmediatypes::FrameRate GetFrameRate() override;
  Kiln::UInt32 GetChannelType() override;
  Kiln::UInt32 GetSampleType() override;
  // Reads ioBuffer's frame count from inStart and waits for it. A read that fails or does not end in
  // time leaves silence. Always 0; a missing audio source throws Kiln::NullInterfaceException.
  Kiln::SInt32 GetAudio(const CL::BinaryData& inMediaData, SN::AudioBuffer& ioBuffer, zepmediatypes::TickTime inStart,
                        bool inDoNotCache) override;
  Kiln::InterfaceRef<SN::IAudioWaveform> CreateAudioWaveform() override { return {}; }

  // SN::ISequentialAudioSource
  bool RequiresSequentialReads() override { return false; }
  bool HasSeparateSequentialAudio() override { return false; }
  // Reads from the running position (0 after inRestart), which moves on by the buffer's length also
  // when the read fails. Always 0.
  Kiln::SInt32 GetNextAudio(const CL::BinaryData& inMediaData, SN::AudioBuffer& ioBuffer, bool inRestart) override;

  // The channel type of a channel count: 1 mono, 2 stereo, 6 5.1, 4, 8 and 16 their own types; any
  // other count is taken as mono.
  static Kiln::UInt32 ChannelTypeOf(Kiln::UInt64 inChannelCount);

 private:
  friend class wftest::WrenfoldProbe;
  struct ReadState;

  MediaImporterAudioStreamShim();
  ~MediaImporterAudioStreamShim() override;

  Kiln::InterfaceRef<Wrenfold::IAudioMediaSourceProperties> AudioProperties() const;
  // One read into ioBuffer; silence when it fails.
  void Read(SN::AudioBuffer& ioBuffer, const zepmediatypes::TickTime& inStart) WF_REQUIRES(mReadLock);

  Kiln::InterfaceRef<Wrenfold::IMediaStream> mStream;
  Kiln::InterfaceRef<Wrenfold::IMediaSourceProperties> mProperties;
  Kiln::InterfaceRef<Wrenfold::IAudioMediaSource> mAudioSource;
  // One read at a time: the running position and the read in flight belong to one caller.
  Kiln::CriticalSection mReadLock;
  zepmediatypes::TickTime mPosition WF_GUARDED_BY(mReadLock);
  Kiln::SInt32 mWaitMs = kReadWaitMs;
};

}  // namespace Ost
