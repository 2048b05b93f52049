// The file importer writes what it knows about the media into its XMP object and commits the object
// through the metadata service.
#include <cmath>

#include "calder/MediaTypes.h"
#include "importers/FileImporter.h"
#include "importers/MetadataService.h"
#include "kiln/StationUtils.h"
#include "kiln/Timecode.h"
#include "trellis/SDKConversions.h"
#include "tundra/SDKErrors.h"
#include "zepcore/Localizer.h"
#include "zepcore/ResultCodes.h"

namespace Ost {
namespace {

constexpr Xmp::Schema kDM = Xmp::Schema::kDynamicMedia;
constexpr const char* kFileBusyText = "$$$/Halvard/Ostrum/Importer/FileBusy=The file is busy, and couldn't be updated.";
// Rates closer than this count as equal: a stored 29.97 against 30000/1001 (about 29.97003)
// differs by 0.00003 and stays, while 29.97 against 30 is rewritten.
constexpr double kFrameRateTolerance = 0.0001;

std::string UTF8(const UTF16String& inText) { return zepcore::UTF16ToUTF8(inText); }

// Namespace registration belongs to the XMP toolkit as a whole, not to one XMP object, so
// repeating it on each call is harmless. The null last argument means the prefix actually
// registered is not asked for.
void RegisterPrefixes() {
  TXMPMeta<std::string>::RegisterNamespace(Xmp::SchemaURI(Xmp::Schema::kDynamicMedia),
                                           FileImporterMetadata::kXMP_NS_DM_Prefix, nullptr);
  TXMPMeta<std::string>::RegisterNamespace(Xmp::SchemaURI(Xmp::Schema::kDimensions),
                                           FileImporterMetadata::kXMP_NS_XMP_Prefix, nullptr);
  TXMPMeta<std::string>::RegisterNamespace(Xmp::SchemaURI(Xmp::Schema::kDublinCore),
                                           FileImporterMetadata::kXMP_NS_DC_Prefix, nullptr);
}

// The first stream of the type as the interface asked; empty when there is none or it does not answer.
template <class T>
Kiln::InterfaceRef<T> FirstStream(HW::Deprecated::IMediaInfo& inInfo, const zepcore::utility::Guid& inType) {
  // Stream 0 is asked for below, so a type without streams has to leave here first.
  if (inInfo.GetStreamCount(inType) == 0) return {};
  Kiln::InterfaceRef<CL::ISource> source;
  inInfo.GetStreams(source, inType, 0);
  return Kiln::InterfaceRef<T>(source);
}

// A frame rate written as a real number that does not read as one counts as absent.
bool ReadRealProperty(const TXMPMeta<std::string>& inXMP, const char* inName, double& outValue) {
  // The toolkit throws when the text is no number. Answering false lets the caller write a proper
  // rate over it.
  try {
    return inXMP.GetProperty_Float(Xmp::SchemaURI(kDM), inName, &outValue);
  } catch (const Xmp::XmpError&) {
    return false;
  }
}

}  // namespace

// Returns what the edit reports, which UpdateXMPMetadataFromMedia uses to decide on a commit.
// Callers may already hold the importer lock, as InjectMetadata does, so that lock has to stay
// recursive. inForce is only passed on to the two writers.
bool FileImporter::SetCoreXMPProperties(bool inForce) {
  const Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> self = SelfRef();
  Kiln::CriticalSectionLock lock(Lock(), "FileImporter::SetCoreXMPProperties");
  EnsureXMPRead();
  // The streams are the importer lock's: taken before the XMP's.
  const auto video = FirstStream<HW::Deprecated::IVideoSource>(*self, CL::kMediaType_Video);
  const auto audio = FirstStream<SN::IAudioSource>(*self, CL::kMediaType_Audio);
  // A missing stream is no error: its properties are left as they are, and media with neither
  // stream gets an edit that writes nothing.
  return mXMPSession.Edit([&](XMPPropertyWriter& ioWriter, const TXMPMeta<std::string>&) {
    if (video) WriteCoreVideoXMPProperties(ioWriter, *video, inForce);
    if (audio) WriteCoreAudioXMPProperties(ioWriter, *audio, inForce);
  });
}

// Changes the XMP object only; the caller commits. The capture settings are required and their
// absence throws before any edit starts, while the compressor is optional.
bool FileImporter::SetCaptureXMPProperties(const Kiln::InterfaceRef<HW::ICaptureSettings>& inCaptureSettings,
                                           const Kiln::InterfaceRef<HW::ICompressorInfo>& inCompressor) {
  Kiln::CriticalSectionLock lock(Lock(), "FileImporter::SetCaptureXMPProperties");
  EnsureXMPRead();
  if (!inCaptureSettings) throw Kiln::NullInterfaceException();
  HW::ICaptureSettings& capture = *inCaptureSettings;
  return mXMPSession.Edit([&](XMPPropertyWriter& writer, const TXMPMeta<std::string>& inXMP) {
    const double rate = capture.GetFrameRate().GetValue();
    double old = 0;
    // The rate is written when it is absent, unreadable or off by more than the tolerance, so
    // rounding in the stored text alone does not cause a change.
    if (!ReadRealProperty(inXMP, kVideoFrameRate, old) || std::fabs(old - rate) > kFrameRateTolerance)
      writer.SetReal(kDM, kVideoFrameRate, rate);

    writer.WriteCaptureLocalized(Xmp::Schema::kDublinCore, kDescription, UTF8(capture.GetDescription()));
    writer.WriteCapture(kDM, kAltTapeName, UTF8(capture.GetTapeName()));
    writer.WriteCapture(kDM, kScene, UTF8(capture.GetScene()));
    writer.WriteCapture(kDM, kShotName, UTF8(capture.GetShotName()));
    // With its zone, so that reading it back gives the same instant wherever it is read.
    writer.WriteCapture(kDM, kShotDate, FormatXMPDateTimeUTC(capture.GetShotDate()));
    writer.WriteCapture(kDM, kLogComment, UTF8(capture.GetLogComment()));
    // Without compressor information the names already in the XMP stay.
    if (inCompressor) {
      writer.WriteCapture(kDM, kVideoCompressor, UTF8(inCompressor->GetVideoCompressorName()));
      writer.WriteCapture(kDM, kAudioCompressor, UTF8(inCompressor->GetAudioCompressorName()));
    }
  });
}

// The lock is held over both edits and the commit, so no other thread's edit can slip in between.
// The commit is made whether or not the edits changed anything, and a null inCaptureSettings
// leaves as an exception before it.
Kiln::SInt32 FileImporter::InjectMetadata(const Kiln::InterfaceRef<HW::ICaptureSettings>& inCaptureSettings,
                                          const Kiln::InterfaceRef<HW::ICompressorInfo>& inCompressor) {
  Kiln::CriticalSectionLock lock(Lock(), "FileImporter::InjectMetadata");
  RegisterPrefixes();
  SetCaptureXMPProperties(inCaptureSettings, inCompressor);
  SetCoreXMPProperties(true);
  return CommitXMPToDisk(CL::BinaryData());
}

// Fills in from the media without forcing, and commits only when asked to, when something changed
// and when the file can take XMP. In the other cases the caller gets kResult_SuccessNoResult, even
// if the XMP object was changed.
Kiln::SInt32 FileImporter::UpdateXMPMetadataFromMedia(bool inCommit) {
  const Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> self = SelfRef();
  Kiln::CriticalSectionLock lock(Lock(), "FileImporter::UpdateXMPMetadataFromMedia");
  RegisterPrefixes();
  bool changed = SetCoreXMPProperties(false);
  if (const auto video = FirstStream<HW::Deprecated::IVideoSource>(*self, CL::kMediaType_Video)) {
    const double rate = video->GetFrameRate().GetValue();
    EnsureXMPRead();
    // The edit stands on the left of the || on purpose: with changed first, a true value would
    // short-circuit and the missing frame rate would never be added.
    changed = mXMPSession.Edit([&](XMPPropertyWriter& ioWriter, const TXMPMeta<std::string>& inXMP) {
                if (!inXMP.DoesPropertyExist(Xmp::SchemaURI(kDM), kVideoFrameRate))
                  ioWriter.SetReal(kDM, kVideoFrameRate, rate);
              }) ||
              changed;
  }
  // Asking CanWriteXMPToFile here keeps a file that cannot be written from turning into
  // kResult_MetadataNotWritten, which CommitXMPToDisk would return.
  if (inCommit && changed && CanWriteXMPToFile()) return CommitXMPToDisk(CL::BinaryData());
  return zepcore::kResult_SuccessNoResult;
}

// Works in three steps: edit the XMP under the importer lock, commit it, then bring the cached
// members in line and notify the UI thread. If the edit reports no change, the last two steps and
// the commit are skipped.
Kiln::SInt32 FileImporter::SetTimeInfo(Kiln::SInt32, zepmediatypes::TickTime inStartTime,
                                       zepmediatypes::TickTime inAltTime, const UTF16String& inTapeName,
                                       const UTF16String& inAltTapeName, const UTF16String& inLogComment,
                                       const zepmediatypes::FrameRate& inRate, bool inDropFrame) {
  Kiln::SInt32 result = zepcore::kResult_SuccessNoResult;
  bool wrote = false;
  {
    Kiln::CriticalSectionLock lock(Lock(), "FileImporter::SetTimeInfo");
    EnsureXMPRead();
    wrote = mXMPSession.Edit([&](XMPPropertyWriter& writer, const TXMPMeta<std::string>&) {
      try {
        const auto format = static_cast<zepmediatypes::TimeDisplay>(TimecodeFormatForFrameRate(inRate, inDropFrame));
        const std::string formatText = UTF8(TimecodeFormatToXMP(format));
        const TDB_TimeRecord time = ConvertFrameRateToTDB(inRate);
        writer.WriteTime(kDM, kStartTimeScale, UTF8(UnsignedToUTF16(static_cast<unsigned>(time.mScale))));
        writer.WriteTime(kDM, kStartTimeSampleSize, IntToString(time.mSampleSize));
        const auto writeTimecode = [&](const char* inStruct, zepmediatypes::TickTime inTime) {
          const std::string text = UTF8(Kiln::Timecode(inTime, inRate, format).GetString());
          // The format is set only when its value was written, so a stored timecode that stays
          // also keeps the format it was written with.
          if (writer.WriteTime(kDM, XMPPropertyWriter::FieldPath(kDM, inStruct, kDM, kTimeValue), text))
            writer.Set(kDM, XMPPropertyWriter::FieldPath(kDM, inStruct, kDM, kTimeFormat), formatText);
        };
        writeTimecode(kStartTimecode, inStartTime);
        writeTimecode(kAltTimecode, inAltTime);
        writer.WriteTime(kDM, kTapeName, UTF8(inTapeName));
        writer.WriteTime(kDM, kAltTapeName, UTF8(inAltTapeName));
        writer.WriteTime(kDM, kLogComment, UTF8(inLogComment));
      } catch (const Xmp::XmpError&) {
        result = zepcore::kResult_Failure;
      }
    });
  }
  if (!wrote) return result;

  result = CommitXMPToDisk(CL::BinaryData());
  {
    // The members follow the XMP object, which already holds the new values, so they are updated
    // even when the commit returned an error.
    Kiln::SharedObjectWriteLock<Members> members(mMembers, "SharedObject/FileImporter::SetTimeInfo");
    members->mOrigTime = inStartTime;
    members->mAltTime = inAltTime;
    members->mOrigReel = inTapeName;
    members->mAltReel = inAltTapeName;
    members->mLogComment = inLogComment;
    members->mDropFrame = inDropFrame;
  }
  Kiln::StationUtils::PostMessageToUIThread(StationName(), HW::Deprecated::MediaMetaDataLoggingInfoChangedMessage(),
                                            false);
  return result;
}

// Changes the XMP object without committing, so the date reaches the file with a later commit.
// Fractions of a second are dropped: a time of day of 90.5 seconds is passed on as 90.
void FileImporter::SetXMPMediaCreationDate(Kiln::SInt64 inDate, zepmediatypes::TickTime inTimeOfDay) {
  const Kiln::SInt64 seconds = inTimeOfDay.GetTicks() / zepmediatypes::kTicksPerSecond;
  const std::string text = FormatXMPLocalDateTime(inDate, seconds);
  Kiln::CriticalSectionLock lock(Lock(), "FileImporter::SetXMPMediaCreationDate");
  mXMPSession.Edit([&](XMPPropertyWriter& ioWriter, const TXMPMeta<std::string>&) {
    ioWriter.Set(Xmp::Schema::kXMP, kCreateDate, text);
  });
}

// The packet is parsed into a separate object first, so one that does not parse returns a failure
// and leaves the importer's XMP untouched.
Kiln::SInt32 FileImporter::WriteXMPBinary(const CL::BinaryData& inPacket) {
  const std::string text(static_cast<const char*>(inPacket.GetData()), inPacket.GetSize());
  TXMPMeta<std::string> parsed;
  try {
    parsed.ParseFromBuffer(text.data(), text.size());
  } catch (const Xmp::XmpError&) {
    return zepcore::kResult_Failure;
  }
  Kiln::SInt32 result;
  {
    Kiln::CriticalSectionLock lock(Lock(), "FileImporter::WriteXMPBinary");
    // Replacing and committing share one lock, so the packet queued for the file matches the
    // object held here. The caller's bytes are passed on, not a new serialization.
    mXMPSession.Replace(parsed, text);
    result = CommitXMPToDisk(inPacket);
  }
  // Runs after the lock is released and also after a failed commit, since the object has been
  // replaced by then.
  ReadXMPTimeInfo();
  return result;
}

// Index 0 is the only one accepted. The UI message is posted only after a result that is not
// negative.
Kiln::SInt32 FileImporter::SetXMPBinary(Kiln::SInt32, Kiln::SInt32 inIndex, Kiln::SInt32,
                                        const CL::BinaryData& inPacket, bool inPostChange) {
  if (inIndex != 0) return zepcore::kResult_Failure;
  const Kiln::SInt32 result = WriteXMPBinary(inPacket);
  if (result < 0) return result;
  Kiln::StationUtils::PostMessageToUIThread(StationName(), HW::Deprecated::MediaMetaDataChangedMessage(),
                                            inPostChange);
  return result;
}

// The result tells only whether the write was queued; how the write went arrives later in
// OnCommitCompleted. An empty inPacket stands for the current XMP object, which is then serialized
// here.
Kiln::SInt32 FileImporter::CommitXMPToDisk(const CL::BinaryData& inPacket) {
  // The change lives on in this importer only; the caller can tell the user.
  if (!CanWriteXMPToFile()) return zepcore::kResult_MetadataNotWritten;
  Kiln::CriticalSectionLock lock(Lock(), "FileImporter::CommitXMPToDisk");
  CL::BinaryData packet = inPacket;
  if (packet.GetSize() == 0) ReadXMPBinary(packet);
  UTF16String path;
  zepcore::utility::Guid documentID;
  zepcore::utility::Guid contentStateID;
  {
    // Copied out so that the members are not locked while the write is being queued.
    Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::CommitXMPToDisk");
    path = members->mNormalizedPath;
    documentID = members->mDocumentID;
    contentStateID = members->mContentStateID;
  }
  // Taken before queuing because the completion carries it back, and CompleteCommit needs it to
  // judge which commit has ended.
  const XMPSession::Commit commit = mXMPSession.BeginCommit();
  // A pending write must not keep the importer alive, so the completion holds a weak reference.
  // The raw pointer is used only while the strong reference made from it exists; if the importer
  // is gone, just the error text is set.
  const Kiln::WeakReference<Kiln::KilnUnknown> weak = GetWeakReference();
  FileImporter* const self = this;
  const auto completion = [weak, self, commit](int inResult) {
    const Kiln::InterfaceRef<Kiln::KilnUnknown> alive = weak.GetStrongRef();
    if (alive)
      self->OnCommitCompleted(inResult, commit);
    else
      SetFileBusyError(inResult);
  };
  // Failures also reach the importer's station, where the host can tell them apart.
  const Kiln::SInt32 result = MetadataService::QueueMetadataWrite(path, packet, documentID, contentStateID,
                                                                  completion, -1, 0, StationName(),
                                                                  mXMPSession.WriterStamp());
  // The importer lock is still held here, so a completion arriving on another thread waits in
  // OnCommitCompleted until the commit has been noted as queued.
  if (result < 0)
    SDKErrors::SetSDKErrorString(zepcore::config::Localizer::Localize(zepcore::UTF8ToUTF16(kFileBusyText)));
  else
    mXMPSession.NoteCommitQueued();
  return result;
}

// Runs when a queued write ends, and lets the session decide what the result means for this
// commit. A superseded commit is dropped without an error, even if its write failed.
void FileImporter::OnCommitCompleted(Kiln::SInt32 inResult, const XMPSession::Commit& inCommit) {
  Kiln::CriticalSectionLock lock(Lock(), "FileImporter::OnCommitCompleted");
  switch (mXMPSession.CompleteCommit(inResult, inCommit)) {
    case XMPSession::Outcome::kSuperseded:
    case XMPSession::Outcome::kWritten:
      return;
    case XMPSession::Outcome::kFailed:
    case XMPSession::Outcome::kGiveUp:
      SetFileBusyError(inResult);
      return;
    case XMPSession::Outcome::kMergeAgain:
      // The other program's packet, with this importer's changes made again on top of it.
      ReadXMPData();
      // ReadXMPData has just replaced the object, so the edits must be replayed before the next
      // commit or they would be missing from the file.
      if (!mXMPSession.ReplayEdits()) {
        SetFileBusyError(inResult);
        return;
      }
      // This queues a fresh commit whose completion comes back here, so merging repeats for as
      // long as the session answers kMergeAgain. A failure to queue sets the error text itself.
      CommitXMPToDisk(CL::BinaryData());
      return;
  }
}

// Uses no importer state, because the completion also calls it after the importer is gone. A
// result of zero or more leaves the current error text alone.
void FileImporter::SetFileBusyError(int inResult) {
  if (inResult < 0)
    SDKErrors::SetSDKErrorString(zepcore::config::Localizer::Localize(zepcore::UTF8ToUTF16(kFileBusyText)));
}

}  // namespace Ost
