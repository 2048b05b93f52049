/*
 * Reads the XMP of media files and hands new packets to a queue that writes them. The static calls
 * share one service, made on demand by the calls that need one and taken away by Shutdown. A read
 * prefers a packet still queued for the path over the file, and may itself add identifiers and
 * queue the result. Uses of a file are counted in a gate the queue shares, and ending a use can
 * set waiting writes going. File times kept as stamps decide whether a queued packet is still
 * newer than the file.
 */
#include "importers/MetadataService.h"

#include "importers/FileUseGate.h"
#include "importers/MetadataWriteQueue.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <set>
#include <string>

#include "keel/Keel.h"
#include "kiln/CriticalSection.h"
#include "kiln/File.h"
#include "kiln/PathUtils.h"
#include "tundra/SDKErrors.h"
#include "xmp/TXMPDocOps.h"
#include "xmp/TXMPFiles.h"
#include "xmp/TXMPMeta.h"
#include "xmp/XMPNamespaces.h"
#include "zepcore/DebugDatabase.h"
#include "zepcore/Executor.h"
#include "zepcore/Localizer.h"
#include "zepcore/ResultCodes.h"

namespace Ost {

using Meta = TXMPMeta<std::string>;
using Files = TXMPFiles<std::string>;
using DocOps = TXMPDocOps<std::string>;

namespace {

constexpr Kiln::SInt32 kFailure = zepcore::kResult_Failure;
constexpr const char* kPartMetadata = "/metadata";
constexpr const char* kPartContent = "/content";
constexpr uint32_t kReadFlags = kXMPFiles_OpenForRead | kXMPFiles_OpenUseSmartHandler | kXMPFiles_OpenLimitedScanning;
constexpr int64_t kDefaultMaxPacketBytes = 1 << 20;
constexpr const char* kPacketTooLargeText =
    "$$$/Halvard/Ostrum/Wrenfold/XMPPacketTooLarge=The metadata (XMP) of ^0 was not read: it is ^1 bytes, more "
    "than ^2.";
// The place for the name is %1 here, not ^0 as in the text above, so Read fills it in by hand.
constexpr const char* kInconsistentFileText =
    "$$$/Halvard/Ostrum/Wrenfold/InconsistentFileError=File importer detected an inconsistency in the file "
    "structure of %1.  Reading and writing this file's metadata (XMP) has been disabled.";

// The running service. The record is never destroyed (importers end their file uses while the
// process exits); the service in it ends with the library's last shut-down.
struct RunningService {
  Kiln::CriticalSection mLock;
  std::shared_ptr<MetadataService> mService WF_GUARDED_BY(mLock);
};

RunningService& Running() {
  static RunningService* sRunning = new RunningService();
  return *sRunning;
}

std::string ToUTF8(const UTF16String& s) { return zepcore::UTF16ToUTF8(s); }

// The handler flags of the file's format; false when no handler knows the file.
bool GetHandlerFlags(const UTF16String& inPath, uint32_t& outFlags) {
  // An exception from the toolkit counts as an unknown format, so callers have only one failure to
  // handle.
  try {
    const uint32_t format = Files::CheckFileFormat(ToUTF8(inPath).c_str());
    if (format == kXMP_UnknownFile) return false;
    return Files::GetFormatInfo(format, &outFlags);
  } catch (...) {
    return false;
  }
}

// The offset of the local zone now, in minutes east of UTC (daylight time included while in force).
long CurrentZoneOffsetMinutes() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  // tm_gmtoff is in seconds: 19800 gives 330 minutes, and a zone west of UTC gives a negative
  // number.
  return local.tm_gmtoff / 60;
}

// Packets larger than this are not parsed when a file is read (a setting; 1 MiB by default).
uint64_t MaxPacketBytes() {
  return static_cast<uint64_t>(
      zepcore::debug::DebugDatabase::Instance().GetIntegerEntry("MaxXMPPacketBytes", kDefaultMaxPacketBytes, 1));
}

}  // namespace

