#pragma once
// The audio stream of an importer: one per audio stream of a media file, set up from the plug-in's file
// information. It answers the audio format without calling the plug-in, and reads audio and the
// plug-in's own peaks through the importer instance. It holds no samples and has no lock of its own:
// every plug-in call runs under the instance's lock, inside an unquiet period.
#include <initializer_list>

#include "calder/ISource.h"
#include "ost/IImporterInstance.h"
#include "sonnet/AudioSource.h"
#include "wrenfold/plugin/WrenfoldImporter.h"
#include "zepmarshal/Marshal.h"

namespace Ost {

class AudioImporterStream final : public CL::ISource,
                                  public SN::IAudioSource,
                                  public SN::ISequentialAudioSource,
                                  public SN::IPeakAudioSource {
  KILN_IMPLEMENT_UNKNOWN(CL::ISource, SN::IAudioSource, SN::ISequentialAudioSource, SN::IPeakAudioSource,
                         AudioImporterStream)

 public:
  KILN_INTERFACE_ID("{756CD970-5C55-4A2C-B7EF-1B03F458A8D0}")

  // Channel types.
  static constexpr Kiln::UInt32 kChannelType_Mono = 0;
  static constexpr Kiln::UInt32 kChannelType_Stereo = 1;
  static constexpr Kiln::UInt32 kChannelType_51 = 2;

  // Empty when the stream cannot be made.
  static Kiln::InterfaceRef<AudioImporterStream> Create();

  AudioImporterStream();
  ~AudioImporterStream() override;

  // Sets the stream up from the audio part of the record (not changed). The video rate is that of the
  // media's first video stream, the zero rate without one: an audio end up to 10 samples short of one
  // of its frame boundaries moves to that boundary.
  void InitializeFromFileInfo(Kiln::InterfaceRef<IImporterInstance> inInstance, const ksFileInfoRecord& inRecord,
                              const zepmediatypes::FrameRate& inVideoFrameRate);
  void SetImporterInstance(Kiln::InterfaceRef<IImporterInstance> inInstance) { mInstance = std::move(inInstance); }

  // The stream's format as an object of the importer state (the instance is not saved). Unmarshal
  // reads it into the stream: a missing member gives the default rate, time or 0, and a value that is
  // no object, or a member of another kind, throws boost::bad_any_cast.
  void Marshal(zepmarshal::Variant& outState) const;
  void Unmarshal(const zepmarshal::Variant& inState);

  // CL::ISource
  zepmediatypes::TickTime GetDuration() override { return mDuration; }
  Kiln::UInt32 GetDurationType() override { return mDurationType; }
  Kiln::InterfaceRef<CL::ISource> GetSelfRef() override {
    return Kiln::InterfaceRef<CL::ISource>(static_cast<CL::ISource*>(this));
  }

  // SN::IAudioSource
  zepmediatypes::FrameRate GetFrameRate() override { return mSampleRate; }
  Kiln::UInt32 GetChannelType() override { return mChannelType; }
  Kiln::UInt32 GetSampleType() override { return mSampleType; }
  // Selector 25 from the start time's sample frame. The plug-in writes 32-bit floats into every
  // channel of the buffer; a failure leaves silence. Samples that are not numbers become 0 and
  // infinities full scale, so that nothing downstream meets them.
  Kiln::SInt32 GetAudio(const CL::BinaryData& inMediaData, SN::AudioBuffer& ioBuffer, zepmediatypes::TickTime inStart,
                        bool inDoNotCache) override;
  // The stream makes no waveform of its own.
  Kiln::InterfaceRef<SN::IAudioWaveform> CreateAudioWaveform() override { return {}; }

  // SN::ISequentialAudioSource
  bool RequiresSequentialReads() override { return (mAccessModes & kImpAudio_SequentialOnly) != 0; }
  bool HasSeparateSequentialAudio() override;
  // Selectors 29 (on a restart) and 30 when the plug-in has separate sequential calls, else 25 with
  // position 0 (restart) or "continue". A restart that fails fails the read.
  Kiln::SInt32 GetNextAudio(const CL::BinaryData& inMediaData, SN::AudioBuffer& ioBuffer, bool inRestart) override;

  // SN::IPeakAudioSource: selector 49, inCount points per channel; zero points when the plug-in fails.
  Kiln::InterfaceRef<SN::IAudioWaveformBuffer> GetPeakAudio(const CL::BinaryData& inMediaData,
                                                          zepmediatypes::TickTime inStart,
                                                          const zepmediatypes::FrameRate& inPeakRate,
                                                          Kiln::UInt32 inCount) override;

  // The channel count as the plug-in reported it.
  Kiln::UInt32 GetNumAudioChannels() const { return mChannelCount; }
  Kiln::UInt32 GetAccessModes() const { return mAccessModes; }

 private:
  // One plug-in call with the record as its second parameter, inside an unquiet period and under the
  // instance's lock; -1 without an instance.
  // The record's private-data field (at inPrivateDataOffset; records are packed) gets the instance's
  // private data inside the call's period.
  Kiln::SInt32 CallPlugin(const char* inLabel, const CL::BinaryData& inMediaData, Kiln::SInt32 inSelector, void* inRecord,
                          size_t inPrivateDataOffset);
  // An audio read of selector 25, 29 or 30 into the buffer; silence when it fails.
  Kiln::SInt32 ReadAudio(const char* inLabel, const CL::BinaryData& inMediaData, SN::AudioBuffer& ioBuffer,
                         Kiln::SInt64 inPosition, std::initializer_list<Kiln::SInt32> inSelectors);

  Kiln::InterfaceRef<IImporterInstance> mInstance;
  zepmediatypes::FrameRate mSampleRate;
  zepmediatypes::TickTime mDuration;
  Kiln::UInt32 mChannelType = kChannelType_Mono;
  Kiln::UInt32 mSampleType = 3;
  Kiln::UInt32 mChannelCount = 0;
  Kiln::UInt32 mAccessModes = 0;
  Kiln::UInt32 mDurationType = 0;
};

}  // namespace Ost
