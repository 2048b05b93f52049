/*
 * Renders a generator's audio into a file of float samples, block by block, and builds the
 * matching peak file alongside. The factories all go through Create and Initialize, which fix the
 * content Guid and open or create the conformed file. The work is then done by repeated RenderStep
 * calls: the first sets up the run through StartRun, each call renders one block, and EndRun
 * closes the run with its result. mRenderStarted carries the state between calls and tells EndRun
 * whether there is anything to commit.
 */
#include "audio/RenderedAudioSourceFile.h"

#include <vector>

#include "audio/AudioMessages.h"
#include "audio/AudioStations.h"
#include "importers/MixHashToGuid.h"
#include "kiln/MixHash.h"
#include "zepcore/Contract.h"
#include "zepcore/ResultCodes.h"

namespace Ost {
namespace {

// Kiln::File arguments of the output file: (access, share, disposition, attributes).
constexpr Kiln::UInt32 kNormalAttributes = 1;
// What the mixer is asked for.
constexpr Kiln::UInt32 kRenderQuality = 4;
// What a write failure is posted as.
constexpr Kiln::SInt32 kResult_RenderFailed = static_cast<Kiln::SInt32>(0xA00700C9u);

// Can come back empty when the renderable describes nothing, a case Initialize checks for. The
// reserve only saves reallocations and sets no limit.
std::vector<std::uint8_t> DescribeContent(const Kiln::InterfaceRef<HW::IAudioRenderable>& inRenderable) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(5000);
  inRenderable->AppendContentDescription(bytes, 0);
  return bytes;
}

}  // namespace

// Frees the run without posting a finished message, unlike ReleaseRenderResources.
RenderedAudioSourceFile::~RenderedAudioSourceFile() { FreeRunResources(); }

Kiln::SInt32 RenderedAudioSourceFile::QueryInterface(const Kiln::Guid& inID, void** outInterface) {
  if (outInterface && inID == GetInterfaceID()) {
    *outInterface = this;
  } else if (outInterface && inID == Kiln::KilnUnknown::GetInterfaceID()) {
    *outInterface = static_cast<SN::IAudioSourceFile*>(this);
  } else {
    return AudioSourceFileImpl::QueryInterface(inID, outInterface);
  }
  AddRef();
  return zepcore::kResult_Success;
}

Kiln::Guid RenderedAudioSourceFile::MakeContentGuid(const Kiln::InterfaceRef<HW::IAudioRenderable>& inAudioGenerator,
                                                    zepmediatypes::TickTime inDuration,
                                                    zepmediatypes::TickTime inStartTime) {
  // No generator gives the null Guid, not a hash of nothing.
  if (!inAudioGenerator) return {};
  const std::vector<std::uint8_t> description = DescribeContent(inAudioGenerator);
  Kiln::MixHash hash;
  hash.MixInText(std::string_view("RenderedAudioSourceFile"));
  hash.MixInData(description.data(), description.size());
  // Start and duration are part of the identity: the same generator rendered from tick 0 and from
  // tick 1000 gives different samples and so needs different Guids.
  hash.MixIn(static_cast<std::int64_t>(inStartTime.GetTicks()));
  hash.MixIn(static_cast<std::int64_t>(inDuration.GetTicks()));
  return MixHashToGuid(hash);
}

Kiln::InterfaceRef<RenderedAudioSourceFile> RenderedAudioSourceFile::CreateFromGenerator(
    const Kiln::InterfaceRef<HW::IAudioRenderable>& inAudioGenerator, zepmediatypes::TickTime inDuration,
    zepmediatypes::TickTime inStartTime, zepmediatypes::FrameRate inFrameRate, const UTF16String& inDisplayName) {
  // The path is left empty here, and this is the one factory that takes a start time; the two path
  // variants use the default one.
  return Create(Variant::kNew, {}, inDisplayName, inAudioGenerator, inDuration, inStartTime, inFrameRate);
}

Kiln::InterfaceRef<RenderedAudioSourceFile> RenderedAudioSourceFile::CreateFromGeneratorAtPath(
    const UTF16String& inFilePath, const UTF16String& inDisplayName,
    const Kiln::InterfaceRef<HW::IAudioRenderable>& inAudioGenerator, zepmediatypes::TickTime inDuration,
    zepmediatypes::FrameRate inFrameRate) {
  return Create(Variant::kAtPath, inFilePath, inDisplayName, inAudioGenerator, inDuration, {}, inFrameRate);
}

Kiln::InterfaceRef<RenderedAudioSourceFile> RenderedAudioSourceFile::ReopenFromGeneratorAtPath(
    const UTF16String& inFilePath, const UTF16String& inDisplayName,
    const Kiln::InterfaceRef<HW::IAudioRenderable>& inAudioGenerator, zepmediatypes::TickTime inDuration,
    zepmediatypes::FrameRate inFrameRate) {
  // Only this variant lets Initialize consider the Guid recorded in an existing peak file.
  return Create(Variant::kReopen, inFilePath, inDisplayName, inAudioGenerator, inDuration, {}, inFrameRate);
}

