// The test importer's metadata blocks (23), time info (52) and delete (41), answered from tables that
// tests set.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "TestImporterMetadataControl.h"

namespace {

// Answers the metadata, time-info and delete calls from tables and records what the host asked
// for. The two selector functions cast the host's parameter and pass it to a handler together with
// the answer decided so far; an answer other than kImpErr_None is returned unchanged and the
// tables are left alone. Blocks are found by type, delete answers by the order of the calls.
// Handlers, setters and getters share the globals under one mutex, which stays held while a file
// is removed.
struct Block {
  uint32_t mType;
  std::vector<uint8_t> mBytes;
  // What the sizing call reports; 0 stands for mBytes.size(). A block may declare 100 bytes and
  // deliver 20.
  uint32_t mDeclaredSize;
};

struct DeleteSeen {
  std::u16string mPath;
  int32_t mFileType;
};

std::mutex gMetadataMutex;  // guards everything below
std::vector<Block> gBlocks;
std::vector<uint32_t> gTypesAsked;
bool gTimeInfoOn = false;
ksTimeInfoRecord gTimeInfo;
int32_t gTimeInfoAnswer = 0;
ksTimeInfoRecord gTimeInfoSeen;
int32_t gTimeInfoSeenSet = 0;
std::vector<int32_t> gDeleteAnswers;
std::vector<DeleteSeen> gDeletesSeen;

int32_t GetMetaData(ksMetaDataRecord* record, int32_t answer) {
  std::lock_guard<std::mutex> lock(gMetadataMutex);
  if (!record) return answer;
  // Only calls without a buffer are listed, so a type that is sized and then filled appears once.
  // This comes before the answer check, so sizing calls that end in a failure are listed too.
  if (!record->mBuffer) gTypesAsked.push_back(record->mType);
  if (answer != kImpErr_None) return answer;
  const auto block = std::find_if(gBlocks.begin(), gBlocks.end(), [&](const Block& b) { return b.mType == record->mType; });
  // An unknown type is a success with size 0, not a failure.
  if (block == gBlocks.end()) {
    record->mSize = 0;
    return kImpErr_None;
  }
  const uint32_t size = static_cast<uint32_t>(block->mBytes.size());
  if (!record->mBuffer) {
    record->mSize = block->mDeclaredSize ? block->mDeclaredSize : size;
    return kImpErr_None;
  }
  // Copies the smaller of the two sizes: 20 bytes into a buffer of 12 copies 12. mSize keeps the
  // host's value.
  std::memcpy(record->mBuffer, block->mBytes.data(), std::min(size, record->mSize));
  return kImpErr_None;
}

int32_t GetTimeInfo(ksTimeInfoRecord* record, int32_t answer) {
  std::lock_guard<std::mutex> lock(gMetadataMutex);
  if (!record) return answer;
  // Recorded before the checks below, so the record is seen even with the table off or a failing
  // answer.
  gTimeInfoSeen = *record;
  gTimeInfoSeenSet = 1;
  if (answer != kImpErr_None || !gTimeInfoOn) return answer;
  const size_t from = offsetof(ksTimeInfoRecord, mStartTimecode);
  const size_t to = offsetof(ksTimeInfoRecord, mHostVersion);
  // Copies from mStartTimecode up to, but not including, mHostVersion; the fields on either side
  // keep the host's values.
  std::memcpy(reinterpret_cast<char*>(record) + from, reinterpret_cast<const char*>(&gTimeInfo) + from, to - from);
  return gTimeInfoAnswer;
}

int32_t DeleteFile(const ksDeleteFileRecord* record, int32_t answer) {
  std::lock_guard<std::mutex> lock(gMetadataMutex);
  if (!record) return answer;
  // A call refused here is not recorded and uses up no entry of gDeleteAnswers.
  if (answer != kImpErr_None) return answer;
  std::u16string path;
  for (size_t i = 0; record->mPath && record->mPath[i] != 0; ++i) path.push_back(record->mPath[i]);
  // Taken before the push, so the first delete reads entry 0. With answers {0, 5}, the second call
  // returns 5 and leaves its file, and the third is past the list and removes its file.
  const size_t index = gDeletesSeen.size();
  gDeletesSeen.push_back({path, record->mFileType});
  const int32_t mine = index < gDeleteAnswers.size() ? gDeleteAnswers[index] : kImpErr_None;
  if (mine == kImpErr_None) {
    // The tests' paths are ASCII.
    std::string native(path.begin(), path.end());
    ::unlink(native.c_str());
  }
  return mine;
}

}  // namespace

