/*
 * Passes audio calls through to a sequence's own renderable and keeps a rendered file of the mix
 * for playback. Render drives it: it runs the sequence's Render, checks whether the current file
 * still matches, has the source factory make a new one if not, and conforms it on the calling
 * thread. CreateStreamRenderer plays that file, so a Render must have made one first. Superseded
 * files wait in a list until nothing else refers to them, and the destructor deletes whatever is
 * left.
 */
#include "audio/RenderedAudioSourceGenerator.h"

#include "audio/AudioSourceFactory.h"
#include "audio/RenderedAudioSourceFile.h"
#include "calder/MediaTypes.h"
#include "harrow/IFileOwner.h"
#include "zepcore/Contract.h"

namespace Ost {
namespace {

// The name every render of a sequence is filed under.
constexpr std::u16string_view kRenderDisplayName = u"Export to Tape";

// References to the object besides the caller's.
Kiln::UInt32 OtherReferences(SN::IAudioSourceFile& inFile) {
  // Release answers the count that remains, so the AddRef and Release pair reads it without
  // changing it. With only the caller's reference the count goes 1, 2, 1 and the answer is 0.
  inFile.AddRef();
  return inFile.Release() - 1;
}

// A whole render of the renderable's content as it is now, at the rate: it is played on.
bool HoldsRender(const Kiln::InterfaceRef<SN::IAudioSourceFile>& inFile,
                 const Kiln::InterfaceRef<HW::IAudioRenderable>& inRenderable, zepmediatypes::TickTime inDuration,
                 zepmediatypes::FrameRate inRate) {
  // Empty when there is no file yet or the file is of another class; both count as holding no
  // render.
  Kiln::InterfaceRef<RenderedAudioSourceFile> render = Kiln::QueryConcrete<RenderedAudioSourceFile>(inFile);
  // The identity is computed afresh from the renderable, so an edit that changes its content
  // description makes the file stale even when rate and duration are unchanged. The start is zero
  // because Render creates its sources from zero.
  return render && render->IsComplete(false) && zepcore::ResultSucceeded(render->GetStatus()) &&
         render->GetFrameRate() == inRate && render->GetDuration() == inDuration &&
         render->GetContentGuid() ==
             RenderedAudioSourceFile::MakeContentGuid(inRenderable, inDuration, zepmediatypes::kTime_Zero);
}

void DeleteFilesOf(const Kiln::InterfaceRef<SN::IAudioSourceFile>& inFile) {
  if (Kiln::InterfaceRef<HW::IFileOwner> owner{inFile}) owner->DeleteFiles();
}

}  // namespace

void RenderedAudioSourceGenerator::Initialize(const Kiln::InterfaceRef<HW::ISequence>& inSequence) {
  // A null sequence leaves both members empty, and the forwarded calls then throw.
  const HW::ISequence* inSequencePointer = inSequence.Get();
  if (!ZEP_INPUT_CONTRACT(inSequencePointer != NULL)) return;
  mSequence = inSequence;
  Kiln::InterfaceRef<Kiln::KilnUnknown> renderable;
  mSequence->GetRenderable(renderable, CL::kMediaType_Audio);
  mSequenceAudio = Kiln::InterfaceRef<HW::IAudioRenderable>(renderable);
}

RenderedAudioSourceGenerator::~RenderedAudioSourceGenerator() {
  // A destructor must not throw: a file that is no file owner is only released.
  DeleteFilesOf(mRenderedFile);
  // Passing true skips the reference check, so replaced files are deleted here even if a renderer
  // still holds one.
  DeleteReplacedFiles(true);
}

HW::IAudioRenderable& RenderedAudioSourceGenerator::SequenceAudio() {
  if (!mSequenceAudio) throw Kiln::NullInterfaceException();
  return *mSequenceAudio;
}

Kiln::UInt32 RenderedAudioSourceGenerator::GetChannelType() { return SequenceAudio().GetChannelType(); }
void RenderedAudioSourceGenerator::GetFrameRate(zepmediatypes::FrameRate& outRate) {
  SequenceAudio().GetFrameRate(outRate);
}
zepmediatypes::TickTime RenderedAudioSourceGenerator::GetDuration() { return SequenceAudio().GetDuration(); }
bool RenderedAudioSourceGenerator::HasAudio() { return SequenceAudio().HasAudio(); }
// One above the sequence's own number, so 4 there reads as 5 here and the two are never equal.
Kiln::UInt32 RenderedAudioSourceGenerator::GetRenderVersion() { return SequenceAudio().GetRenderVersion() + 1; }
Kiln::SInt32 RenderedAudioSourceGenerator::RenderAudio(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer) {
  return SequenceAudio().RenderAudio(inStart, ioBuffer);
}
Kiln::UInt32 RenderedAudioSourceGenerator::GetTrackCount() { return SequenceAudio().GetTrackCount(); }
void RenderedAudioSourceGenerator::AppendContentDescription(std::vector<std::uint8_t>& ioBytes, Kiln::UInt32 inFlags) {
  SequenceAudio().AppendContentDescription(ioBytes, inFlags);
}

Kiln::SInt32 RenderedAudioSourceGenerator::Render(Kiln::UInt32 inValue, Kiln::UInt32 inFlags,
                                                  const Kiln::InterfaceRef<CL::IAbort>& inAbort) {
  const Kiln::SInt32 result = SequenceAudio().Render(inValue, inFlags, Kiln::InterfaceRef<CL::IAbort>(inAbort));
  // An abort during the forwarded Render returns before any file is made or replaced, so the
  // previous render stays current.
  if (inAbort && inAbort->IsAborted()) return result;

  Kiln::InterfaceRef<HW::Deprecated::ISourceFactory> factory(Wrenfold::GetAudioSourceFactory());
  if (!mSequenceAudio || !mSequence || !factory) throw Kiln::NullInterfaceException();
  const zepmediatypes::TickTime duration = mSequence->GetDuration();
  zepmediatypes::FrameRate rate;
  mSequenceAudio->GetFrameRate(rate);

  // A file left incomplete by an aborted render fails this test, so the next Render starts a new
  // file instead of resuming the old one.
  if (!HoldsRender(mRenderedFile, mSequenceAudio, duration, rate)) {
    Kiln::InterfaceRef<SN::IAudioSourceFile> created;
    factory->CreateSource(created, mSequenceAudio, duration, zepmediatypes::kTime_Zero, rate,
                          UTF16String(kRenderDisplayName));
    // Every render makes new files; the replaced ones go once nothing plays them.
    if (mRenderedFile) mReplaced.push_back(std::move(mRenderedFile));
    // If the factory gave nothing, this becomes empty and the next Render tries again; the old
    // file has already moved to the replaced list.
    mRenderedFile = std::move(created);
    DeleteReplacedFiles(false);
  }
  // A file that was kept is already complete and skips this step.
  if (mRenderedFile && !mRenderedFile->IsComplete(false))
    mRenderedFile->ConformSynchronously(Kiln::InterfaceRef<CL::IAbort>(inAbort), Kiln::ImmutableString());
  return result;
}

void RenderedAudioSourceGenerator::DeleteReplacedFiles(bool inAll) {
  for (auto it = mReplaced.begin(); it != mReplaced.end();) {
    // The list itself holds one reference, so 0 others means that nobody is playing the file.
    if (inAll || OtherReferences(**it) == 0) {
      DeleteFilesOf(*it);
      it = mReplaced.erase(it);
    } else {
      ++it;
    }
  }
}

Kiln::SInt32 RenderedAudioSourceGenerator::CreateStreamRenderer(const Kiln::InterfaceRef<SN::IAudioRenderContext>& inContext,
                                                                Kiln::InterfaceRef<SN::IAudioGenerator>* outGenerator) {
  if (!inContext) throw Kiln::NullInterfaceException();
  inContext->BeginRendererCreation();
  Kiln::InterfaceRef<SN::IAudioSource> source(mRenderedFile);
  if (!source) throw Kiln::NullInterfaceException();
  Kiln::InterfaceRef<SN::IAudioGenerator> generator;
  const Kiln::SInt32 result = SN::AudioRendererFactory::CreateAudioStreamRenderer(
      inContext, source->GetFrameRate(), source, -1, 1.0, Kiln::InterfaceRef<Kiln::KilnUnknown>(), generator);
  // The caller may pass null; the new renderer is then released on return and only the result is
  // reported.
  if (outGenerator) *outGenerator = std::move(generator);
  inContext->EndRendererCreation();
  return result;
}

Kiln::InterfaceRef<HW::IAudioRenderable> CreateAudioSequenceSourceGenerator(Kiln::InterfaceRef<HW::ISequence> inSequence) {
  Kiln::InterfaceRef<RenderedAudioSourceGenerator> generator(new RenderedAudioSourceGenerator());
  generator->Initialize(inSequence);
  return Kiln::InterfaceRef<HW::IAudioRenderable>(static_cast<HW::IAudioRenderable*>(generator.Get()));
}

}  // namespace Ost
