#pragma once
// The conformed audio source: another audio source (an importer's audio stream) turned into a .cfa of
// 32-bit float blocks at the target rate, with its .pek beside it. Readers get the blocks already
// written; the conform step (run by the audio source queue, or by ConformSynchronously) adds one block
// per call until the pair is whole. Audio at another rate goes through the streaming resampler.
#include <atomic>
#include <memory>

#include "audio/AudioSourceFileImpl.h"
#include "calder/BinaryData.h"
#include "kiln/File.h"
#include "sonnet/AudioBuffer.h"
#include "sonnet/AudioResampler.h"
#include "sonnet/AudioSource.h"

namespace wftest {
class WrenfoldProbe;
}

namespace Ost {

// The .cfa cannot be opened for writing or a block cannot be written.
inline constexpr Kiln::SInt32 kResult_ConformWriteFailed = static_cast<Kiln::SInt32>(0xA00700C9u);
// The audio to conform cannot be read.
inline constexpr Kiln::SInt32 kResult_ConformReadFailed = static_cast<Kiln::SInt32>(0xA00700CAu);

// Seconds since Start on a monotonic clock, never negative.
class ElapsedSeconds {
 public:
  void Start();
  double Read() const;

 private:
  friend class wftest::WrenfoldProbe;
  // The clock's reading in seconds; tests put one of their own in its place.
  static double (*sClock)();

  double mStart = 0;
};

class ConformedAudioSourceFile final : public AudioSourceFileImpl {
  KILN_IMPLEMENT_WEAK_REFERENCE_COUNT(SN::IAudioSourceFile)

 public:
  KILN_INTERFACE_ID("{2F0649F1-F998-4657-A02A-C53A9A4DF917}")

  // A source over inSource (which must also offer CL::ISource) at inTargetRate, on a whole pair that
  // is found again or on a new empty one. Empty when the pair can be neither found nor made: the
  // failure has then been posted to inSourceStation.
  static Kiln::InterfaceRef<SN::IAudioSource> Create(Kiln::InterfaceRef<SN::IAudioSource> inSource,
                                                     const CL::BinaryData& inMediaData,
                                                     const zepmediatypes::FrameRate& inTargetRate,
                                                     const UTF16String& inDisplayName,
                                                     const Kiln::Guid& inContentStateGuid, const Kiln::Guid& inMediaGuid,
                                                     const UTF16String& inMediaPath, Kiln::UInt64 inStreamIndex,
                                                     const Kiln::ImmutableString& inSourceStation);
  // The same, trying the pair of the .cfa at inConformedPath first.
  static Kiln::InterfaceRef<SN::IAudioSource> Create(const UTF16String& inConformedPath,
                                                     Kiln::InterfaceRef<SN::IAudioSource> inSource,
                                                     const CL::BinaryData& inMediaData,
                                                     const zepmediatypes::FrameRate& inTargetRate,
                                                     const UTF16String& inDisplayName,
                                                     const Kiln::Guid& inContentStateGuid, const Kiln::Guid& inMediaGuid,
                                                     const UTF16String& inMediaPath, Kiln::UInt64 inStreamIndex,
                                                     const Kiln::ImmutableString& inSourceStation);

  // Answers the class identity, KilnUnknown (as SN::IAudioSourceFile) and all the base answers.
  Kiln::SInt32 QueryInterface(const Kiln::Guid& inID, void** outInterface) override;

  // The conform step: one block per call; kStepMore, kStepDone, kStepFailed or kStepAborted.
  Kiln::SInt32 Step(bool inAbort, const Kiln::ImmutableString& inStation) override { return ConformStep(inAbort, inStation); }
  Kiln::SInt32 ConformStep(bool inAbort, const Kiln::ImmutableString& inStation);
  Kiln::ImmutableString GetStationName() override;
  void ReleaseStepResources() override { ReleaseConformResources(); }
  void ReleaseConformResources();
  Kiln::UInt64 GetStreamIndex() override { return mStreamIndex; }

  // --- what the file base asks ---
  Kiln::Guid GetGuid() override { return mContentStateGuid; }
  UTF16String GetMediaPath() override { return mMediaPath; }
  Kiln::SInt32 GetConformFolder(Kiln::UInt32 inIndex, UTF16String& outFolder) override;
  Kiln::SInt32 FindCacheFiles(UTF16String& outConformedPath, UTF16String& outPeakPath) override;
  void RegisterCacheFiles() override;

  Kiln::InterfaceRef<SN::IAudioSourceFile> GetAudioSourceFile();

