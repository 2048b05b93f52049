/*
 * Writes XMP packets to files in the background, keeping the newest packet for each path. Queue
 * puts a job into mJobs and a readable copy into mPending, then posts a pass. RunPass takes the
 * whole job map, tries each job without holding mLock, and either completes it or puts it back for
 * a delayed retry. mLock guards both maps, the worker and the scheduling flags. Shutdown first
 * takes the worker away, then tries what is left on the calling thread.
 */
#include "importers/MetadataWriteQueue.h"

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "calder/FileManager.h"
#include "importers/XMPFileWriter.h"
#include "kiln/MainThreadQueue.h"
#include "kiln/PathUtils.h"
#include "kiln/StationUtils.h"
#include "xmp/TXMPDocOps.h"
#include "xmp/TXMPFiles.h"
#include "xmp/TXMPMeta.h"
#include "zepcore/ResultCodes.h"

namespace Ost {

namespace {

using Meta = TXMPMeta<std::string>;
using Files = TXMPFiles<std::string>;
using DocOps = TXMPDocOps<std::string>;

constexpr Kiln::SInt32 kFailure = zepcore::kResult_Failure;
constexpr const char* kPartMetadata = "/metadata";

// The handler flags of the file's format; 0 when no handler knows the file.
uint32_t HandlerFlags(const std::string& inPath) {
  uint32_t flags = 0;
  // An exception leaves the flags at 0, which WriteXMPToFile treats like an unknown format:
  // neither the sidecar nor the safe-copy branch applies, and the in-place write is tried before
  // the plain handler.
  try {
    const uint32_t format = Files::CheckFileFormat(inPath.c_str());
    if (format != kXMP_UnknownFile) Files::GetFormatInfo(format, &flags);
  } catch (...) {
  }
  return flags;
}

}  // namespace

// A job is owned either by mJobs or by the local map of one pass. While a pass holds it, its
// fields can change without mLock because nobody else can reach it.
struct MetadataWriteQueue::Job {
  UTF16String mPath;
  CL::BinaryData mPacket;
  zepcore::utility::Guid mDocumentID;
  zepcore::utility::Guid mContentStateID;
  Completion mCompletion;
  // Negative means no limit of its own. Otherwise it counts retries after the first write attempt:
  // 2 allows three, as the job is kept while mAttempts is 1 or 2 and given up at 3.
  Kiln::SInt32 mMaximumAttempts = -1;
  // Raised in WriteXMPToFile, so a try that ends earlier because the file is busy does not use up
  // a limited job's attempts.
  Kiln::SInt32 mAttempts = 0;
  Kiln::UInt64 mStamp = 0;
  // Set when another try cannot help. It ends the job whatever the counters say and lets its
  // result code reach the caller unchanged.
  bool mFinal = false;
  // Not of the record above: every try counts here, busy ones too, so unlimited jobs end some time.
  Kiln::SInt32 mTries = 0;
  Kiln::ImmutableString mFailureStation;
  WriterStampPtr mWriterStamp;
  MetadataService::WriterStamp::Snapshot mSnapshot;  // with a writer stamp, in place of mStamp
  // Limits the early notice about a shared file to one per job, however many passes find it busy.
  bool mSharedReported = false;

