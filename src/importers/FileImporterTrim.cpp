// Trimming media through the importer plug-in, and what the trim, copy and save code shares.
#include <cstring>
#include <limits>
#include <optional>

#include "calder/MediaTypes.h"
#include "calder/StillSequence.h"
#include "hosting/ImporterFactory.h"
#include "hosting/ImporterInstance.h"
#include "importers/FileImporterTrimSupport.h"
#include "kiln/Exceptions.h"
#include "kiln/File.h"
#include "kiln/PathUtils.h"
#include "sonnet/AudioSource.h"
#include "trellis/SDKConversions.h"
#include "audio/AudioImporterStream.h"
#include "video/NumberedStills.h"
#include "video/VideoImporterStream.h"
#include "zepcore/Contract.h"

namespace Ost {
namespace {

// Cuts a range out of media in one of two ways: numbered stills are copied file by file, other
// media goes to the plug-in in a trim record. Trim picks the way; TrimUsingImporter turns times
// into 32-bit units through a TimeBase, holds unquiet periods on the instances during the plug-in
// call and maps the answer to a result code. Progress and cancelling run through mJobProgress,
// which the callback reaches by token. After a plug-in trim FinishTrimmedMedia opens the new file
// and carries time and logging data over. GetTrimInfo asks the plug-in beforehand where it can
// cut.
Kiln::InterfaceRef<CL::ISource> SourceOfStream(const Kiln::InterfaceRef<Kiln::KilnUnknown>& inStream) {
  const Kiln::InterfaceRef<HW::IStream> stream(inStream);
  return stream ? stream->GetSource() : Kiln::InterfaceRef<CL::ISource>();
}

// The duration of the source of the media's first stream of the type; zero without one.
zepmediatypes::TickTime StreamDuration(HW::Deprecated::IMedia& inMedia, const zepcore::utility::Guid& inType) {
  const Kiln::InterfaceRef<CL::ISource> source = SourceOfStream(inMedia.GetStream(inType));
  return source ? source->GetDuration() : zepmediatypes::kTime_Zero;
}

// Null when the media info offers no trim interface; both callers test for that before they use
// it.
Kiln::InterfaceRef<IMediaTrim> TrimOfMedia(HW::Deprecated::IMedia& inMedia) {
  return Kiln::InterfaceRef<IMediaTrim>(inMedia.GetMediaInfo());
}

}  // namespace

// --- shared pieces ------------------------------------------------------------------------------

bool FileImporter::TimeBase::ToUnits(const zepmediatypes::TickTime& inTime, Kiln::SInt32& outUnits) const {
  // Counted in 64 bits and checked before narrowing, so a long time is refused instead of wrapping
  // into a wrong position. With a sample size of 1001, video frame 2145338 gives 2147483338 units
  // and still fits, while the next frame does not. Audio is not multiplied, since its units are
  // the samples themselves.
  Kiln::SInt64 units = inTime.ToFrame64(mRate);
  if (mVideo && __builtin_mul_overflow(units, static_cast<Kiln::SInt64>(mSampleSize), &units)) return false;
  if (units < std::numeric_limits<Kiln::SInt32>::min() || units > std::numeric_limits<Kiln::SInt32>::max())
    return false;
  outUnits = static_cast<Kiln::SInt32>(units);
  return true;
}

// Video decides whenever there is a video stream: if its rate or sample size is unusable the call
// fails and does not fall back to audio. Audio serves only media without video. On false
// outTimeBase keeps what it had.
bool FileImporter::GetTimeBase(TimeBase& outTimeBase) {
  return VisitStreams([&](const auto& audioStreams, const auto& videoStreams) {
    if (!videoStreams.empty()) {
      VideoImporterStream& video = *videoStreams.front();
      const zepmediatypes::FrameRate rate = video.GetFrameRate();
      const Kiln::SInt32 sampleSize = video.GetVideoSampleSize();
      // Frames per second times the sample size, exactly, then truncated; a time base without units
      // (no rate, no sample size) cannot describe a range.
      if (sampleSize <= 0 || rate.GetTicksPerFrame() <= 0) return false;
      // The 128-bit product leaves room for a large sample size times the ticks of a second. A
      // sample size of 100 at 25 frames per second gives a scale of 2500, so one frame is 100
      // units of 1/2500 second.
      const __int128 scale =
          static_cast<__int128>(sampleSize) * zepmediatypes::kTicksPerSecond / rate.GetTicksPerFrame();
      if (scale <= 0 || scale > std::numeric_limits<Kiln::UInt32>::max()) return false;
      outTimeBase = TimeBase{true, rate, static_cast<Kiln::UInt32>(scale), static_cast<Kiln::UInt32>(sampleSize)};
      return true;
    }
    if (!audioStreams.empty()) {
      const zepmediatypes::FrameRate rate = audioStreams.front()->GetFrameRate();
      const TDB_TimeRecord tdb = ConvertFrameRateToTDB(rate);
      if (tdb.mScale <= 0 || tdb.mSampleSize <= 0) return false;
      outTimeBase =
          TimeBase{false, rate, static_cast<Kiln::UInt32>(tdb.mScale), static_cast<Kiln::UInt32>(tdb.mSampleSize)};
      return true;
    }
    return false;
  });
}

// Throws rather than answering null, so TrimUsingImporter and GetTrimInfo can use the instance at
// once for its private data and the selector call.
Kiln::InterfaceRef<IImporterInstance> FileImporter::GetFirstInstance() {
  const Kiln::InterfaceRef<IImporterInstance> first = FirstInstance();
  if (!first) throw Kiln::NullInterfaceException();
  return first;
}

// The scope gets a weak reference to the importer, so the callback must cope with a token that no
// longer leads to one. Trim and TrimUsingImporter each open a scope, which means that scopes nest
// within one operation.
FileImporter::ProgressScope::ProgressScope(FileImporter& inImporter, ImportProgressFunction inProgress,
                                           void* inContext)
    : MediaJobProgress::Scope(inImporter.mJobProgress, inImporter.GetWeakReference(), inProgress, inContext) {}

// Works on the list of instances as returned at this moment; an instance added later gets no
// period from this bracket. Without inStopAtFailure a failed begin is passed over and GetFailure
// stays 0, so such a caller learns nothing of it.
FileImporter::UnquietBracket::UnquietBracket(FileImporter& inImporter, bool inStopAtFailure) {
  const std::vector<Kiln::InterfaceRef<IImporterInstance>> instances = inImporter.Instances();
  // Room for all guards is made first, so adding one never relocates the guards whose periods have
  // already begun.
  mGuards.reserve(instances.size());
  for (const auto& instance : instances) {
    mGuards.emplace_back(instance, false, false, false);
    const Kiln::SInt32 begun = mGuards.back().GetResult();
    if (begun < 0 && inStopAtFailure) {
      mFailure = begun;
      // All or nothing: the periods begun before the failed one end here too, and the caller gets
      // an empty bracket with the failure set.
      Close();
      return;
    }
  }
}

void RemoveFiles(const std::vector<UTF16String>& inPaths) {
  for (const UTF16String& path : inPaths) Kiln::File::Delete(path);
}

// inCount includes the first file, so a count of 3 copies the first file and those at offsets 1
// and 2.
Kiln::SInt32 CopyNumberedFiles(const UTF16String& inFirstSource, const UTF16String& inDestination, Kiln::SInt32 inCount,
                               ImportProgressFunction inProgress, void* inContext) {
  Kiln::SInt32 result = Kiln::File::Copy(inFirstSource, inDestination);
  if (result < 0) return result;
  std::vector<UTF16String> copied{inDestination};
  for (Kiln::SInt32 i = 1; i < inCount; ++i) {
    UTF16String source, destination;
    // Both names are derived from their own first path with the same offset, not from the previous
    // name. Source and destination may therefore start at different numbers and still run in step.
    NumberedStills::IncrementFilePath(inFirstSource, source, i);
    NumberedStills::IncrementFilePath(inDestination, destination, i);
    result = Kiln::File::Copy(source, destination);
    if (result < 0) return result;
    copied.push_back(destination);
    // A null context silences the progress function as well, and with it the only way to cancel
    // this loop. The file just copied is already in the list, so a cancel removes it with the
    // others.
    if (inProgress && inContext && !inProgress(1.0f, inContext)) {
      RemoveFiles(copied);
      return zepcore::kResult_Cancelled;
    }
  }
  return result;
}

// Has the shape the plug-in calls through the record, without an importer argument, so the
// importer is found from the token. The return value tells the plug-in whether to go on. Without
// an importer there is nobody to ask and the answer is to continue.
Kiln::SInt32 FileImporter::ImportProgressCallback(Kiln::SInt32 inDone, Kiln::SInt32 inTotal, void* inData) {
  const Kiln::InterfaceRef<FileImporter> importer =
      Kiln::QueryConcrete<FileImporter>(MediaJobProgress::OwnerOfToken(inData));
  if (!importer) return kImpProgress_Continue;
  return importer->mJobProgress.ReportFromPlugin(inDone, inTotal);
}

void FileImporter::ReportProgress(float inFraction) { mJobProgress.Report(inFraction); }

// --- trimming -----------------------------------------------------------------------------------

Kiln::SInt32 FileImporter::Trim(Kiln::InterfaceRef<HW::IProject> inProject,
                                Kiln::InterfaceRef<HW::Deprecated::IMedia> inMedia, UTF16String inDestinationPath,
                                const zepmediatypes::TickTime& inStart, const zepmediatypes::TickTime& inDuration,
                                const CL::BinaryData& inPrefs, bool inVideo, bool inSecond,
                                ImportProgressFunction inProgress, void* inContext) {
  // The project is required even for stills, because its settings supply the time display for the
  // clip made below.
  if (!ZEP_INPUT_CONTRACT(inProject != NULL)) throw Kiln::NullInterfaceException();
  ProgressScope scope(*this, inProgress, inContext);
  const Kiln::InterfaceRef<HW::IProjectSettings> settings = inProject->GetProjectSettings();
  if (!settings) throw Kiln::NullInterfaceException();

  // The media is wrapped in a master clip and then fetched back from it; everything below asks
  // that media, not inMedia. When either step gives nothing, the trim ends with a success code
  // that says there was no result.
  const Kiln::InterfaceRef<HW::IMasterClip> clip =
      HW::MasterClipFactory::CreateMasterClip({inMedia}, settings->GetTimeDisplay());
  const Kiln::InterfaceRef<HW::Deprecated::IMedia> media =
      clip ? HW::MasterClipUtils::GetDeprecatedMedia(clip) : Kiln::InterfaceRef<HW::Deprecated::IMedia>();
  if (!media) return zepcore::kResult_SuccessNoResult;

  const Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> importer = media->GetMediaInfo();
  Kiln::InterfaceRef<HW::IVideoStream> videoStream;
  Kiln::InterfaceRef<Kiln::KilnUnknown> stream;
  if (media->GetStreamCount(CL::kMediaType_Video) > 0) {
    stream = media->GetStream(CL::kMediaType_Video);
    videoStream = Kiln::InterfaceRef<HW::IVideoStream>(stream);
  }
  if (videoStream) {
    const Kiln::InterfaceRef<HW::Deprecated::IVideoSource> source(SourceOfStream(stream));
    if (!source) throw Kiln::NullInterfaceException();
    // Numbered stills leave here, since cutting them needs only whole files copied. No trim record
    // is built, no plug-in is called and FinishTrimmedMedia does not run for them.
    if (source->IsNumberedStills()) {
      if (!importer) throw Kiln::NullInterfaceException();
      return TrimStillSequence(importer->GetInstanceString(), inDestinationPath, inStart, inDuration,
                               videoStream->GetFrameRate(), inProgress, inContext);
    }
  }
  // A cancelled trim is reported as such; the caller decides whether that deserves a message.
  const Kiln::SInt32 result =
      TrimUsingImporter(inDestinationPath, inStart, inDuration, inPrefs, inVideo, inSecond, inProgress, inContext);
  // Runs only after the plug-in trim has succeeded. It reports nothing back, so a new file whose
  // media info cannot be created still counts as trimmed.
  if (result >= 0) FinishTrimmedMedia(inProject, Kiln::InterfaceRef<FileImporter>(this), inDestinationPath, inStart);
  return result;
}

Kiln::SInt32 FileImporter::TrimUsingImporter(const UTF16String& inDestinationPath,
                                             const zepmediatypes::TickTime& inStart,
                                             const zepmediatypes::TickTime& inDuration, const CL::BinaryData& inPrefs,
                                             bool inVideo, bool inSecond, ImportProgressFunction inProgress,
                                             void* inContext) {
  ProgressScope scope(*this, inProgress, inContext);
  const bool noStreams =
      VisitStreams([](const auto& audio, const auto& video) { return audio.empty() && video.empty(); });
  // Must come before the time base is asked for: without streams GetTimeBase fails, and the answer
  // would be kResult_FrameTooLarge instead of success.
  if (noStreams) return 0;  // nothing to trim
  TimeBase base;
  ksTrimFileRecord record;
  // Any field not filled in below reaches the plug-in as zero or null.
  std::memset(&record, 0, sizeof record);
  // One result code covers three cases: no usable time base, a start beyond 32 bits of units and a
  // duration beyond them.
  if (!GetTimeBase(base) || !base.ToUnits(inStart, record.mStart) || !base.ToUnits(inDuration, record.mDuration))
    return zepcore::kResult_FrameTooLarge;
  const UTF16String destination = Kiln::PathUtils::ToNormalizedPath(inDestinationPath);
  record.mPrefs = PrefsPointer(inPrefs);
  record.mSecondFlag = inSecond ? 1 : 0;
  record.mVideoFlag = inVideo ? 1 : 0;
  // The record borrows this pointer, and the one to the preferences, so the normalized path is
  // kept in a local that outlives the plug-in call.
  record.mDestinationPath = destination.c_str();
  record.mScale = base.mScale;
  record.mSampleSize = base.mSampleSize;
  record.mProgress = &ImportProgressCallback;
  record.mProgressData = scope.GetToken();

  // An optional lets the bracket be built under the importer lock and live on after it. The lock
  // is held only while the instances are listed and their periods begin; it is released before the
  // plug-in runs, while the periods last until its answer has been handled.
  std::optional<UnquietBracket> bracket;
  {
    Kiln::CriticalSectionLock lock(Lock(), "FileImporter::TrimUsingImporter");
    // False here means that an instance which cannot begin its period does not stop the trim,
    // unlike in GetTrimInfo.
    bracket.emplace(*this, false);
  }
  const Kiln::InterfaceRef<IImporterInstance> first = GetFirstInstance();
  record.mPrivateData = first->GetPrivateData();
  const Kiln::SInt32 answer = first->CallTrimFileSelector(inPrefs, reinterpret_cast<intptr_t>(&record));

  Kiln::SInt32 result;
  switch (answer) {
    case kImpErr_None:
      // The closing report of 100 out of 100 is also a last chance to cancel: if it is refused,
      // even a finished trim is answered as cancelled.
      result = ImportProgressCallback(100, 100, scope.GetToken()) == kImpProgress_Continue ? 0
                                                                                          : zepcore::kResult_Cancelled;
      break;
    case kImpErr_OutOfMemory:
      result = zepcore::kResult_TrimOutOfMemory;
      break;
    case kImpErr_TrimRefused:
      result = zepcore::kResult_TrimRefused;
      break;
    case kImpErr_TrimRangeInvalid:
      result = zepcore::kResult_TrimRangeInvalid;
      break;
    default:
      // Any other answer of the plug-in is folded into one code, so its own number is not passed
      // on.
      result = zepcore::kResult_UnknownImporterError;
      break;
  }
  // Whatever the plug-in answered, a refused progress call means the user cancelled: no part of the
  // trimmed file may stay to be taken for the whole.
  if (scope.WasCancelled()) {
    result = zepcore::kResult_Cancelled;
    // When the destination is the importer's own file it is kept, because removing it would delete
    // the source media. Both paths are normalized so that two spellings of one file compare as
    // equal.
    if (destination != Kiln::PathUtils::ToNormalizedPath(GetInstanceString())) RemoveFiles({destination});
  }
  // Closed after the removal above, so the files are deleted while the instances are still in
  // their unquiet periods.
  bracket->Close();
  return result;
}

Kiln::SInt32 FileImporter::TrimStillSequence(const UTF16String& inSourcePath, const UTF16String& inDestinationPath,
                                             const zepmediatypes::TickTime& inStart,
                                             const zepmediatypes::TickTime& inDuration,
                                             const zepmediatypes::FrameRate& inFrameRate,
                                             ImportProgressFunction inProgress, void* inContext) {
  // A path that leads to no numbered frames is answered before anything is copied.
  if (NumberedStills::CountNumberedStillsFrames(inSourcePath) == 0) return zepcore::kResult_FileNotFound;
  // Times become whole frames, and a frame is a file. At 25 frames per second a start of 2 seconds
  // and a duration of 1 second give 50 and 25: the copy begins at the file numbered 50 after the
  // source path and takes 25 files.
  const Kiln::SInt32 start = inStart.ToFrame32(inFrameRate);
  const Kiln::SInt32 duration = inDuration.ToFrame32(inFrameRate);
  UTF16String first;
  NumberedStills::IncrementFilePath(inSourcePath, first, start);
  return CopyNumberedFiles(first, inDestinationPath, duration, inProgress, inContext);
}

void FileImporter::FinishTrimmedMedia(Kiln::InterfaceRef<HW::IProject> inProject,
                                      Kiln::InterfaceRef<FileImporter> inSource, const UTF16String& inDestinationPath,
                                      const zepmediatypes::TickTime& inStart) {
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> info;
  CL::BinaryData prefs;
  MetadataMap metadata;
  // Without media info for the new file there is nothing to annotate or release, and the trim
  // itself stands.
  if (CreateTrimmedMediaInfo(inProject, inDestinationPath, info, prefs, metadata) < 0) return;

  // Null when the new file was taken by some other kind of importer; the time and logging data are
  // then not carried over.
  const Kiln::InterfaceRef<FileImporter> trimmed = Kiln::QueryConcrete<FileImporter>(info);
  if (trimmed && inSource) {
    zepmediatypes::TickTime start = inSource->GetOrigTime();
    zepmediatypes::TickTime alternate = inSource->GetAltTime();
    const UTF16String comment = inSource->GetLogComment();
    const UTF16String tape = inSource->GetOrigReel();
    const UTF16String alternateTape = inSource->GetAltReel();
    // When the source has no times, tapes or comment, SetTimeInfo is skipped and the new file
    // keeps whatever it brought along.
    if (start != zepmediatypes::kTime_Zero || alternate != zepmediatypes::kTime_Zero || !comment.empty() ||
        !tape.empty() || !alternateTape.empty()) {
      // Zero stands for no time and has to stay zero; adding the trim start would turn it into a
      // false timecode. A source starting at one hour and trimmed at 10 seconds gives a new start
      // of one hour and 10 seconds.
      if (start != zepmediatypes::kTime_Zero) start += inStart;
      if (alternate != zepmediatypes::kTime_Zero) alternate += inStart;
      zepmediatypes::FrameRate rate;
      // Without a video stream the rate stays as constructed, and a zero rate is replaced below by
      // the project's video rate.
      inSource->VisitStreams([&rate](const auto&, const auto& video) {
        if (!video.empty()) rate = video.front()->GetFrameRate();
      });
      if (rate.IsZero()) {
        const Kiln::InterfaceRef<HW::IProjectSettings> settings = inProject->GetProjectSettings();
        if (!settings) throw Kiln::NullInterfaceException();
        rate = settings->GetVideoFrameRate();
      }
      // The first argument is ignored by SetTimeInfo; the preferences have no place there.
      trimmed->SetTimeInfo(0, start, alternate, tape, alternateTape, comment, rate, true);
    }
  }
  // The new importer's files are closed until the media is used.
  // The release takes no path or preferences here, and is not the close-now form.
  if (const Kiln::InterfaceRef<HW::Deprecated::IMediaFile> file(info); file) file->ReleaseResources(0, 0);
}

Kiln::SInt32 FileImporter::CreateTrimmedMediaInfo(Kiln::InterfaceRef<HW::IProject> inProject, const UTF16String& inPath,
                                                  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo,
                                                  CL::BinaryData& outPrefs, MetadataMap& ioMetadata) {
  // A missing project and missing settings end in the same exception.
  const Kiln::InterfaceRef<HW::IProjectSettings> settings = inProject ? inProject->GetProjectSettings() : nullptr;
  if (!settings) throw Kiln::NullInterfaceException();
  Kiln::InterfaceRef<ImporterFactory> factory;
  Wrenfold::GetImporterFactory(factory);
  if (!factory) throw Kiln::NullInterfaceException();
  bool pooled = false;
  const HW::FrameRect rect = settings->GetVideoFrameRect();
  // The caller's preferences and metadata are emptied first, so the factory starts from nothing
  // and no earlier values mix with those of the new file.
  outPrefs = CL::BinaryData();
  ioMetadata.clear();
  return factory->CreateMediaInfo(inPath, settings->GetVideoFrameRate(), settings->GetAudioSampleRate(),
                                  FrameRect{rect.mLeft, rect.mTop, rect.mRight, rect.mBottom},
                                  settings->GetVideoPixelAspectRatio(), false, pooled,
                                  outMediaInfo, outPrefs, ioMetadata, true, false);
}

// The order of the tests matters. Numbered stills are accepted first, as they are trimmed by
// copying files whatever the plug-in can do. A source whose duration type is still is then
// refused, and only what remains is left to the plug-in's CanTrim.
bool FileImporter::IsMediaTrimmable(Kiln::InterfaceRef<IMediaTrim> inTrim) {
  const Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> info(inTrim);
  if (!info) throw Kiln::NullInterfaceException();
  if (info->GetStreamCount(CL::kMediaType_Video) > 0) {
    Kiln::InterfaceRef<CL::ISource> source;
    info->GetStreams(source, CL::kMediaType_Video, 0);
    const Kiln::InterfaceRef<HW::Deprecated::IVideoSource> video(source);
    if (video && video->IsNumberedStills()) return true;
    if (source && source->GetDurationType() == CL::ISource::kDurationType_Still) return false;
  }
  return inTrim->CanTrim();
}

// Fits the wanted range to what can really be cut. On true the range is the one to use. On false
// it may already have been shortened or moved to frame bounds, so a caller should not go on with
// it.
bool FileImporter::GetTrimInfo(Kiln::InterfaceRef<Kiln::KilnUnknown>, Kiln::InterfaceRef<HW::Deprecated::IMedia> inMedia,
                               const CL::BinaryData& inPrefs, bool inVideo, bool inSecond,
                               zepmediatypes::TickTime& ioStart, zepmediatypes::TickTime& ioDuration) {
  if (!inMedia) return false;
  const Kiln::InterfaceRef<IMediaTrim> trim = TrimOfMedia(*inMedia);
  if (!trim || !IsMediaTrimmable(trim)) return false;
  if (!trim->CanTrim()) return true;  // trimmable, but not by its plug-in: the range stands

  // Stops at the first failed begin, so the plug-in is not questioned unless every instance is in
  // its period.
  UnquietBracket bracket(*this, true);
  if (bracket.GetFailure() < 0) return false;

  const bool mediaHasVideo = inMedia->GetStreamCount(CL::kMediaType_Video) > 0;
  if (!mediaHasVideo && inMedia->GetStreamCount(CL::kMediaType_Audio) == 0) return false;
  const zepmediatypes::TickTime mediaDuration =
      StreamDuration(*inMedia, mediaHasVideo ? CL::kMediaType_Video : CL::kMediaType_Audio);
  // Keeps the range inside the media: with 10 seconds of media, a start of 8 and a duration of 5,
  // the duration becomes 2.
  if (ioStart + ioDuration > mediaDuration) ioDuration = mediaDuration - ioStart;

  TimeBase base;
  if (!GetTimeBase(base)) return false;
  ksCheckTrimRecord record;
  std::memset(&record, 0, sizeof record);
  if (!base.ToUnits(ioStart, record.mRequestedStart) || !base.ToUnits(ioDuration, record.mRequestedDuration))
    return false;
  if (base.mVideo) {
    // Converting back from units puts the start exactly on a frame, so the caller sees the
    // position the plug-in is asked about.
    ioStart = base.VideoUnitsToTime(static_cast<Kiln::UInt32>(record.mRequestedStart));
    // A partial last frame counts as a whole one.
    if (base.VideoUnitsToTime(static_cast<Kiln::UInt32>(record.mRequestedDuration)) != ioDuration) {
      // If a duration of 2.5 frames was counted as 2, then with a sample size of 100 the request
      // grows from 200 to 300 units. The sum is made in 64 bits so that the step past the 32-bit
      // limit is noticed.
      Kiln::SInt64 grown = static_cast<Kiln::SInt64>(record.mRequestedDuration) + base.mSampleSize;
      if (grown > std::numeric_limits<Kiln::SInt32>::max()) return false;
      record.mRequestedDuration = static_cast<Kiln::SInt32>(grown);
    }
    ioDuration = base.VideoUnitsToTime(static_cast<Kiln::UInt32>(record.mRequestedDuration));
  }
  const Kiln::InterfaceRef<IImporterInstance> first = GetFirstInstance();
  record.mPrivateData = first->GetPrivateData();
  record.mPrefs = PrefsPointer(inPrefs);
  record.mSecondFlag = inSecond ? 1 : 0;
  record.mVideoFlag = inVideo ? 1 : 0;
  // The trimmed range starts out equal to the requested one, so a plug-in that leaves these fields
  // alone accepts the request as it is.
  record.mTrimmedStart = record.mRequestedStart;
  record.mTrimmedDuration = record.mRequestedDuration;
  record.mScale = base.mScale;
  record.mSampleSize = base.mSampleSize;

  const Kiln::SInt32 answer = first->CallCheckTrimSelector(inPrefs, reinterpret_cast<intptr_t>(&record));
  // A plug-in that failed said nothing about where it can cut.
  if (answer == kImpErr_Unsupported || answer == kImpErr_CannotTrim || answer < 0) return false;
  const auto toTime = [&](Kiln::SInt32 inUnits) {
    return base.mVideo ? base.VideoUnitsToTime(static_cast<Kiln::UInt32>(inUnits))
                       : zepmediatypes::TickTime(inUnits, base.mRate);
  };
  // Only values the plug-in changed are converted. An untouched audio range thus keeps its exact
  // time and is not rounded to samples.
  if (record.mTrimmedStart != record.mRequestedStart) ioStart = toTime(record.mTrimmedStart);
  if (record.mTrimmedDuration != record.mRequestedDuration) ioDuration = toTime(record.mTrimmedDuration);
  return true;
}

bool FileImporter::CanTrimMedia(Kiln::InterfaceRef<Kiln::KilnUnknown> inContext,
                                Kiln::InterfaceRef<HW::Deprecated::IMedia> inMedia, const CL::BinaryData& inPrefs,
                                bool inVideo, bool inSecond) {
  if (!inMedia) return false;
  const Kiln::InterfaceRef<IMediaTrim> trim = TrimOfMedia(*inMedia);
  if (!trim) return false;
  // This first answer stands when the plug-in cannot trim, which is how numbered stills still come
  // out as trimmable.
  bool result = IsMediaTrimmable(trim);
  if (trim->CanTrim()) {
    zepmediatypes::TickTime start;
    zepmediatypes::TickTime duration =
        StreamDuration(*inMedia, inVideo ? CL::kMediaType_Video : CL::kMediaType_Audio);
    // A plug-in that can trim has the last word, asked about the whole duration. The adjusted
    // range is dropped; only the yes or no is used.
    result = trim->GetTrimInfo(inContext, inMedia, inPrefs, inVideo, inSecond, start, duration);
  }
  return result;
}

// Names the first file of a trimmed still sequence: the source's directory, the given file name
// and the frame number of the start. A start of 2 seconds at 25 frames per second gives frame 50.
UTF16String FileImporter::GetTrimmedStillSequencePath(Kiln::InterfaceRef<HW::Deprecated::IMedia> inMedia,
                                                      const UTF16String& inFileName,
                                                      const zepmediatypes::TickTime& inStart) {
  if (!inMedia) throw Kiln::NullInterfaceException();
  const Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> importer = inMedia->GetMediaInfo();
  const Kiln::InterfaceRef<Kiln::KilnUnknown> stream = inMedia->GetStream(CL::kMediaType_Video);
  const Kiln::InterfaceRef<HW::IVideoStream> video(stream);
  // The importer supplies the directory and the video stream the rate, so no path can be formed
  // without both.
  if (!importer || !video || !Kiln::InterfaceRef<HW::IStream>(stream)) throw Kiln::NullInterfaceException();
  const Kiln::SInt32 frame = inStart.ToFrame32(video->GetFrameRate());
  UTF16String path;
  NumberedStills::GenerateNumberedFileName(
      Kiln::PathUtils::GetFullDirectoryPart(importer->GetInstanceString()) + inFileName, 1, frame, path);
  return path;
}

}  // namespace Ost
