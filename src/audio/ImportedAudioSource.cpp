/*
 * Serves an importer's audio stream in blocks at the target rate, reading straight from the stream
 * and resampling when the rates differ, while the one file it makes on disk holds the peaks.
 * Initialize sets up the read converter and finds or makes the peak file. Step then adds the peaks
 * of one block per call, and FinishGeneration commits the file and records it in the cache
 * database. Block reads share one converter under mReadLock, while a generation run builds its
 * own, so the two do not disturb each other's resampler history. The atomic flags for started,
 * complete, cancelled and released carry the state of a run between the step and the file-owner
 * calls.
 */
#include "audio/ImportedAudioSource.h"

#include <algorithm>

#include "audio/AudioMessages.h"
#include "audio/AudioSourceFileImpl.h"
#include "audio/AudioSourcePool.h"
#include "audio/AudioStations.h"
#include "audio/CacheFileServices.h"
#include "audio/KnownPeakFiles.h"
#include "audio/SyntheticAudioSource.h"
#include "hosting/PathLock.h"
#include "kiln/Directory.h"
#include "kiln/File.h"
#include "kiln/PathUtils.h"
#include "ost/PeakFileGeneration.h"
#include "zepcore/Contract.h"

namespace Ost {
namespace {

// Frames of margin the stream read gives the resampler beyond what it asks for.
constexpr Kiln::SInt64 kResampleMargin = 5;
// Progress messages of a generation run are at least this far apart.
constexpr double kProgressInterval = 0.5;

zepmediatypes::TickTime FramesAt(Kiln::SInt64 inFrames, const zepmediatypes::FrameRate& inRate) {
  return zepmediatypes::TickTime(inFrames, inRate);
}

// The rate is part of the kind under which the database stores the file, so peak files of one
// stream at two target rates stay separate records.
UTF16String PeakKind(const zepmediatypes::FrameRate& inRate) { return u"pek" + RateText(inRate); }

// The duration belongs to another interface of the same stream object. A stream that does not
// offer CL::ISource is an error raised by exception, not a zero duration.
zepmediatypes::TickTime StreamDuration(const Kiln::InterfaceRef<SN::IAudioSource>& inStream) {
  const Kiln::InterfaceRef<CL::ISource> source(inStream);
  if (!source) throw Kiln::NullInterfaceException();
  return source->GetDuration();
}

// The failure recorded as the source's status; a success leaves it alone.
void RecordFailure(AudioSourceImpl& ioSource, Kiln::SInt32 inResult) {
  if (zepcore::ResultFailed(inResult)) ioSource.PostError(inResult, {});
}

}  // namespace

// --- creation ---------------------------------------------------------------------------------------

Kiln::SInt32 ImportedAudioSource::Create(Kiln::InterfaceRef<SN::IAudioSource> inSource,
                                         const CL::BinaryData& inMediaData, const zepmediatypes::FrameRate& inTargetRate,
                                         Kiln::InterfaceRef<SN::IAudioSource>& outSource,
                                         const UTF16String& inDisplayName,
                                         const zepcore::utility::Guid& inContentStateID,
                                         const zepcore::utility::Guid& inDocumentID, const UTF16String& inMediaPath,
                                         Kiln::UInt64 inStreamIndex, const Kiln::ImmutableString& inSourceStation,
                                         bool inImporterSuppliesPeaks) {
  // The empty path means there is no preferred peak file: the search goes on to the database, the
  // known files and the media's folder.
  return CreateWithPeakFile(std::move(inSource), inMediaData, UTF16String(), inTargetRate, outSource, inDisplayName,
                            inContentStateID, inDocumentID, inMediaPath, inStreamIndex, inSourceStation,
                            inImporterSuppliesPeaks);
}

Kiln::SInt32 ImportedAudioSource::CreateWithPeakFile(
    Kiln::InterfaceRef<SN::IAudioSource> inSource, const CL::BinaryData& inMediaData, const UTF16String& inPeakFilePath,
    const zepmediatypes::FrameRate& inTargetRate, Kiln::InterfaceRef<SN::IAudioSource>& outSource,
    const UTF16String& inDisplayName, const zepcore::utility::Guid& inContentStateID,
    const zepcore::utility::Guid& inDocumentID, const UTF16String& inMediaPath, Kiln::UInt64 inStreamIndex,
    const Kiln::ImmutableString& inSourceStation, bool inImporterSuppliesPeaks) {
  // The values are matched to Setup by position, so their order here has to follow Setup's.
  Setup setup{std::move(inSource), inMediaData,   inTargetRate,  inDisplayName,   inContentStateID,
              inDocumentID,        inMediaPath,   inStreamIndex, inSourceStation, inImporterSuppliesPeaks};
  return CreateSource(setup, inPeakFilePath, outSource);
}

// The reference is taken before Initialize runs, so a source that fails to initialize is destroyed
// on return. outSource is written on success and otherwise keeps what the caller had in it.
Kiln::SInt32 ImportedAudioSource::CreateSource(const Setup& inSetup, const UTF16String& inCandidatePeakPath,
                                               Kiln::InterfaceRef<SN::IAudioSource>& outSource) {
  Kiln::InterfaceRef<ImportedAudioSource> source(new ImportedAudioSource());
  const Kiln::SInt32 result = source->Initialize(inSetup, inCandidatePeakPath);
  if (zepcore::ResultSucceeded(result)) outSource = Kiln::InterfaceRef<SN::IAudioSource>(source);
  return result;
}

ImportedAudioSource::~ImportedAudioSource() {
  // The pool is made on first use and lives as long as the process.
  if (Kiln::InterfaceRef<AudioSourcePool> pool = Wrenfold::GetAudioSourcePool())
      pool->RemoveSource(mSetup.mDocumentID, mStreamIndex, mSetup.mTargetRate, GetDuration(), mSetup.mContentStateID,
                       mSetup.mMediaData);
  // ReleaseStepResources sets this flag and the next StartGeneration clears it. If it is still set
  // here, the last run was given up and its peak file goes away with the source; the file is
  // closed before it is deleted.
  if (mGenerationCancelled.load(std::memory_order_acquire))
    if (Kiln::InterfaceRef<AudioPeakFile> peakFile = GetPeakFile()) {
      peakFile->ClosePeakFile();
      peakFile->Delete();
    }
}

// Several bases lead to KilnUnknown, so the identity is answered through one fixed base,
// HW::IFileOwner; two queries for it must give the same pointer. IPeakAudioSource is offered when
// the importer supplies the peaks. What is not decided here, a null outInterface included, goes to
// the base.
Kiln::SInt32 ImportedAudioSource::QueryInterface(const Kiln::Guid& inID, void** outInterface) {
  if (outInterface) {
    void* answer = nullptr;
    if (inID == HW::IFileOwner::GetInterfaceID() || inID == Kiln::KilnUnknown::GetInterfaceID())
      answer = static_cast<HW::IFileOwner*>(this);
    else if (inID == GetInterfaceID())
      answer = this;
    else if (inID == SN::IPeakAudioSource::GetInterfaceID() && mSetup.mImporterSuppliesPeaks)
      answer = static_cast<SN::IPeakAudioSource*>(this);
    else if (inID == SN::IPeakAudioSource::GetInterfaceID()) {
      *outInterface = nullptr;
      // The refusal is given here and not left to the base, so the answer depends on the importer
      // flag alone.
      return zepcore::kResult_InterfaceNotFound;
    }
    if (answer) {
      *outInterface = answer;
      // The caller receives a reference of its own and has to release it.
      AddRef();
      return zepcore::kResult_Success;
    }
  }
  return AudioSourceImpl::QueryInterface(inID, outInterface);
}

// Runs at creation and again from RevalidatePeakFile when the media has changed, so it has to
// replace earlier state as well as set up a new object. A failure part of the way leaves the steps
// before it in place.
Kiln::SInt32 ImportedAudioSource::Initialize(const Setup& inSetup, const UTF16String& inCandidatePeakPath) {
  if (!ZEP_INPUT_CONTRACT(inSetup.mStream != nullptr)) return zepcore::kResult_Failure;
  if (!ZEP_INPUT_CONTRACT(!inSetup.mSourceStation.IsEmpty())) return zepcore::kResult_Failure;
  mSetup = inSetup;
  mStreamIndex = inSetup.mStreamIndex;
  // The duration is a time, not a frame count, so it holds for the target rate as well as for the
  // stream's own.
  const zepmediatypes::TickTime duration = StreamDuration(mSetup.mStream);
  Kiln::SInt32 result = AudioSourceImpl::Initialize(mSetup.mStream->GetChannelType(), mSetup.mTargetRate, duration);
  if (zepcore::ResultFailed(result)) {
    PostError(result, GetStationName());
    return result;
  }
  // Imported audio is available at once.
  SetPublishedConformedDuration(duration);

  const zepmediatypes::FrameRate streamRate = mSetup.mStream->GetFrameRate();
  // Stays empty when the rates are equal. An empty converter is what makes ReadBlockFromFile go to
  // the stream directly.
  Converter converter;
  if (streamRate != mSetup.mTargetRate) {
    if (!SN::AudioResamplerFactory::IsSpecializedResamplerAvailable(streamRate, mSetup.mTargetRate)) return -1;
    converter = MakeConverter(streamRate, mSetup.mTargetRate, GetChannelCount());
    if (!converter) return -1;
  }
  {
    // The converter is built outside the lock and moved in under it, so a block read in progress
    // finishes with the old one. At equal rates this also clears a converter left by an earlier
    // Initialize.
    Kiln::CriticalSectionLock lock(mReadLock, "ImportedAudioSource::Initialize");
    mReadConverter = std::move(converter);
  }

  // There are no peaks to make when generation is suppressed or the importer supplies them. The
  // later peak-file operations test this flag through PeaksOff.
  mPeaksOff.store(GetSuppressPeakFileGeneration() || mSetup.mImporterSuppliesPeaks, std::memory_order_release);
  if (!PeaksOff()) {
    result = FindOrMakePeakFile(inCandidatePeakPath);
    if (zepcore::ResultFailed(result)) return result;
  }
  GetBlockCache()->Resize(GetBlockCount());
  return result;
}

// A failure is answered with an empty converter, which callers test as a bool. The scratch buffer
// starts at one block, and ReadResampled enlarges it when a conversion needs more input.
ImportedAudioSource::Converter ImportedAudioSource::MakeConverter(const zepmediatypes::FrameRate& inStreamRate,
                                                                  const zepmediatypes::FrameRate& inTargetRate,
                                                                  Kiln::UInt32 inChannels) {
  Converter converter;
  converter.mResampler = SN::AudioResamplerFactory::CreateSpecializedResampler(inStreamRate, inTargetRate, inChannels);
  if (!converter.mResampler) return converter;
  converter.mScratch = std::make_unique<SN::AudioBuffer>(16, true);
  converter.mScratch->Init(inChannels, kBlockFrames);
  return converter;
}

// --- reads ------------------------------------------------------------------------------------------

Kiln::SInt32 ImportedAudioSource::ReadBlockFromFile(ReadHandle, Kiln::UInt32 inBlock, SN::AudioBuffer& ioBlock,
                                                    Kiln::UInt64& outBytesRead) {
  // Set first, so a failed read reports no bytes.
  outBytesRead = 0;
  // The block number is widened to 64 bits before the multiplication, so that late blocks of long
  // audio do not overflow 32 bits.
  const zepmediatypes::TickTime start = FramesAt(Kiln::SInt64(inBlock) * kBlockFrames, mSetup.mTargetRate);
  Kiln::SInt32 result;
  {
    // The resampler keeps history and an output position from one call to the next, so two readers
    // must not use it at once. Direct stream reads take the same lock.
    Kiln::CriticalSectionLock lock(mReadLock, "ImportedAudioSource::ReadBlockFromFile");
    if (mReadConverter)
      result = ReadResampled(start, kBlockFrames, mReadConverter, ioBlock);
    else
      result = mSetup.mStream->GetAudio(mSetup.mMediaData, ioBlock, start, false);
  }
  // The size is that of the decoded floats, not of what the stream read from disk: 2 channels of
  // 1000 frames count as 8000 bytes.
  if (zepcore::ResultSucceeded(result))
    outBytesRead = Kiln::UInt64(ioBlock.GetNumChannels()) * Kiln::UInt64(ioBlock.GetNumFrames()) * sizeof(float);
  return result;
}

// Converts one span on its own, in one or two passes over a single stream read. The caller must
// have the converter to itself: block reads hold mReadLock, and the generation step passes its
// own. ioOut needs room for the larger of inFrames and the pre-roll, because the priming pass
// writes there too.
Kiln::SInt32 ImportedAudioSource::ReadResampled(zepmediatypes::TickTime inStart, Kiln::SInt64 inFrames,
                                                Converter& ioConverter, SN::AudioBuffer& ioOut) {
  if (!ZEP_INPUT_CONTRACT(ioConverter.mResampler != nullptr)) return zepcore::kResult_Failure;
  if (!ZEP_INPUT_CONTRACT(mSetup.mStream != nullptr)) return zepcore::kResult_Failure;
  SN::IAudioResamplerSpecialized& resampler = *ioConverter.mResampler;
  SN::AudioBuffer& scratch = *ioConverter.mScratch;
  const zepmediatypes::FrameRate streamRate = mSetup.mStream->GetFrameRate();
  // Reading starts early by the latency and primes the history with the pre-roll, so that a block
  // equals the same span of one continuous conversion.
  zepmediatypes::TickTime t = inStart - FramesAt(resampler.GetLatency(), streamRate);
  // Near the start of the audio there is nothing earlier to read. With a latency of 10 frames and
  // a start at 0, t would be -10 frames, so it is set to zero and priming is left out.
  const bool preroll = t >= zepmediatypes::kTime_Zero;
  if (!preroll) t = zepmediatypes::kTime_Zero;
  // The resampler counts its output at the target rate, so the stream time is turned into a frame
  // of that rate.
  resampler.SetOutputPosition(t.ToFrame64(mSetup.mTargetRate));
  const Kiln::SInt64 prerollFrames = preroll ? resampler.GetPrerollFrames() : 0;
  // One read has to feed both passes. For 1000 output frames with a pre-roll of 100, the input for
  // 1100 output frames is asked for, and the margin adds 5 frames to that.
  const Kiln::SInt64 needed = resampler.GetInputFramesNeeded(inFrames + prerollFrames);
  // The scratch holds all the input the conversion takes: downsampling needs more input frames than
  // a block has.
  const Kiln::SInt64 frames = needed + kResampleMargin;
  // The buffer is set up anew only when it has to grow; otherwise its frame count is adjusted,
  // which also sets how much the stream is asked for.
  if (scratch.GetCapacity() < frames)
    scratch.Init(GetChannelCount(), frames);
  else
    scratch.SetNumFrames(frames);
  const Kiln::SInt32 result = mSetup.mStream->GetAudio(mSetup.mMediaData, scratch, t, false);
  // The output is silenced, so a caller that goes on after the failure does not use stale samples.
  if (zepcore::ResultFailed(result)) {
    ioOut.Zero();
    return result;
  }
  if (!preroll) {
    resampler.Process(scratch, ioOut, resampler.GetInputFramesNeeded(inFrames), inFrames);
    return result;
  }
  // The input used for priming is also where the block's own input begins. If priming takes 200
  // frames, the window for the second pass starts at frame 200 of the scratch buffer.
  const Kiln::SInt64 primingInput = resampler.GetInputFramesNeeded(prerollFrames);
  resampler.Process(scratch, ioOut, primingInput, prerollFrames);  // its output is overwritten next
  SN::AudioSubBuffer window;
  window.Init(GetChannelCount());
  window.Assign(scratch, primingInput);
  // The input count is asked for again here and not taken from the earlier total, because the
  // priming pass has moved the resampler on.
  resampler.Process(window, ioOut, resampler.GetInputFramesNeeded(inFrames), inFrames);
  return result;
}

// The handle makes no difference to the data in this class, since ReadBlockFromFile has no file
// behind it and ignores the argument.
void ImportedAudioSource::Prefetch(zepmediatypes::TickTime inStart, Kiln::SInt64 inFrames) {
  PrefetchBlocks(inStart, inFrames, ReadHandle::kPrefetch);
}

Kiln::SInt32 ImportedAudioSource::ReadCachedAudio(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer) {
  return ReadCachedBlocks(inStart, ioBuffer);
}

Kiln::SInt32 ImportedAudioSource::ReadCachedAudioReentrant(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer) {
  return ReadCachedBlocks(inStart, ioBuffer);
}

Kiln::SInt32 ImportedAudioSource::GetAudio(const CL::BinaryData&, SN::AudioBuffer& ioBuffer,
                                           zepmediatypes::TickTime inStart, bool inDoNotCache) {
  // The media data passed in is ignored; blocks are read with the data kept in mSetup. The flag is
  // inverted because ReadBlocks is told whether to cache.
  const Kiln::SInt32 result = ReadBlocks(inStart, ioBuffer, !inDoNotCache);
  // A file read failure is passed on as it is, and any other result is answered as
  // kResult_SuccessNoResult.
  return result == zepcore::kResult_FileReadFailed ? zepcore::kResult_FileReadFailed : zepcore::kResult_SuccessNoResult;
}

// Passes the request to the stream with the media data kept in mSetup. QueryInterface offers this
// interface when the importer supplies peaks; a stream that then lacks it causes an exception.
Kiln::InterfaceRef<SN::IAudioWaveformBuffer> ImportedAudioSource::GetPeakAudio(const CL::BinaryData&,
                                                                             zepmediatypes::TickTime inStart,
                                                                             const zepmediatypes::FrameRate& inPeakRate,
                                                                             Kiln::UInt32 inCount) {
  const Kiln::InterfaceRef<SN::IPeakAudioSource> peaks(mSetup.mStream);
  if (!peaks) throw Kiln::NullInterfaceException();
  return peaks->GetPeakAudio(mSetup.mMediaData, inStart, inPeakRate, inCount);
}

// Reports a content state once and remembers it, so a second call in a row answers false. Step
// resets the remembered state after a block that is not the last and after a failed read, so that
// the next call compares anew.
bool ImportedAudioSource::ContentStateChanged() {
  Kiln::CriticalSectionLock lock(mContentLock, "ImportedAudioSource::UpdateContentState");
  if (mLastContentState == mSetup.mContentStateID) return false;
  mLastContentState = mSetup.mContentStateID;
  return true;
}

// --- finding or making the peak file ------------------------------------------------------------------

UTF16String ImportedAudioSource::GetPeakFilePath() {
  // The path is copied under the lock, so the caller can go on using it while another thread sets
  // a new one.
  Kiln::CriticalSectionLock lock(mPathLock, "ImportedAudioSource::GetPeakFilePath");
  return mPeakFilePath;
}

void ImportedAudioSource::SetPeakFilePath(const UTF16String& inPath) {
  Kiln::CriticalSectionLock lock(mPathLock, "ImportedAudioSource::SetPeakFilePath");
  mPeakFilePath = inPath;
}

// Undoes a PreparePeakFile that failed, so that neither the file object nor its path is left over
// for the next attempt.
void ImportedAudioSource::ResetPeakFile() {
  DropPeakFile();
  SetPeakFilePath({});
}

// Creates the file and reserves room for whole blocks, the last one counted as full. On failure
// the path stays set, and the caller has to call ResetPeakFile before it tries elsewhere.
Kiln::SInt32 ImportedAudioSource::PreparePeakFile(const UTF16String& inPath) {
  SetPeakFilePath(inPath);
  Kiln::SInt32 result = CreatePeakFile(inPath, mSetup.mMediaPath, mSetup.mContentStateID);
  if (zepcore::ResultSucceeded(result))
    result = GetPeakFile()->Preallocate(Kiln::UInt64(GetBlockCount()) * kBlockFrames);
  return result;
}

// Tries in turn a matching file that already exists, a new file at the candidate path, and a new
// file in each cache folder on offer. A failed attempt is recorded as the source's status, and the
// next one follows.
Kiln::SInt32 ImportedAudioSource::FindOrMakePeakFile(const UTF16String& inCandidatePath) {
  UTF16String found;
  if (zepcore::ResultSucceeded(FindExistingPeakFile(inCandidatePath, found))) {
    SetPeakFilePath(found);
    CreatePeakFile(found, mSetup.mMediaPath, mSetup.mContentStateID);
    // An existing file may hold an unfinished set of peaks. It is still kept and the call
    // succeeds, but it is not marked complete or registered, so the generation step fills it again
    // from the start.
    const bool complete = GetPeakFile()->ValidateExistingPeakFile(true);
    mPeaksComplete.store(complete, std::memory_order_release);
    if (complete) {
      SetConformedDuration(GetDuration());
      RegisterPeakFileInDatabase();
    }
    return zepcore::kResult_Success;
  }

  // An existing candidate that did not match is made again at the same path, provided its folder
  // can be written to.
  if (!inCandidatePath.empty() &&
      !Kiln::PathUtils::IsReadOnly(Kiln::PathUtils::GetFullDirectoryPart(inCandidatePath))) {
    const Kiln::SInt32 result = PreparePeakFile(inCandidatePath);
    if (zepcore::ResultSucceeded(result)) return result;
    ResetPeakFile();
    RecordFailure(*this, result);
  }

  // Sources of one media make their peak files one after the other.
  Wrenfold::ScopedPathLock pathLock(mSetup.mMediaPath);
  Kiln::SInt32 result = -1;
  UTF16String folder;
  // A negative answer from GetPeakFileFolder ends the loop. A folder where the name cannot be
  // reserved or the file cannot be prepared leads on to the next attempt.
  for (Kiln::UInt32 attempt = 0; (result = GetPeakFileFolder(attempt, folder)) >= 0; ++attempt) {
    const UTF16String base =
        folder + MakeSafeFileName(mSetup.mDisplayName) + u" " + RateText(mSetup.mTargetRate) + u".pek";
    UTF16String path;
    result = ReserveUniqueFile(base, nullptr, path);
    if (zepcore::ResultSucceeded(result)) {
      result = PreparePeakFile(path);
      if (zepcore::ResultSucceeded(result)) return result;
      Kiln::File::Delete(path);  // the reserved name is given back
    }
    ResetPeakFile();
    RecordFailure(*this, result);
  }
  // Past the last folder the answer is -1; a failed folder query is the answer itself.
  if (result != -1) RecordFailure(*this, result);
  return result;
}

// Looks in the cheaper places first: the candidate, the database record, the files already known,
// and last a scan of the media's folder. The first hit wins.
Kiln::SInt32 ImportedAudioSource::FindExistingPeakFile(const UTF16String& inCandidatePath, UTF16String& outPath) {
  if (!inCandidatePath.empty() && Kiln::PathUtils::ExistsOnDisk(inCandidatePath) &&
      PeakFileMatches(inCandidatePath) == 0) {
    outPath = inCandidatePath;
    return 0;
  }
  UTF16String recorded;
  // A database record can outlive its file or the content it was made from, so the recorded path
  // is checked like the candidate.
  if (MediaAcceleratorDatabaseRef()->FindCacheFile(mSetup.mDocumentID, mSetup.mContentStateID, mStreamIndex,
                                                   PeakKind(mSetup.mTargetRate), recorded) >= 0 &&
      PeakFileMatches(recorded) == 0) {
    outPath = recorded;
    return 0;
  }
  UTF16String known;
  KnownPeakFiles::FindPathByContentStateID(known, GetChannelCount(), mSetup.mTargetRate, mStreamIndex,
                                           mSetup.mContentStateID);
  if (!known.empty()) {
    outPath = known;
    return 0;
  }
  return FindPeakFileInFolder(Kiln::PathUtils::GetFullDirectoryPart(mSetup.mMediaPath), outPath);
}

// Turns the yes or no of the check into a result code: 0 for a match and -1 for none. Channel
// count, rate, stream index and content state all take part.
Kiln::SInt32 ImportedAudioSource::PeakFileMatches(const UTF16String& inPath) {
  return KnownPeakFiles::DoesPeakFileMatchOriginal(inPath, GetChannelCount(), mSetup.mTargetRate, mStreamIndex,
                                                   mSetup.mContentStateID)
             ? 0
             : -1;
}

// Checks the .pek files of the folder one after another, and the first match ends the scan. A
// folder that is missing or has no such file counts as a failure.
Kiln::SInt32 ImportedAudioSource::FindPeakFileInFolder(const UTF16String& inFolder, UTF16String& outPath) {
  if (!Kiln::PathUtils::IsDirectory(inFolder)) return zepcore::kResult_Failure;
  const std::vector<UTF16String> paths = Kiln::Directory::GetContainedFilePaths(inFolder, u".pek", 0, -1);
  if (paths.empty()) return zepcore::kResult_Failure;
  for (const UTF16String& path : paths)
    if (PeakFileMatches(path) == 0) {
      outPath = path;
      return 0;
    }
  return -1;
}

Kiln::SInt32 ImportedAudioSource::GetPeakFileFolder(Kiln::UInt32 inAttempt, UTF16String& outFolder) {
  return SideBySideCacheFolder(mSetup.mMediaPath, inAttempt, outFolder);
}

void ImportedAudioSource::RegisterPeakFileInDatabase() {
  const UTF16String path = GetPeakFilePath();
  if (path.empty()) return;
  MediaAcceleratorDatabaseRef()->RegisterCacheFile(mSetup.mDocumentID, mSetup.mContentStateID, mSetup.mMediaPath,
                                                   mStreamIndex, PeakKind(mSetup.mTargetRate), path, false);
}

// --- peak generation ----------------------------------------------------------------------------------

Kiln::SInt32 ImportedAudioSource::Step(bool inAbort, const Kiln::ImmutableString& inStation) {
  // A run that has started without a peak file has nowhere to put its peaks, so there is nothing
  // more to do.
  if (mGenerationStarted.load(std::memory_order_acquire) && !mGenerationPeakFile) return kStepDone;
  // The run's buffers are left as they are; ReleaseStepResources drops them.
  if (inAbort) return kStepAborted;
  StepScope scope(*this);
  // When the step cannot be entered, nothing has been done yet, and kStepMore asks for another
  // try.
  if (!scope.Entered()) return kStepMore;
  const Kiln::ImmutableString station = inStation.IsEmpty() ? ConformedAudioStation() : inStation;
  // Peaks that are complete or switched off go straight to the end, which still posts the closing
  // messages.
  if (IsComplete(false)) return FinishGeneration(station);
  if (!mGenerationStarted.load(std::memory_order_acquire)) StartGeneration(station);

  SN::AudioBuffer& buffer = *mGenerationBuffer;
  Kiln::SInt32 result;
  // Resampling comes first, because it reads by time and steps back for latency and pre-roll,
  // which in-order reading cannot do. A sequential stream is given no position, just a flag that
  // is true for the first block.
  const Kiln::InterfaceRef<SN::ISequentialAudioSource> sequential(mSetup.mStream);
  if (mGenerationConverter)
    result = ReadResampled(mGenerationPosition, kBlockFrames, mGenerationConverter, buffer);
  else if (sequential && sequential->RequiresSequentialReads())
    result = sequential->GetNextAudio(mSetup.mMediaData, buffer, mGenerationPosition == zepmediatypes::kTime_Zero);
  else
    result = mSetup.mStream->GetAudio(mSetup.mMediaData, buffer, mGenerationPosition, false);
  if (zepcore::ResultFailed(result)) {
    // What a failed read left is no audio: the run ends without a peak file to trust, and the next
    // queueing starts it again.
    DropGenerationState();
    // With the flag cleared, the next step goes through StartGeneration again and begins at time
    // zero.
    mGenerationStarted.store(false, std::memory_order_release);
    {
      Kiln::CriticalSectionLock lock(mContentLock, "ImportedAudioSource::Step");
      mLastContentState = {};
    }
    PostError(result, {});
    PostGenerationEnd(station);
    return kStepFailed;
  }

  if (mGenerationPeakFile) mGenerationPeakFile->AddAudio(buffer);
  // The position moves on by a whole block even for the last one. Audio of 2.5 blocks ends after
  // the third step, when the position stands at 3 blocks.
  mGenerationPosition += FramesAt(kBlockFrames, mGenerationRate);
  SetConformedDuration(mGenerationPosition);
  const zepmediatypes::TickTime duration = StreamDuration(mSetup.mStream);
  if (mGenerationPosition >= duration) return FinishGeneration(station);

  const double seconds = mStopwatch.Read();
  if (seconds - mLastProgressSeconds >= kProgressInterval) {
    mLastProgressSeconds = seconds;
    // The position is below the duration here, since the step has otherwise ended above. The
    // fraction is therefore under 1 and the divisor above zero: 1 block done of 4 gives 0.25.
    const float fraction = static_cast<float>(static_cast<double>(mGenerationPosition.GetTicks()) /
                                              static_cast<double>(duration.GetTicks()));
    PostAudioMessage(station, AudioPeakGenerationProgress(mSetup.mDisplayName, fraction));
  }
  {
    // Forgetting the content state lets the next ContentStateChanged call look again while peaks
    // are still being added.
    Kiln::CriticalSectionLock lock(mContentLock, "ImportedAudioSource::Step");
    mLastContentState = {};
  }
  return kStepMore;
}

void ImportedAudioSource::StartGeneration(const Kiln::ImmutableString& inStation) {
  PostAudioMessage(inStation, AudioPeakGenerationStarted(mSetup.mDisplayName));
  mGenerationRate = mSetup.mTargetRate;
  mGenerationChannels = GetChannelCountForChannelType(static_cast<Kiln::SInt32>(mSetup.mStream->GetChannelType()));
  mGenerationBuffer = std::make_unique<SN::AudioBuffer>(16, true);
  mGenerationBuffer->Init(mGenerationChannels, kBlockFrames);
  // The run keeps its own reference to the peak file, so that dropping the run's state does not
  // take the file away from the base.
  mGenerationPeakFile = GetPeakFile();
  // The records of an earlier run that did not finish would come before this run's.
  if (mGenerationPeakFile) mGenerationPeakFile->Clear();
  mGenerationPosition = zepmediatypes::kTime_Zero;
  mLastProgressSeconds = 0.0;
  mStopwatch.Start();
  // The lock is held just long enough to see whether reads resample. The run then makes a
  // converter of its own, so steps and block reads can interleave without mixing their histories.
  bool resample = false;
  {
    Kiln::CriticalSectionLock lock(mReadLock, "ImportedAudioSource::StartGeneration");
    resample = static_cast<bool>(mReadConverter);
  }
  const zepmediatypes::FrameRate streamRate = mSetup.mStream->GetFrameRate();
  if (resample && SN::AudioResamplerFactory::IsSpecializedResamplerAvailable(streamRate, mGenerationRate))
    mGenerationConverter = MakeConverter(streamRate, mGenerationRate, mGenerationChannels);
  // Set after the buffer, peak file and converter are in place, so a thread that sees the flag
  // also sees that state.
  mGenerationStarted.store(true, std::memory_order_release);
  mGenerationCancelled.store(false, std::memory_order_release);
}

void ImportedAudioSource::DropGenerationState() {
  mGenerationBuffer.reset();
  mGenerationPeakFile = nullptr;
  mGenerationConverter = Converter();
}

// Also used when a run fails or is released, so listeners get an end for a run that did not
// succeed. The second message goes to the source's own station, to say that its waveform has
// changed.
void ImportedAudioSource::PostGenerationEnd(const Kiln::ImmutableString& inStation) {
  PostAudioMessage(inStation, AudioPeakGenerationFinished(mSetup.mDisplayName));
  PostAudioMessage(mSetup.mSourceStation, SN::AudioWaveformChangedMessage(mStreamIndex));
}

// Commits the peaks and closes the run. The run's own reference is dropped first, and the file is
// then taken from the base again for the commit.
Kiln::SInt32 ImportedAudioSource::FinishGeneration(const Kiln::ImmutableString& inStation) {
  DropGenerationState();
  Kiln::SInt32 result = zepcore::kResult_Success;
  Kiln::InterfaceRef<AudioPeakFile> peakFile = GetPeakFile();
  if (peakFile) result = peakFile->CommitAudio();
  // Cleared before the result is judged, so a run whose commit failed can be started again.
  mGenerationStarted.store(false, std::memory_order_release);
  if (zepcore::ResultFailed(result)) {
    // A peak file that could not be written is no complete one.
    PostError(result, {});
    PostGenerationEnd(inStation);
    return kStepFailed;
  }
  // Set after the commit has succeeded and before the file is registered, so a file whose commit
  // failed does not reach the database through this path.
  mPeaksComplete.store(true, std::memory_order_release);
  RegisterPeakFileInDatabase();
  PostGenerationEnd(inStation);
  // A release that came during the run could not close the file, so the registry is told now that
  // the run is over.
  if (mPeakFileReleased.load(std::memory_order_acquire)) NotifyReleasedPeakFile();
  return kStepDone;
}

void ImportedAudioSource::NotifyReleasedPeakFile() {
  // The back end asked for the file while it was being written; it may have it now.
  FileRegistryRef()->MediaFilesReleased(mSetup.mMediaPath, false);
}

void ImportedAudioSource::ReleaseStepResources() {
  DropGenerationState();
  PostGenerationEnd(ConformedAudioStation());
  mGenerationStarted.store(false, std::memory_order_release);
  // Marks the peak file as unfinished. Unless another run starts first, the destructor deletes it.
  mGenerationCancelled.store(true, std::memory_order_release);
}

// --- the source-file operations ---------------------------------------------------------------------

bool ImportedAudioSource::IsComplete(bool inAllowPartial) {
  // With peaks switched off there is nothing left to make, so the source counts as complete.
  return PeaksOff() || inAllowPartial || mPeaksComplete.load(std::memory_order_acquire);
}

void ImportedAudioSource::RegisterWithBackend(Kiln::UInt64 inKey) {
  if (PeaksOff()) return;
  // The cast picks the interface under which the registry knows this object, the same one
  // QueryInterface uses for identity.
  FileRegistryRef()->RegisterFile(inKey, GetPeakFilePath(), static_cast<HW::IFileOwner*>(this));
}

void ImportedAudioSource::UpdateInBackend(Kiln::UInt64 inKey, Kiln::UInt32 inValue) {
  if (PeaksOff()) return;
  const UTF16String path = GetPeakFilePath();
  if (!path.empty()) FileRegistryRef()->UpdateFile(inKey, path, inValue);
}

Kiln::SInt32 ImportedAudioSource::GetDiskSpaceEstimate(Kiln::UInt64& outBytes) {
  Kiln::InterfaceRef<AudioPeakFile> peakFile = GetPeakFile();
  // Without a peak file outBytes is left untouched, so the caller has to set it beforehand.
  if (peakFile)
    outBytes = peakFile->EstimateFileSize(Kiln::UInt64(GetBlockCount()) * kBlockFrames);
  return zepcore::kResult_SuccessNoResult;
}

// The peak file is all there is to copy, because the audio itself stays in the media file.
Kiln::SInt32 ImportedAudioSource::CopyFilesTo(const UTF16String&, const UTF16String& inDestination) {
  Kiln::InterfaceRef<AudioPeakFile> peakFile = GetPeakFile();
  if (!peakFile) return kResult_NoPeakFile;
  return peakFile->CopyTo(inDestination, zepcore::utility::Guid());
}

void ImportedAudioSource::UpdatePeakGuid() {
  if (PeaksOff()) return;
  Kiln::InterfaceRef<AudioPeakFile> peakFile = GetPeakFile();
  if (peakFile) peakFile->UpdateGuid(zepcore::utility::Guid());
}

// --- the file-owner operations ------------------------------------------------------------------------

void ImportedAudioSource::ReleasePeakFile() {
  // While a run is writing, the file stays open and the request is just noted; FinishGeneration
  // acts on it. Outside a run the cached blocks are dropped and the file is closed at once.
  if (!mGenerationStarted.load(std::memory_order_acquire)) {
    Kiln::InterfaceRef<BlockCache> cache = GetBlockCache();
    if (!cache) throw Kiln::NullInterfaceException();
    cache->Clear();
    if (Kiln::InterfaceRef<AudioPeakFile> peakFile = GetPeakFile()) peakFile->ClosePeakFile();
  }
  mPeakFileReleased.store(true, std::memory_order_release);
}

Kiln::SInt32 ImportedAudioSource::RevalidatePeakFile() {
  if (PeaksOff()) {
    mPeakFileReleased.store(false, std::memory_order_release);
    return 0;
  }
  const UTF16String path = GetPeakFilePath();
  bool sameContent;
  {
    Kiln::CriticalSectionLock lock(mContentLock, "ImportedAudioSource::RevalidatePeakFile");
    sameContent = mLastContentState == mSetup.mContentStateID;
  }
  // The file is kept if it still matches, or if the content state is the one last reported by
  // ContentStateChanged.
  if (!path.empty() && (PeakFileMatches(path) == 0 || sameContent)) {
    mPeakFileReleased.store(false, std::memory_order_release);
    return 0;
  }
  // The media changed under the peak file: it is made again.
  mPeaksComplete.store(false, std::memory_order_release);
  SetPublishedConformedDuration(zepmediatypes::kTime_Zero);
  SetConformedDuration(zepmediatypes::kTime_Zero);
  // Initialize assigns mSetup from its argument, so it is given a copy and not the member itself.
  // The old path goes along as the candidate, so the new peak file takes the same place if it can.
  const Setup setup = mSetup;
  return Initialize(setup, path);
}

Kiln::SInt32 ImportedAudioSource::PrepareFileDeletion() {
  // The source leaves the queue first, so no further step is scheduled. Taking the step exclusion
  // for a moment then lets a step that is still running come to its end.
  Dequeue();
  { StepExclusion exclusion(*this); }
  // A run cut short here does not reach FinishGeneration, so listeners are told of its end from
  // this place.
  if (mGenerationStarted.load(std::memory_order_acquire))
    PostAudioMessage(ConformedAudioStation(), AudioConformationFinished(mSetup.mDisplayName));
  return zepcore::kResult_SuccessNoResult;
}

}  // namespace Ost