// Once per path: the file is read again at every open.
void MetadataService::ReportPacketTooLarge(const UTF16String& inPath, size_t inSize) {
  {
    Kiln::CriticalSectionLock lock(mReadLock, "MetadataService::ReportPacketTooLarge");
    // The insertion is both test and mark, so of two threads with the same path only one goes on
    // to warn. The set belongs to the service, so a new service warns again.
    if (!mPacketsReportedTooLarge.insert(inPath).second) return;
  }
  SDKErrors::SetSDKWarningString(zepcore::config::Localizer::Localize(
      zepcore::UTF8ToUTF16(kPacketTooLargeText),
      {Kiln::PathUtils::GetFullFilePart(inPath), zepcore::utility::UnsignedToUTF16(inSize),
       zepcore::utility::UnsignedToUTF16(MaxPacketBytes())}));
}

// ---- Writer stamps ------------------------------------------------------------------------------

void MetadataService::WriterStamp::NoteRead(Kiln::UInt64 inTime) {
  Kiln::CriticalSectionLock lock(mLock, "MetadataService::WriterStamp::NoteRead");
  // The higher read count is what parts older snapshots from this read, even when the time is the
  // same as before.
  mCurrent = Snapshot{inTime, mCurrent.mRead + 1};
}

MetadataService::WriterStamp::Snapshot MetadataService::WriterStamp::Take() const {
  Kiln::CriticalSectionLock lock(mLock, "MetadataService::WriterStamp::Take");
  return mCurrent;
}

Kiln::UInt64 MetadataService::WriterStamp::Effective(const Snapshot& inSnapshot) const {
  Kiln::CriticalSectionLock lock(mLock, "MetadataService::WriterStamp::Effective");
  // Say a read at time 100 gives two packets the snapshot {100, 1}. Writing the first moves the
  // current time to 150, so the second is checked against 150 and not refused because of the
  // library's own write. Had a new read come between, the counts would differ and the second
  // packet would keep 100.
  return inSnapshot.mRead == mCurrent.mRead ? mCurrent.mTime : inSnapshot.mTime;
}

void MetadataService::WriterStamp::NoteOwnWrite(const Snapshot& inSnapshot, Kiln::UInt64 inWritten) {
  Kiln::CriticalSectionLock lock(mLock, "MetadataService::WriterStamp::NoteOwnWrite");
  // A read since the packet was made decides for later packets.
  if (inSnapshot.mRead == mCurrent.mRead) mCurrent.mTime = inWritten;
}

// ---- The running service and its calls -----------------------------------------------------------

MetadataService::MetadataService(zepcore::threads::ExecutorPtr inWorker)
    : mFileUses(std::make_shared<FileUseGate>()),
      mWriteQueue(std::make_shared<MetadataWriteQueue>(std::move(inWorker), mFileUses)) {}

// The queue is given the gate, so mFileUses must stay declared before mWriteQueue: members are
// initialized in the order of their declaration.
MetadataService::MetadataService()
    : mFileUses(std::make_shared<FileUseGate>()), mWriteQueue(std::make_shared<MetadataWriteQueue>(mFileUses)) {}

MetadataService::~MetadataService() = default;

std::shared_ptr<MetadataService> MetadataService::Start(zepcore::threads::ExecutorPtr inWorker) {
  RunningService& running = Running();
  Kiln::CriticalSectionLock lock(running.mLock, "MetadataService::Start");
  // Test and creation share one lock, so callers starting at the same time get the same service.
  // When one is already running, inWorker is dropped and the service keeps the worker it has.
  if (!running.mService) running.mService = std::make_shared<MetadataService>(std::move(inWorker));
  return running.mService;
}

std::shared_ptr<MetadataService> MetadataService::Current(bool inMake) {
  RunningService& running = Running();
  Kiln::CriticalSectionLock lock(running.mLock, "MetadataService::Current");
  if (!running.mService && inMake) running.mService = std::make_shared<MetadataService>();
  // The caller gets its own reference, which keeps the service alive to the end of the call even
  // if Shutdown takes it out of the record meanwhile.
  return running.mService;
}

