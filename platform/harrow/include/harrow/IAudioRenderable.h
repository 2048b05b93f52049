#pragma once
// Something of the back end whose mix can be rendered into audio (a sequence, for example).
#include <cstdint>
#include <vector>

#include "calder/IAbort.h"
#include "kiln/KilnUnknown.h"
#include "sonnet/AudioBuffer.h"
#include "sonnet/AudioRenderer.h"
#include "zepmediatypes/FrameRate.h"
#include "zepmediatypes/TickTime.h"

namespace HW {

// The slot order is that of the back end's interface: callers that forward every operation keep it.
class IAudioRenderable : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{E2520795-ED7E-45F4-B5A7-AB94C457E375}")

  // 1: the channel layout of the mix (CL::AudioChannelType).
  virtual Kiln::UInt32 GetChannelType() = 0;
  // 2: the rate the mix is made at.
  virtual void GetFrameRate(zepmediatypes::FrameRate& outRate) = 0;
  // 3: how long the mix runs.
  virtual zepmediatypes::TickTime GetDuration() = 0;
  // 4: the name shown for it.
  virtual void GetName(UTF16String& outName) = 0;
  // 5: whether anything in it has audio.
  virtual bool HasAudio() = 0;
  // 6: a number that changes whenever what it renders changes.
  virtual Kiln::UInt32 GetRenderVersion() = 0;
  // 7: prepares a render of the value's kind; the abort may end it early.
  virtual Kiln::SInt32 Render(Kiln::UInt32 inValue, Kiln::UInt32 inFlags, const Kiln::InterfaceRef<CL::IAbort>& inAbort) = 0;
  // 8: the mix from inStart into the whole buffer (channel-planar floats); the rest of a channel the
  // mix lacks is silence.
  virtual Kiln::SInt32 RenderAudio(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer) = 0;
  // 9: the tracks that feed the mix.
  virtual Kiln::UInt32 GetTrackCount() = 0;
  // 10: a renderer that plays the mix.
  virtual Kiln::SInt32 CreateStreamRenderer(const Kiln::InterfaceRef<SN::IAudioRenderContext>& inContext,
                                            Kiln::InterfaceRef<SN::IAudioGenerator>* outGenerator) = 0;
  // 11: appends bytes that describe everything the mix depends on: equal descriptions, equal mixes.
  virtual void AppendContentDescription(std::vector<std::uint8_t>& ioBytes, Kiln::UInt32 inFlags) = 0;
  // 12
  virtual Kiln::InterfaceRef<IAudioRenderable> GetSelfRef() = 0;
};

}  // namespace HW
