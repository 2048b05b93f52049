#pragma once
// The audio source that reads an importer's audio stream directly, for audio that needs no conformed
// copy: 65536-frame blocks read from the stream into the block cache, converted on the way by a
// seekable resampler when the stream's rate is not the one asked for. Beside the audio it keeps a peak
// file of the stream, found again or generated in the background one block per queue step, unless
// peak files are switched off or the plug-in supplies peaks itself (then it offers those).
#include <atomic>
#include <memory>

#include "audio/AudioSourceImpl.h"
#include "audio/ConformedAudioSourceFile.h"
#include "calder/BinaryData.h"
#include "harrow/IFileOwner.h"
#include "sonnet/AudioResampler.h"
#include "sonnet/AudioSource.h"

namespace wftest {
class WrenfoldProbe;
}

namespace Ost {

class ImportedAudioSource final : public AudioSourceImpl, public HW::IFileOwner, public SN::IPeakAudioSource {
  KILN_IMPLEMENT_WEAK_REFERENCE_COUNT(HW::IFileOwner)

 public:
  KILN_INTERFACE_ID("{D6A4E1C3-7B52-4F0E-9C18-3A6E5B2D7F41}")

  // On success outSource holds the new source; on failure it is left as it was and the answer is the
  // failure: -1 when the rates differ and no seekable resampler converts between them, or when no
  // folder takes a peak file. An empty stream or station fails the input contract; a stream that is no
  // CL::ISource throws Kiln::NullInterfaceException.
  static Kiln::SInt32 Create(Kiln::InterfaceRef<SN::IAudioSource> inSource, const CL::BinaryData& inMediaData,
                             const zepmediatypes::FrameRate& inTargetRate, Kiln::InterfaceRef<SN::IAudioSource>& outSource,
                             const UTF16String& inDisplayName, const zepcore::utility::Guid& inContentStateID,
                             const zepcore::utility::Guid& inDocumentID, const UTF16String& inMediaPath,
                             Kiln::UInt64 inStreamIndex, const Kiln::ImmutableString& inSourceStation,
                             bool inImporterSuppliesPeaks);
  // The same, with a peak file path to use when it is the stream's or can be made there.
  static Kiln::SInt32 CreateWithPeakFile(Kiln::InterfaceRef<SN::IAudioSource> inSource,
                                         const CL::BinaryData& inMediaData, const UTF16String& inPeakFilePath,
                                         const zepmediatypes::FrameRate& inTargetRate,
                                         Kiln::InterfaceRef<SN::IAudioSource>& outSource,
                                         const UTF16String& inDisplayName,
                                         const zepcore::utility::Guid& inContentStateID,
                                         const zepcore::utility::Guid& inDocumentID, const UTF16String& inMediaPath,
                                         Kiln::UInt64 inStreamIndex, const Kiln::ImmutableString& inSourceStation,
                                         bool inImporterSuppliesPeaks);

  // The base's identities, HW::IFileOwner, the class identity and, only when the importer supplies
  // peaks, SN::IPeakAudioSource; the Kiln unknown is the HW::IFileOwner.
  Kiln::SInt32 QueryInterface(const Kiln::Guid& inID, void** outInterface) override;

  // --- the background work: one block of peak generation per step ---
  Kiln::SInt32 Step(bool inAbort, const Kiln::ImmutableString& inStation) override;
  void PurgeBlockCache() override {}
  // Gives up a generation run; the partial peak file stays until the destructor or the next run.
  void ReleaseStepResources() override;
  Kiln::UInt64 GetStreamIndex() override { return mStreamIndex; }
  // True once for every new content state (and after each step of a run that is not done).
  bool ContentStateChanged() override;
  Kiln::InterfaceRef<HW::IFileOwner> GetFileOwner() { return Kiln::InterfaceRef<HW::IFileOwner>(this); }

  // --- reads: blocks come from the stream, through the resampler when the rates differ ---
  void Prefetch(zepmediatypes::TickTime inStart, Kiln::SInt64 inFrames) override;
  Kiln::SInt32 ReadCachedAudio(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer) override;
  Kiln::SInt32 ReadCachedAudioReentrant(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer) override;
  // The media data given is not used: the stream gets the source's own. A block the stream fails to
  // deliver is silence, is not cached, and makes the answer kResult_FileReadFailed; the next read asks
  // the stream again.
  Kiln::SInt32 GetAudio(const CL::BinaryData& inMediaData, SN::AudioBuffer& ioBuffer, zepmediatypes::TickTime inStart,
                        bool inDoNotCache) override;

  // --- SN::IAudioSourceFile: the peak file ---
  // True without a peak file (switched off or the plug-in's peaks, as it was at creation).
  bool IsComplete(bool inAllowPartial) override;
  void RegisterWithBackend(Kiln::UInt64 inKey) override;
  void UpdateInBackend(Kiln::UInt64 inKey, Kiln::UInt32 inValue) override;
  UTF16String GetFilePath() override { return GetPeakFilePath(); }
  UTF16String GetPeakFilePath() override;
  // Nothing to conform: the audio is there at once.
  Kiln::SInt32 ConformSynchronously(const Kiln::InterfaceRef<CL::IAbort>&, const Kiln::ImmutableString&) override {
    return zepcore::kResult_Success;
  }
  Kiln::SInt32 GetDiskSpaceEstimate(Kiln::UInt64& outBytes) override;
  Kiln::SInt32 CopyFilesTo(const UTF16String& inUnused, const UTF16String& inDestination) override;
  // Clears the content identity in the peak file.
  void UpdatePeakGuid() override;

