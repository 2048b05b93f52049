#pragma once
// The audio-support library's mixer: renders an audio renderable from a start time, one buffer per
// call, at the rate and channel layout it was made for.
#include "calder/IAbort.h"
#include "harrow/IAudioRenderable.h"
#include "kiln/ImmutableString.h"
#include "sonnet/AudioBuffer.h"
#include "zepmediatypes/FrameRate.h"
#include "zepmediatypes/TickTime.h"

namespace Ost {

// Start's answer when the abort it was given is already set.
inline constexpr Kiln::SInt32 kResult_MixerAborted = static_cast<Kiln::SInt32>(0xA00F0007u);

class CompilerMixer {
 public:
  // The mix is a plain sum, with no conversion, so the render quality changes nothing.
  CompilerMixer(Kiln::InterfaceRef<HW::IAudioRenderable> inRenderable, zepmediatypes::FrameRate inSampleRate,
                Kiln::UInt32 inChannelType, zepmediatypes::TickTime inStart, Kiln::UInt32 inRenderQuality);
  ~CompilerMixer();
  CompilerMixer(const CompilerMixer&) = delete;
  CompilerMixer& operator=(const CompilerMixer&) = delete;

  // Readies the mix for buffers of inFramesPerBuffer frames. Fails for an empty renderable, a zero
  // rate or buffer size, or a renderable of another rate (the mixer does not convert rates).
  Kiln::SInt32 Start(Kiln::UInt32 inFramesPerBuffer, const Kiln::InterfaceRef<CL::IAbort>& inAbort,
                     const Kiln::ImmutableString& inStation);
  // The next frames of the mix into the buffer, made the mixer's channel count by the buffer size
  // Start was given; silence before Start. Answers the renderable's result.
  Kiln::SInt32 GetNextBuffer(SN::AudioBuffer& ioBuffer);

  zepmediatypes::TickTime GetPosition() const { return zepmediatypes::TickTime(mPosition, mSampleRate); }

 private:
  Kiln::InterfaceRef<HW::IAudioRenderable> mRenderable;
  zepmediatypes::FrameRate mSampleRate;
  Kiln::UInt32 mChannelCount;
  Kiln::SInt64 mPosition;
  Kiln::UInt32 mFramesPerBuffer = 0;
  bool mStarted = false;
};

}  // namespace Ost
