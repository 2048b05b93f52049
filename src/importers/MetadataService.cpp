#include "importers/MetadataService.h"

#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <ctime>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "calder/FileManager.h"
#include "importers/XMPFileWriter.h"
#include "keel/Keel.h"
#include "kiln/CriticalSection.h"
#include "kiln/File.h"
#include "kiln/MainThreadQueue.h"
#include "kiln/PathUtils.h"
#include "kiln/StationUtils.h"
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
constexpr const char* kInconsistentFileText =
    "$$$/Halvard/Ostrum/Wrenfold/InconsistentFileError=File importer detected an inconsistency in the file "
    "structure of %1.  Reading and writing this file's metadata (XMP) has been disabled.";

}  // namespace

struct MetadataService::WriteJob {
  UTF16String mPath;
  CL::BinaryData mPacket;
  zepcore::utility::Guid mDocumentID;
  zepcore::utility::Guid mContentStateID;
  Completion mCompletion;
  Kiln::SInt32 mMaximumAttempts = -1;
  Kiln::SInt32 mAttempts = 0;
  Kiln::UInt64 mStamp = 0;
  bool mFinal = false;
  // Not of the record above: every try counts here, busy ones too, so unlimited jobs end some time.
  Kiln::SInt32 mTries = 0;
  Kiln::ImmutableString mFailureStation;
  MetadataService::WriterStampPtr mWriterStamp;
  MetadataService::WriterStamp::Snapshot mSnapshot;  // with a writer stamp, in place of mStamp
  bool mSharedReported = false;

  // The time the file may have for the packet.
  Kiln::UInt64 Stamp() const { return mWriterStamp ? mWriterStamp->Effective(mSnapshot) : mStamp; }
};

