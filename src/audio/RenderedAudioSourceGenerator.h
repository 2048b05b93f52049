#pragma once
// Stands in for a sequence's audio wherever the back end expects an audio renderable: it forwards to
// the sequence's own mix, and its Render has the mix rendered into an audio file ("Export to Tape"),
// which is what its stream renderers play. The files of its renders go with it.
#include <vector>

#include "harrow/ISequence.h"
#include "harrow/IAudioRenderable.h"
#include "sonnet/AudioSource.h"

namespace wftest {
class WrenfoldProbe;
}

namespace Ost {

class RenderedAudioSourceGenerator final : public HW::IAudioRenderable, public CL::IAbort {
 public:
  KILN_INTERFACE_ID("{E20A4421-71BA-4E56-A47E-37B56F9F1C6B}")
  KILN_IMPLEMENT_UNKNOWN(HW::IAudioRenderable, RenderedAudioSourceGenerator, CL::IAbort)

 public:
  RenderedAudioSourceGenerator() = default;
  // Keeps the sequence and its audio renderable (empty when it has none).
  void Initialize(const Kiln::InterfaceRef<HW::ISequence>& inSequence);

  // HW::IAudioRenderable; the forwarded operations throw Kiln::NullInterfaceException without a
  // sequence audio.
  Kiln::UInt32 GetChannelType() override;
  void GetFrameRate(zepmediatypes::FrameRate& outRate) override;
  zepmediatypes::TickTime GetDuration() override;
  void GetName(UTF16String& outName) override { outName.clear(); }
  bool HasAudio() override;
  Kiln::UInt32 GetRenderVersion() override;
  // Forwards, then (unless the abort is set) renders the sequence's audio on the calling thread. A
  // file that already holds the sequence's content as it is now is kept.
  Kiln::SInt32 Render(Kiln::UInt32 inValue, Kiln::UInt32 inFlags, const Kiln::InterfaceRef<CL::IAbort>& inAbort) override;
  Kiln::SInt32 RenderAudio(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer) override;
  Kiln::UInt32 GetTrackCount() override;
  // A renderer that plays the rendered file; Kiln::NullInterfaceException before the first render.
  Kiln::SInt32 CreateStreamRenderer(const Kiln::InterfaceRef<SN::IAudioRenderContext>& inContext,
                                    Kiln::InterfaceRef<SN::IAudioGenerator>* outGenerator) override;
  void AppendContentDescription(std::vector<std::uint8_t>& ioBytes, Kiln::UInt32 inFlags) override;
  Kiln::InterfaceRef<HW::IAudioRenderable> GetSelfRef() override {
    return Kiln::InterfaceRef<HW::IAudioRenderable>(static_cast<HW::IAudioRenderable*>(this));
  }

  // CL::IAbort
  bool IsAborted() override { return false; }

  Kiln::InterfaceRef<SN::IAudioSourceFile> GetRenderedFile() const { return mRenderedFile; }

 private:
  friend class wftest::WrenfoldProbe;
  ~RenderedAudioSourceGenerator() override;

  HW::IAudioRenderable& SequenceAudio();
  // Deletes the files of replaced renders that nothing else holds any more; with inAll, every one.
  void DeleteReplacedFiles(bool inAll);

  Kiln::InterfaceRef<HW::ISequence> mSequence;
  Kiln::InterfaceRef<HW::IAudioRenderable> mSequenceAudio;
  Kiln::InterfaceRef<SN::IAudioSourceFile> mRenderedFile;
  // Replaced renders still held by someone (a stream renderer playing them).
  std::vector<Kiln::InterfaceRef<SN::IAudioSourceFile>> mReplaced;
};

// A generator over the sequence's audio.
Kiln::InterfaceRef<HW::IAudioRenderable> CreateAudioSequenceSourceGenerator(Kiln::InterfaceRef<HW::ISequence> inSequence);

}  // namespace Ost