  // --- SN::IAudioSourceFile ---
  void Dequeue() override;
  Kiln::SInt32 CopyFilesTo(const UTF16String& inUnused, const UTF16String& inDestination) override;

  // --- HW::IFileOwner ---
  void ReleaseFiles() override;
  Kiln::SInt32 RevalidateFiles() override;
  Kiln::SInt32 DeleteFiles() override;

 protected:
  // An on-demand block, resampled when the rates differ.
  Kiln::SInt32 GenerateBlock(Kiln::SInt64 inFirstFrame, SN::AudioBuffer& ioBlock) override;

 private:
  ConformedAudioSourceFile() = default;
  ~ConformedAudioSourceFile() override;

  Kiln::SInt32 Initialize(const UTF16String& inConformedPath, Kiln::InterfaceRef<SN::IAudioSource> inSource,
                          const CL::BinaryData& inMediaData, const zepmediatypes::FrameRate& inTargetRate,
                          const UTF16String& inDisplayName, const Kiln::Guid& inContentStateGuid,
                          const Kiln::Guid& inMediaGuid, const UTF16String& inMediaPath, Kiln::UInt64 inStreamIndex,
                          const Kiln::ImmutableString& inSourceStation);

  // The parts of a step.
  Kiln::SInt32 BeginConform(const Kiln::ImmutableString& inStation);
  Kiln::SInt32 ConformBlock(const Kiln::ImmutableString& inStation);
  Kiln::SInt32 ConformResampledBlock(const Kiln::ImmutableString& inStation);
  // The end of a conform that is done or failed; answers kStepFailed when the end itself failed.
  Kiln::SInt32 EndConform(Kiln::SInt32 inResult, const Kiln::ImmutableString& inStation);
  void DiscardFiles();
  // Source audio from inSourceFrame into ioBuffer (its frame count); past the source's end silence,
  // which is not asked of the source. Conform reads go in order when the source requires it;
  // on-demand reads never do.
  Kiln::SInt32 ReadSource(const Kiln::InterfaceRef<SN::IAudioSource>& inSource, SN::AudioBuffer& ioBuffer,
                          Kiln::SInt64 inSourceFrame, bool inConforming);
  Kiln::InterfaceRef<SN::IAudioSource> GetSource();
  // Writes the block buffer as the next block, then adds its peaks and counts it.
  Kiln::SInt32 WriteBlock(const Kiln::ImmutableString& inStation);
  void PostProgress(const Kiln::ImmutableString& inStation);
  void FreeConformResources();
  void RemoveFromPool();
  Kiln::SInt64 SourceFrames();
  Kiln::SInt64 TargetFrames();

  Kiln::CriticalSection mSourceRefLock;  // mSource, which CopyFilesTo drops while readers may use it
  Kiln::InterfaceRef<SN::IAudioSource> mSource WF_GUARDED_BY(mSourceRefLock);
  CL::BinaryData mMediaData;
  // On-demand blocks are resampled (the source has separate sequential audio at another rate).
  bool mResampleOnDemand = false;
  std::atomic<bool> mConformStarted{false};
  UTF16String mMediaPath;
  Kiln::UInt64 mStreamIndex = 0;
  Kiln::ImmutableString mSourceStation;
  std::atomic<bool> mReleased{false};
  Kiln::Guid mMediaGuid;
  // What a running conform holds, from its first step to its end (only the step touches it).
  Kiln::InterfaceRef<SN::IAudioSource> mConformSource;
  zepmediatypes::FrameRate mTargetRate;
  zepmediatypes::FrameRate mSourceRate;
  Kiln::UInt32 mConformChannels = 0;
  std::unique_ptr<SN::AudioBuffer> mBlockBuffer;
  Kiln::InterfaceRef<SN::IAudioResampler> mResampler;
  bool mResampling = false;
  std::unique_ptr<SN::AudioBuffer> mInputBuffer;
  std::unique_ptr<SN::AudioSubBuffer> mOutputWindow;
  std::unique_ptr<SN::AudioSubBuffer> mInputWindow;
  UTF16String mDisplayName;
  Kiln::InterfaceRef<AudioPeakFile> mConformPeakFile;
  std::unique_ptr<Kiln::File> mWriter;
  Kiln::SInt64 mSourcePosition = 0;  // frames at the source rate
  ElapsedSeconds mStopwatch;
  double mLastProgress = 0;
  Kiln::SInt64 mOutputPosition = 0;  // frames at the target rate
  Kiln::SInt64 mBlockFrames = 0;     // frames of the block buffer already filled
  Kiln::Guid mContentStateGuid;
  std::atomic<bool> mReleaseRequested{false};
};

}  // namespace Ost