  // The time the file may have for the packet.
  Kiln::UInt64 Stamp() const { return mWriterStamp ? mWriterStamp->Effective(mSnapshot) : mStamp; }
};

// Separate from Job because it lives longer: the job is destroyed once completed, but after a
// failed write this copy goes on answering PendingPacket.
struct MetadataWriteQueue::Pending {
  CL::BinaryData mPacket;
  Kiln::UInt64 mStamp = 0;
  WriterStampPtr mWriter;
  MetadataService::WriterStamp::Snapshot mSnapshot;
  Kiln::UInt64 Stamp() const { return mWriter ? mWriter->Effective(mSnapshot) : mStamp; }
};

MetadataWriteQueue::MetadataWriteQueue(zepcore::threads::ExecutorPtr inWorker, std::shared_ptr<FileUseGate> inGate)
    : mGate(std::move(inGate)), mWorker(std::move(inWorker)) {}

MetadataWriteQueue::MetadataWriteQueue(std::shared_ptr<FileUseGate> inGate)
    : mGate(std::move(inGate)), mMakesWorker(true) {}

// Defined here because the maps hold unique_ptr to Job and Pending, which are incomplete types in
// the header.
MetadataWriteQueue::~MetadataWriteQueue() = default;

void MetadataWriteQueue::SchedulePassLocked(PassKind inKind) {
  if (!mWorker) return;
  // The two kinds have separate flags, so a waiting retry does not hold back an immediate pass.
  bool& scheduled = inKind == PassKind::kImmediate ? mPassScheduled : mRetryScheduled;
  if (scheduled) return;
  scheduled = true;
  // The task owns a reference to the queue, so the queue must itself be held by a shared_ptr. The
  // flag set above makes further requests share this pass until it starts.
  mWorker->Post([self = shared_from_this(), inKind] { self->RunPass(inKind); },
                inKind == PassKind::kImmediate ? 0 : MetadataService::kRetryDelayMilliseconds);
}

Kiln::SInt32 MetadataWriteQueue::Queue(const UTF16String& inPath, const CL::BinaryData& inPacket,
                                       const zepcore::utility::Guid& inDocumentID,
                                       const zepcore::utility::Guid& inContentStateID, Completion inCompletion,
                                       Kiln::SInt32 inMaximumAttempts, Kiln::UInt64 inStamp,
                                       const Kiln::ImmutableString& inFailureStation,
                                       const WriterStampPtr& inWriterStamp) {
  Kiln::CriticalSectionLock lock(mLock, "MetadataWriteQueue::Queue");
  if (!mWorker && mMakesWorker) {
    // Runs under the lock, so two first calls cannot both make a worker. If creation throws, this
    // call is refused below, and a later one tries again because mMakesWorker is still set.
    try {
      mWorker = zepcore::threads::CreateSubExecutor(zepcore::threads::CreateCPUBoundExecutor(), 1);
    } catch (...) {
    }
  }
  if (!mWorker) return kFailure;
  // Both objects are allocated before either map is touched, so running out of memory leaves an
  // earlier packet for the path queued. On these early returns the completion is not called; the
  // return value is the sole answer.
  JobPtr job(new (std::nothrow) Job());
  std::unique_ptr<Pending> pending(new (std::nothrow) Pending());
  if (!job || !pending) return zepcore::kResult_OutOfMemory;
  job->mPath = inPath;
  job->mPacket = inPacket;
  job->mDocumentID = inDocumentID;
  job->mContentStateID = inContentStateID;
  job->mCompletion = std::move(inCompletion);
  job->mMaximumAttempts = inMaximumAttempts;
  job->mStamp = inStamp;
  // Taken once and shared with the pending entry, so the writer and the reader judge the file
  // against the same state.
  if (inWriterStamp) job->mSnapshot = inWriterStamp->Take();
  job->mFailureStation = inFailureStation;
  job->mWriterStamp = inWriterStamp;
  *pending = Pending{inPacket, inStamp, inWriterStamp, job->mSnapshot};

  mPending[inPath] = std::move(pending);
  // A new path yields an empty slot. A job that a running pass has in hand is not found here
  // either; RunPass notices the replacement when it wants to put that job back.
  JobPtr& slot = mJobs[inPath];
  if (slot) Complete(*slot, kFailure, true);  // superseded: the newer packet holds the older one's changes
  slot = std::move(job);
  SchedulePassLocked(PassKind::kImmediate);
  return 0;
}

void MetadataWriteQueue::ForgetWrittenLocked(const UTF16String& inPath, Kiln::SInt32 inResult) {
  // A failed packet stays what the reader answers, so the edit is not lost to the next read.
  if (inResult >= 0 && !mJobs.count(inPath)) mPending.erase(inPath);
}

void MetadataWriteQueue::RunPass(PassKind inKind) {
  std::map<UTF16String, JobPtr> jobs;
  {
    Kiln::CriticalSectionLock lock(mLock, "MetadataWriteQueue::RunPass");
    // Either kind of pass takes all waiting jobs, so an immediate pass also retries kept ones
    // early. Clearing the flag under the same lock means a packet queued from now on gets a pass
    // of its own.
    jobs.swap(mJobs);
    (inKind == PassKind::kImmediate ? mPassScheduled : mRetryScheduled) = false;
  }
  std::vector<std::pair<JobPtr, Kiln::SInt32>> finished;
  std::vector<JobPtr> kept;
  for (auto& [path, job] : jobs) {
    // Done without mLock, so Queue and PendingPacket do not wait for file access.
    Kiln::SInt32 r = TryWrite(*job);
    const bool attemptsLeft = job->mMaximumAttempts < 0 ? job->mTries < MetadataService::kMaxUnlimitedTries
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
    // By now an unlimited job that ran out of tries reports kFailure, except for a shared file,
    // which keeps its own code.
    Complete(*job, r);
    finished.emplace_back(std::move(job), r);
  }

  Kiln::CriticalSectionLock lock(mLock, "MetadataWriteQueue::RunPass");
  // Left until the loop is over, so readers still get the packet of a file written earlier in this
  // pass.
  for (auto& [job, r] : finished) ForgetWrittenLocked(job->mPath, r);
  bool anyKept = false;
  for (JobPtr& job : kept) {
    // Decides how the dropped job is reported: its completion gets kFailure either way, but the
    // failure station hears of it just when shut-down was the cause.
    const bool replaced = mJobs.count(job->mPath) != 0;
    if (replaced || !mWorker) {
      // Replaced meanwhile, or shut down during the pass: no pass will come for it.
      Complete(*job, kFailure, replaced);
      continue;
    }
    // Copied first, because the job that holds the path is moved away in the next statement.
    const UTF16String path = job->mPath;
    mJobs.emplace(path, std::move(job));
    anyKept = true;
  }
  if (anyKept) SchedulePassLocked(PassKind::kRetry);
}

Kiln::SInt32 MetadataWriteQueue::TryWrite(Job& ioJob) {
  ++ioJob.mTries;
  // A stamp of 0 skips the comparison, and the packet is written whatever the file's time is.
  if (const Kiln::UInt64 stamp = ioJob.Stamp(); stamp != 0) {
    Kiln::UInt64 now = 0;
    XMP_DateTime date;
    MetadataService::GetMetadataModificationTime(ioJob.mPath, true, now, date);
    // Something changed the file after the packet was made, and writing would undo it. With a
    // stamp of 500 a file time of 500 is accepted and 501 is refused for good.
    if (now > stamp) {
      ioJob.mMaximumAttempts = 0;
      ioJob.mFinal = true;
      return zepcore::kResult_InUse;
    }
  }
  const Kiln::SInt32 closed = CL::FileManager::TryToCloseFileWithoutBlocking(ioJob.mPath);
  if (closed < 0) return closed;
  // The final pass of shut-down may overlap a pass that outlived its wait: one write at a time.
  if (!mGate->ClaimForWrite(ioJob.mPath)) return kFailure;
  // WriteXMPToFile turns its exceptions into a result, so a failed write still reaches EndWrite
  // and the path does not stay claimed.
  const Kiln::SInt32 r = WriteXMPToFile(ioJob);
  if (r == 0 && ioJob.mWriterStamp) {
    // Taken while the path is still being written: the change is the writer's own.
    Kiln::UInt64 written = 0;
    XMP_DateTime date;
    MetadataService::GetMetadataModificationTime(ioJob.mPath, true, written, date);
    ioJob.mWriterStamp->NoteOwnWrite(ioJob.mSnapshot, written);
  }
  mGate->EndWrite();
  return r;
}

Kiln::SInt32 MetadataWriteQueue::WriteXMPToFile(Job& ioJob) {
  Kiln::SInt32 result = kFailure;
  try {
    const std::string path = zepcore::UTF16ToUTF8(ioJob.mPath);
    Meta meta(static_cast<const char*>(ioJob.mPacket.GetData()), static_cast<size_t>(ioJob.mPacket.GetSize()));
    DocOps ops;
    ops.OpenXMP(&meta, "", path.c_str());
    ops.NoteChange(kPartMetadata);
    ops.PrepareForSave("");
    // A missing file, a directory and a read-only file all end the job with the same code, since
    // waiting would not make them writable.
    if (!Kiln::PathUtils::ExistsOnDisk(ioJob.mPath) || Kiln::PathUtils::IsDirectory(ioJob.mPath) ||
        Kiln::PathUtils::IsReadOnly(ioJob.mPath)) {
      ioJob.mFinal = true;
      result = zepcore::kResult_FileNotFound;
    } else {
      XMPFileWriter::RemoveStrayCopies(XMPFileWriter::FolderOf(path));
      const uint32_t handlerFlags = HandlerFlags(path);
      // The order of the branches matters. Sidecar formats never try the in-place write; for the
      // rest it comes first, and a false from it leads to the copy where the format allows that,
      // else to the handler. The handler reports failure by throwing, so 0 is set after it
      // returns.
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
    // An external failure may pass, so it keeps its remaining attempts. For other errors a limit
    // of 0 ends the job, as the count below becomes at least 1, even if it was unlimited before.
    if (e.GetID() != Xmp::kXmpErr_ExternalFailure) ioJob.mMaximumAttempts = 0;
  } catch (...) {
    ioJob.mMaximumAttempts = 0;
  }
  ++ioJob.mAttempts;
  return result;
}

void MetadataWriteQueue::Complete(Job& inJob, Kiln::SInt32 inResult, bool inSuperseded) {
  if (inJob.mCompletion) {
    // Captured by value, because the job can be destroyed before the main thread gets to the call.
    Completion completion = inJob.mCompletion;
    Kiln::AsyncCallFromMainThread([completion, inResult] { completion(inResult); });
  }
  // A job replaced by a newer one for its path is no failure of the path.
  if (inResult < 0 && !inSuperseded && !inJob.mFailureStation.IsEmpty())
    Kiln::StationUtils::PostMessageToUIThread(inJob.mFailureStation, MetadataWriteFailedMessage(inJob.mPath, inResult));
}

void MetadataWriteQueue::FileFreed() {
  Kiln::CriticalSectionLock lock(mLock, "MetadataWriteQueue::FileFreed");
  // Jobs in the hands of a running pass are not in the map; if they are kept, they wait for the
  // retry.
  if (!mJobs.empty()) SchedulePassLocked(PassKind::kImmediate);
}

void MetadataWriteQueue::Flush(boost::function<void()> inCompletion) {
  Kiln::CriticalSectionLock lock(mLock, "MetadataWriteQueue::Flush");
  auto post = [inCompletion] {
    if (inCompletion) Kiln::AsyncCallFromMainThread([inCompletion] { inCompletion(); });
  };
  // Nothing can be written without a worker, but the caller still gets its completion.
  if (!mWorker) {
    post();
    return;
  }
  // The worker runs tasks of one delay in their order: the completion follows the pass.
  mWorker->Post([self = shared_from_this()] { self->RunPass(PassKind::kImmediate); }, 0);
  // Packets queued before that pass starts go along with it. The completion means that one pass
  // was made, not that each write succeeded: jobs kept for a retry do not delay it.
  mPassScheduled = true;
  mWorker->Post(post, 0);
}

void MetadataWriteQueue::Shutdown() {
  zepcore::threads::ExecutorPtr worker;
  {
    Kiln::CriticalSectionLock lock(mLock, "MetadataWriteQueue::Shutdown");
    // An empty mWorker is the sign of shut-down: Queue refuses, no pass is scheduled, and a
    // running pass completes its kept jobs instead of putting them back. Clearing mMakesWorker
    // stops Queue from making a new worker.
    worker = std::move(mWorker);
    mMakesWorker = false;
    mPassScheduled = false;
    mRetryScheduled = false;
  }
  if (worker) {
    // Waits outside mLock, because a running pass needs the lock to finish.
    worker->WaitForIdle(MetadataService::kShutdownWaitMilliseconds);
    worker.reset();  // drops a retry pass that is not due yet
  }
  // The final pass: every queued job is tried once here; none is left without its completion.
  std::map<UTF16String, JobPtr> jobs;
  {
    Kiln::CriticalSectionLock lock(mLock, "MetadataWriteQueue::Shutdown");
    jobs.swap(mJobs);
  }
  for (auto& [path, job] : jobs) {
    Kiln::SInt32 r = TryWrite(*job);
    // Three codes tell the caller why the file was left alone and pass through; other failures
    // become kFailure, as no retry follows.
    if (r < 0 && r != zepcore::kResult_InUse && r != zepcore::kResult_FileNotFound && r != zepcore::kResult_FileShared)
      r = kFailure;
    Kiln::CriticalSectionLock lock(mLock, "MetadataWriteQueue::Shutdown");
    Complete(*job, r);
    ForgetWrittenLocked(path, r);
  }
}

// False also while a pass has the job in hand, so it does not mean the packet has been written.
bool MetadataWriteQueue::HasQueuedJob(const UTF16String& inPath) const {
  Kiln::CriticalSectionLock lock(mLock, "MetadataWriteQueue::HasQueuedJob");
  return mJobs.count(inPath) != 0;
}

bool MetadataWriteQueue::PendingPacket(const UTF16String& inPath, CL::BinaryData& outPacket,
                                       Kiln::UInt64* outStamp) const {
  Kiln::CriticalSectionLock lock(mLock, "MetadataWriteQueue::PendingPacket");
  auto it = mPending.find(inPath);
  if (it == mPending.end()) return false;
  outPacket = it->second->mPacket;
  // Worked out at the moment of asking, so with a writer stamp the answer can differ from the time
  // given to Queue.
  if (outStamp) *outStamp = it->second->Stamp();
  return true;
}

}  // namespace Ost