Kiln::SInt32 MetadataService::QueueMetadataWrite(const UTF16String& inPath, const CL::BinaryData& inPacket,
                                                 const zepcore::utility::Guid& inDocumentID,
                                                 const zepcore::utility::Guid& inContentStateID,
                                                 Completion inCompletion, Kiln::SInt32 inMaximumAttempts,
                                                 Kiln::UInt64 inStamp, const Kiln::ImmutableString& inFailureStation,
                                                 const WriterStampPtr& inWriterStamp) {
  return Current(true)->QueueWrite(inPath, inPacket, inDocumentID, inContentStateID, std::move(inCompletion),
                                   inMaximumAttempts, inStamp, inFailureStation, inWriterStamp);
}

Kiln::SInt32 MetadataService::QueueWrite(const UTF16String& inPath, const CL::BinaryData& inPacket,
                                         const zepcore::utility::Guid& inDocumentID,
                                         const zepcore::utility::Guid& inContentStateID, Completion inCompletion,
                                         Kiln::SInt32 inMaximumAttempts, Kiln::UInt64 inStamp,
                                         const Kiln::ImmutableString& inFailureStation,
                                         const WriterStampPtr& inWriterStamp) {
  // A refused path never reaches the queue, so inCompletion is not run; the caller learns of it
  // from the result alone.
  if (!CanWriteXMP(inPath)) return kFailure;
  return mWriteQueue->Queue(inPath, inPacket, inDocumentID, inContentStateID, std::move(inCompletion),
                            inMaximumAttempts, inStamp, inFailureStation, inWriterStamp);
}

// Begin may wait for a write to end. The lock of the running service is already released by then,
// so calls for other files still get through.
void MetadataService::BeginFileUse(const UTF16String& inPath) { Current(true)->mFileUses->Begin(inPath); }

void MetadataService::EndFileUse(const UTF16String& inPath) {
  // A use begun with a service that has ended since is no use of the running one.
  const std::shared_ptr<MetadataService> service = Current(false);
  // The queue is told only when End answers true; otherwise its waiting writes stay as they are.
  if (service && service->mFileUses->End(inPath)) service->mWriteQueue->FileFreed();
}

Kiln::UInt32 MetadataService::GetFileUseCount(const UTF16String& inPath) {
  const std::shared_ptr<MetadataService> service = Current(false);
  // Asking for a count does not make a service: without one there are no uses to count.
  return service ? service->mFileUses->Count(inPath) : 0;
}

void MetadataService::FlushPendingMetadataWrites(boost::function<void()> inCompletion) {
  Current(true)->mWriteQueue->Flush(std::move(inCompletion));
}

void MetadataService::Shutdown() {
  std::shared_ptr<MetadataService> service;
  {
    RunningService& running = Running();
    Kiln::CriticalSectionLock lock(running.mLock, "MetadataService::Shutdown");
    // Moving the pointer out empties the record, so a second Shutdown finds nothing to do, and a
    // later call that needs a service makes a new one.
    service = std::move(running.mService);
  }
  // This runs outside the lock because it can take seconds and runs completions; under the lock,
  // other calls would be held up all that time.
  if (service) service->mWriteQueue->Shutdown();
}

Kiln::SInt32 MetadataService::ReadMetadataFromPath(const UTF16String& inPath, bool inMayStampIdentifiers,
                                                   CL::BinaryData& outPacket, bool* outCanWrite,
                                                   bool* outIdentifiersOutdated) {
  return Current(true)->Read(inPath, inMayStampIdentifiers, outPacket, outCanWrite, outIdentifiersOutdated);
}

namespace {
std::atomic<bool> sReplacementReader{false};
}  // namespace