Kiln::InterfaceRef<RenderedAudioSourceFile> RenderedAudioSourceFile::Create(
    Variant inVariant, const UTF16String& inFilePath, const UTF16String& inDisplayName,
    const Kiln::InterfaceRef<HW::IAudioRenderable>& inRenderable, zepmediatypes::TickTime inDuration,
    zepmediatypes::TickTime inStartTime, zepmediatypes::FrameRate inFrameRate) {
  Kiln::InterfaceRef<RenderedAudioSourceFile> source(new RenderedAudioSourceFile());
  // The error code ends here: callers see a failure only as an empty reference and must check for
  // it.
  if (zepcore::ResultFailed(source->Initialize(inVariant, inFilePath, inDisplayName, inRenderable, inDuration,
                                               inStartTime, inFrameRate)))
    return {};
  return source;
}

Kiln::SInt32 RenderedAudioSourceFile::Initialize(Variant inVariant, const UTF16String& inFilePath,
                                                 const UTF16String& inDisplayName,
                                                 const Kiln::InterfaceRef<HW::IAudioRenderable>& inRenderable,
                                                 zepmediatypes::TickTime inDuration,
                                                 zepmediatypes::TickTime inStartTime,
                                                 zepmediatypes::FrameRate inFrameRate) {
  const HW::IAudioRenderable* inAudioGenerator = inRenderable.Get();
  // Checked before anything is stored, since the calls further down use the renderable without
  // another test.
  if (!ZEP_INPUT_CONTRACT(inAudioGenerator != NULL)) return zepcore::kResult_Failure;
  if (!ZEP_INPUT_CONTRACT(inFrameRate >= zepmediatypes::kFrameRate_Zero)) return zepcore::kResult_Failure;
  mRenderable = inRenderable;
  mStartTime = inStartTime;
  mContentGuid = MakeContentGuid(mRenderable, inDuration, mStartTime);
  // A recorded identity could belong to content since edited: it stands in only for a renderable that
  // says nothing of its content.
  Kiln::Guid recorded;
  // The conditions run in this order so that the peak header is read only for a reopened file with
  // an undescribed renderable. If that read fails, the Guid computed above stays.
  if (inVariant == Variant::kReopen && DescribeContent(mRenderable).empty() &&
      ReadPeakHeaderForConformedFile(inFilePath, recorded))
    mContentGuid = recorded;
  return OpenOrCreateConformedFile(mRenderable->GetChannelType(), inFrameRate, inDuration, inFilePath, inDisplayName);
}

Kiln::ImmutableString RenderedAudioSourceFile::GetStationName() { return RenderedAudioSourceStation(); }

// Advances the render by at most one block and returns kStepMore until the run is done, aborted or
// failed. Callers repeat it with the same station, because messages go to the one passed in each
// call.
Kiln::SInt32 RenderedAudioSourceFile::RenderStep(bool inAbort, const Kiln::ImmutableString& inStation) {
  StepScope scope(*this);
  // A call that cannot enter changes nothing and asks to be repeated.
  if (!scope.Entered()) return kStepMore;
  const Kiln::ImmutableString station = inStation.IsEmpty() ? RenderedAudioSourceStation() : inStation;
  // Completion is tested before the abort, so aborting a finished file reports it as done and does
  // not throw its audio away.
  if (IsComplete(false)) return EndRun(kStepDone, station);
  if (inAbort) {
    // Discards the progress so far, so that an aborted file does not count as partly available.
    ResetConformedState();
    return EndRun(kStepAborted, station);
  }
  if (!mRenderStarted) {
    const Kiln::SInt32 started = StartRun(station);
    // StartRun uses kStepMore to mean success; other results end the run before a block is
    // rendered. After a successful start the first block follows in the same call.
    if (started != kStepMore) return EndRun(started, station);
  }
  return RenderBlock(station);
}

// Prepares the mixer, the buffer, the peak file and the output file. An early return leaves
// mRenderStarted false, and RenderStep then calls EndRun, which frees whatever had been created by
// that point.
Kiln::SInt32 RenderedAudioSourceFile::StartRun(const Kiln::ImmutableString& inStation) {
  // Every run writes the file anew from its first block: counting on from an earlier run would end
  // early and leave a short file.
  ResetConformedState();
  PostAudioMessage(inStation, RenderedAudioSourceProcessingStarted(mRenderable));
  mMixer = std::make_unique<CompilerMixer>(mRenderable, GetFrameRate(), GetChannelType(), mStartTime, kRenderQuality);
  const Kiln::SInt32 started = mMixer->Start(kBlockFrames, {}, inStation);
  // Tested ahead of the general failure check so that a cancelled mixer is reported as an abort
  // and posts no error.
  if (started == kResult_MixerAborted) return kStepAborted;
  if (zepcore::ResultFailed(started)) {
    PostError(kResult_RenderFailed, inStation);
    return kStepFailed;
  }
  mRenderChannelCount = GetChannelCount();
  mRenderBuffer = std::make_unique<SN::AudioBuffer>(16, true);
  mRenderBuffer->Init(mRenderChannelCount, kBlockFrames);
  mRenderPeakFile = GetPeakFile();
  // The records of an earlier run would come first in the peak file.
  if (mRenderPeakFile) mRenderPeakFile->Clear();
  mOutputFile = std::make_unique<Kiln::File>();
  // Replacing the file removes the blocks of an earlier run. The handle stays open for the whole
  // run, so the share mode has to let the file be opened elsewhere meanwhile.
  if (zepcore::ResultFailed(mOutputFile->Create(GetFilePath(), Kiln::File::kAccess_Write, Kiln::File::kShare_ReadWrite,
                                                Kiln::File::kDisposition_CreateOrReplace, kNormalAttributes, false))) {
    PostError(kResult_RenderFailed, inStation);
    return kStepFailed;
  }
  OpenFiles();
  // Set last, once everything RenderBlock relies on is in place.
  mRenderStarted = true;
  return kStepMore;
}

