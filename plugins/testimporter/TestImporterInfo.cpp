// The test importer's media information: selectors 37, 38 and 57 answered from tables that tests set,
// so that a test describes the streams of a file and the plug-in's preferences dialog.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

#include "TestImporterInfoControl.h"

namespace {

// Plays the part of a plug-in that describes its streams, preferences and ID. Tests fill tables
// through the exported setters; TestImporterInfoSelector then routes a host call to its handler,
// which saves what the host passed in and overwrites the record and the answer from the table.
// While a table is unset, its handler returns the incoming answer unchanged and saves nothing.
// Setters, handlers and getters share the globals below under one mutex, and the getters hand out
// copies of what the latest calls brought.
std::mutex gInfoMutex;  // guards everything below
std::vector<TestImporterInfoStream> gStreams;
ksFileInfoRecord gInfoSeen;
int32_t gInfoSeenSet = 0;
bool gPrefsOn = false;
TestImporterPrefsScript gPrefs;
ksGetPrefsRecord gSizingSeen;
ksGetPrefsRecord gRealSeen;
int32_t gPrefsSeenBits = 0;
bool gPluginIDOn = false;
char gPluginID[sizeof(ksPluginID)];
int32_t gPluginIDSize = 0;
int32_t gPluginIDAnswer = 0;
ksUTF16Char gPluginIDPath[kTestImporterPathCapacity];
// A block in plain memory; the runtime's header check reads the 16 bytes before it, kept in here.
char gForeignPrefs[64];

// The byte ranges of the file-info record that the host owns.
struct Range {
  size_t mOffset;
  size_t mSize;
};
// CopyPluginFields restores these after its full copy; a field not listed here is overwritten with
// the test's value.
constexpr Range kHostFields[] = {
    {offsetof(ksFileInfoRecord, mImporterID), sizeof(int32_t)},
    {offsetof(ksFileInfoRecord, mPrivateData), sizeof(void*)},
    {offsetof(ksFileInfoRecord, mPrefs), sizeof(char*)},
    {offsetof(ksFileInfoRecord, mFileIndex), sizeof(uint32_t)},
    {offsetof(ksFileInfoRecord, mSessionID), sizeof(int32_t)},
    {offsetof(ksFileInfoRecord, mHighMemUsage), sizeof(uint8_t)},
};

// Copies the whole record, then puts the host's fields back from a saved copy. Without that, the
// test's mPrefs pointer would replace the host's, and HandPrefs would dispose the wrong block.
void CopyPluginFields(const ksFileInfoRecord& from, ksFileInfoRecord* to) {
  ksFileInfoRecord kept = *to;
  std::memcpy(to, &from, sizeof from);
  for (const Range& range : kHostFields)
    std::memcpy(reinterpret_cast<char*>(to) + range.mOffset, reinterpret_cast<const char*>(&kept) + range.mOffset,
                range.mSize);
}

// Expects info->mPrefs to still be the host's block, so it runs after CopyPluginFields. A mode
// other than Keep, Replace or Foreign ends in the last branch and hands back an empty block.
void HandPrefs(const TestImporterInfoStream& stream, ksFileInfoRecord* info) {
  if (stream.mPrefsMode == kTestImporterInfoPrefs_Keep) return;
  KsDisposePtr(info->mPrefs);
  if (stream.mPrefsMode == kTestImporterInfoPrefs_Replace) {
    // A size of 40 gives a 16-byte block, because mPrefsBytes holds no more.
    const uint32_t size = std::min<uint32_t>(stream.mPrefsSize, kTestImporterInfoPrefsBytes);
    info->mPrefs = KsNewPtr(size);
    // When the allocation fails, the host gets a null mPrefs and the answer stays as scripted.
    if (info->mPrefs) std::memcpy(info->mPrefs, stream.mPrefsBytes, size);
  } else if (stream.mPrefsMode == kTestImporterInfoPrefs_Foreign) {
    std::memset(gForeignPrefs, 0x5A, sizeof gForeignPrefs);
    // Zeroes the part ahead of the pointer handed out, so a header check reads zeros from inside
    // the array; the 48 bytes after it stay 0x5A.
    std::memset(gForeignPrefs, 0, 16);
    info->mPrefs = gForeignPrefs + 16;
  } else {
    info->mPrefs = KsNewPtr(0);
  }
}

int32_t GetInfo(ksFileInfoRecord* info, int32_t answer) {
  std::lock_guard<std::mutex> lock(gInfoMutex);
  if (gStreams.empty() || !info) return answer;
  // Saved before the record is rewritten, so the test sees the host's input.
  gInfoSeen = *info;
  gInfoSeenSet = 1;
  // With three streams, file index 5 gives entry 2. The empty check above keeps size() - 1 from
  // wrapping around.
  const size_t index = std::min<size_t>(info->mFileIndex, gStreams.size() - 1);
  const TestImporterInfoStream& stream = gStreams[index];
  CopyPluginFields(stream.mRecord, info);
  HandPrefs(stream, info);
  return stream.mAnswer;
}

int32_t GetPrefs(ksGetPrefsRecord* prefs, int32_t answer) {
  std::lock_guard<std::mutex> lock(gInfoMutex);
  if (!gPrefsOn || !prefs) return answer;
  if (!prefs->mPrefs) {
    gSizingSeen = *prefs;
    gPrefsSeenBits |= 1;
    prefs->mPrefsLength = gPrefs.mSizingLength;
    return gPrefs.mSizingAnswer;
  }
  gRealSeen = *prefs;
  gPrefsSeenBits |= 2;
  // A negative length would turn into a huge size_t and let all 16 bytes through; as 0 it copies
  // nothing. A length of 10 copies 10 bytes, 100 copies 16.
  const int32_t room = std::max<int32_t>(prefs->mPrefsLength, 0);
  std::memcpy(prefs->mPrefs, gPrefs.mBytes, std::min<size_t>(static_cast<size_t>(room), kTestImporterInfoPrefsBytes));
  // Reported as scripted, whatever number of bytes was copied.
  prefs->mPrefsLength = gPrefs.mLength;
  return gPrefs.mAnswer;
}

int32_t GetPluginID(ksPluginIDRecord* record, int32_t answer) {
  std::lock_guard<std::mutex> lock(gInfoMutex);
  if (!gPluginIDOn || !record) return answer;
  size_t n = 0;
  if (record->mPath)
    while (n + 1 < kTestImporterPathCapacity && record->mPath[n] != 0) gPluginIDPath[n] = record->mPath[n], ++n;
  gPluginIDPath[n] = 0;
  // Writes exactly the bytes the test set and adds no terminator. The setter's clamp keeps the
  // size within gPluginID.
  std::memcpy(record->mPluginID.mText, gPluginID, static_cast<size_t>(gPluginIDSize));
  return gPluginIDAnswer;
}

}  // namespace