bool MetadataService::ReadsFromFile(const UTF16String& inPath) {
  // The acquire pairs with the release in NoteReplacementReader: a thread that sees the flag set
  // also sees what was written before it was set.
  if (sReplacementReader.load(std::memory_order_acquire)) return false;
  const std::shared_ptr<MetadataService> service = Current(false);
  CL::BinaryData pending;
  // No stamp is asked for, so a queued packet counts even if the file has changed since it was
  // made.
  return !service || !service->mWriteQueue->PendingPacket(inPath, pending, nullptr);
}

void MetadataService::NoteReplacementReader(bool inInstalled) {
  sReplacementReader.store(inInstalled, std::memory_order_release);
}

// ---- Formats, side-cars and modification times --------------------------------------------------

bool MetadataService::CanWriteXMP(const UTF16String& inPath) {
  uint32_t flags = 0;
  // A handler that knows the format is enough here. Read is stricter: it asks the opened file
  // whether a packet can be injected and expanded.
  return GetHandlerFlags(inPath, flags);
}

bool MetadataService::UsesSidecarXMP(const UTF16String& inPath) {
  uint32_t flags = 0;
  return GetHandlerFlags(inPath, flags) && (flags & kXMPFiles_UsesSidecarXMP) != 0;
}

UTF16String MetadataService::GetSidecarPath(const UTF16String& inPath) {
  return Kiln::PathUtils::GetFullDirectoryPart(inPath) + Kiln::PathUtils::GetFilePart(inPath) + u".xmp";
}

XMP_DateTime MetadataService::FileTimeToXMPDate(Kiln::UInt64 inFileTime) {
  const long offset = CurrentZoneOffsetMinutes();
  // Local time with the zone in force now, as the file-time conversion does, then 30 seconds earlier:
  // the calendar carries the borrow through minute, hour, day, month and year.
  const int64_t unixSeconds = static_cast<int64_t>(inFileTime / 10000000ULL) - 11644473600LL;
  const time_t local = static_cast<time_t>(unixSeconds + offset * 60 - 30);
  tm fields{};
  // The offset is already added, so the fields are split as UTC; localtime_r would add it twice.
  // Unix second 0 in a zone 60 minutes east gives 3570, which is 00:59:30.
  gmtime_r(&local, &fields);
  return Xmp::DateFromCalendar(fields, offset);
}

void MetadataService::GetMetadataModificationTime(const UTF16String& inPath, bool inPreferSidecar,
                                                  Kiln::UInt64& outTime, XMP_DateTime& outDate) {
  const XMP_DateTime now = Xmp::CurrentDateTime();
  Kiln::UInt64 time = Kiln::File::GetLastModificationTime(inPath);
  XMP_DateTime date = FileTimeToXMPDate(time);
  // The date is already 30 seconds early, so a file stamped 20 seconds ahead of the clock still
  // passes. Only the time is cleared, not the date, so callers must look at the time before they
  // use the date.
  if (Xmp::CompareDateTime(date, now) > 0) time = 0;
  const UTF16String sidecar = GetSidecarPath(inPath);
  // The disk is asked first, so the format is looked up only when there is a side-car.
  if (Kiln::PathUtils::ExistsOnDisk(sidecar) && UsesSidecarXMP(inPath)) {
    const Kiln::UInt64 sidecarTime = Kiln::File::GetLastModificationTime(sidecar);
    const XMP_DateTime sidecarDate = FileTimeToXMPDate(sidecarTime);
    // With a file time of 500 and a side-car time of 300, the side-car is taken only if it is
    // preferred; otherwise the later time wins. A side-car dated in the future is passed over in
    // both cases.
    if (Xmp::CompareDateTime(sidecarDate, now) <= 0 && (inPreferSidecar || sidecarTime > time)) {
      time = sidecarTime;
      date = sidecarDate;
    }
  }
  outTime = time;
  outDate = date;
}

Kiln::UInt64 MetadataService::GetMetadataModificationTime(const UTF16String& inPath) {
  Kiln::UInt64 time = 0;
  XMP_DateTime date;
  GetMetadataModificationTime(inPath, false, time, date);
  return time;
}

