#pragma once
// The metadata service: XMP written into media files (or their side-cars) in the background, one
// file at a time, never while an importer uses the file (the write queue and the file-use gate); and
// the reader that answers a file's XMP, preferring a packet still waiting to be written.
#include <condition_variable>
#include <memory>
#include <set>

#include <boost/function.hpp>

#include "calder/BinaryData.h"
#include "kiln/CriticalSection.h"
#include "kiln/ImmutableString.h"
#include "kiln/Message.h"
#include "kiln/Types.h"
#include "xmp/XMPDateTime.h"
#include "zepcore/Guid.h"

namespace wftest {
class WrenfoldProbe;
}

namespace zepcore::threads {
class Executor;
}

namespace Ost {

class FileUseGate;
class MetadataWriteQueue;

// Results of the write queue: zepcore::kResult_FileNotFound for a path that cannot be written,
// zepcore::kResult_InUse for a file that changed under the write. The reader answers
// zepcore::kResult_Unsupported for a file whose structure is inconsistent.
// zepcore::kResult_FileShared: the packet does not fit in place and the file may not be replaced by
// a copy; the packet stays queued (and is what the reader answers) and is tried again.

// Posted to the station a write was queued with when the write finally fails (not when a newer
// write for the same path replaced it), and once when a file first refuses a copy
// (zepcore::kResult_FileShared). The packet stays what the reader answers for the path.
class MetadataWriteFailedMessage : public Kiln::MessageImpl<MetadataWriteFailedMessage> {
 public:
  MetadataWriteFailedMessage(const UTF16String& inPath, Kiln::SInt32 inResult) : mPath(inPath), mResult(inResult) {}
  UTF16String mPath;
  Kiln::SInt32 mResult;
};

class MetadataService {
 public:
  using Completion = boost::function<void(int)>;

  // The file's metadata time as one writer (a file importer) last saw it: when it read the file, and
  // renewed after each write of its own packets, so that its next packet (even one queued before
  // that write) is not taken for one made before another program changed the file. 0: unknown,
  // no check.
  class WriterStamp {
   public:
    // What a packet is made against: the time, and the read it followed.
    struct Snapshot {
      Kiln::UInt64 mTime = 0;
      Kiln::UInt64 mRead = 0;
    };
    // The writer read the file at this time; packets made before it keep their own time.
    void NoteRead(Kiln::UInt64 inTime);
    Snapshot Take() const;
    // The time the file may have for a packet made against the snapshot: renewed by the library's
    // writes of this writer's packets since the same read.
    Kiln::UInt64 Effective(const Snapshot& inSnapshot) const;
    void NoteOwnWrite(const Snapshot& inSnapshot, Kiln::UInt64 inWritten);

   private:
    mutable Kiln::CriticalSection mLock;
    Snapshot mCurrent WF_GUARDED_BY(mLock);
  };
  using WriterStampPtr = std::shared_ptr<WriterStamp>;

  // A busy file (or one the toolkit could not write for now) is tried again after this long.
  static constexpr Kiln::UInt32 kRetryDelayMilliseconds = 10000;
  // Tries of a write with unlimited attempts before it completes with 0xA00F0001.
  static constexpr Kiln::SInt32 kMaxUnlimitedTries = 30;
  // How long shut-down waits for a pass in progress before its final pass.
  static constexpr Kiln::UInt32 kShutdownWaitMilliseconds = 5000;

  // The static calls below are how the rest of the library reaches the running service: the one the
  // library's start-up made, or, for a part used without it (a tool, a test), one made at its first
  // use. The service ends with the library's last shut-down (or Shutdown).

  // Queues the packet for the path, replacing (and completing with 0xA00F0001) a job queued for it
  // before. maximumAttempts -1 is unlimited; stamp is the file's modification time when the packet
  // was read (0: none); a writer stamp, when given, takes its place. The completion (may be empty)
  // runs on the main thread with the result; a failure is also posted to failureStation when one is
  // named.
  static Kiln::SInt32 QueueMetadataWrite(const UTF16String& inPath, const CL::BinaryData& inPacket,
                                         const zepcore::utility::Guid& inDocumentID,
                                         const zepcore::utility::Guid& inContentStateID, Completion inCompletion,
                                         Kiln::SInt32 inMaximumAttempts, Kiln::UInt64 inStamp,
                                         const Kiln::ImmutableString& inFailureStation = Kiln::ImmutableString(),
                                         const WriterStampPtr& inWriterStamp = WriterStampPtr());