// Called by the entry point after the files handling, with what it is about to answer.
int32_t TestImporterInfoSelector(int32_t selector, intptr_t p1, intptr_t p2, int32_t answer) {
  switch (selector) {
    case kImpSel_GetInfo:
      return GetInfo(reinterpret_cast<ksFileInfoRecord*>(p2), answer);
    case kImpSel_GetPrefs:
      return GetPrefs(reinterpret_cast<ksGetPrefsRecord*>(p2), answer);
    // This selector brings its record in p1, the two above in p2.
    case kImpSel_GetPluginID:
      return GetPluginID(reinterpret_cast<ksPluginIDRecord*>(p1), answer);
    default:
      return answer;
  }
}

// Lowers the flags and sizes that the handlers and getters test first; old records stay in memory
// but are not reported.
WF_PLUGIN_API void TestImporterInfo_Reset(void) {
  std::lock_guard<std::mutex> lock(gInfoMutex);
  gStreams.clear();
  gInfoSeenSet = 0;
  gPrefsOn = false;
  gPrefsSeenBits = 0;
  gPluginIDOn = false;
  gPluginIDSize = 0;
  gPluginIDPath[0] = 0;
}

WF_PLUGIN_API void TestImporterInfo_SetStreams(const TestImporterInfoStream* streams, int32_t count) {
  std::lock_guard<std::mutex> lock(gInfoMutex);
  // A null pointer or a count of 0 or less adds 0 to the pointer and so empties the table; a count
  // of 20 keeps 16 entries.
  gStreams.assign(streams, streams + (streams && count > 0 ? std::min<int32_t>(count, kTestImporterInfoMaxStreams) : 0));
}

WF_PLUGIN_API int32_t TestImporterInfo_GetInfoSeen(ksFileInfoRecord* seen) {
  std::lock_guard<std::mutex> lock(gInfoMutex);
  if (gInfoSeenSet) *seen = gInfoSeen;
  return gInfoSeenSet;
}

WF_PLUGIN_API void TestImporterInfo_SetPrefs(const TestImporterPrefsScript* script) {
  std::lock_guard<std::mutex> lock(gInfoMutex);
  gPrefsOn = script != nullptr;
  if (script) gPrefs = *script;
  // Cleared for a new script too, so the bits tell only of calls made since it was set.
  gPrefsSeenBits = 0;
}

WF_PLUGIN_API int32_t TestImporterInfo_GetPrefsSeen(ksGetPrefsRecord* sizing, ksGetPrefsRecord* real) {
  std::lock_guard<std::mutex> lock(gInfoMutex);
  if ((gPrefsSeenBits & 1) && sizing) *sizing = gSizingSeen;
  if ((gPrefsSeenBits & 2) && real) *real = gRealSeen;
  return gPrefsSeenBits;
}

WF_PLUGIN_API void TestImporterInfo_SetPluginID(const char* bytes, int32_t size, int32_t answer) {
  std::lock_guard<std::mutex> lock(gInfoMutex);
  gPluginIDOn = true;
  // Null bytes give size 0 but leave the table on: the selector then records the path and gives
  // the set answer without writing an ID. Only Reset turns it off.
  gPluginIDSize = bytes ? std::clamp<int32_t>(size, 0, static_cast<int32_t>(sizeof gPluginID)) : 0;
  if (gPluginIDSize) std::memcpy(gPluginID, bytes, static_cast<size_t>(gPluginIDSize));
  gPluginIDAnswer = answer;
}

WF_PLUGIN_API void TestImporterInfo_GetPluginIDPath(ksUTF16Char* path) {
  std::lock_guard<std::mutex> lock(gInfoMutex);
  size_t n = 0;
  while (n + 1 < kTestImporterPathCapacity && gPluginIDPath[n] != 0) path[n] = gPluginIDPath[n], ++n;
  path[n] = 0;
}