// Called by the entry point last, with what it is about to answer.
int32_t TestImporterMetadataSelector(int32_t selector, intptr_t, intptr_t p2, int32_t answer) {
  switch (selector) {
    case kImpSel_GetMetaData:
      return GetMetaData(reinterpret_cast<ksMetaDataRecord*>(p2), answer);
    case kImpSel_GetTimeInfo:
      return GetTimeInfo(reinterpret_cast<ksTimeInfoRecord*>(p2), answer);
    default:
      return answer;
  }
}

// Selector 41 is static: its record comes as p1.
int32_t TestImporterDeleteSelector(int32_t selector, intptr_t p1, int32_t answer) {
  return selector == kImpSel_DeleteFile ? DeleteFile(reinterpret_cast<const ksDeleteFileRecord*>(p1), answer) : answer;
}

WF_PLUGIN_API void TestImporterMetadata_Reset(void) {
  std::lock_guard<std::mutex> lock(gMetadataMutex);
  gBlocks.clear();
  gTypesAsked.clear();
  gTimeInfoOn = false;
  gTimeInfoSeenSet = 0;
  gDeleteAnswers.clear();
  gDeletesSeen.clear();
}

WF_PLUGIN_API void TestImporterMetadata_SetBlock(uint32_t type, const uint8_t* bytes, uint32_t size,
                                                 uint32_t declaredSize) {
  std::lock_guard<std::mutex> lock(gMetadataMutex);
  // Drops an earlier block of the same type, so GetMetaData finds at most one and the latest
  // setting counts.
  gBlocks.erase(std::remove_if(gBlocks.begin(), gBlocks.end(), [&](const Block& b) { return b.mType == type; }),
                gBlocks.end());
  // A size of 300 keeps 256 bytes. Null bytes give an empty block that can still report
  // declaredSize, unlike a type with no block.
  const uint32_t kept = bytes ? std::min<uint32_t>(size, kTestImporterMaxBlockBytes) : 0;
  gBlocks.push_back({type, std::vector<uint8_t>(bytes, bytes + kept), declaredSize});
}

WF_PLUGIN_API int32_t TestImporterMetadata_GetTypesAsked(uint32_t* types, int32_t capacity) {
  std::lock_guard<std::mutex> lock(gMetadataMutex);
  // Reading does not clear the list; the next call starts from the first type again.
  const int32_t n = std::min<int32_t>(capacity, static_cast<int32_t>(gTypesAsked.size()));
  std::copy(gTypesAsked.begin(), gTypesAsked.begin() + n, types);
  return n;
}

WF_PLUGIN_API void TestImporterMetadata_SetTimeInfo(const ksTimeInfoRecord* record, int32_t answer) {
  std::lock_guard<std::mutex> lock(gMetadataMutex);
  gTimeInfoOn = record != nullptr;
  if (record) gTimeInfo = *record;
  // Stored even with a null record, but not used until a record turns the table on.
  gTimeInfoAnswer = answer;
}

WF_PLUGIN_API int32_t TestImporterMetadata_GetTimeInfoSeen(ksTimeInfoRecord* seen) {
  std::lock_guard<std::mutex> lock(gMetadataMutex);
  if (gTimeInfoSeenSet && seen) *seen = gTimeInfoSeen;
  return gTimeInfoSeenSet;
}

WF_PLUGIN_API void TestImporterMetadata_SetDeleteAnswers(const int32_t* answers, int32_t count) {
  std::lock_guard<std::mutex> lock(gMetadataMutex);
  // A null or empty list makes later deletes succeed. Deletes already recorded still count towards
  // the index: after two of them, the next reads entry 2 of the new list, until Reset clears the
  // record.
  gDeleteAnswers.assign(answers, answers + (answers && count > 0 ? std::min<int32_t>(count, kTestImporterMaxDeletes) : 0));
}

WF_PLUGIN_API int32_t TestImporterMetadata_GetDeleteSeen(int32_t index, ksUTF16Char* path, int32_t* fileType) {
  std::lock_guard<std::mutex> lock(gMetadataMutex);
  // An index out of range leaves the outputs untouched but still returns the count, so -1 with
  // null outputs simply asks how many there were.
  if (index >= 0 && static_cast<size_t>(index) < gDeletesSeen.size()) {
    const DeleteSeen& seen = gDeletesSeen[static_cast<size_t>(index)];
    if (path) {
      const size_t n = std::min<size_t>(seen.mPath.size(), kTestImporterPathCapacity - 1);
      std::copy(seen.mPath.begin(), seen.mPath.begin() + static_cast<std::ptrdiff_t>(n), path);
      path[n] = 0;
    }
    if (fileType) *fileType = seen.mFileType;
  }
  return static_cast<int32_t>(gDeletesSeen.size());
}
