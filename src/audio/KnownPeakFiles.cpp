/*
 * Remembers, for the whole process, what the headers of peak files said and which path was last
 * read for a stream. DoesPeakFileMatchOriginal fills the index: it reads a header at the first
 * question about a path and answers later ones from memory. FindPathByContentStateID goes the
 * other way, from stream to path, using the same key from MakeLookupGuid. Two maps and a usage
 * list share one lock and must change together, so a single entry leaves through ForgetLocked and
 * all of them through Shutdown. Disk access is kept outside the lock.
 */
#include "audio/KnownPeakFiles.h"

#include <list>
#include <map>

#include "audio/AudioPeakFile.h"
#include "importers/MixHashToGuid.h"
#include "kiln/CriticalSection.h"
#include "kiln/MixHash.h"
#include "kiln/PathUtils.h"

namespace {

// mAge points at the path's own node in State::mAge, so that a use or a removal reaches the node
// without searching the list.
struct Entry {
  KnownPeakFiles::PeakRecord mRecord;
  std::list<UTF16String>::iterator mAge;
};

bool RecordMatchesInstance(const KnownPeakFiles::PeakRecord& inRecord, const UTF16String& inInstanceString,
                           Kiln::UInt32 inChannelCount, zepmediatypes::FrameRate inSampleRate,
                           Kiln::UInt64 inStreamIndex) {
  // An empty instance string matches nothing, whatever hash the header holds. The other fields
  // must agree as well, since one instance can have peak files for several formats or streams.
  return !inInstanceString.empty() && inRecord.mInstanceHash == Ost::AudioPeakFile::MakeInstanceHash(inInstanceString) &&
         inRecord.mChannelCount == inChannelCount && inRecord.mSampleRate == inSampleRate &&
         inRecord.mStreamIndex == inStreamIndex;
}

}  // namespace

// Each record has one node in mAge, but mLookup can hold fewer entries than mRecords: files of the
// same stream share a lookup Guid, and the later read takes it over.
struct KnownPeakFiles::State {
  Kiln::CriticalSection mLock;
  std::map<Kiln::Guid, UTF16String> mLookup WF_GUARDED_BY(mLock);  // lookup Guid -> path
  std::map<UTF16String, Entry> mRecords WF_GUARDED_BY(mLock);      // path -> what its header said
  std::list<UTF16String> mAge WF_GUARDED_BY(mLock);                // paths, most recently used first

  // If A and then B were read for one stream, the lookup entry names B, and forgetting A must
  // leave it alone. The record itself goes last because the steps before it still use its key, its
  // Guid and its list position.
  void ForgetLocked(std::map<UTF16String, Entry>::iterator inEntry) WF_REQUIRES(mLock) {
    // Another file read later may own the lookup entry by now.
    auto lookup = mLookup.find(inEntry->second.mRecord.mLookupGuid);
    if (lookup != mLookup.end() && lookup->second == inEntry->first) mLookup.erase(lookup);
    mAge.erase(inEntry->second.mAge);
    mRecords.erase(inEntry);
  }
};

// Never destroyed: audio sources may ask from executor threads during process exit.
KnownPeakFiles::State& KnownPeakFiles::TheState() {
  static State* sState = new State();
  return *sState;
}

Kiln::Guid KnownPeakFiles::MakeLookupGuid(const Kiln::Guid& inMediaGuid, Kiln::UInt32 inChannelCount,
                                          zepmediatypes::FrameRate inSampleRate, Kiln::UInt64 inStreamIndex) {
  // Every input that tells streams apart goes into the key, in a fixed order. Stored and wanted
  // keys both come from here, so a change to the order or the leading text applies to both sides
  // at once.
  Kiln::MixHash hash;
  hash.MixInText(std::string_view("Peak lookup guid"));
  hash.MixInGuid(inMediaGuid);
  hash.MixIn(inChannelCount);
  hash.MixIn(inSampleRate.GetTicksPerFrame());
  hash.MixIn(inStreamIndex);
  return Ost::MixHashToGuid(hash);
}

UTF16String KnownPeakFiles::FindPathByContentStateID(UTF16String& outPath, Kiln::UInt32 inChannelCount,
                                                     zepmediatypes::FrameRate inSampleRate, Kiln::UInt64 inStreamIndex,
                                                     const Kiln::Guid& inMediaGuid) {
  const Kiln::Guid wanted = MakeLookupGuid(inMediaGuid, inChannelCount, inSampleRate, inStreamIndex);
  outPath.clear();
  {
    State& state = TheState();
    Kiln::CriticalSectionLock lock(state.mLock, "KnownPeakFiles::FindPathByContentStateID");
    auto found = state.mLookup.find(wanted);
    if (found != state.mLookup.end()) outPath = found->second;
  }
  // The disk is asked after the lock is released, so a slow volume does not hold up other threads.
  // A vanished file only empties the answer here; its record stays until DoesPeakFileMatchOriginal
  // or RemovePeakFileFromCache drops it.
  if (!outPath.empty() && !Kiln::PathUtils::ExistsOnDisk(outPath)) outPath.clear();
  return outPath;
}

