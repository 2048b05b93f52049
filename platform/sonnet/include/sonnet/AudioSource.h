#pragma once
// What the audio renderer reads of an audio source.
#include "kiln/KilnUnknown.h"
#include "zepmediatypes/FrameRate.h"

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
};

class ISequentialAudioSource : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{08C6F8A6-3A7D-4332-8FBD-F7DF9E923D71}")

  // The audio can only be read in order from its start.
  virtual bool RequiresSequentialReads() = 0;
  // The source has calls of its own for reading in order.
  virtual bool HasSeparateSequentialAudio() = 0;
};

}  // namespace SN
