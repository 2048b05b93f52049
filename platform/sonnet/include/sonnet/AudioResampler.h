#pragma once
// Sample-rate converters. Both kinds share one polyphase Kaiser-windowed-sinc kernel and are
// zero-phase: output frame k lies at input frame k * source rate / target rate, so conversion does
// not move audio in time. Inputs before the stream's first frame count as silence.
#include <cstdint>

#include "kiln/KilnUnknown.h"
#include "sonnet/AudioBuffer.h"
#include "zepmediatypes/FrameRate.h"
#include "zepmediatypes/RenderQuality.h"

namespace SN {

// A streaming converter: the calls of one object form one continuous stream.
class IAudioResampler : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{B8E3C1A2-5D47-4F0E-9A61-3C2F7D8E4B10}")

  // Once, before anything else. inUnused is false for every caller. Fails (a negative result) for a
  // zero rate, rates 256 or more times apart, 0 or more than 16 channels, or a second call.
  virtual Kiln::SInt32 Initialize(const zepmediatypes::FrameRate& inSourceRate,
                                  const zepmediatypes::FrameRate& inTargetRate, Kiln::UInt32 inChannels,
                                  bool inUnused) = 0;
  // The exact number of new input frames the next Process needs to write inOutputFrames frames.
  virtual Kiln::SInt64 GetInputFramesNeeded(Kiln::SInt64 inOutputFrames) = 0;
  // Takes all inInputFrames frames of inInput (frames beyond the need are kept for later calls) and
  // writes inOutputFrames frames into ioOutput. Answers the frames written from real input; when the
  // input falls short the rest is zeroed and not counted, and the stream resumes from the first of them.
  // Throws std::invalid_argument for buffers with too few channels or frames.
  virtual Kiln::SInt64 Process(const AudioBuffer& inInput, AudioBuffer& ioOutput, Kiln::SInt64 inInputFrames,
                               Kiln::SInt64 inOutputFrames) = 0;
};

// A converter that can start at any output frame. After SetOutputPosition(k) the next input frame
// given is input frame floor(k * source rate / target rate) of the stream, and the next output is
// output frame k. Reading GetLatency() input frames early and discarding GetPrerollFrames() output
// frames gives exactly the samples of one continuous stream.
class IAudioResamplerSpecialized : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{6A0F2E94-1B3C-4D85-8E27-9F41C5A3D0B7}")

  // Drops the history (it counts as silence) and moves to output frame inOutputFrame.
  virtual void SetOutputPosition(Kiln::SInt64 inOutputFrame) = 0;
  // Input frames by which a read starts early. A whole multiple of the rate ratio's numerator, so that
  // it is also a whole number of output frames (the pre-roll).
  virtual Kiln::SInt64 GetLatency() = 0;
  // Output frames that prime the history: GetLatency() input frames at the target rate.
  virtual Kiln::SInt64 GetPrerollFrames() = 0;
  virtual Kiln::SInt64 GetInputFramesNeeded(Kiln::SInt64 inOutputFrames) = 0;
  virtual Kiln::SInt64 Process(const AudioBuffer& inInput, AudioBuffer& ioOutput, Kiln::SInt64 inInputFrames,
                               Kiln::SInt64 inOutputFrames) = 0;
};

class AudioResamplerFactory {
 public:
  // Draft and low quality: a short kernel (stopband at least 60 dB). High and above: passband flat to
  // 0.01 dB up to 0.91 of the lower Nyquist frequency, stopband at least 120 dB from it on. An
  // uninitialised object; empty for a quality outside the enumeration.
  static Kiln::InterfaceRef<IAudioResampler> CreateAudioResampler(zepmediatypes::RenderQuality inQuality);

  // True when the rate ratio is one the kernel holds exactly, up- or downsampling (44.1 to 48 kHz and
  // back, 96 to 48 kHz). A caller's input buffer must hold GetInputFramesNeeded of its output and
  // pre-roll, which for downsampling is more than the output. Equal rates need no converter and answer
  // false.
  static bool IsSpecializedResamplerAvailable(const zepmediatypes::FrameRate& inSourceRate,
                                              const zepmediatypes::FrameRate& inTargetRate);
  // With the high-quality kernel; empty when the pair is not available or the channel count is 0 or
  // more than 16.
  static Kiln::InterfaceRef<IAudioResamplerSpecialized> CreateSpecializedResampler(
      const zepmediatypes::FrameRate& inSourceRate, const zepmediatypes::FrameRate& inTargetRate,
      Kiln::UInt32 inChannels);
};

}  // namespace SN