bool KnownPeakFiles::DoesPeakFileMatchOriginal(const UTF16String& inPath, Kiln::UInt32 inChannelCount,
                                               zepmediatypes::FrameRate inSampleRate, Kiln::UInt64 inStreamIndex,
                                               const Kiln::Guid& inMediaGuid, const UTF16String& inInstanceString,
                                               bool& outInstanceMatch) {
  outInstanceMatch = false;
  // A missing file is forgotten at once, so a file that later appears under the same path has its
  // header read afresh. RemovePeakFileFromCache takes the lock itself and is therefore called
  // before this method holds it.
  if (!Kiln::PathUtils::ExistsOnDisk(inPath)) {
    RemovePeakFileFromCache(inPath);
    return false;
  }
  const Kiln::Guid wanted = MakeLookupGuid(inMediaGuid, inChannelCount, inSampleRate, inStreamIndex);
  State& state = TheState();
  {
    Kiln::CriticalSectionLock lock(state.mLock, "KnownPeakFiles::DoesPeakFileMatchOriginal");
    auto found = state.mRecords.find(inPath);
    if (found != state.mRecords.end()) {
      // Splicing moves the node to the front without invalidating iterators, so the entry's mAge
      // stays right.
      state.mAge.splice(state.mAge.begin(), state.mAge, found->second.mAge);
      outInstanceMatch = RecordMatchesInstance(found->second.mRecord, inInstanceString, inChannelCount, inSampleRate,
                                               inStreamIndex);
      auto lookup = state.mLookup.find(wanted);
      // Comparing the path as well gives false for a file whose stream has since been read from
      // another path, even though its header still fits.
      return lookup != state.mLookup.end() && lookup->second == inPath;
    }
  }

  // Read outside the lock: two threads may read the same file, the first back records it.
  PeakRecord record;
  Kiln::Guid mediaGuid;
  Kiln::UInt64 streamIndex = 0;
  if (!Ost::AudioPeakFile::ReadPeakFileHeader(inPath, record.mChannelCount, record.mSampleRate, streamIndex, mediaGuid,
                                              record.mInstanceHash))
    return false;
  record.mStreamIndex = streamIndex;
  record.mLookupGuid = MakeLookupGuid(mediaGuid, record.mChannelCount, record.mSampleRate, record.mStreamIndex);
  const bool result = record.mLookupGuid == wanted;
  outInstanceMatch = RecordMatchesInstance(record, inInstanceString, inChannelCount, inSampleRate, inStreamIndex);

  Kiln::CriticalSectionLock lock(state.mLock, "KnownPeakFiles::DoesPeakFileMatchOriginal");
  // A second record for the path would leave two list nodes for one map entry. The loop that
  // follows makes room before the insertion: with 1001 records held it forgets the one at the
  // back, leaving 1000, and the new one makes 1001 again.
  if (state.mRecords.count(inPath) != 0) return result;
  while (state.mRecords.size() >= kMaxRecords) state.ForgetLocked(state.mRecords.find(state.mAge.back()));
  // The path goes into the list first because the entry stores the iterator to that new node.
  state.mAge.push_front(inPath);
  state.mRecords.emplace(inPath, Entry{record, state.mAge.begin()});
  // Assignment, not insertion: the file read last replaces an earlier path for the same stream.
  state.mLookup[record.mLookupGuid] = inPath;
  return result;
}

bool KnownPeakFiles::DoesPeakFileMatchOriginal(const UTF16String& inPath, Kiln::UInt32 inChannelCount,
                                               zepmediatypes::FrameRate inSampleRate, Kiln::UInt64 inStreamIndex,
                                               const Kiln::Guid& inMediaGuid) {
  bool instanceMatch = false;
  return DoesPeakFileMatchOriginal(inPath, inChannelCount, inSampleRate, inStreamIndex, inMediaGuid, UTF16String(),
                                   instanceMatch);
}

bool KnownPeakFiles::DoesPeakFileMatchInstance(const UTF16String& inPath, Kiln::UInt32 inChannelCount,
                                               zepmediatypes::FrameRate inSampleRate, Kiln::UInt64 inStreamIndex,
                                               const UTF16String& inInstanceString) {
  bool instanceMatch = false;
  // The stream answer, computed here with a null media Guid, is ignored; the instance answer does
  // not depend on that Guid.
  DoesPeakFileMatchOriginal(inPath, inChannelCount, inSampleRate, inStreamIndex, Kiln::Guid(), inInstanceString,
                            instanceMatch);
  return instanceMatch;
}

void KnownPeakFiles::RemovePeakFileFromCache(const UTF16String& inPath) {
  State& state = TheState();
  Kiln::CriticalSectionLock lock(state.mLock, "KnownPeakFiles::RemovePeakFileFromCache");
  auto found = state.mRecords.find(inPath);
  if (found != state.mRecords.end()) state.ForgetLocked(found);
}

// Goes to the disk on each call, because a record keeps only the lookup Guid, a hash from which
// the media Guid cannot be recovered.
bool KnownPeakFiles::GetPeakFileMediaGuid(const UTF16String& inPath, Kiln::Guid& outMediaGuid) {
  Kiln::UInt32 channels = 0;
  zepmediatypes::FrameRate rate;
  Kiln::UInt64 streamIndex = 0;
  Kiln::Guid instanceHash;
  return Ost::AudioPeakFile::ReadPeakFileHeader(inPath, channels, rate, streamIndex, outMediaGuid, instanceHash);
}

// The State object itself survives, so later calls find an empty index and can fill it again.
void KnownPeakFiles::Shutdown() {
  State& state = TheState();
  Kiln::CriticalSectionLock lock(state.mLock, "KnownPeakFiles::Shutdown");
  state.mLookup.clear();
  state.mRecords.clear();
  state.mAge.clear();
}