  // --- HW::IFileOwner ---
  void ReleaseFiles() override { ReleasePeakFile(); }
  Kiln::SInt32 RevalidateFiles() override { return RevalidatePeakFile(); }
  // Waits for a running step to end; deletes no file.
  Kiln::SInt32 DeleteFiles() override { return PrepareFileDeletion(); }
  void ReleasePeakFile();
  Kiln::SInt32 RevalidatePeakFile();
  Kiln::SInt32 PrepareFileDeletion();

  // --- SN::IPeakAudioSource: the stream's own peaks, asked with the source's media data ---
  Kiln::InterfaceRef<SN::IAudioWaveformBuffer> GetPeakAudio(const CL::BinaryData& inMediaData,
                                                          zepmediatypes::TickTime inStart,
                                                          const zepmediatypes::FrameRate& inPeakRate,
                                                          Kiln::UInt32 inCount) override;

 protected:
  // The stream's audio as the block reads load it.
  BlockState GetBlockState(Kiln::UInt32) override { return BlockState::kWritten; }
  Kiln::SInt32 ReadBlockFromFile(ReadHandle inHandle, Kiln::UInt32 inBlock, SN::AudioBuffer& ioBlock,
                                 Kiln::UInt64& outBytesRead) override;

 private:
  friend class wftest::WrenfoldProbe;

  // What the source was made for; kept to make it again when its peak file has to start over.
  struct Setup {
    Kiln::InterfaceRef<SN::IAudioSource> mStream;
    CL::BinaryData mMediaData;
    zepmediatypes::FrameRate mTargetRate;
    UTF16String mDisplayName;
    zepcore::utility::Guid mContentStateID;
    zepcore::utility::Guid mDocumentID;
    UTF16String mMediaPath;
    Kiln::UInt64 mStreamIndex = 0;
    Kiln::ImmutableString mSourceStation;
    bool mImporterSuppliesPeaks = false;
  };
  // A seekable resampler with the buffer it reads the stream into.
  struct Converter {
    Kiln::InterfaceRef<SN::IAudioResamplerSpecialized> mResampler;
    std::unique_ptr<SN::AudioBuffer> mScratch;
    explicit operator bool() const { return static_cast<bool>(mResampler); }
  };

  static Kiln::SInt32 CreateSource(const Setup& inSetup, const UTF16String& inCandidatePeakPath,
                                   Kiln::InterfaceRef<SN::IAudioSource>& outSource);
  ImportedAudioSource() = default;
  ~ImportedAudioSource() override;
  Kiln::SInt32 Initialize(const Setup& inSetup, const UTF16String& inCandidatePeakPath);

  // Fills ioOut with inFrames frames at the target rate from inStart, converted from the stream.
  Kiln::SInt32 ReadResampled(zepmediatypes::TickTime inStart, Kiln::SInt64 inFrames, Converter& ioConverter,
                             SN::AudioBuffer& ioOut);
  static Converter MakeConverter(const zepmediatypes::FrameRate& inStreamRate,
                                 const zepmediatypes::FrameRate& inTargetRate, Kiln::UInt32 inChannels);
  bool PeaksOff() const { return mPeaksOff.load(std::memory_order_acquire); }

  // --- the peak file ---
  Kiln::SInt32 FindOrMakePeakFile(const UTF16String& inCandidatePath);
  Kiln::SInt32 FindExistingPeakFile(const UTF16String& inCandidatePath, UTF16String& outPath);
  Kiln::SInt32 PeakFileMatches(const UTF16String& inPath);
  Kiln::SInt32 FindPeakFileInFolder(const UTF16String& inFolder, UTF16String& outPath);
  Kiln::SInt32 GetPeakFileFolder(Kiln::UInt32 inAttempt, UTF16String& outFolder);
  // Makes the base's peak file on the path and writes it out empty at full size.
  Kiln::SInt32 PreparePeakFile(const UTF16String& inPath);
  void SetPeakFilePath(const UTF16String& inPath);
  void ResetPeakFile();
  void RegisterPeakFileInDatabase();
  // The end of a run that covered the stream, or of a step on a complete source.
  Kiln::SInt32 FinishGeneration(const Kiln::ImmutableString& inStation);
  void StartGeneration(const Kiln::ImmutableString& inStation);
  // Drops what a run holds between steps.
  void DropGenerationState();
  void PostGenerationEnd(const Kiln::ImmutableString& inStation);
  void NotifyReleasedPeakFile();

  Setup mSetup;
  Kiln::UInt64 mStreamIndex = 0;
  std::atomic<bool> mPeaksOff{false};  // suppressed, or the importer supplies peaks
  std::atomic<bool> mPeaksComplete{false};
  std::atomic<bool> mGenerationCancelled{false};
  std::atomic<bool> mPeakFileReleased{false};
  std::atomic<bool> mGenerationStarted{false};

  Kiln::CriticalSection mPathLock;  // the peak file path, replaced while others read it
  UTF16String mPeakFilePath WF_GUARDED_BY(mPathLock);
  Kiln::CriticalSection mContentLock;
  zepcore::utility::Guid mLastContentState WF_GUARDED_BY(mContentLock);

  // Reads for callers share one converter: one at a time.
  Kiln::CriticalSection mReadLock;
  Converter mReadConverter WF_GUARDED_BY(mReadLock);

  // The state of a generation run, touched only by the step (the busy count admits one at a time).
  zepmediatypes::FrameRate mGenerationRate;
  Kiln::UInt32 mGenerationChannels = 0;
  Kiln::InterfaceRef<AudioPeakFile> mGenerationPeakFile;
  std::unique_ptr<SN::AudioBuffer> mGenerationBuffer;
  zepmediatypes::TickTime mGenerationPosition;
  ElapsedSeconds mStopwatch;
  double mLastProgressSeconds = 0.0;
  Converter mGenerationConverter;
};

}  // namespace Ost
