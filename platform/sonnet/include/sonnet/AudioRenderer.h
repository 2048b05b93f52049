#pragma once
// Stream renderers: a generator that plays one audio source from its start.
#include "kiln/KilnUnknown.h"
#include "sonnet/AudioBuffer.h"
#include "sonnet/AudioSource.h"

namespace SN {

// The render context a renderer is made in. Creation is bracketed by the two calls.
class IAudioRenderContext : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{2F7B9D14-6C3E-4A58-9E01-B4D6A8C2F375}")
  virtual void BeginRendererCreation() = 0;
  virtual void EndRendererCreation() = 0;
};

class IAudioGenerator : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{E1C48A37-0B5F-4D92-A6E3-58F2D7B9C014}")
  // The next ioBuffer frames of the source, from where the last call ended; the position then moves
  // on by that many frames. Answers the source's read result.
  virtual Kiln::SInt32 GenerateAudio(AudioBuffer& ioBuffer) = 0;
  // Frames at the renderer's rate.
  virtual Kiln::SInt64 GetPosition() = 0;
  virtual void SetPosition(Kiln::SInt64 inFrame) = 0;
};

class AudioRendererFactory {
 public:
  // A generator over inSource at inRate (the source's own rate: no conversion). inFlags is -1 for
  // every caller; only speed 1.0 is rendered. Fails, leaving outGenerator empty, for an empty source,
  // a zero rate, a rate other than the source's or another speed. The context may be empty.
  static Kiln::SInt32 CreateAudioStreamRenderer(const Kiln::InterfaceRef<IAudioRenderContext>& inContext,
                                                const zepmediatypes::FrameRate& inRate,
                                                const Kiln::InterfaceRef<IAudioSource>& inSource, Kiln::SInt32 inFlags,
                                                double inSpeed, const Kiln::InterfaceRef<Kiln::KilnUnknown>& inOwner,
                                                Kiln::InterfaceRef<IAudioGenerator>& outGenerator);
};

}  // namespace SN