// Appends one block to the file, channel after channel, each with kBlockFrames floats. A stereo
// block thus takes 2 * kBlockFrames * 4 bytes, and the last block is written at full size too.
Kiln::SInt32 RenderedAudioSourceFile::RenderBlock(const Kiln::ImmutableString& inStation) {
  mMixer->GetNextBuffer(*mRenderBuffer);
  const size_t channelBytes = size_t(kBlockFrames) * sizeof(float);
  for (Kiln::UInt32 c = 0; c < mRenderChannelCount; ++c) {
    size_t written = 0;
    // A short write counts as a failure even when the call reports success, because a missing
    // piece would shift all the samples after it.
    if (zepcore::ResultFailed(mOutputFile->Write(mRenderBuffer->GetChannel(c), channelBytes, &written)) ||
        written != channelBytes) {
      PostError(kResult_RenderFailed, inStation);
      return EndRun(kStepFailed, inStation);
    }
  }
  if (!mRenderPeakFile) throw Kiln::NullInterfaceException();
  mRenderPeakFile->AddAudio(*mRenderBuffer);
  // Comes after the samples and their peaks, so the conformed duration does not run ahead of the
  // written data. The block count is read only afterwards and includes this block.
  AdvanceConformedDuration();
  const Kiln::UInt32 written = GetBlocksWritten();
  if (written < GetBlockCount()) {
    // With 3 of 8 blocks written this posts 0.375. The last block posts no progress; EndRun
    // reports the finish instead.
    PostAudioMessage(inStation, RenderedAudioSourceProcessingProgress(
                                    mRenderable, static_cast<float>(written) / static_cast<float>(GetBlockCount())));
    return kStepMore;
  }
  return EndRun(kStepDone, inStation);
}

// The one exit for each ended run. An abort returns early, with no finished message and no commit;
// success and failure both post the message.
Kiln::SInt32 RenderedAudioSourceFile::EndRun(Kiln::SInt32 inResult, const Kiln::ImmutableString& inStation) {
  // Remembered before the flag is cleared. It is false for a file that was already complete, whose
  // peak file must not be committed again.
  const bool rendered = mRenderStarted;
  // Closes the output file before the peak file is committed. It also drops mRenderPeakFile, which
  // is why the peak file is fetched again below.
  FreeRunResources();
  mRenderStarted = false;
  if (inResult == kStepAborted) return inResult;
  Kiln::SInt32 result = inResult;
  Kiln::InterfaceRef<AudioPeakFile> peakFile = GetPeakFile();
  if (!peakFile) throw Kiln::NullInterfaceException();
  // Only a run that wrote every block makes the pair whole; the peak file vouches for the samples,
  // so it is written last and a failed run leaves it incomplete.
  if (result == kStepDone && rendered) {
    const Kiln::SInt32 committed = peakFile->CommitAudio();
    if (zepcore::ResultFailed(committed)) {
      PostError(committed, inStation);
      // A failed commit turns the whole run into a failure, so the block cache is not purged
      // either.
      result = kStepFailed;
    }
  }
  if (result == kStepDone) PurgeBlockCache();
  PostAudioMessage(inStation, RenderedAudioSourceProcessingFinished(mRenderable));
  return result;
}

// Works at any stage, with all, some or none of the resources present, so the destructor and
// failed starts can use it too.
void RenderedAudioSourceFile::FreeRunResources() {
  mMixer.reset();
  mRenderBuffer.reset();
  mRenderPeakFile.Reset();
  if (mOutputFile) mOutputFile->Close();
  mOutputFile.reset();
}

// Drops a run midway without committing the peak file. With the flag cleared, the next RenderStep
// on an incomplete file begins again from the first block.
void RenderedAudioSourceFile::ReleaseRenderResources() {
  FreeRunResources();
  PostAudioMessage(RenderedAudioSourceStation(), RenderedAudioSourceProcessingFinished(mRenderable));
  mRenderStarted = false;
}

}  // namespace Ost