  // One more user of the path; waits while the path is being written. Paths compare code unit by code unit.
  static void BeginFileUse(const UTF16String& inPath);
  // One user fewer; the last one lets waiting writes go out at once. A path without users is left alone.
  static void EndFileUse(const UTF16String& inPath);
  // The current number of users of the path.
  static Kiln::UInt32 GetFileUseCount(const UTF16String& inPath);

  // Runs a write pass now and then the completion on the main thread.
  static void FlushPendingMetadataWrites(boost::function<void()> inCompletion);
  // Ends the running service: lets a pass in progress end (bounded), releases the worker, then tries
  // every queued write once on the calling thread; whatever is not written completes with its failure.
  static void Shutdown();

  // The path's XMP packet: the one queued for it unless the file changed since, else the file's.
  // With inMayStampIdentifiers, a writable file without identifiers (or with outdated ones) gets
  // them and the stamped packet is queued. outCanWrite and outIdentifiersOutdated may be null.
  static Kiln::SInt32 ReadMetadataFromPath(const UTF16String& inPath, bool inMayStampIdentifiers,
                                           CL::BinaryData& outPacket, bool* outCanWrite,
                                           bool* outIdentifiersOutdated);

  // Whether a read of the path now would answer the file's own packet: the built-in reader is in use
  // and no packet is queued for the path.
  static bool ReadsFromFile(const UTF16String& inPath);
  // Wrenfold::SetReadMetadataFromPathFunction says whether the host's own reader is in use.
  static void NoteReplacementReader(bool inInstalled);

  static bool CanWriteXMP(const UTF16String& inPath);
  static bool UsesSidecarXMP(const UTF16String& inPath);
  // "<folder>/<name without extension>.xmp".
  static UTF16String GetSidecarPath(const UTF16String& inPath);

  // Local calendar fields of a file time (100 ns units since 1601 UTC) moved 30 seconds earlier, with
  // the current zone; no presence flags.
  static XMP_DateTime FileTimeToXMPDate(Kiln::UInt64 inFileTime);
  // The file's (or its side-car's) modification time and its XMP date; a time in the future is 0.
  static void GetMetadataModificationTime(const UTF16String& inPath, bool inPreferSidecar, Kiln::UInt64& outTime,
                                          XMP_DateTime& outDate);
  static Kiln::UInt64 GetMetadataModificationTime(const UTF16String& inPath);

  // The running service, made with the worker its writes run on when there is none (the library's
  // start-up holds what it answers until its last shut-down).
  static std::shared_ptr<MetadataService> Start(std::shared_ptr<zepcore::threads::Executor> inWorker);

  explicit MetadataService(std::shared_ptr<zepcore::threads::Executor> inWorker);
  // A service made without the library's start-up: its worker is made at its first write.
  MetadataService();
  ~MetadataService();
  MetadataService(const MetadataService&) = delete;
  MetadataService& operator=(const MetadataService&) = delete;

 private:
  friend class wftest::WrenfoldProbe;

  // The running service; with inMake, one is made when there is none.
  static std::shared_ptr<MetadataService> Current(bool inMake);

  Kiln::SInt32 QueueWrite(const UTF16String& inPath, const CL::BinaryData& inPacket,
                          const zepcore::utility::Guid& inDocumentID, const zepcore::utility::Guid& inContentStateID,
                          Completion inCompletion, Kiln::SInt32 inMaximumAttempts, Kiln::UInt64 inStamp,
                          const Kiln::ImmutableString& inFailureStation, const WriterStampPtr& inWriterStamp);
  Kiln::SInt32 Read(const UTF16String& inPath, bool inMayStampIdentifiers, CL::BinaryData& outPacket,
                    bool* outCanWrite, bool* outIdentifiersOutdated);
  void ReportPacketTooLarge(const UTF16String& inPath, size_t inSize);

  const std::shared_ptr<FileUseGate> mFileUses;
  const std::shared_ptr<MetadataWriteQueue> mWriteQueue;
  // The reader: one read of a path at a time, and which paths were told their packet is too large.
  Kiln::CriticalSection mReadLock;
  std::set<UTF16String> mPathsBeingRead WF_GUARDED_BY(mReadLock);
  std::set<UTF16String> mPacketsReportedTooLarge WF_GUARDED_BY(mReadLock);
  std::condition_variable_any mReadEnded;
};

}  // namespace Ost
