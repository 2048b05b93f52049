/*
 * Turns the audio of a source into a file of float samples at a target rate, with a peak file
 * beside it, one block per step. ConformStep drives a run: BeginConform sets up the buffers and
 * the writer, ConformBlock or ConformResampledBlock makes each block, and EndConform syncs,
 * commits the peaks and records the pair. GenerateBlock computes single blocks on demand without
 * the run's state. mConformStarted tells the file operations that a run is under way, and
 * mReleased tells the destructor to delete what a cancelled run left behind.
 */
#include "audio/ConformedAudioSourceFile.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <numeric>

#include "audio/AudioMessages.h"
#include "audio/AudioSourcePool.h"
#include "audio/AudioStations.h"
#include "harrow/Backend.h"
#include "zepcore/Contract.h"
#include "zepcore/ResultCodes.h"

namespace Ost {
namespace {

using zepmediatypes::FrameRate;
using zepmediatypes::TickTime;

constexpr Kiln::SInt64 kBlock = AudioSourceImpl::kBlockFrames;
// The resampled conform makes its output in pieces of this many frames.
constexpr Kiln::SInt64 kPieceFrames = 512;
// Seconds that must pass between two progress messages.
constexpr double kProgressInterval = 0.5;
constexpr size_t kChannelBytes = static_cast<size_t>(kBlock) * sizeof(float);

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The frames of the rate that a time covers, a frame begun counting whole.
Kiln::SInt64 FramesCovering(TickTime inTime, const FrameRate& inRate) {
  const Kiln::SInt64 perFrame = inRate.GetTicksPerFrame();
  const Kiln::SInt64 ticks = inTime.GetTicks();
  if (perFrame <= 0 || ticks <= 0) return 0;
  // With 10 ticks per frame, 25 ticks cover 3 frames: two whole ones and the one begun.
  return ticks / perFrame + (ticks % perFrame != 0 ? 1 : 0);
}

std::unique_ptr<SN::AudioBuffer> MakeBuffer(Kiln::UInt32 inChannels, Kiln::SInt64 inFrames) {
  auto buffer = std::make_unique<SN::AudioBuffer>(16, true);
  buffer->Init(inChannels, inFrames);
  return buffer;
}

// Frames [inFrom, end) of every channel silent.
void ZeroFrom(SN::AudioBuffer& ioBuffer, Kiln::SInt64 inFrom) {
  for (Kiln::UInt32 c = 0; c < ioBuffer.GetNumChannels(); ++c)
    std::fill(ioBuffer.GetChannel(c) + inFrom, ioBuffer.GetChannel(c) + ioBuffer.GetNumFrames(), 0.0f);
}

// inFrames frames from the start of inFrom to the start of ioTo.
void CopyFrames(const SN::AudioBuffer& inFrom, SN::AudioBuffer& ioTo, Kiln::SInt64 inFrames) {
  for (Kiln::UInt32 c = 0; c < ioTo.GetNumChannels(); ++c)
    std::copy_n(inFrom.GetChannel(c), inFrames, ioTo.GetChannel(c));
}

}  // namespace

// The clock is reached through this pointer, so replacing it changes the time for every
// ElapsedSeconds.
double (*ElapsedSeconds::sClock)() = SteadySeconds;

void ElapsedSeconds::Start() { mStart = sClock(); }

// A clock that reads earlier than at Start gives 0, not a negative time.
double ElapsedSeconds::Read() const { return std::max(0.0, sClock() - mStart); }

Kiln::InterfaceRef<SN::IAudioSource> ConformedAudioSourceFile::Create(
    Kiln::InterfaceRef<SN::IAudioSource> inSource, const CL::BinaryData& inMediaData, const FrameRate& inTargetRate,
    const UTF16String& inDisplayName, const Kiln::Guid& inContentStateGuid, const Kiln::Guid& inMediaGuid,
    const UTF16String& inMediaPath, Kiln::UInt64 inStreamIndex, const Kiln::ImmutableString& inSourceStation) {
  return Create({}, std::move(inSource), inMediaData, inTargetRate, inDisplayName, inContentStateGuid, inMediaGuid,
                inMediaPath, inStreamIndex, inSourceStation);
}

Kiln::InterfaceRef<SN::IAudioSource> ConformedAudioSourceFile::Create(
    const UTF16String& inConformedPath, Kiln::InterfaceRef<SN::IAudioSource> inSource,
    const CL::BinaryData& inMediaData, const FrameRate& inTargetRate, const UTF16String& inDisplayName,
    const Kiln::Guid& inContentStateGuid, const Kiln::Guid& inMediaGuid, const UTF16String& inMediaPath,
    Kiln::UInt64 inStreamIndex, const Kiln::ImmutableString& inSourceStation) {
  Kiln::InterfaceRef<ConformedAudioSourceFile> source(new ConformedAudioSourceFile());
  const Kiln::SInt32 result = source->Initialize(inConformedPath, std::move(inSource), inMediaData, inTargetRate,
                                                 inDisplayName, inContentStateGuid, inMediaGuid, inMediaPath,
                                                 inStreamIndex, inSourceStation);
  // A source without its files would only fail later, in every read and in its conform.
  if (zepcore::ResultFailed(result)) return {};
  return Kiln::InterfaceRef<SN::IAudioSource>(static_cast<SN::IAudioSource*>(source.Get()));
}

Kiln::SInt32 ConformedAudioSourceFile::Initialize(const UTF16String& inConformedPath,
                                                  Kiln::InterfaceRef<SN::IAudioSource> inSource,
                                                  const CL::BinaryData& inMediaData, const FrameRate& inFrameRate,
                                                  const UTF16String& inDisplayName, const Kiln::Guid& inContentStateGuid,
                                                  const Kiln::Guid& inMediaGuid, const UTF16String& inMediaPath,
                                                  Kiln::UInt64 inStreamIndex,
                                                  const Kiln::ImmutableString& inSourceStation) {
  // All three checks run before the return, so one bad argument does not keep the others from
  // being checked.
  const bool haveSource = ZEP_INPUT_CONTRACT(inSource != NULL);
  const bool rateValid = ZEP_INPUT_CONTRACT(inFrameRate >= zepmediatypes::kFrameRate_Zero);
  const bool stationGiven = zepcore::contract::Check(!inSourceStation.IsEmpty(), zepcore::contract::Kind::Input,
                                                     "!inSourceStation.empty()", __FILE__, __LINE__);
  if (!haveSource || !rateValid || !stationGiven) return zepcore::kResult_Failure;
  // The duration comes from this interface; a source that lacks it is answered with an exception,
  // not with a failure result.
  const Kiln::InterfaceRef<CL::ISource> stream(inSource);
  if (!stream) throw Kiln::NullInterfaceException();
  {
    Kiln::CriticalSectionLock lock(mSourceRefLock, "ConformedAudioSourceFile::Initialize");
    mSource = inSource;
  }
  mMediaData = inMediaData;
  mMediaPath = inMediaPath;
  mStreamIndex = inStreamIndex;
  mSourceStation = inSourceStation;
  mContentStateGuid = inContentStateGuid;
  mMediaGuid = inMediaGuid;
  mDisplayName = inDisplayName;
  const Kiln::UInt32 channelType = inSource->GetChannelType();
  // A source with separate sequential audio is switched to on-demand blocks. GenerateBlock then
  // resamples only if the rates differ, and otherwise passes the source's frames through
  // unchanged.
  if (const Kiln::InterfaceRef<SN::ISequentialAudioSource> sequential{inSource}) {
    const bool separate = sequential->HasSeparateSequentialAudio();
    SetOnDemand(separate);
    mResampleOnDemand = separate && inSource->GetFrameRate() != inFrameRate;
  }
  return OpenOrCreateConformedFile(channelType, inFrameRate, stream->GetDuration(), inConformedPath, inDisplayName);
}

ConformedAudioSourceFile::~ConformedAudioSourceFile() {
  // RemoveFromPool throws when there is no pool, and an exception leaving a destructor would end
  // the process.
  try {
    RemoveFromPool();
  } catch (const Kiln::NullInterfaceException&) {
    // Shut down already: nothing to take out.
  }
  // Set by ReleaseConformResources and cleared by BeginConform, so it holds here when the last run
  // was cancelled and none followed. The pair is then incomplete and is deleted.
  if (mReleased.load()) {
    // The base version is named because the override would also record a release request.
    if (!mConformStarted.load()) AudioSourceFileImpl::ReleaseFiles();
    Kiln::File::Delete(GetFilePath());
    if (Kiln::InterfaceRef<AudioPeakFile> peakFile = GetPeakFile()) peakFile->Delete();
  }
}

Kiln::SInt32 ConformedAudioSourceFile::QueryInterface(const Kiln::Guid& inID, void** outInterface) {
  // Hands out the concrete class, so a holder of an interface can get back to the implementation.
  if (outInterface && inID == GetInterfaceID()) {
    *outInterface = this;
    AddRef();
    return zepcore::kResult_Success;
  }
  // The object has more than one path to KilnUnknown; going through SN::IAudioSourceFile each time
  // gives callers one pointer to compare for identity.
  if (outInterface && inID == Kiln::KilnUnknown::GetInterfaceID()) {
    *outInterface = static_cast<Kiln::KilnUnknown*>(static_cast<SN::IAudioSourceFile*>(this));
    AddRef();
    return zepcore::kResult_Success;
  }
  return AudioSourceFileImpl::QueryInterface(inID, outInterface);
}

Kiln::ImmutableString ConformedAudioSourceFile::GetStationName() { return ConformedAudioStation(); }

Kiln::InterfaceRef<SN::IAudioSource> ConformedAudioSourceFile::GetSource() {
  Kiln::CriticalSectionLock lock(mSourceRefLock, "ConformedAudioSourceFile::GetSource");
  // The reference is copied under the lock, so the caller's source stays alive even if CopyFilesTo
  // drops mSource right after.
  return mSource;
}

Kiln::InterfaceRef<SN::IAudioSourceFile> ConformedAudioSourceFile::GetAudioSourceFile() {
  return Kiln::InterfaceRef<SN::IAudioSourceFile>(static_cast<SN::IAudioSourceFile*>(this));
}

// Relies on mSourceRate, which BeginConform sets, as TargetFrames relies on mTargetRate; neither
// is meaningful before a run has begun.
Kiln::SInt64 ConformedAudioSourceFile::SourceFrames() { return FramesCovering(GetDuration(), mSourceRate); }

Kiln::SInt64 ConformedAudioSourceFile::TargetFrames() { return FramesCovering(GetDuration(), mTargetRate); }

// --- the conform step ---

Kiln::SInt32 ConformedAudioSourceFile::ConformStep(bool inAbort, const Kiln::ImmutableString& inStation) {
  // An abort returns before any state is touched; freeing a run's resources is left to
  // ReleaseConformResources or DeleteFiles.
  if (inAbort) return kStepAborted;
  Kiln::SInt32 result;
  {
    StepScope scope(*this);
    // Nothing was done, and kStepMore makes the caller come back for another try.
    if (!scope.Entered()) return kStepMore;
    const Kiln::ImmutableString station = inStation.IsEmpty() ? ConformedAudioStation() : inStation;
    try {
      // Files that are already whole need no conversion, but kStepDone still takes them through
      // EndConform, which commits and records them.
      if (IsComplete(false)) {
        MarkAllBlocksWritten();
        result = kStepDone;
      } else {
        // The first step both sets up the run and makes its first block; a failed setup skips the
        // block.
        result = mConformStarted.load() ? kStepMore : BeginConform(station);
        if (result == kStepMore) result = mResampling ? ConformResampledBlock(station) : ConformBlock(station);
      }
    } catch (const std::bad_alloc&) {
      // Memory is given back before the error is posted. EndConform frees again below, which does
      // no harm to members already empty.
      FreeConformResources();
      PostError(zepcore::kResult_OutOfMemory, station);
      result = kStepFailed;
    }
    if (result != kStepMore) result = EndConform(result, station);
  }
  // By now EndConform has cleared mConformStarted; while it was set, ReleaseFiles would have kept
  // the files open.
  if (result == kStepFailed) DiscardFiles();
  return result;
}

// Sets up one run from frame 0. mConformStarted is stored only at the end, so after a failure the
// next step would start the setup over. The started message goes out first, and for a failed setup
// EndConform still posts the finished one.
Kiln::SInt32 ConformedAudioSourceFile::BeginConform(const Kiln::ImmutableString& inStation) {
  PostAudioMessage(inStation, AudioConformationStarted(mDisplayName));
  mConformSource = GetSource();
  if (!mConformSource) throw Kiln::NullInterfaceException();
  mTargetRate = GetFrameRate();
  mSourceRate = mConformSource->GetFrameRate();
  mConformChannels = GetChannelCount();
  mBlockBuffer = MakeBuffer(mConformChannels, kBlock);
  mConformPeakFile = GetPeakFile();
  if (!mConformPeakFile) throw Kiln::NullInterfaceException();
  // A run starts from the first block: nothing of a cancelled run before it stays counted.
  mConformPeakFile->Clear();
  ResetConformedState();
  mResampling = mSourceRate != mTargetRate;
  if (mResampling) {
    mResampler = SN::AudioResamplerFactory::CreateAudioResampler(zepmediatypes::kRenderQuality_Best);
    if (!mResampler || mResampler->Initialize(mSourceRate, mTargetRate, mConformChannels, false) < 0) {
      PostError(zepcore::kResult_Unsupported, inStation);
      return kStepFailed;
    }
    mInputBuffer = MakeBuffer(mConformChannels, kBlock);
    mOutputWindow = std::make_unique<SN::AudioSubBuffer>();
    mOutputWindow->Init(mConformChannels);
    mOutputWindow->Assign(*mBlockBuffer, 0);
    mInputWindow = std::make_unique<SN::AudioSubBuffer>();
    mInputWindow->Init(mConformChannels);
    // The window opens at the very end of the input buffer and so holds no frames, which makes the
    // first piece read from the source.
    mInputWindow->Assign(*mInputBuffer, kBlock);
  }
  OpenPrefetchFile();
  OpenReadFile();
  mWriter = std::make_unique<Kiln::File>();
  // The file must exist already: if it is gone the run fails and no new one is made. Sharing is
  // left open because the read handles above are on the same file.
  if (mWriter->Create(GetFilePath(), Kiln::File::kAccess_Write, Kiln::File::kShare_ReadWrite,
                      Kiln::File::kDisposition_OpenExisting, 1, false) < 0) {
    PostError(kResult_ConformWriteFailed, inStation);
    return kStepFailed;
  }
  mSourcePosition = 0;
  mOutputPosition = 0;
  mBlockFrames = 0;
  mLastProgress = 0;
  mStopwatch.Start();
  mConformStarted.store(true);
  // Withdraws an earlier cancellation, so that the destructor does not delete the files this run
  // is filling.
  mReleased.store(false);
  return kStepMore;
}

// Fills the whole buffer from inSourceFrame on, with silence past the end of the duration. With
// 1000 frames in the source, a 400-frame buffer at frame 800 gets 200 read frames and 200 silent
// ones. A start at or past the end reads nothing and still succeeds.
Kiln::SInt32 ConformedAudioSourceFile::ReadSource(const Kiln::InterfaceRef<SN::IAudioSource>& inSource,
                                                  SN::AudioBuffer& ioBuffer, Kiln::SInt64 inSourceFrame,
                                                  bool inConforming) {
  const Kiln::SInt64 wanted = ioBuffer.GetNumFrames();
  const Kiln::SInt64 present =
      std::clamp<Kiln::SInt64>(FramesCovering(GetDuration(), inSource->GetFrameRate()) - inSourceFrame, 0, wanted);
  Kiln::SInt32 result = zepcore::kResult_SuccessNoResult;
  if (present > 0) {
    // Only what the source has is asked for: some importers refuse a read across the end.
    ioBuffer.SetNumFrames(present);
    // Sequential reading suits only the conform, which goes from front to back. GenerateBlock may
    // ask for blocks in any order and passes false.
    const Kiln::InterfaceRef<SN::ISequentialAudioSource> sequential =
        inConforming ? Kiln::InterfaceRef<SN::ISequentialAudioSource>(inSource) : nullptr;
    if (sequential && sequential->RequiresSequentialReads())
      result = sequential->GetNextAudio(mMediaData, ioBuffer, inSourceFrame == 0);
    else
      result = inSource->GetAudio(mMediaData, ioBuffer, TickTime(inSourceFrame, inSource->GetFrameRate()), false);
    // Restored after a failed read too, so that the silence below reaches the end and the caller's
    // buffer keeps its size.
    ioBuffer.SetNumFrames(wanted);
  }
  ZeroFrom(ioBuffer, present);
  return result;
}

// Writes the block channel after channel, not interleaved: all kBlock frames of channel 0, then
// all of channel 1. The length is fixed, so callers must have silenced whatever they did not fill.
Kiln::SInt32 ConformedAudioSourceFile::WriteBlock(const Kiln::ImmutableString& inStation) {
  for (Kiln::UInt32 c = 0; c < mConformChannels; ++c) {
    if (mWriter->Write(mBlockBuffer->GetChannel(c), kChannelBytes) < 0) {
      PostError(kResult_ConformWriteFailed, inStation);
      return kStepFailed;
    }
  }
  // Peaks and conformed duration move on only after the last channel is written, so a block cut
  // short by a failure is never counted.
  mConformPeakFile->AddAudio(*mBlockBuffer);
  AdvanceConformedDuration();
  return kStepMore;
}

void ConformedAudioSourceFile::PostProgress(const Kiln::ImmutableString& inStation) {
  const double now = mStopwatch.Read();
  if (now - mLastProgress < kProgressInterval) return;
  mLastProgress = now;
  const Kiln::SInt64 frames = SourceFrames();
  // The position can pass the source's end, as blocks are counted whole, hence the cap at 1. A
  // source without frames reports 1 and avoids the division by zero.
  const float fraction = frames > 0 ? std::min(1.0f, static_cast<float>(mSourcePosition) / static_cast<float>(frames)) : 1.0f;
  PostAudioMessage(inStation, AudioConformationProgress(mDisplayName, fraction));
}

// Makes one block when the rates are equal, reading straight into the block buffer. A source of
// 2.5 blocks takes three steps, the last half silent; one of zero frames still gets a single
// silent block.
Kiln::SInt32 ConformedAudioSourceFile::ConformBlock(const Kiln::ImmutableString& inStation) {
  if (zepcore::ResultFailed(ReadSource(mConformSource, *mBlockBuffer, mSourcePosition, true))) {
    PostError(kResult_ConformReadFailed, inStation);
    return kStepFailed;
  }
  if (WriteBlock(inStation) == kStepFailed) return kStepFailed;
  mSourcePosition += kBlock;
  if (mSourcePosition >= SourceFrames()) return kStepDone;
  PostProgress(inStation);
  return kStepMore;
}

// Makes output in pieces of kPieceFrames until one block is full or the duration is covered, then
// returns, so a step writes at most one block. State between steps lives in the two windows, the
// resampler and the position members.
Kiln::SInt32 ConformedAudioSourceFile::ConformResampledBlock(const Kiln::ImmutableString& inStation) {
  const Kiln::SInt64 targetFrames = TargetFrames();
  // The conform is done when the output has every frame of the duration; the input runs ahead of the
  // output by the resampler's reach, so it is no measure.
  const auto finishLastBlock = [&] {
    if (mBlockFrames == 0 && GetBlocksWritten() > 0) return kStepDone;  // the last block was full
    // WriteBlock writes whole blocks, so the part after the last piece is silenced first. A
    // duration of zero frames arrives here with nothing written and yields one silent block.
    mOutputWindow->Assign(*mBlockBuffer, mBlockFrames);
    mOutputWindow->Zero();
    return WriteBlock(inStation) == kStepFailed ? kStepFailed : kStepDone;
  };
  for (;;) {
    if (mOutputPosition >= targetFrames) return finishLastBlock();
    // Asked anew for every piece because the count need not be constant: from 48000 to 44100, 512
    // output frames span about 557.3 input frames, which no fixed whole number matches.
    const Kiln::SInt64 needed = mResampler->GetInputFramesNeeded(kPieceFrames);
    if (mInputWindow->GetNumFrames() >= needed) {
      mResampler->Process(*mInputWindow, *mOutputWindow, needed, kPieceFrames);
      mInputWindow->ShiftOffset(needed);
      mSourcePosition += needed;
    } else {
      // The piece straddles two reads: what is left of this one, then the start of the next.
      const Kiln::SInt64 left = mInputWindow->GetNumFrames();
      // With 100 frames left and 557 needed, joined takes those 100 and then the first 457 of the
      // next read, after which the input window starts at frame 457.
      const std::unique_ptr<SN::AudioBuffer> joined = MakeBuffer(mConformChannels, needed);
      SN::AudioSubBuffer rest;
      rest.Init(mConformChannels);
      rest.Assign(*joined, 0);
      CopyFrames(*mInputWindow, rest, left);
      rest.ShiftOffset(left);
      // Counting the leftover first puts the position at the first frame not yet read, which is
      // where the next read must start.
      mSourcePosition += left;
      if (zepcore::ResultFailed(ReadSource(mConformSource, *mInputBuffer, mSourcePosition, true))) {
        PostError(kResult_ConformReadFailed, inStation);
        return kStepFailed;
      }
      mInputWindow->Assign(*mInputBuffer, 0);
      // One read per piece has to be enough, so needed - left must not exceed the kBlock frames of
      // the input buffer.
      CopyFrames(*mInputWindow, rest, needed - left);
      mInputWindow->ShiftOffset(needed - left);
      mResampler->Process(*joined, *mOutputWindow, needed, kPieceFrames);
      mSourcePosition += needed - left;
    }
    mOutputWindow->ShiftOffset(kPieceFrames);
    mOutputPosition += kPieceFrames;
    mBlockFrames += kPieceFrames;
    // The equality is reached only because kBlock is a multiple of kPieceFrames; with another
    // piece size the output window would run past the block.
    if (mBlockFrames == kBlock) {
      if (WriteBlock(inStation) == kStepFailed) return kStepFailed;
      mOutputWindow->Assign(*mBlockBuffer, 0);
      mBlockFrames = 0;
      // An output that ends exactly on a block boundary is finished here, without an extra block
      // of silence.
      if (mOutputPosition >= targetFrames) return kStepDone;
      PostProgress(inStation);
      return kStepMore;
    }
  }
}

// Drops everything a run holds but leaves mConformStarted alone, so callers clear that themselves.
// It may be called repeatedly.
void ConformedAudioSourceFile::FreeConformResources() {
  mBlockBuffer.reset();
  mResampler = nullptr;
  mInputBuffer.reset();
  mOutputWindow.reset();
  mInputWindow.reset();
  mConformSource = nullptr;
  mConformPeakFile = nullptr;
  mWriter.reset();
}

// Closes a run, whether done or failed, and may turn a done one into a failed one when the sync or
// the peak commit fails. The caller must use the returned result, not the one it passed in.
Kiln::SInt32 ConformedAudioSourceFile::EndConform(Kiln::SInt32 inResult, const Kiln::ImmutableString& inStation) {
  Kiln::SInt32 result = inResult;
  // The samples reach the disk before the peak file vouches for them.
  if (result == kStepDone && mWriter && mWriter->IsOpen() && ::fdatasync(mWriter->GetNativeHandle()) != 0) {
    PostError(kResult_ConformWriteFailed, inStation);
    result = kStepFailed;
  }
  FreeConformResources();
  if (result == kStepDone) {
    // Fetched again because FreeConformResources has just let go of mConformPeakFile.
    Kiln::InterfaceRef<AudioPeakFile> peakFile = GetPeakFile();
    if (!peakFile) throw Kiln::NullInterfaceException();
    const Kiln::SInt32 committed = peakFile->CommitAudio();
    if (zepcore::ResultFailed(committed)) {
      PostError(committed, inStation);
      result = kStepFailed;
    }
  }
  // Only a whole pair is marked complete and recorded: a failed one is deleted after the step.
  if (result == kStepDone) {
    // Blocks cached before the file was whole are dropped, so later reads take the finished
    // samples.
    PurgeBlockCache();
    RegisterCacheFiles();
  }
  // Both messages go out after a failure as well, so that listeners stop showing progress and
  // redraw the waveform.
  PostAudioMessage(inStation, AudioConformationFinished(mDisplayName));
  PostAudioMessage(mSourceStation, SN::AudioWaveformChangedMessage(mStreamIndex));
  mConformStarted.store(false);
  // A release asked for during the run was only noted by ReleaseFiles; the registry is told now
  // that mConformStarted is cleared.
  if (mReleaseRequested.load()) BackendFileRegistry()->MediaFilesReleased(mMediaPath, false);
  return result;
}

void ConformedAudioSourceFile::DiscardFiles() {
  RemoveFromPool();
  ReleaseFiles();
  // The peak file goes first: without it no .cfa is ever taken for whole.
  if (Kiln::InterfaceRef<AudioPeakFile> peakFile = GetPeakFile()) peakFile->Delete();
  Kiln::File::Delete(GetFilePath());
}

// Ends a run early. Listeners get the same messages as at a normal end, but nothing is synced,
// committed or recorded, and mReleased leaves the partial pair to the destructor unless
// BeginConform starts over.
void ConformedAudioSourceFile::ReleaseConformResources() {
  FreeConformResources();
  PostAudioMessage(ConformedAudioStation(), AudioConformationFinished(mDisplayName));
  PostAudioMessage(mSourceStation, SN::AudioWaveformChangedMessage(mStreamIndex));
  mConformStarted.store(false);
  mReleased.store(true);
}

// Computes one block from any position and keeps no state between calls. Without a source, or
// without a usable resampler, the block is silent and the result a failure.
Kiln::SInt32 ConformedAudioSourceFile::GenerateBlock(Kiln::SInt64 inFirstFrame, SN::AudioBuffer& ioBlock) {
  const Kiln::InterfaceRef<SN::IAudioSource> source = GetSource();
  if (!source) {
    ioBlock.Zero();
    return zepcore::kResult_Failure;
  }
  if (!mResampleOnDemand) return ReadSource(source, ioBlock, inFirstFrame, false);
  // A converter of its own for every block, started before the block at a frame where the stream's
  // phase is the same as at output 0 and far enough before it that the block has its whole history,
  // gives the very samples of the continuous conform, whichever block is asked for in whichever order.
  const FrameRate sourceRate = source->GetFrameRate();
  const FrameRate targetRate = GetFrameRate();
  const Kiln::InterfaceRef<SN::IAudioResampler> resampler =
      SN::AudioResamplerFactory::CreateAudioResampler(zepmediatypes::kRenderQuality_Best);
  const Kiln::UInt32 channels = ioBlock.GetNumChannels();
  if (!resampler || resampler->Initialize(sourceRate, targetRate, channels, false) < 0) {
    ioBlock.Zero();
    return zepcore::kResult_Unsupported;
  }
  // Output frame k lies at input k * step / den.
  const Kiln::SInt64 g = std::gcd(targetRate.GetTicksPerFrame(), sourceRate.GetTicksPerFrame());
  const Kiln::SInt64 step = targetRate.GetTicksPerFrame() / g;
  const Kiln::SInt64 den = sourceRate.GetTicksPerFrame() / g;
  const Kiln::SInt64 reach = resampler->GetInputFramesNeeded(1);  // the taps after an output's position, plus 1
  // In that example, with a reach of 33, block frame 1000 gets a lead of 40 + 160 = 200: the
  // converter starts at output 800, input 735. Near the beginning the lead is cut to inFirstFrame,
  // so it starts at frame 0 like the conform.
  const Kiln::SInt64 lead = std::min(inFirstFrame, inFirstFrame % den + (reach + step - 1) / step * den);
  const Kiln::SInt64 frames = ioBlock.GetNumFrames();
  const Kiln::SInt64 inputNeeded = resampler->GetInputFramesNeeded(lead + frames);
  const std::unique_ptr<SN::AudioBuffer> input = MakeBuffer(channels, inputNeeded);
  // The division is exact, because the start is either 0 or a multiple of den. A failed read does
  // not stop the conversion; its result is returned at the end.
  const Kiln::SInt32 read = ReadSource(source, *input, (inFirstFrame - lead) / den * step, false);
  const std::unique_ptr<SN::AudioBuffer> output = MakeBuffer(channels, lead + frames);
  resampler->Process(*input, *output, inputNeeded, lead + frames);
  // The lead frames served only to build up the converter's history and are thrown away.
  for (Kiln::UInt32 c = 0; c < channels; ++c) std::copy_n(output->GetChannel(c) + lead, frames, ioBlock.GetChannel(c));
  return read;
}

void ConformedAudioSourceFile::RemoveFromPool() {
  Kiln::InterfaceRef<AudioSourcePool> pool = Wrenfold::GetAudioSourcePool();
  if (!pool) throw Kiln::NullInterfaceException();
  // The entry is named by these values and not by the object, so they have to be the ones the
  // source was pooled under.
  pool->RemoveSource(mMediaGuid, mStreamIndex, GetFrameRate(), GetDuration(), mContentStateGuid, mMediaData);
}

// --- files, folders and records ---

Kiln::SInt32 ConformedAudioSourceFile::GetConformFolder(Kiln::UInt32 inIndex, UTF16String& outFolder) {
  return GetSideBySideConformFolder(inIndex, outFolder);
}

Kiln::SInt32 ConformedAudioSourceFile::FindCacheFiles(UTF16String& outConformedPath, UTF16String& outPeakPath) {
  return FindCacheFilesInDatabase(mMediaGuid, outConformedPath, outPeakPath);
}

// Recorded under the same media guid by which FindCacheFiles looks the pair up.
void ConformedAudioSourceFile::RegisterCacheFiles() { RegisterCacheFilesInDatabase(mMediaGuid); }

// Without a pool RemoveFromPool throws, and the base class's part is then not reached.
void ConformedAudioSourceFile::Dequeue() {
  RemoveFromPool();
  AudioSourceImpl::Dequeue();
}

Kiln::SInt32 ConformedAudioSourceFile::CopyFilesTo(const UTF16String& inUnused, const UTF16String& inDestination) {
  {
    Kiln::CriticalSectionLock lock(mSourceRefLock, "ConformedAudioSourceFile::CopyFilesTo");
    // From here on GetSource is empty, so GenerateBlock gives silence and a new run cannot begin.
    // A run already started keeps its own reference in mConformSource and can go on reading.
    mSource = nullptr;
  }
  return AudioSourceFileImpl::CopyFilesTo(inUnused, inDestination);
}

void ConformedAudioSourceFile::ReleaseFiles() {
  // A running conform keeps writing; the files are let go at its end (see EndConform).
  if (!mConformStarted.load()) AudioSourceFileImpl::ReleaseFiles();
  // Stays set until RevalidateFiles, so that EndConform can tell the registry when a running
  // conform has finished.
  mReleaseRequested.store(true);
}

Kiln::SInt32 ConformedAudioSourceFile::RevalidateFiles() {
  // Withdraws the request, so a conform ending later reports no release.
  mReleaseRequested.store(false);
  return AudioSourceFileImpl::RevalidateFiles();
}

Kiln::SInt32 ConformedAudioSourceFile::DeleteFiles() {
  // The source leaves the pool and the queue before its files are touched.
  Dequeue();
  {
    // Keeps steps out while the run's buffers and writer are freed, so none is working with them.
    // It ends before the base class deletes the files, and mConformStarted is clear by then.
    StepExclusion exclusion(*this);
    if (mConformStarted.load()) {
      // The conform cannot go on without its files.
      FreeConformResources();
      mConformStarted.store(false);
      PostAudioMessage(ConformedAudioStation(), AudioConformationFinished(mDisplayName));
    }
  }
  return AudioSourceFileImpl::DeleteFiles();
}

}  // namespace Ost