namespace {

using JobPtr = std::unique_ptr<MetadataService::WriteJob>;

// The stamp of the newest packet queued for a path, as the job sees it.
struct PendingStamp {
  Kiln::UInt64 mStamp = 0;
  MetadataService::WriterStampPtr mWriter;
  MetadataService::WriterStamp::Snapshot mSnapshot;
  Kiln::UInt64 Get() const { return mWriter ? mWriter->Effective(mSnapshot) : mStamp; }
};

struct ServiceState {
  Kiln::CriticalSection mLock;  // sLock
  std::map<UTF16String, JobPtr> mWriteQueue WF_GUARDED_BY(mLock);
  std::map<UTF16String, CL::BinaryData> mPendingPackets WF_GUARDED_BY(mLock);
  std::map<UTF16String, PendingStamp> mPendingStamps WF_GUARDED_BY(mLock);
  std::map<UTF16String, Kiln::UInt32> mFileUseCounts WF_GUARDED_BY(mLock);
  std::set<UTF16String> mPathsBeingRead WF_GUARDED_BY(mLock);
  std::set<UTF16String> mPacketsReportedTooLarge WF_GUARDED_BY(mLock);
  UTF16String mPathBeingWritten WF_GUARDED_BY(mLock);
  // A pass without delay is posted and has not started; a delayed retry pass is posted and has not.
  bool mWritePassScheduled WF_GUARDED_BY(mLock) = false;
  bool mRetryPassScheduled WF_GUARDED_BY(mLock) = false;
  zepcore::threads::ExecutorPtr mWriterExecutor WF_GUARDED_BY(mLock);
  std::condition_variable_any mWriteCondition;
  std::condition_variable_any mReadCondition;
};

// Never destroyed: importers end their file uses while the process exits.
ServiceState& State() {
  static ServiceState* sState = new ServiceState();
  return *sState;
}

std::string ToUTF8(const UTF16String& s) { return zepcore::UTF16ToUTF8(s); }

// The handler flags of the file's format; false when no handler knows the file.
bool GetHandlerFlags(const UTF16String& inPath, uint32_t& outFlags) {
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
  ServiceState& s = State();
  {
    Kiln::CriticalSectionLock lock(s.mLock, "MetadataService::ReportPacketTooLarge");
    if (!s.mPacketsReportedTooLarge.insert(inPath).second) return;
  }
  SDKErrors::SetSDKWarningString(zepcore::config::Localizer::Localize(
      zepcore::UTF8ToUTF16(kPacketTooLargeText),
      {Kiln::PathUtils::GetFullFilePart(inPath), zepcore::utility::UnsignedToUTF16(inSize),
       zepcore::utility::UnsignedToUTF16(MaxPacketBytes())}));
}

// ---- Writer stamps ------------------------------------------------------------------------------

void MetadataService::WriterStamp::NoteRead(Kiln::UInt64 inTime) {
  Kiln::CriticalSectionLock lock(mLock, "MetadataService::WriterStamp::NoteRead");
  mCurrent = Snapshot{inTime, mCurrent.mRead + 1};
}

MetadataService::WriterStamp::Snapshot MetadataService::WriterStamp::Take() const {
  Kiln::CriticalSectionLock lock(mLock, "MetadataService::WriterStamp::Take");
  return mCurrent;
}

Kiln::UInt64 MetadataService::WriterStamp::Effective(const Snapshot& inSnapshot) const {
  Kiln::CriticalSectionLock lock(mLock, "MetadataService::WriterStamp::Effective");
  return inSnapshot.mRead == mCurrent.mRead ? mCurrent.mTime : inSnapshot.mTime;
}

void MetadataService::WriterStamp::NoteOwnWrite(const Snapshot& inSnapshot, Kiln::UInt64 inWritten) {
  Kiln::CriticalSectionLock lock(mLock, "MetadataService::WriterStamp::NoteOwnWrite");
  // A read since the packet was made decides for later packets.
  if (inSnapshot.mRead == mCurrent.mRead) mCurrent.mTime = inWritten;
}

// ---- The write queue -------------------------------------------------------------------------

void MetadataService::SchedulePassLocked(PassKind inKind) {
  ServiceState& s = State();
  s.mLock.AssertHeld();
  if (!s.mWriterExecutor) return;
  bool& scheduled = inKind == PassKind::kImmediate ? s.mWritePassScheduled : s.mRetryPassScheduled;
  if (scheduled) return;
  scheduled = true;
  s.mWriterExecutor->Post([inKind] { RunWritePass(inKind); },
                          inKind == PassKind::kImmediate ? 0 : kRetryDelayMilliseconds);
}

Kiln::SInt32 MetadataService::QueueMetadataWrite(const UTF16String& inPath, const CL::BinaryData& inPacket,
                                                 const zepcore::utility::Guid& inDocumentID,
                                                 const zepcore::utility::Guid& inContentStateID,
                                                 Completion inCompletion, Kiln::SInt32 inMaximumAttempts,
                                                 Kiln::UInt64 inStamp, const Kiln::ImmutableString& inFailureStation,
                                                 const WriterStampPtr& inWriterStamp) {
  if (!CanWriteXMP(inPath)) return kFailure;
  ServiceState& s = State();
  Kiln::CriticalSectionLock lock(s.mLock, "MetadataService::QueueMetadataWrite");
  if (!s.mWriterExecutor) {
    try {
      s.mWriterExecutor = zepcore::threads::CreateSubExecutor(zepcore::threads::CreateCPUBoundExecutor(), 1);
    } catch (...) {
    }
    if (!s.mWriterExecutor) return kFailure;
  }
  JobPtr job(new (std::nothrow) WriteJob());
  if (!job) return zepcore::kResult_OutOfMemory;
  job->mPath = inPath;
  job->mPacket = inPacket;
  job->mDocumentID = inDocumentID;
  job->mContentStateID = inContentStateID;
  job->mCompletion = std::move(inCompletion);
  job->mMaximumAttempts = inMaximumAttempts;
  job->mStamp = inStamp;
  if (inWriterStamp) job->mSnapshot = inWriterStamp->Take();
  job->mFailureStation = inFailureStation;
  job->mWriterStamp = inWriterStamp;

  s.mPendingPackets[inPath] = inPacket;
  JobPtr& slot = s.mWriteQueue[inPath];
  if (slot) CompleteJob(*slot, kFailure, true);  // superseded: the newer packet holds the older one's changes
  if (inStamp != 0 || inWriterStamp)
    s.mPendingStamps[inPath] = PendingStamp{inStamp, inWriterStamp, job->mSnapshot};
  else
    s.mPendingStamps.erase(inPath);
  slot = std::move(job);
  SchedulePassLocked(PassKind::kImmediate);
  return 0;
}

void MetadataService::RunWritePass(PassKind inKind) {
  ServiceState& s = State();
  std::map<UTF16String, JobPtr> jobs;
  {
    Kiln::CriticalSectionLock lock(s.mLock, "MetadataService::RunWritePass");
    jobs.swap(s.mWriteQueue);
    (inKind == PassKind::kImmediate ? s.mWritePassScheduled : s.mRetryPassScheduled) = false;
  }
  std::vector<std::pair<JobPtr, Kiln::SInt32>> finished;
  std::vector<JobPtr> kept;
  for (auto& [path, job] : jobs) {
    Kiln::SInt32 r = TryWrite(*job);
    const bool attemptsLeft = job->mMaximumAttempts < 0 ? job->mTries < kMaxUnlimitedTries
                                                        : job->mAttempts <= job->mMaximumAttempts;
    if (r == zepcore::kResult_FileShared && !job->mSharedReported) {
      // The host hears of it at once; the packet waits for the file to be free.
      job->mSharedReported = true;
      if (!job->mFailureStation.IsEmpty())
        Kiln::StationUtils::PostMessageToUIThread(job->mFailureStation, MetadataWriteFailedMessage(job->mPath, r));
    }
    if (r < 0 && !job->mFinal && attemptsLeft) {
      kept.push_back(std::move(job));
      continue;
    }
    // Out of tries.
    if (r < 0 && !job->mFinal && job->mMaximumAttempts < 0 && r != zepcore::kResult_FileShared) r = kFailure;
    CompleteJob(*job, r);
    finished.emplace_back(std::move(job), r);
  }

  Kiln::CriticalSectionLock lock(s.mLock, "MetadataService::RunWritePass");
  for (auto& [job, r] : finished) {
    // A failed packet stays what the reader answers, so the edit is not lost to the next read.
    if (r >= 0 && !s.mWriteQueue.count(job->mPath)) {
      s.mPendingPackets.erase(job->mPath);
      s.mPendingStamps.erase(job->mPath);
    }
  }
  bool anyKept = false;
  for (JobPtr& job : kept) {
    const bool replaced = s.mWriteQueue.count(job->mPath) != 0;
    if (replaced || !s.mWriterExecutor) {
      // Replaced meanwhile, or shut down during the pass: no pass will come for it.
      CompleteJob(*job, kFailure, replaced);
      continue;
    }
    const UTF16String path = job->mPath;
    s.mWriteQueue.emplace(path, std::move(job));
    anyKept = true;
  }
  if (anyKept) SchedulePassLocked(PassKind::kRetry);
}

Kiln::SInt32 MetadataService::TryWrite(WriteJob& ioJob) {
  ServiceState& s = State();
  ++ioJob.mTries;
  if (const Kiln::UInt64 stamp = ioJob.Stamp(); stamp != 0) {
    Kiln::UInt64 now = 0;
    XMP_DateTime date;
    GetMetadataModificationTime(ioJob.mPath, true, now, date);
    if (now > stamp) {
      ioJob.mMaximumAttempts = 0;
      ioJob.mFinal = true;
      return zepcore::kResult_InUse;
    }
  }
  const Kiln::SInt32 closed = CL::FileManager::TryToCloseFileWithoutBlocking(ioJob.mPath);
  if (closed < 0) return closed;
  {
    Kiln::CriticalSectionLock lock(s.mLock, "MetadataService::TryWrite");
    // The final pass of shut-down may overlap a pass that outlived its wait: one write at a time.
    if (s.mFileUseCounts.count(ioJob.mPath) || !s.mPathBeingWritten.empty()) return kFailure;
    s.mPathBeingWritten = ioJob.mPath;
  }
  const Kiln::SInt32 r = WriteXMPToFile(ioJob);
  if (r == 0 && ioJob.mWriterStamp) {
    // Taken while the path is still being written: the change is the writer's own.
    Kiln::UInt64 written = 0;
    XMP_DateTime date;
    GetMetadataModificationTime(ioJob.mPath, true, written, date);
    ioJob.mWriterStamp->NoteOwnWrite(ioJob.mSnapshot, written);
  }
  Kiln::CriticalSectionLock lock(s.mLock, "MetadataService::TryWrite");
  s.mPathBeingWritten.clear();
  s.mWriteCondition.notify_all();
  return r;
}

Kiln::SInt32 MetadataService::WriteXMPToFile(WriteJob& ioJob) {
  Kiln::SInt32 result = kFailure;
  try {
    const std::string path = ToUTF8(ioJob.mPath);
    Meta meta(static_cast<const char*>(ioJob.mPacket.GetData()), static_cast<size_t>(ioJob.mPacket.GetSize()));
    DocOps ops;
    ops.OpenXMP(&meta, "", path.c_str());
    ops.NoteChange(kPartMetadata);
    ops.PrepareForSave("");
    if (!Kiln::PathUtils::ExistsOnDisk(ioJob.mPath) || Kiln::PathUtils::IsDirectory(ioJob.mPath) ||
        Kiln::PathUtils::IsReadOnly(ioJob.mPath)) {
      ioJob.mFinal = true;
      result = zepcore::kResult_FileNotFound;
    } else {
      XMPFileWriter::RemoveStrayCopies(XMPFileWriter::FolderOf(path));
      uint32_t handlerFlags = 0;
      GetHandlerFlags(ioJob.mPath, handlerFlags);
      if (handlerFlags & kXMPFiles_UsesSidecarXMP) {
        XMPFileWriter::WriteThroughHandler(path, meta);
        result = 0;
      } else if (XMPFileWriter::WriteInPlace(path, meta)) {
        result = 0;
      } else if (handlerFlags & kXMPFiles_AllowsSafeUpdate) {
        result = XMPFileWriter::WriteThroughCopy(path, meta);
      } else {
        XMPFileWriter::WriteThroughHandler(path, meta);
        result = 0;
      }
    }
  } catch (const Xmp::XmpError& e) {
    if (e.GetID() != Xmp::kXmpErr_ExternalFailure) ioJob.mMaximumAttempts = 0;
  } catch (...) {
    ioJob.mMaximumAttempts = 0;
  }
  ++ioJob.mAttempts;
  return result;
}

void MetadataService::CompleteJob(WriteJob& inJob, Kiln::SInt32 inResult, bool inSuperseded) {
  if (inJob.mCompletion) {
    Completion completion = inJob.mCompletion;
    Kiln::AsyncCallFromMainThread([completion, inResult] { completion(inResult); });
  }
  // A job replaced by a newer one for its path is no failure of the path.
  if (inResult < 0 && !inSuperseded && !inJob.mFailureStation.IsEmpty())
    Kiln::StationUtils::PostMessageToUIThread(inJob.mFailureStation, MetadataWriteFailedMessage(inJob.mPath, inResult));
}

void MetadataService::BeginFileUse(const UTF16String& inPath) {
  ServiceState& s = State();
  Kiln::CriticalSectionLock lock(s.mLock, "MetadataService::BeginFileUse");
  lock.Wait(s.mWriteCondition, [&] {
    s.mLock.AssertHeld();  // the wait takes it again before it asks
    return s.mPathBeingWritten != inPath;
  });
  ++s.mFileUseCounts[inPath];
}

void MetadataService::EndFileUse(const UTF16String& inPath) {
  ServiceState& s = State();
  Kiln::CriticalSectionLock lock(s.mLock, "MetadataService::EndFileUse");
  auto it = s.mFileUseCounts.find(inPath);
  if (it == s.mFileUseCounts.end()) return;
  if (--it->second != 0) return;
  s.mFileUseCounts.erase(it);
  if (!s.mWriteQueue.empty()) SchedulePassLocked(PassKind::kImmediate);
}

Kiln::UInt32 MetadataService::GetFileUseCount(const UTF16String& inPath) {
  ServiceState& s = State();
  Kiln::CriticalSectionLock lock(s.mLock, "MetadataService::GetFileUseCount");
  auto it = s.mFileUseCounts.find(inPath);
  return it == s.mFileUseCounts.end() ? 0 : it->second;
}

void MetadataService::FlushPendingMetadataWrites(boost::function<void()> inCompletion) {
  ServiceState& s = State();
  Kiln::CriticalSectionLock lock(s.mLock, "MetadataService::FlushPendingMetadataWrites");
  auto post = [inCompletion] {
    if (inCompletion) Kiln::AsyncCallFromMainThread([inCompletion] { inCompletion(); });
  };
  if (!s.mWriterExecutor) {
    post();
    return;
  }
  // The worker runs tasks of one delay in their order: the completion follows the pass.
  s.mWriterExecutor->Post([] { RunWritePass(PassKind::kImmediate); }, 0);
  s.mWritePassScheduled = true;
  s.mWriterExecutor->Post(post, 0);
}

void MetadataService::Shutdown() {
  ServiceState& s = State();
  zepcore::threads::ExecutorPtr worker;
  {
    Kiln::CriticalSectionLock lock(s.mLock, "MetadataService::Shutdown");
    worker = std::move(s.mWriterExecutor);
    s.mWritePassScheduled = false;
    s.mRetryPassScheduled = false;
  }
  if (worker) {
    worker->WaitForIdle(kShutdownWaitMilliseconds);
    worker.reset();  // drops a retry pass that is not due yet
  }
  // The final pass: every queued job is tried once here; none is left without its completion.
  std::map<UTF16String, JobPtr> jobs;
  {
    Kiln::CriticalSectionLock lock(s.mLock, "MetadataService::Shutdown");
    jobs.swap(s.mWriteQueue);
  }
  for (auto& [path, job] : jobs) {
    Kiln::SInt32 r = TryWrite(*job);
    if (r < 0 && r != zepcore::kResult_InUse && r != zepcore::kResult_FileNotFound && r != zepcore::kResult_FileShared)
      r = kFailure;
    Kiln::CriticalSectionLock lock(s.mLock, "MetadataService::Shutdown");
    CompleteJob(*job, r);
    if (r >= 0 && !s.mWriteQueue.count(path)) {
      s.mPendingPackets.erase(path);
      s.mPendingStamps.erase(path);
    }
  }
}

bool MetadataService::HasPendingWrite(const UTF16String& inPath) {
  ServiceState& s = State();
  Kiln::CriticalSectionLock lock(s.mLock, "MetadataService::HasPendingWrite");
  return s.mWriteQueue.count(inPath) != 0;
}

bool MetadataService::GetPendingPacket(const UTF16String& inPath, CL::BinaryData& outPacket) {
  ServiceState& s = State();
  Kiln::CriticalSectionLock lock(s.mLock, "MetadataService::GetPendingPacket");
  auto it = s.mPendingPackets.find(inPath);
  if (it == s.mPendingPackets.end()) return false;
  outPacket = it->second;
  return true;
}

// ---- Formats, side-cars and modification times --------------------------------------------------

bool MetadataService::CanWriteXMP(const UTF16String& inPath) {
  uint32_t flags = 0;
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
  gmtime_r(&local, &fields);
  return Xmp::DateFromCalendar(fields, offset);
}

void MetadataService::GetMetadataModificationTime(const UTF16String& inPath, bool inPreferSidecar,
                                                  Kiln::UInt64& outTime, XMP_DateTime& outDate) {
  const XMP_DateTime now = Xmp::CurrentDateTime();
  Kiln::UInt64 time = Kiln::File::GetLastModificationTime(inPath);
  XMP_DateTime date = FileTimeToXMPDate(time);
  if (Xmp::CompareDateTime(date, now) > 0) time = 0;
  const UTF16String sidecar = GetSidecarPath(inPath);
  if (Kiln::PathUtils::ExistsOnDisk(sidecar) && UsesSidecarXMP(inPath)) {
    const Kiln::UInt64 sidecarTime = Kiln::File::GetLastModificationTime(sidecar);
    const XMP_DateTime sidecarDate = FileTimeToXMPDate(sidecarTime);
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

Kiln::SInt32 MetadataService::ReadMetadataFromPath(const UTF16String& inPath, bool inMayStampIdentifiers,
                                                   CL::BinaryData& outPacket, bool* outCanWrite,
                                                   bool* outIdentifiersOutdated) {
  ServiceState& s = State();
  {
    Kiln::CriticalSectionLock lock(s.mLock, "MetadataService::ReadMetadataFromPath");
    lock.Wait(s.mReadCondition, [&] {
      s.mLock.AssertHeld();  // the wait takes it again before it asks
      return !s.mPathsBeingRead.count(inPath);
    });
    auto pending = s.mPendingPackets.find(inPath);
    if (pending != s.mPendingPackets.end()) {
      auto stamp = s.mPendingStamps.find(inPath);
      Kiln::UInt64 now = 0;
      XMP_DateTime date;
      if (stamp != s.mPendingStamps.end()) GetMetadataModificationTime(inPath, true, now, date);
      if (stamp == s.mPendingStamps.end() || stamp->second.Get() == 0 || now <= stamp->second.Get()) {
        outPacket = pending->second;
        if (outCanWrite) *outCanWrite = CanWriteXMP(inPath);
        if (outIdentifiersOutdated) *outIdentifiersOutdated = false;
        return 0;
      }
    }
    s.mPathsBeingRead.insert(inPath);
  }

  Kiln::SInt32 result = 0;
  const std::string path = ToUTF8(inPath);
  bool canWrite = false;
  bool usesSidecar = false;
  std::unique_ptr<Meta> meta;
  try {
    meta = std::make_unique<Meta>();
    Files file;
    if (file.OpenFile(path.c_str(), kXMP_UnknownFile, kReadFlags)) {
      uint32_t handlerFlags = 0;
      file.GetFileInfo(nullptr, nullptr, nullptr, &handlerFlags);
      const uint32_t kInjectAndExpand = kXMPFiles_CanInjectXMP | kXMPFiles_CanExpand;
      canWrite = (handlerFlags & kInjectAndExpand) == kInjectAndExpand &&
                 !(Keel::GetApplicationType() == Keel::kApplicationType_Compositing && Keel::GetIsHeadless());
      usesSidecar = (handlerFlags & kXMPFiles_UsesSidecarXMP) != 0;
      // Parsing is what costs; a packet over the bound is not parsed, and not replaced either.
      std::string raw;
      if (file.GetXMP(nullptr, &raw, nullptr) && raw.size() > MaxPacketBytes()) {
        canWrite = false;
        ReportPacketTooLarge(inPath, raw.size());
      } else {
        file.GetXMP(meta.get());
      }
      file.CloseFile();
    }
  } catch (const Xmp::XmpError& e) {
    canWrite = false;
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
      ops.OpenXMP(meta.get(), "", path.c_str(), stamp != 0 ? &date : nullptr);
      std::string contentID;
      bool outdated = ops.IsDirty() || !ops.GetPartChangeID(kPartContent, &contentID) || contentID.empty();
      std::string documentID;
      meta->GetProperty(Xmp::SchemaURI(Xmp::Schema::kXMPMM), "DocumentID", &documentID);
      if ((documentID.empty() || outdated) && mayStamp) {
        const UTF16String target = usesSidecar ? GetSidecarPath(inPath) : inPath;
        bool mayWriteTarget = true;
        if (Kiln::PathUtils::ExistsOnDisk(target)) {
          Kiln::File probe;
          mayWriteTarget = probe.Create(target, Kiln::File::kAccess_Write, Kiln::File::kShare_None,
                                        Kiln::File::kDisposition_OpenExisting, 1, false) == 0;
        }
        if (mayWriteTarget) {
          ops.EnsureIDsExist();
          ops.NoteChange(kPartMetadata);
          if (outdated) ops.NoteChange(kPartContent);
          ops.PrepareForSave("");
          needsWrite = true;
          outdated = false;
        }
      }
      if (outIdentifiersOutdated) *outIdentifiersOutdated = outdated;
      meta->SerializeToBuffer(&packet);
    } catch (...) {
      needsWrite = false;  // a half-stamped object is never queued
    }
    outPacket = packet.empty() ? CL::BinaryData() : CL::BinaryData(packet.data(), packet.size());
    if (needsWrite) {
      result = packet.empty() || !canWrite || readOnly
                   ? kFailure
                   : QueueMetadataWrite(inPath, outPacket, zepcore::utility::kNullGuid, zepcore::utility::kNullGuid,
                                        Completion(), -1, stamp);
    } else if (packet.empty()) {
      result = kFailure;
    }
  }

  Kiln::CriticalSectionLock lock(s.mLock, "MetadataService::ReadMetadataFromPath");
  s.mPathsBeingRead.erase(inPath);
  s.mReadCondition.notify_all();
  return result;
}

}  // namespace Ost
