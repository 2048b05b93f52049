#pragma once
// A file importer's XMP: the object read from the file's packet, the changes made to it since, and
// the bookkeeping of its commits. A commit that meets a file another program changed since the read
// is made again on the newer packet, with this session's changes on top; the writer stamp is how the
// metadata service tells the two apart.
//
// Its lock is the innermost of the importer's: the importer lock may be held when it is taken, and
// the members lock may be taken under it, never the reverse.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calder/BinaryData.h"
#include "importers/MetadataService.h"
#include "importers/XMPPropertyWriter.h"
#include "importers/XMPReadRecord.h"
#include "kiln/CriticalSection.h"
#include "kiln/ThreadAnnotations.h"
#include "xmp/TXMPMeta.h"
#include "zepmediatypes/PixelRatio.h"

namespace wftest {
class WrenfoldProbe;
}

namespace Ost {

class XMPSession {
 public:
  // What a read of the file's packet found. A packet that cannot be read or parsed leaves the object
  // as it was and gives the defaults with mSucceeded false.
  struct ReadFacts {
    bool mSucceeded = false;
    bool mCanWrite = false;
    zepmediatypes::PixelAspectRatio mPixelAspectRatio = zepmediatypes::kPixelAspectRatio_Unknown;
    Kiln::SInt32 mFieldType = 3;
    bool mPreviewRenderOriginalHadNoAlpha = false;
  };

  // Read once means read for good, even when the read failed.
  bool IsRead() const WF_EXCLUDES(mLock);
  // The object is replaced by the file's packet; the file's metadata time is taken before the read,
  // so that a commit stamped with it is refused when another program wrote since.
  ReadFacts Load(const UTF16String& inNormalizedPath, bool inMayAddIdentifiers) WF_EXCLUDES(mLock);
  // What the last read found, for the file's importer state; none when that read cannot stand for a
  // later one (it failed, answered a packet queued for writing or the host's reader, or the file had
  // changed too recently for its time to tell a further change).
  std::optional<XMPReadRecord> ReadRecord() const WF_EXCLUDES(mLock);
  // Takes a saved read as this session's read when the file and its side-car still have the times of
  // that read and a read now would meet the file's own packet; false, and nothing changed, otherwise.
  // A read that may add missing identifiers to the file is not stood in for when they were outdated.
  bool Adopt(const UTF16String& inNormalizedPath, const XMPReadRecord& inRecord, bool inMayAddIdentifiers)
      WF_EXCLUDES(mLock);
  // The identifiers the object holds are older than the file's (the reader said so); cleared by a
  // packet set whole or a queued commit.
  bool IdentifiersOutdated() const WF_EXCLUDES(mLock);

  // Runs the function on the object under the session's lock and answers what it answers.
  template <class Function>
  auto Inspect(Function&& inFunction) const WF_EXCLUDES(mLock) {
    Kiln::CriticalSectionLock lock(mLock, "XMPSession::Inspect");
    return std::forward<Function>(inFunction)(static_cast<const TXMPMeta<std::string>&>(mXMP));
  }
  // Changes the object through a writer that logs every change; true when anything was written.
  template <class Function>
  bool Edit(Function&& inFunction) WF_EXCLUDES(mLock) {
    Kiln::CriticalSectionLock lock(mLock, "XMPSession::Edit");
    XMPPropertyWriter writer(mXMP, &mEdits, &mEditSequence);
    std::forward<Function>(inFunction)(writer, static_cast<const TXMPMeta<std::string>&>(mXMP));
    return writer.Wrote();
  }
  // A packet set whole: it replaces the object and every earlier change, and is itself the change.
  void Replace(const TXMPMeta<std::string>& inParsed, const std::string& inText) WF_EXCLUDES(mLock);
  // The object serialized; 0, or 0xA00F0001 when it holds nothing or cannot be serialized.
  Kiln::SInt32 Serialize(CL::BinaryData& outPacket) const WF_EXCLUDES(mLock);

  // --- commits -------------------------------------------------------------------------------------
  struct Commit {
    Kiln::UInt64 mNumber = 0;
    // The last change the packet carries.
    Kiln::UInt64 mLastEdit = 0;
  };
  // Numbers a commit about to be queued.
  Commit BeginCommit() WF_EXCLUDES(mLock);
  // The commit was queued: the file's identifiers are this object's again.
  void NoteCommitQueued() WF_EXCLUDES(mLock);
  enum class Outcome {
    kWritten,     // what reached the file needs no making again
    kFailed,      // the write failed
    kSuperseded,  // the file was busy, but a later commit carries the same changes
    kMergeAgain,  // the file was busy: read it again, make the changes again, commit again
    kGiveUp,      // busy too often in a row
  };
  // Settles a completed commit.
  Outcome CompleteCommit(Kiln::SInt32 inResult, const Commit& inCommit) WF_EXCLUDES(mLock);
  // Makes this session's changes again on the object (a newer packet just loaded); false when the
  // object refused one.
  bool ReplayEdits() WF_EXCLUDES(mLock);

  // The file's metadata time of the last read, renewed by the metadata service after it writes this
  // session's packets.
  const MetadataService::WriterStampPtr& WriterStamp() const { return mWriterStamp; }

  // Empties the object; the importer's destruction.
  void Erase() WF_EXCLUDES(mLock);

  // Another program keeping the file busy does not keep the session merging forever.
  static constexpr Kiln::UInt32 kMaxMergesInARow = 4;

 private:
  friend class wftest::WrenfoldProbe;

  mutable Kiln::CriticalSection mLock;
  TXMPMeta<std::string> mXMP WF_GUARDED_BY(mLock);
  bool mRead WF_GUARDED_BY(mLock) = false;
  bool mIdentifiersOutdated WF_GUARDED_BY(mLock) = false;
  std::optional<XMPReadRecord> mReadRecord WF_GUARDED_BY(mLock);
  // This session's changes since the last read, made again on a newer packet.
  std::vector<XMPEdit> mEdits WF_GUARDED_BY(mLock);
  Kiln::UInt64 mEditSequence WF_GUARDED_BY(mLock) = 0;
  Kiln::UInt64 mCommitCount WF_GUARDED_BY(mLock) = 0;
  Kiln::UInt32 mMergesInARow WF_GUARDED_BY(mLock) = 0;
  // Has a lock of its own; the service shares it.
  const MetadataService::WriterStampPtr mWriterStamp = std::make_shared<MetadataService::WriterStamp>();
};

}  // namespace Ost
