#pragma once
// The write queue of the metadata service: one packet per path waiting to be written, written by
// passes on the worker it is given, one file at a time and never while the file-use gate says the
// file is in use. A failed packet stays what the queue answers for its path.
#include <map>
#include <memory>

#include "importers/FileUseGate.h"
#include "importers/MetadataService.h"
#include "kiln/CriticalSection.h"
#include "zepcore/Executor.h"

namespace wftest {
class WrenfoldProbe;
}

namespace Ost {

// Shared with the tasks it posts: a pass that outlives shut-down's wait still has its queue.
class MetadataWriteQueue : public std::enable_shared_from_this<MetadataWriteQueue> {
 public:
  using Completion = MetadataService::Completion;
  using WriterStampPtr = MetadataService::WriterStampPtr;

  // Writes run on the worker given; without one every write is refused.
  MetadataWriteQueue(zepcore::threads::ExecutorPtr inWorker, std::shared_ptr<FileUseGate> inGate);
  // The queue of a service made without the library's start-up: it makes its worker on the shared
  // CPU-bound pool at its first write, so a part that only reads or uses files starts no thread.
  explicit MetadataWriteQueue(std::shared_ptr<FileUseGate> inGate);
  ~MetadataWriteQueue();

  // See MetadataService::QueueMetadataWrite (the path is known to be writable).
  Kiln::SInt32 Queue(const UTF16String& inPath, const CL::BinaryData& inPacket,
                     const zepcore::utility::Guid& inDocumentID, const zepcore::utility::Guid& inContentStateID,
                     Completion inCompletion, Kiln::SInt32 inMaximumAttempts, Kiln::UInt64 inStamp,
                     const Kiln::ImmutableString& inFailureStation, const WriterStampPtr& inWriterStamp);
  // The last user of a file went: waiting writes go out at once.
  void FileFreed();
  void Flush(boost::function<void()> inCompletion);
  void Shutdown();

  // The packet waiting for the path (or that failed), and the file time it was made against (0:
  // none, the packet holds whatever the file does).
  bool PendingPacket(const UTF16String& inPath, CL::BinaryData& outPacket, Kiln::UInt64* outStamp) const;

 private:
  friend class wftest::WrenfoldProbe;
  struct Job;
  using JobPtr = std::unique_ptr<Job>;
  // The newest packet queued for a path and what it was made against.
  struct Pending;
  enum class PassKind { kImmediate, kRetry };

  bool HasQueuedJob(const UTF16String& inPath) const;
  void RunPass(PassKind inKind);
  void SchedulePassLocked(PassKind inKind) WF_REQUIRES(mLock);
  // Packets that were written (and not replaced meanwhile) are no longer pending.
  void ForgetWrittenLocked(const UTF16String& inPath, Kiln::SInt32 inResult) WF_REQUIRES(mLock);
  Kiln::SInt32 TryWrite(Job& ioJob);
  static Kiln::SInt32 WriteXMPToFile(Job& ioJob);
  static void Complete(Job& inJob, Kiln::SInt32 inResult, bool inSuperseded = false);

  const std::shared_ptr<FileUseGate> mGate;
  mutable Kiln::CriticalSection mLock;
  std::map<UTF16String, JobPtr> mJobs WF_GUARDED_BY(mLock);
  std::map<UTF16String, std::unique_ptr<Pending>> mPending WF_GUARDED_BY(mLock);
  // A pass without delay is posted and has not started; a delayed retry pass is posted and has not.
  bool mPassScheduled WF_GUARDED_BY(mLock) = false;
  bool mRetryScheduled WF_GUARDED_BY(mLock) = false;
  zepcore::threads::ExecutorPtr mWorker WF_GUARDED_BY(mLock);
  bool mMakesWorker WF_GUARDED_BY(mLock) = false;  // until shut-down
};

}  // namespace Ost