// ---- The reader ---------------------------------------------------------------------------------

Kiln::SInt32 MetadataService::Read(const UTF16String& inPath, bool inMayStampIdentifiers, CL::BinaryData& outPacket,
                                   bool* outCanWrite, bool* outIdentifiersOutdated) {
  {
    Kiln::CriticalSectionLock lock(mReadLock, "MetadataService::Read");
    // Reads of different paths run side by side; only a second read of the same path waits. The
    // queue is asked after the wait, because the read before may have queued a stamped packet that
    // this one must answer.
    lock.Wait(mReadEnded, [&] {
      mReadLock.AssertHeld();  // the wait takes it again before it asks
      return !mPathsBeingRead.count(inPath);
    });
    CL::BinaryData pending;
    Kiln::UInt64 stamp = 0;
    if (mWriteQueue->PendingPacket(inPath, pending, &stamp)) {
      Kiln::UInt64 now = 0;
      XMP_DateTime date;
      if (stamp != 0) GetMetadataModificationTime(inPath, true, now, date);
      // A packet with stamp 500 is answered while the file's time is 500 or less; at 600 something
      // else has changed the file, and it is read again. A packet without a stamp is answered
      // whatever the time.
      if (stamp == 0 || now <= stamp) {
        outPacket = pending;
        if (outCanWrite) *outCanWrite = CanWriteXMP(inPath);
        if (outIdentifiersOutdated) *outIdentifiersOutdated = false;
        return 0;
      }
    }
    // From here on the path is marked, so each way out must pass the erase at the end. An early
    // return would leave the next read of this path waiting for good.
    mPathsBeingRead.insert(inPath);
  }

  Kiln::SInt32 result = 0;
  const std::string path = ToUTF8(inPath);
  bool canWrite = false;
  bool usesSidecar = false;
  std::unique_ptr<Meta> meta;
  try {
    meta = std::make_unique<Meta>();
    Files file;
    // A file that cannot be opened is not a failure by itself: the read goes on with an empty
    // object, and canWrite stays false.
    if (file.OpenFile(path.c_str(), kXMP_UnknownFile, kReadFlags)) {
      uint32_t handlerFlags = 0;
      file.GetFileInfo(nullptr, nullptr, nullptr, &handlerFlags);
      const uint32_t kInjectAndExpand = kXMPFiles_CanInjectXMP | kXMPFiles_CanExpand;
      // Both bits must be set, hence the comparison with the whole mask rather than with zero.
      canWrite = (handlerFlags & kInjectAndExpand) == kInjectAndExpand &&
                 !(Keel::GetApplicationType() == Keel::kApplicationType_Compositing && Keel::GetIsHeadless());
      usesSidecar = (handlerFlags & kXMPFiles_UsesSidecarXMP) != 0;
      // Parsing is what costs; a packet over the bound is not parsed, and not replaced either.
      std::string raw;
      // This first call fetches only the raw text. With the default bound, 1048576 bytes are still
      // parsed and 1048577 are not; meta then stays empty, and the cleared canWrite keeps that
      // empty object from being stamped and queued.
      if (file.GetXMP(nullptr, &raw, nullptr) && raw.size() > MaxPacketBytes()) {
        canWrite = false;
        ReportPacketTooLarge(inPath, raw.size());
      } else {
        file.GetXMP(meta.get());
      }
      // The file is closed before the probe below, which asks for it without sharing and could
      // fail on a handle left open here.
      file.CloseFile();
    }
  } catch (const Xmp::XmpError& e) {
    canWrite = false;
    // Other toolkit errors leave result at 0: the read still answers what meta holds, but nothing
    // is written.
    if (e.GetID() == Xmp::kXmpErr_BadFileFormat) {
      UTF16String text = zepcore::config::Localizer::Localize(zepcore::UTF8ToUTF16(kInconsistentFileText));
      const size_t at = text.find(u"%1");
      if (at != UTF16String::npos) text.replace(at, 2, Kiln::PathUtils::GetFullFilePart(inPath));
      SDKErrors::SetSDKWarningString(text);
      result = zepcore::kResult_Unsupported;
    }
  } catch (...) {
    // Whatever the file holds was not read: writing would replace it with next to nothing.
    canWrite = false;
  }
  const bool readOnly = Kiln::PathUtils::IsReadOnly(inPath);
  // The read-only attribute does not show in this answer; it only bars the stamping below.
  if (outCanWrite) *outCanWrite = canWrite;

  if (result >= 0 && !meta) result = kFailure;  // not even an empty object could be made
  if (result >= 0) {
    const bool mayStamp = inMayStampIdentifiers && canWrite && !readOnly;
    bool needsWrite = false;
    Kiln::UInt64 stamp = 0;
    std::string packet;
    try {
      XMP_DateTime date;
      GetMetadataModificationTime(inPath, false, stamp, date);
      DocOps ops;
      // A stamp of 0 means the time was unknown or in the future, so its date is not passed on.
      ops.OpenXMP(meta.get(), "", path.c_str(), stamp != 0 ? &date : nullptr);
      std::string contentID;
      // Identifiers count as outdated when opening already changed the object, or when the content
      // part has no change ID.
      bool outdated = ops.IsDirty() || !ops.GetPartChangeID(kPartContent, &contentID) || contentID.empty();
      std::string documentID;
      meta->GetProperty(Xmp::SchemaURI(Xmp::Schema::kXMPMM), "DocumentID", &documentID);
      if ((documentID.empty() || outdated) && mayStamp) {
        const UTF16String target = usesSidecar ? GetSidecarPath(inPath) : inPath;
        bool mayWriteTarget = true;
        // A target that does not exist yet, such as a first side-car, needs no probe. An existing
        // one must open for writing without sharing; if it does not, the packet is answered
        // unstamped and outdated keeps its value.
        if (Kiln::PathUtils::ExistsOnDisk(target)) {
          Kiln::File probe;
          mayWriteTarget = probe.Create(target, Kiln::File::kAccess_Write, Kiln::File::kShare_None,
                                        Kiln::File::kDisposition_OpenExisting, 1, false) == 0;
        }
        if (mayWriteTarget) {
          ops.EnsureIDsExist();
          ops.NoteChange(kPartMetadata);
          // Content is noted as changed only if it was outdated; a file that merely lacks a
          // DocumentID gets the metadata change alone.
          if (outdated) ops.NoteChange(kPartContent);
          // The noted changes go into the object here, so this must come before SerializeToBuffer
          // or the packet would lack them.
          ops.PrepareForSave("");
          needsWrite = true;
          outdated = false;
        }
      }
      if (outIdentifiersOutdated) *outIdentifiersOutdated = outdated;
      meta->SerializeToBuffer(&packet);
    } catch (...) {
      // When the exception comes before the packet is serialized, packet is still empty and the
      // read ends with kFailure below.
      needsWrite = false;  // a half-stamped object is never queued
    }
    // The packet is handed out before it is queued, so the caller has it even if queueing fails
    // and that failure becomes the result.
    outPacket = packet.empty() ? CL::BinaryData() : CL::BinaryData(packet.data(), packet.size());
    if (needsWrite) {
      result = packet.empty() || !canWrite || readOnly
                   ? kFailure
                   : QueueWrite(inPath, outPacket, zepcore::utility::kNullGuid, zepcore::utility::kNullGuid,
                                Completion(), -1, stamp, Kiln::ImmutableString(), WriterStampPtr());
    } else if (packet.empty()) {
      result = kFailure;
    }
  }

  Kiln::CriticalSectionLock lock(mReadLock, "MetadataService::Read");
  // The path is released only after the stamped packet is queued, so the next read finds it there.
  mPathsBeingRead.erase(inPath);
  // Waiters for all paths share this one condition, so all are woken; waking a single one might
  // pick a thread whose path is still being read.
  mReadEnded.notify_all();
  return result;
}

}  // namespace Ost
