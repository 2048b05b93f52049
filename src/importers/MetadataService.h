#pragma once
// The metadata service: XMP written into media files (or their side-cars) in the background, one
// file at a time, never while an importer uses the file; and the reader that answers a file's XMP,
// preferring a packet still waiting to be written.
#include <memory>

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

namespace Ost {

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
  // Lets a pass in progress end (bounded), releases the worker, then tries every queued write once
  // on the calling thread; whatever is not written completes with its failure.
  static void Shutdown();

  // The path's XMP packet: the one queued for it unless the file changed since, else the file's.
  // With inMayStampIdentifiers, a writable file without identifiers (or with outdated ones) gets
  // them and the stamped packet is queued. outCanWrite and outIdentifiersOutdated may be null.
  static Kiln::SInt32 ReadMetadataFromPath(const UTF16String& inPath, bool inMayStampIdentifiers,
                                           CL::BinaryData& outPacket, bool* outCanWrite,
                                           bool* outIdentifiersOutdated);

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

  // One queued write; defined with the service.
  struct WriteJob;

 private:
  friend class wftest::WrenfoldProbe;

  // Whether a write is queued for the path, and its packet.
  static bool HasPendingWrite(const UTF16String& inPath);
  static bool GetPendingPacket(const UTF16String& inPath, CL::BinaryData& outPacket);

  enum class PassKind { kImmediate, kRetry };

  static void RunWritePass(PassKind inKind);
  static Kiln::SInt32 TryWrite(WriteJob& ioJob);
  static Kiln::SInt32 WriteXMPToFile(WriteJob& ioJob);
  static void CompleteJob(WriteJob& inJob, Kiln::SInt32 inResult, bool inSuperseded = false);
  static void SchedulePassLocked(PassKind inKind);
  static void ReportPacketTooLarge(const UTF16String& inPath, size_t inSize);
};

}  // namespace Ost
