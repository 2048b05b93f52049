#pragma once
// What the audio renderer reads of an audio source, and the interfaces audio sources offer it.
#include "calder/BinaryData.h"
#include "calder/IAbort.h"
#include "kiln/ImmutableString.h"
#include "kiln/KilnUnknown.h"
#include "sonnet/AudioBuffer.h"
#include "sonnet/AudioWaveform.h"
#include "zepmediatypes/FrameRate.h"
#include "zepmediatypes/TickTime.h"

namespace SN {

class IAudioSource : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{0D2E0151-F02D-4F33-A9B0-61457EEBDED4}")

  // The sample rate as a frame rate.
  virtual zepmediatypes::FrameRate GetFrameRate() = 0;
  // 0 mono, 1 stereo, 2 5.1.
  virtual Kiln::UInt32 GetChannelType() = 0;
  // A CL::AudioSampleType.
  virtual Kiln::UInt32 GetSampleType() = 0;
  // Fills ioBuffer (its channel and frame counts) with the audio from inStart and calls its
  // ContentChanged before returning. A source that cannot deliver audio leaves silence and fails.
  virtual Kiln::SInt32 GetAudio(const CL::BinaryData& inMediaData, AudioBuffer& ioBuffer,
                                zepmediatypes::TickTime inStart, bool inDoNotCache) {
    (void)inMediaData, (void)inStart, (void)inDoNotCache;
    ioBuffer.Zero();
    ioBuffer.ContentChanged();
    return zepcore::kResult_Failure;
  }
  // The source's own waveform; empty for a source that makes none.
  virtual Kiln::InterfaceRef<IAudioWaveform> CreateAudioWaveform() { return {}; }
};

class ISequentialAudioSource : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{08C6F8A6-3A7D-4332-8FBD-F7DF9E923D71}")

  // The audio can only be read in order from its start.
  virtual bool RequiresSequentialReads() = 0;
  // The source has calls of its own for reading in order.
  virtual bool HasSeparateSequentialAudio() = 0;
  // Fills ioBuffer with the audio that follows the last read, or from the start when inRestart.
  // Leaves silence and fails as GetAudio does.
  virtual Kiln::SInt32 GetNextAudio(const CL::BinaryData& inMediaData, AudioBuffer& ioBuffer, bool inRestart) = 0;
};

// Reads that never wait for the file: what a block cache holds.
class IAsyncAudioSource : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{54EC6E7B-BF92-45D5-B149-CB0C84BEBBB3}")
  // Loads the blocks of the range into the cache; copies nothing.
  virtual void Prefetch(zepmediatypes::TickTime inStart, Kiln::SInt64 inFrames) = 0;
  // Copies from cached blocks only; missing blocks are silence and the answer says so. Not re-entrant.
  virtual Kiln::SInt32 ReadCachedAudio(zepmediatypes::TickTime inStart, AudioBuffer& ioBuffer) = 0;
  // The same, safe on several threads at once.
  virtual Kiln::SInt32 ReadCachedAudioReentrant(zepmediatypes::TickTime inStart, AudioBuffer& ioBuffer) = 0;
};

// Synchronous reads over audio that arrives asynchronously in blocks.
class IBufferedAudioSource : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{56F3E62A-661E-4E82-B36C-CF685A5C555E}")
  // Asks for the blocks of the range that are neither held nor asked for; copies nothing.
  virtual Kiln::SInt32 RequestRange(const zepmediatypes::TickTime& inStart, Kiln::UInt32 inFrameCount) = 0;
  // Fills the whole of ioBuffer from inStart with what the blocks hold; with inRequestMissing a
  // missing block is asked for and waited for.
  virtual Kiln::SInt32 Read(const zepmediatypes::TickTime& inStart, AudioBuffer& ioBuffer, bool inRequestMissing) = 0;
  virtual Kiln::InterfaceRef<IBufferedAudioSource> GetSelfRef() = 0;
};

// A source whose importer supplies peaks itself.
class IPeakAudioSource : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{6F354D2F-24B4-4292-8DB6-E1974D171BF3}")
  // inCount peak points from inStart at inPeakRate, one vector per channel.
  virtual Kiln::InterfaceRef<IAudioWaveformBuffer> GetPeakAudio(const CL::BinaryData& inMediaData,
                                                                  zepmediatypes::TickTime inStart,
                                                                  const zepmediatypes::FrameRate& inPeakRate,
                                                                  Kiln::UInt32 inCount) = 0;
};

// A source backed by files (conformed audio, peak files), or one that stands in for such a source:
// how far its audio is available, its files, and its place in the background work.
class IAudioSourceFile : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{5D6F9223-9699-474B-AE37-EBD93D8B3117}")

  // The whole audio is available; inAllowPartial also accepts what is written so far.
  virtual bool IsComplete(bool inAllowPartial) = 0;
  // The result of the background work: a failure once it failed.
  virtual Kiln::SInt32 GetStatus() = 0;
  // How much of the audio is available now.
  virtual zepmediatypes::TickTime GetConformedDuration() = 0;
  // Hands the source's files to the back end's file registry under inKey, and updates them there.
  virtual void RegisterWithBackend(Kiln::UInt64 inKey) = 0;
  virtual void UpdateInBackend(Kiln::UInt64 inKey, Kiln::UInt32 inValue) = 0;
  // The conformed-audio file and the peak file; empty for a source without them.
  virtual UTF16String GetFilePath() = 0;
  virtual UTF16String GetPeakFilePath() = 0;
  // The source's place on the audio source queue: true when the call queued it.
  virtual bool Enqueue() = 0;
  virtual void Dequeue() = 0;
  virtual bool EnqueueFront() = 0;
  virtual void Prioritize() = 0;
  // Does the whole background work now, on the calling thread; inAbort (may be empty) stops it,
  // messages go to inStation.
  virtual Kiln::SInt32 ConformSynchronously(const Kiln::InterfaceRef<CL::IAbort>& inAbort,
                                            const Kiln::ImmutableString& inStation) = 0;
  // The bytes the source's files take when complete.
  virtual Kiln::SInt32 GetDiskSpaceEstimate(Kiln::UInt64& outBytes) = 0;
  // Copies the files; the peak file goes beside inDestination, named after it. The first argument is
  // not read.
  virtual Kiln::SInt32 CopyFilesTo(const UTF16String& inUnused, const UTF16String& inDestination) = 0;
  // Writes the source's content identity into its peak file.
  virtual void UpdatePeakGuid() = 0;
};

}  // namespace SN
