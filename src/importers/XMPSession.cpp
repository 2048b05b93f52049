/*
 * Keeps one media file's XMP in memory and tracks which changes have still to reach the file. Load
 * parses the packet read from the file, or Adopt parses one saved from an earlier read, and either
 * gives the writer stamp the time of that read. Changes are logged under rising sequence numbers
 * and BeginCommit notes the newest, so that CompleteCommit can drop what a written packet carried
 * and keep what came later. When the file was busy, the caller loads it again, replays the log on
 * the new object and commits again.
 */
#include "importers/XMPSession.h"

#include <chrono>
#include <optional>

#include "importers/MetadataValueTables.h"
#include "kiln/File.h"
#include "wrenfold/Wrenfold.h"
#include "xmp/XMPNamespaces.h"
#include "zepcore/ResultCodes.h"

namespace Ost {
namespace {

std::optional<std::string> Property(const TXMPMeta<std::string>& inXMP, const char* inSchema, const char* inName) {
  std::string value;
  if (!inXMP.GetProperty(inSchema, inName, &value)) return std::nullopt;
  return value;
}

// What the importer takes from a parsed packet; throws Xmp::XmpError as the object does.
XMPSession::ReadFacts FactsOf(const TXMPMeta<std::string>& inXMP) {
  XMPSession::ReadFacts facts;
  const char* dm = Xmp::SchemaURI(Xmp::Schema::kDynamicMedia);
  if (const std::optional<std::string> ratio = Property(inXMP, dm, FileImporterMetadata::kPixelAspectRatio);
      ratio && !ratio->empty()) {
    const std::vector<std::string> terms = SplitAtSlashes(*ratio);
    // Only a value of exactly two terms sets the ratio: "10/11" becomes 10 and 11, while a lone
    // "1" leaves kPixelAspectRatio_Unknown.
    if (terms.size() == 2)
      facts.mPixelAspectRatio = zepmediatypes::PixelAspectRatio(
          static_cast<std::uint32_t>(ParseUTF16Number(zepcore::UTF8ToUTF16(terms[0]))),
          static_cast<std::uint32_t>(ParseUTF16Number(zepcore::UTF8ToUTF16(terms[1]))));
  }
  if (const std::optional<std::string> order = Property(inXMP, dm, FileImporterMetadata::kVideoFieldOrder)) {
    // Any other word leaves the default field type of 3.
    if (*order == "Progressive") facts.mFieldType = 0;
    else if (*order == "Upper") facts.mFieldType = 1;
    else if (*order == "Lower") facts.mFieldType = 2;
  }
  bool noAlpha = false;
  if (inXMP.GetProperty_Bool(dm, FileImporterMetadata::kPreviewRenderOriginalHadNoAlpha, &noAlpha))
    facts.mPreviewRenderOriginalHadNoAlpha = noAlpha;
  return facts;
}

struct FileTimes {
  Kiln::UInt64 mFile = 0;
  Kiln::UInt64 mSidecar = 0;
};

FileTimes TimesOf(const UTF16String& inNormalizedPath) {
  return FileTimes{Kiln::File::GetLastModificationTime(inNormalizedPath),
                   Kiln::File::GetLastModificationTime(MetadataService::GetSidecarPath(inNormalizedPath))};
}

// A time this much in the past changes with the next write: a write within one tick of a coarse file
// clock (two seconds on some file systems) would leave the time as it was.
constexpr Kiln::UInt64 kSettledAge = 2 * 10000000ull;

bool Settled(const FileTimes& inTimes) {
  // The seconds from 1601 to 1970 in ticks of 100 nanoseconds, which puts the system clock on the
  // scale of Windows file times.
  constexpr Kiln::UInt64 kUnixEpochInFileTime = 11644473600ull * 10000000ull;
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  const Kiln::UInt64 now = kUnixEpochInFileTime + static_cast<Kiln::UInt64>(sinceEpoch.count()) / 100;
  // The first test keeps a time in the future from wrapping round in the unsigned subtraction. A
  // file written 1.5 seconds ago is 15,000,000 ticks old, short of the 20,000,000 needed, and so
  // is not settled.
  const auto settled = [now](Kiln::UInt64 inTime) { return inTime <= now && now - inTime >= kSettledAge; };
  return inTimes.mFile != 0 && settled(inTimes.mFile) && (inTimes.mSidecar == 0 || settled(inTimes.mSidecar));
}

// The object as the importer state keeps it: no packet wrapper, no padding, and nothing at all for
// an object without properties, which then needs no parse.
std::string CompactPacket(const TXMPMeta<std::string>& inXMP) {
  constexpr std::uint32_t kOptions = kXMP_OmitPacketWrapper | kXMP_UseCompactFormat;
  // Built once, with the same options as the packet below, so that the two texts can be compared
  // directly.
  static const std::string sEmpty = [] {
    std::string packet;
    TXMPMeta<std::string>().SerializeToBuffer(&packet, kOptions, 0);
    return packet;
  }();
  std::string packet;
  inXMP.SerializeToBuffer(&packet, kOptions, 0);
  return packet == sEmpty ? std::string() : packet;
}

}  // namespace

bool XMPSession::IsRead() const {
  Kiln::CriticalSectionLock lock(mLock, "XMPSession::IsRead");
  return mRead;
}

bool XMPSession::IdentifiersOutdated() const {
  Kiln::CriticalSectionLock lock(mLock, "XMPSession::IdentifiersOutdated");
  return mIdentifiersOutdated;
}

// Leaves mEdits alone, so that after a busy commit ReplayEdits can put the logged changes on the
// object loaded here.
XMPSession::ReadFacts XMPSession::Load(const UTF16String& inNormalizedPath, bool inMayAddIdentifiers) {
  Kiln::CriticalSectionLock lock(mLock, "XMPSession::Load");
  // Set before the read, so that a failed one counts too and a later Adopt is refused.
  mRead = true;
  mReadRecord.reset();
  Kiln::UInt64 stamp = 0;
  XMP_DateTime stampDate;
  MetadataService::GetMetadataModificationTime(inNormalizedPath, true, stamp, stampDate);
  const FileTimes times = TimesOf(inNormalizedPath);
  const bool fromFile = MetadataService::ReadsFromFile(inNormalizedPath);
  CL::BinaryData packet;
  bool canWrite = false;
  bool outdated = false;
  if (Wrenfold::ReadMetadataFromPath(inNormalizedPath, inMayAddIdentifiers, packet, canWrite, outdated) < 0) return {};
  // Everything is taken from the new object before it replaces the old one, so a packet that does
  // not parse leaves the session as a failed read does.
  try {
    TXMPMeta<std::string> xmp;
    // An empty packet is no failure: the new object stays empty and still replaces the old one.
    if (!packet.IsEmpty())
      xmp.ParseFromBuffer(static_cast<const char*>(packet.GetData()), static_cast<size_t>(packet.GetSize()));
    ReadFacts facts = FactsOf(xmp);
    mXMP.Swap(xmp);
    mIdentifiersOutdated = outdated;
    mWriterStamp->NoteRead(stamp);
    // A packet queued before or during the read (a stamp of the reader's own among them) is not the
    // file's. The record keeps the object without the packet's padding.
    if (fromFile && Settled(times) && MetadataService::ReadsFromFile(inNormalizedPath)) {
      mReadRecord = XMPReadRecord{times.mFile, times.mSidecar, stamp, outdated, CompactPacket(mXMP)};
    }
    facts.mSucceeded = true;
    facts.mCanWrite = canWrite;
    return facts;
  } catch (const Xmp::XmpError&) {
    return {};
  }
}

std::optional<XMPReadRecord> XMPSession::ReadRecord() const {
  Kiln::CriticalSectionLock lock(mLock, "XMPSession::ReadRecord");
  return mReadRecord;
}

bool XMPSession::Adopt(const UTF16String& inNormalizedPath, const XMPReadRecord& inRecord, bool inMayAddIdentifiers) {
  if (inRecord.mIdentifiersOutdated && inMayAddIdentifiers) return false;
  const FileTimes times = TimesOf(inNormalizedPath);
  if (times.mFile == 0 || times.mFile != inRecord.mFileTime || times.mSidecar != inRecord.mSidecarTime ||
      !MetadataService::ReadsFromFile(inNormalizedPath))
    return false;
  TXMPMeta<std::string> xmp;
  try {
    // An empty packet is how CompactPacket writes an object without properties, which xmp already
    // is.
    if (!inRecord.mPacket.empty()) xmp.ParseFromBuffer(inRecord.mPacket.data(), inRecord.mPacket.size());
  } catch (const Xmp::XmpError&) {
    return false;
  }
  Kiln::CriticalSectionLock lock(mLock, "XMPSession::Adopt");
  // The times and the parse were dealt with before taking the lock, so a Load may have run
  // meanwhile; its result is newer and stays.
  if (mRead) return false;
  mRead = true;
  mXMP.Swap(xmp);
  mIdentifiersOutdated = inRecord.mIdentifiersOutdated;
  mWriterStamp->NoteRead(inRecord.mStamp);
  mReadRecord = inRecord;
  return true;
}

void XMPSession::Replace(const TXMPMeta<std::string>& inParsed, const std::string& inText) {
  Kiln::CriticalSectionLock lock(mLock, "XMPSession::Replace");
  mXMP = inParsed;
  mIdentifiersOutdated = false;
  // A replay can start from the whole packet, so earlier changes are dropped, but the numbering
  // goes on. After change 7 the packet becomes change 8, and a commit begun at 7 does not remove
  // it on completion.
  mEdits.clear();
  mEdits.push_back(XMPEdit{XMPEdit::Kind::kPacket, Xmp::Schema::kDynamicMedia, std::string(), inText, 0,
                           ++mEditSequence});
}

Kiln::SInt32 XMPSession::Serialize(CL::BinaryData& outPacket) const {
  try {
    Kiln::CriticalSectionLock lock(mLock, "XMPSession::Serialize");
    std::string packet;
    // Options of 0 keep the packet wrapper that CompactPacket leaves out.
    mXMP.SerializeToBuffer(&packet, 0, 0);
    outPacket = CL::BinaryData(packet.data(), packet.size());
    return outPacket.IsEmpty() ? zepcore::kResult_Failure : 0;
  } catch (...) {
    return zepcore::kResult_Failure;
  }
}

// Unless edits are kept out in between, call this before Serialize. A change logged after
// Serialize but before this call would count as carried by a packet that lacks it, whereas one
// logged the other way round is merely replayed once more.
XMPSession::Commit XMPSession::BeginCommit() {
  Kiln::CriticalSectionLock lock(mLock, "XMPSession::BeginCommit");
  return Commit{++mCommitCount, mEditSequence};
}

void XMPSession::NoteCommitQueued() {
  Kiln::CriticalSectionLock lock(mLock, "XMPSession::NoteCommitQueued");
  mIdentifiersOutdated = false;
}

XMPSession::Outcome XMPSession::CompleteCommit(Kiln::SInt32 inResult, const Commit& inCommit) {
  Kiln::CriticalSectionLock lock(mLock, "XMPSession::CompleteCommit");
  if (inResult == zepcore::kResult_InUse) {
    // A later commit carries the same changes and meets the same file.
    if (inCommit.mNumber != mCommitCount) return Outcome::kSuperseded;
    // The first four busy results in a row ask for a merge; the fifth gives up and starts the
    // count afresh.
    if (++mMergesInARow > kMaxMergesInARow) {
      mMergesInARow = 0;
      return Outcome::kGiveUp;
    }
    return Outcome::kMergeAgain;
  }
  // The log is kept, so these changes can still be replayed.
  if (inResult < 0) return Outcome::kFailed;
  // The success of an older commit does not end the newest one's run of busy results.
  if (inCommit.mNumber == mCommitCount) mMergesInARow = 0;
  // With changes 1 to 6 logged and mLastEdit at 5, only change 6 stays.
  std::erase_if(mEdits, [&inCommit](const XMPEdit& inEdit) { return inEdit.mSequence <= inCommit.mLastEdit; });
  return Outcome::kWritten;
}

bool XMPSession::ReplayEdits() {
  Kiln::CriticalSectionLock lock(mLock, "XMPSession::ReplayEdits");
  try {
    // The edit sequence is not passed, so a replay takes no new numbers and the next commit's
    // mLastEdit still covers these changes.
    XMPPropertyWriter::Replay(mXMP, mEdits);
    return true;
  } catch (const Xmp::XmpError&) {
    return false;
  }
}

void XMPSession::Erase() {
  Kiln::CriticalSectionLock lock(mLock, "XMPSession::Erase");
  // Only the object is emptied; mRead, the log and the read record stay as they were.
  mXMP.Erase();
}

}  // namespace Ost
