#pragma once
// What the audio renderer reads of an audio source, and the interfaces audio sources offer it.
#include "calder/BinaryData.h"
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
};

class ISequentialAudioSource : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{08C6F8A6-3A7D-4332-8FBD-F7DF9E923D71}")

  // The audio can only be read in order from its start.
  virtual bool RequiresSequentialReads() = 0;
  // The source has calls of its own for reading in order.
  virtual bool HasSeparateSequentialAudio() = 0;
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

// A source backed by files (conformed audio, peak files). Its operations belong to the audio sources
// that implement it; here is the identity they answer.
class IAudioSourceFile : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{5D6F9223-9699-474B-AE37-EBD93D8B3117}")
};

}  // namespace SN
