#pragma once
// The silent audio source: stands for an audio stream whose audio the importer does not deliver. It
// has the stream's format and duration, reads silence, owns no files, and its work is done at once.
#include "audio/AudioSourceImpl.h"
#include "calder/BinaryData.h"

namespace Ost {

class NullAudioSource final : public AudioSourceImpl {
  KILN_IMPLEMENT_WEAK_REFERENCE_COUNT(CL::ISource)

 public:
  KILN_INTERFACE_ID("{30154C11-BA1D-477C-AAE7-6E5828B1A707}")

  // On success outSource holds the new source; on failure it is left as it was. The display name,
  // media path and stream index are not used. An empty stream, or one that is no CL::ISource, throws
  // Kiln::NullInterfaceException.
  static Kiln::SInt32 Create(Kiln::InterfaceRef<SN::IAudioSource> inSource, const CL::BinaryData& inMediaData,
                             const zepmediatypes::FrameRate& inTargetRate, Kiln::InterfaceRef<SN::IAudioSource>& outSource,
                             const UTF16String& inDisplayName, const UTF16String& inMediaPath, Kiln::UInt64 inStreamIndex,
                             const Kiln::ImmutableString& inSourceStation);

  Kiln::SInt32 QueryInterface(const Kiln::Guid& inID, void** outInterface) override;

  Kiln::SInt32 Step(bool, const Kiln::ImmutableString&) override { return kStepDone; }
  void PurgeBlockCache() override {}
  void ReleaseStepResources() override {}

  // Every read is silence.
  void Prefetch(zepmediatypes::TickTime, Kiln::SInt64) override {}
  Kiln::SInt32 ReadCachedAudio(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer) override;
  Kiln::SInt32 ReadCachedAudioReentrant(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer) override;
  Kiln::SInt32 GetAudio(const CL::BinaryData& inMediaData, SN::AudioBuffer& ioBuffer, zepmediatypes::TickTime inStart,
                        bool inDoNotCache) override;

  // No files: always complete.
  bool IsComplete(bool) override { return true; }
  void RegisterWithBackend(Kiln::UInt64) override {}
  void UpdateInBackend(Kiln::UInt64, Kiln::UInt32) override {}
  UTF16String GetFilePath() override { return {}; }
  UTF16String GetPeakFilePath() override { return {}; }
  Kiln::SInt32 ConformSynchronously(const Kiln::InterfaceRef<CL::IAbort>&, const Kiln::ImmutableString&) override {
    return zepcore::kResult_Success;
  }
  Kiln::SInt32 GetDiskSpaceEstimate(Kiln::UInt64&) override { return zepcore::kResult_SuccessNoResult; }
  Kiln::SInt32 CopyFilesTo(const UTF16String&, const UTF16String&) override { return zepcore::kResult_SuccessNoResult; }
  void UpdatePeakGuid() override {}

 private:
  NullAudioSource() = default;
  ~NullAudioSource() override = default;
  Kiln::SInt32 Initialize(const Kiln::InterfaceRef<SN::IAudioSource>& inSource, const CL::BinaryData& inMediaData,
                          const zepmediatypes::FrameRate& inTargetRate, const Kiln::ImmutableString& inSourceStation);

  Kiln::InterfaceRef<SN::IAudioSource> mSourceStream;
  CL::BinaryData mMediaData;
  Kiln::ImmutableString mSourceStation;
};

}  // namespace Ost
