#pragma once
// A file-backed audio source whose audio is an audio renderable (a sequence's mix), rendered by the
// compiler mixer one 65536-frame buffer per step into a conformed-audio file with its peak file. Once
// the file is whole it is read like every file-backed source. Rendered files live in the media cache
// folder only and are never recorded in the media accelerator database.
#include <memory>

#include "audio/AudioSourceFileImpl.h"
#include "harrow/IAudioRenderable.h"
#include "kiln/File.h"
#include "osprey/CompilerMixer.h"

namespace wftest {
class WrenfoldProbe;
}

namespace Ost {

class RenderedAudioSourceFile final : public AudioSourceFileImpl {
  KILN_IMPLEMENT_WEAK_REFERENCE_COUNT(SN::IAudioSourceFile)

 public:
  KILN_INTERFACE_ID("{02F8A641-0380-4C13-B8E4-64B71AE34607}")

  // Each answers the new source, or empty when its files could not be opened or made.
  static Kiln::InterfaceRef<RenderedAudioSourceFile> CreateFromGenerator(
      const Kiln::InterfaceRef<HW::IAudioRenderable>& inAudioGenerator, zepmediatypes::TickTime inDuration,
      zepmediatypes::TickTime inStartTime, zepmediatypes::FrameRate inFrameRate, const UTF16String& inDisplayName);
  // At a given path, starting at zero; a whole pair of the same content there is taken as it is.
  static Kiln::InterfaceRef<RenderedAudioSourceFile> CreateFromGeneratorAtPath(
      const UTF16String& inFilePath, const UTF16String& inDisplayName,
      const Kiln::InterfaceRef<HW::IAudioRenderable>& inAudioGenerator, zepmediatypes::TickTime inDuration,
      zepmediatypes::FrameRate inFrameRate);
  // As CreateFromGeneratorAtPath. The pair is reused only when it holds the renderable's content now;
  // the identity recorded in its peak file stands in only for a renderable that cannot describe itself.
  static Kiln::InterfaceRef<RenderedAudioSourceFile> ReopenFromGeneratorAtPath(
      const UTF16String& inFilePath, const UTF16String& inDisplayName,
      const Kiln::InterfaceRef<HW::IAudioRenderable>& inAudioGenerator, zepmediatypes::TickTime inDuration,
      zepmediatypes::FrameRate inFrameRate);

  // The identity of what a render of the renderable from inStartTime for inDuration holds: equal
  // descriptions, start and duration give equal Guids. The null Guid without a renderable.
  static Kiln::Guid MakeContentGuid(const Kiln::InterfaceRef<HW::IAudioRenderable>& inAudioGenerator,
                                    zepmediatypes::TickTime inDuration, zepmediatypes::TickTime inStartTime);

  // Answers the class identity with the object and Kiln::KilnUnknown with its SN::IAudioSourceFile.
  Kiln::SInt32 QueryInterface(const Kiln::Guid& inID, void** outInterface) override;

  // One buffer of the mix per call: kStepMore, kStepDone, kStepFailed or kStepAborted.
  Kiln::SInt32 RenderStep(bool inAbort, const Kiln::ImmutableString& inStation);
  Kiln::SInt32 Step(bool inAbort, const Kiln::ImmutableString& inStation) override {
    return RenderStep(inAbort, inStation);
  }
  Kiln::ImmutableString GetStationName() override;
  // Frees what a run holds; the blocks already written stay counted until the next run starts.
  void ReleaseRenderResources();
  void ReleaseStepResources() override { ReleaseRenderResources(); }
  Kiln::Guid GetContentGuid() { return mContentGuid; }
  Kiln::Guid GetGuid() override { return GetContentGuid(); }
  bool PreallocatePeakFile() override { return false; }
  Kiln::InterfaceRef<SN::IAudioSourceFile> GetAudioSourceFile() {
    return Kiln::InterfaceRef<SN::IAudioSourceFile>(static_cast<SN::IAudioSourceFile*>(this));
  }

  Kiln::InterfaceRef<HW::IAudioRenderable> GetRenderable() const { return mRenderable; }

 private:
  friend class wftest::WrenfoldProbe;
  enum class Variant { kNew, kAtPath, kReopen };

  RenderedAudioSourceFile() = default;
  ~RenderedAudioSourceFile() override;

  static Kiln::InterfaceRef<RenderedAudioSourceFile> Create(Variant inVariant, const UTF16String& inFilePath,
                                                             const UTF16String& inDisplayName,
                                                             const Kiln::InterfaceRef<HW::IAudioRenderable>& inRenderable,
                                                             zepmediatypes::TickTime inDuration,
                                                             zepmediatypes::TickTime inStartTime,
                                                             zepmediatypes::FrameRate inFrameRate);
  Kiln::SInt32 Initialize(Variant inVariant, const UTF16String& inFilePath, const UTF16String& inDisplayName,
                          const Kiln::InterfaceRef<HW::IAudioRenderable>& inRenderable,
                          zepmediatypes::TickTime inDuration, zepmediatypes::TickTime inStartTime,
                          zepmediatypes::FrameRate inFrameRate);
  // The first step of a run: the mixer, the buffer and a new output file, written from block 0.
  Kiln::SInt32 StartRun(const Kiln::ImmutableString& inStation);
  // Mixes and writes one block; kStepMore while blocks are left.
  Kiln::SInt32 RenderBlock(const Kiln::ImmutableString& inStation);
  // Ends the run with the step's answer: frees the run's resources and, unless it was aborted,
  // finishes the file (whole only after a successful run) and posts Finished.
  Kiln::SInt32 EndRun(Kiln::SInt32 inResult, const Kiln::ImmutableString& inStation);
  void FreeRunResources();

  Kiln::InterfaceRef<HW::IAudioRenderable> mRenderable;
  zepmediatypes::TickTime mStartTime;
  Kiln::Guid mContentGuid;
  // The run's state, touched only inside a step or by ReleaseRenderResources when no step runs.
  bool mRenderStarted = false;
  std::unique_ptr<CompilerMixer> mMixer;
  Kiln::UInt32 mRenderChannelCount = 0;
  std::unique_ptr<SN::AudioBuffer> mRenderBuffer;
  Kiln::InterfaceRef<AudioPeakFile> mRenderPeakFile;
  std::unique_ptr<Kiln::File> mOutputFile;
};

}  // namespace Ost
