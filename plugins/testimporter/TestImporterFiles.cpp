// The test importer's media files: it really opens the files it is asked to open, so tests see from
// the outside whether quieting closes them, keeps a private-data block per file, and records what the
// host put into the records of the file selectors.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "TestImporterFilesControl.h"
#include "wrenfold/plugin/WrenfoldPluginHelpers.h"

#ifndef TESTIMPORTER_VERSION
#define TESTIMPORTER_VERSION 8
#endif

void TestImporterNullWrite();  // TestImporterFaults.cpp
bool TestImporterVideoReadFrame(void* request, int32_t& answer);  // TestImporterVideo.cpp
bool TestImporterVideoAsyncRead(int32_t mode, void* request, int32_t& answer);  // TestImporterVideo.cpp

namespace {

struct PrivateBlock {
  int32_t mSerial;
};

// Off until a test asks for files: then the records of the file selectors are real ones.
std::atomic<bool> gFilesEnabled{false};
std::mutex gFilesMutex;  // guards everything below except the reader log
// File reference -> descriptor. References are never reused (descriptors are), so a call with the
// reference of a file closed earlier is seen as such.
std::map<int64_t, int> gOpenFiles;
int64_t gLastFileRef = 0x10000;
size_t gMostOpenFiles = 0;
int32_t gUnopenedFileCalls = 0;
std::set<const void*> gLivePrivate;
int32_t gBadPrivateData = 0;
int32_t gPrivateSerial = 0;

uint64_t gExtraMemory = 0;
int32_t gNoPrivateData = 0;
int32_t gNameMode = kTestImporterName_None;
ksUTF16Char gName[256];
uint8_t gHighMemUsage = 0;
int32_t gReplacePrivateData = 0;
int32_t gNewPathMode = kTestImporterNewPath_None;
ksUTF16Char gNewPath[kTestImporterPathCapacity];
// A path in plain memory. The runtime looks for its block header in the 16 bytes before a pointer, so
// those stay inside this buffer (and zero).
ksUTF16Char gForeignBuffer[8 + kTestImporterPathCapacity];
ksDateTimeRecord gDateTime;

TestImporterInfoSeen gInfoSeen;
ksGetPrefsRecord gPrefsSeen;
int32_t gPrefsSeenSet = 0;
ksOpenFileRecord gOpenSeen;
int32_t gOpenSeenSet = 0;
TestImporterFileRecordSeen gFileRecordSeen[kTestImporterMaxSelector];
TestImporterCreateSeen gCreateSeen;

std::atomic<int32_t> gReaderKind{kTestImporterReader_Normal};
std::atomic<int32_t> gReaderAnswer{0};
std::atomic<uint32_t> gReaderFaultModes{0};
std::atomic<int32_t> gReaderCreates{0};
std::atomic<intptr_t> gNextReader{0x5EAD0000};
// Lock-free: a faulting reader call must not leave a mutex held.
std::atomic<int32_t> gReaderLogCount{0};
std::atomic<int32_t> gReaderLogModes[kTestImporterReaderLogCapacity];
std::atomic<intptr_t> gReaderLogHandles[kTestImporterReaderLogCapacity];

size_t TextLength(const ksUTF16Char* text, size_t capacity) {
  size_t n = 0;
  if (text)
    while (n < capacity && text[n] != 0) ++n;
  return n;
}

void CopyText(ksUTF16Char* out, const ksUTF16Char* in, size_t capacity) {
  const size_t n = std::min(TextLength(in, capacity - 1), capacity - 1);
  if (n) std::memcpy(out, in, n * sizeof(ksUTF16Char));
  out[n] = 0;
}


// Under gFilesMutex.
void* NewPrivateData() {
  auto* block = new PrivateBlock{++gPrivateSerial};
  gLivePrivate.insert(block);
  return block;
}

// Under gFilesMutex.
bool CheckPrivateData(const void* data) {
  if (data && gLivePrivate.count(data)) return true;
  ++gBadPrivateData;
  return false;
}

// Under gFilesMutex. A call about a file must name one this plug-in has open.
void CheckFileRef(int64_t fileRef) {
  if (!gOpenFiles.count(fileRef)) ++gUnopenedFileCalls;
}

// Under gFilesMutex. The file record of selectors 37, 42, 43 and 44 sits in 40 reserved bytes.
void SeeFileRecord(int32_t selector, const ksFileRecord* record, bool reserved40) {
  if (!record || selector < 0 || selector >= kTestImporterMaxSelector) return;
  CheckFileRef(record->mFileRef);
  TestImporterFileRecordSeen& seen = gFileRecordSeen[selector];
  seen.mSeen = 1;
  seen.mHostRef = record->mHostRef;
  seen.mFileType = record->mFileType;
  seen.mFileRef = record->mFileRef;
  CopyText(seen.mPath, record->mPath, kTestImporterPathCapacity);
  if (reserved40)
    std::memcpy(seen.mReserved36, reinterpret_cast<const uint8_t*>(record) + sizeof(ksFileRecord),
                sizeof seen.mReserved36);
  else
    std::memset(seen.mReserved36, 0, sizeof seen.mReserved36);
}

int32_t OpenFile(int64_t* fileRef, ksOpenFileRecord* record, int32_t answer) {
  std::lock_guard<std::mutex> lock(gFilesMutex);
  if (!record) return answer;
  gOpenSeen = *record;
  gOpenSeenSet = 1;
  if (answer != kImpErr_None || !fileRef) return answer;
  const int fd = ::open(wfplugin::UTF16ToUTF8(record->mPath).c_str(), (record->mReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return kTestImporterErr_OpenFailed;
  *fileRef = ++gLastFileRef;
  gOpenFiles[*fileRef] = fd;
  gMostOpenFiles = std::max(gMostOpenFiles, gOpenFiles.size());
  if (record->mPrivateData)
    CheckPrivateData(record->mPrivateData);
  else if (!gNoPrivateData)
    record->mPrivateData = NewPrivateData();
  record->mExtraMemorySize = gExtraMemory;
  return answer;
}

int32_t CloseFile(const int64_t* fileRef, void* privateData, int32_t answer) {
  std::lock_guard<std::mutex> lock(gFilesMutex);
  // A file opened while the plug-in kept no private data is closed without any.
  if (privateData || !gNoPrivateData) CheckPrivateData(privateData);
  if (!fileRef) return answer;
  CheckFileRef(*fileRef);
  if (answer != kImpErr_None) return answer;  // a refused close leaves the file open
  if (auto it = gOpenFiles.find(*fileRef); it != gOpenFiles.end()) {
    ::close(it->second);
    gOpenFiles.erase(it);
  }
  return answer;
}

int32_t DisposePrivateData(void* privateData, int32_t answer) {
  std::lock_guard<std::mutex> lock(gFilesMutex);
  if (!CheckPrivateData(privateData) || answer != kImpErr_None) return answer;
  gLivePrivate.erase(privateData);
  delete static_cast<PrivateBlock*>(privateData);
  return answer;
}

int32_t GetInfo(const ksFileRecord* file, ksFileInfoRecord* info, int32_t answer) {
  std::lock_guard<std::mutex> lock(gFilesMutex);
  SeeFileRecord(kImpSel_GetInfo, file, true);
  if (!info) return answer;
  gInfoSeen = TestImporterInfoSeen{};
  gInfoSeen.mSeen = 1;
  gInfoSeen.mImporterID = info->mImporterID;
  gInfoSeen.mPrivateData = info->mPrivateData;
  gInfoSeen.mPrefs = info->mPrefs;
  // Only a host that knows the plug-in speaks version 7 hands out plug-in memory; before that the
  // block is the host's own and has no size to ask for.
  gInfoSeen.mPrefsSize = TESTIMPORTER_VERSION >= 7 ? KsGetPtrSize(info->mPrefs) : 0;
  if (info->mPrefs && gInfoSeen.mPrefsSize)
    std::memcpy(gInfoSeen.mPrefsBytes, info->mPrefs,
                std::min<uint32_t>(gInfoSeen.mPrefsSize, kTestImporterPrefsBytes));
  gInfoSeen.mFileIndex = info->mFileIndex;
  gInfoSeen.mHighMemUsage = info->mHighMemUsage;

  // Written whatever the answer: the host keeps what a failed call left.
  if (gNameMode == kTestImporterName_Text) {
    CopyText(info->mName, gName, 256);
  } else if (gNameMode == kTestImporterName_FillField) {
    for (size_t i = 0; i < 256; ++i) info->mName[i] = gName[i % std::max<size_t>(1, TextLength(gName, 255))];
    info->mSessionID = 0x00410041;  // "AA": text a reader running past the field would pick up
    for (size_t i = 0; i < 64; ++i) info->mMediaFileName[i] = u'Z';
  }
  info->mHighMemUsage = gHighMemUsage;
  if (gReplacePrivateData && CheckPrivateData(info->mPrivateData)) {
    void* const replaced = info->mPrivateData;
    info->mPrivateData = NewPrivateData();  // made first, so it cannot take the old block's address
    gLivePrivate.erase(replaced);
    delete static_cast<PrivateBlock*>(replaced);
  }
  return answer;
}

int32_t GetPrefs(ksFileRecord* file, const ksGetPrefsRecord* prefs, int32_t answer) {
  std::lock_guard<std::mutex> lock(gFilesMutex);
  SeeFileRecord(kImpSel_GetPrefs, file, false);
  if (prefs) {
    gPrefsSeen = *prefs;
    gPrefsSeenSet = 1;
  }
  if (!file || (answer != kImpErr_None && answer != kImpErr_PrefsCreatedFile)) return answer;
  const size_t length = TextLength(gNewPath, kTestImporterPathCapacity - 1);
  if (gNewPathMode == kTestImporterNewPath_Text || gNewPathMode == kTestImporterNewPath_Unterminated) {
    const size_t units = length + (gNewPathMode == kTestImporterNewPath_Text ? 1 : 0);
    char* block = KsNewPtr(static_cast<uint32_t>(units * sizeof(ksUTF16Char)));
    if (block) std::memcpy(block, gNewPath, units * sizeof(ksUTF16Char));
    file->mNewPath = reinterpret_cast<ksUTF16Char*>(block);
  } else if (gNewPathMode == kTestImporterNewPath_Foreign) {
    CopyText(gForeignBuffer + 8, gNewPath, kTestImporterPathCapacity);
    file->mNewPath = gForeignBuffer + 8;
  }
  return answer;
}

// The handle the reader was given: in the record of the modes that have one, else the request itself.
intptr_t ReaderHandle(int32_t mode, void* request) {
  if (!request) return 0;
  intptr_t handle = reinterpret_cast<intptr_t>(request);
  if (mode == kImpAsyncMode_StartRead || mode == kImpAsyncMode_CancelRead)
    std::memcpy(&handle, static_cast<const char*>(request) + offsetof(ksAsyncReadRecord, mReader), sizeof handle);
  else if (mode == kImpAsyncMode_ReadFrame)
    std::memcpy(&handle, static_cast<const char*>(request) + offsetof(ksAsyncFrameRecord, mReader), sizeof handle);
  return handle;
}

int32_t ReaderEntry(int32_t mode, void* request) {
  const intptr_t handle = ReaderHandle(mode, request);
  const int32_t index = gReaderLogCount.fetch_add(1);
  if (index < kTestImporterReaderLogCapacity) {
    gReaderLogModes[index].store(mode);
    gReaderLogHandles[index].store(handle);
  }
  if (mode >= 0 && mode < 32 && (gReaderFaultModes.load() & (1u << mode))) TestImporterNullWrite();
  if (int32_t frame = 0; mode == kImpAsyncMode_ReadFrame && TestImporterVideoReadFrame(request, frame)) return frame;
  if (int32_t read = 0; TestImporterVideoAsyncRead(mode, request, read)) return read;
  return gReaderAnswer.load();
}

int32_t CreateReader(ksAsyncCreateRecord* record, int32_t answer) {
  if (!record) return answer;
  {
    std::lock_guard<std::mutex> lock(gFilesMutex);
    gCreateSeen = TestImporterCreateSeen{1, record->mPrivateData, record->mInstanceData};
  }
  if (answer != kImpErr_None) return answer;
  gReaderCreates.fetch_add(1);
  record->mEntry = gReaderKind.load() == kTestImporterReader_NullEntry ? nullptr : &ReaderEntry;
  record->mReader = gReaderKind.load() == kTestImporterReader_ZeroHandle ? 0 : gNextReader.fetch_add(1);
  return answer;
}

int32_t GetDateTime(ksDateTimeRecord* record, void* privateData, int32_t answer) {
  std::lock_guard<std::mutex> lock(gFilesMutex);
  CheckPrivateData(privateData);
  if (record && answer == kImpErr_None) *record = gDateTime;
  return answer;
}

}  // namespace

// The digit an open file's bytes begin with, or 0; it sets the files of a still sequence apart.
int TestImporterFileLeadingDigit(int64_t fileRef) {
  std::lock_guard<std::mutex> lock(gFilesMutex);
  const auto it = gOpenFiles.find(fileRef);
  char first = 0;
  if (it == gOpenFiles.end() || ::pread(it->second, &first, 1, 0) != 1) return 0;
  return first >= '0' && first <= '9' ? first - '0' : 0;
}

// Called by the entry point for every selector, with what it is about to answer; answers the final number.
int32_t TestImporterFileSelector(int32_t selector, intptr_t p1, intptr_t p2, int32_t answer) {
  if (!gFilesEnabled.load()) return answer;
  switch (selector) {
    case kImpSel_GetFrame: {
      // Through the instance's general call, whose first word is its file reference.
      std::lock_guard<std::mutex> lock(gFilesMutex);
      CheckFileRef(static_cast<int64_t>(p1));
      return answer;
    }
    case kImpSel_OpenFile:
      return OpenFile(reinterpret_cast<int64_t*>(p1), reinterpret_cast<ksOpenFileRecord*>(p2), answer);
    case kImpSel_CloseFile:
      return CloseFile(reinterpret_cast<const int64_t*>(p1), reinterpret_cast<void*>(p2), answer);
    case kImpSel_DisposeFilePrivate:
      return DisposePrivateData(reinterpret_cast<void*>(p2), answer);
    case kImpSel_GetInfo:
      return GetInfo(reinterpret_cast<const ksFileRecord*>(p1), reinterpret_cast<ksFileInfoRecord*>(p2), answer);
    case kImpSel_GetPrefs:
      return GetPrefs(reinterpret_cast<ksFileRecord*>(p1), reinterpret_cast<const ksGetPrefsRecord*>(p2), answer);
    case kImpSel_CalcSize:
    case kImpSel_CheckTrim: {
      std::lock_guard<std::mutex> lock(gFilesMutex);
      SeeFileRecord(selector, reinterpret_cast<const ksFileRecord*>(p2), true);
      return answer;
    }
    case kImpSel_TrimFile: {
      std::lock_guard<std::mutex> lock(gFilesMutex);
      SeeFileRecord(selector, reinterpret_cast<const ksFileRecord*>(p1), true);
      return answer;
    }
    case kImpSel_CreateAsyncReader:
      return CreateReader(reinterpret_cast<ksAsyncCreateRecord*>(p1), answer);
    case kImpSel_GetFileDateTime:
      return GetDateTime(reinterpret_cast<ksDateTimeRecord*>(p1), reinterpret_cast<void*>(p2), answer);
    default:
      return answer;
  }
}

WF_PLUGIN_API void TestImporterFiles_Reset(void) {
  gFilesEnabled.store(false);
  {
    std::lock_guard<std::mutex> lock(gFilesMutex);
    gBadPrivateData = 0;
    gUnopenedFileCalls = 0;
    gMostOpenFiles = gOpenFiles.size();
    gExtraMemory = 0;
    gNoPrivateData = 0;
    gNameMode = kTestImporterName_None;
    gName[0] = 0;
    gHighMemUsage = 0;
    gReplacePrivateData = 0;
    gNewPathMode = kTestImporterNewPath_None;
    gNewPath[0] = 0;
    std::memset(&gDateTime, 0, sizeof gDateTime);
    gInfoSeen = TestImporterInfoSeen{};
    gPrefsSeenSet = 0;
    gOpenSeenSet = 0;
    std::memset(gFileRecordSeen, 0, sizeof gFileRecordSeen);
    gCreateSeen = TestImporterCreateSeen{};
  }
  gReaderKind.store(kTestImporterReader_Normal);
  gReaderAnswer.store(0);
  gReaderFaultModes.store(0);
  gReaderCreates.store(0);
  gReaderLogCount.store(0);
}

WF_PLUGIN_API void TestImporterFiles_SetEnabled(int32_t enabled) { gFilesEnabled.store(enabled != 0); }

WF_PLUGIN_API int32_t TestImporterFiles_GetOpenFileCount(void) {
  std::lock_guard<std::mutex> lock(gFilesMutex);
  return static_cast<int32_t>(gOpenFiles.size());
}

WF_PLUGIN_API int32_t TestImporterFiles_GetMostOpenFileCount(void) {
  std::lock_guard<std::mutex> lock(gFilesMutex);
  return static_cast<int32_t>(gMostOpenFiles);
}

WF_PLUGIN_API int32_t TestImporterFiles_GetUnopenedFileCallCount(void) {
  std::lock_guard<std::mutex> lock(gFilesMutex);
  return gUnopenedFileCalls;
}

WF_PLUGIN_API int32_t TestImporterFiles_GetLivePrivateDataCount(void) {
  std::lock_guard<std::mutex> lock(gFilesMutex);
  return static_cast<int32_t>(gLivePrivate.size());
}

WF_PLUGIN_API int32_t TestImporterFiles_GetBadPrivateDataCount(void) {
  std::lock_guard<std::mutex> lock(gFilesMutex);
  return gBadPrivateData;
}

WF_PLUGIN_API void TestImporterFiles_SetNoPrivateData(int32_t noPrivateData) {
  std::lock_guard<std::mutex> lock(gFilesMutex);
  gNoPrivateData = noPrivateData;
}

WF_PLUGIN_API void TestImporterFiles_SetExtraMemory(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(gFilesMutex);
  gExtraMemory = bytes;
}

WF_PLUGIN_API void TestImporterFiles_SetInfo(int32_t nameMode, const ksUTF16Char* name, uint8_t highMemUsage,
                                             int32_t replacePrivateData) {
  std::lock_guard<std::mutex> lock(gFilesMutex);
  gNameMode = nameMode;
  CopyText(gName, name, 256);
  gHighMemUsage = highMemUsage;
  gReplacePrivateData = replacePrivateData;
}

WF_PLUGIN_API void TestImporterFiles_GetInfoSeen(TestImporterInfoSeen* seen) {
  std::lock_guard<std::mutex> lock(gFilesMutex);
  *seen = gInfoSeen;
}

WF_PLUGIN_API void TestImporterFiles_SetNewPath(int32_t mode, const ksUTF16Char* path) {
  std::lock_guard<std::mutex> lock(gFilesMutex);
  gNewPathMode = mode;
  CopyText(gNewPath, path, kTestImporterPathCapacity);
}

WF_PLUGIN_API int32_t TestImporterFiles_GetPrefsSeen(ksGetPrefsRecord* seen) {
  std::lock_guard<std::mutex> lock(gFilesMutex);
  if (gPrefsSeenSet) *seen = gPrefsSeen;
  return gPrefsSeenSet;
}

WF_PLUGIN_API void TestImporterFiles_GetFileRecordSeen(int32_t selector, TestImporterFileRecordSeen* seen) {
  std::lock_guard<std::mutex> lock(gFilesMutex);
  if (selector >= 0 && selector < kTestImporterMaxSelector)
    *seen = gFileRecordSeen[selector];
  else
    std::memset(seen, 0, sizeof *seen);
}

WF_PLUGIN_API int32_t TestImporterFiles_GetOpenSeen(ksOpenFileRecord* seen) {
  std::lock_guard<std::mutex> lock(gFilesMutex);
  if (gOpenSeenSet) *seen = gOpenSeen;
  return gOpenSeenSet;
}

WF_PLUGIN_API void TestImporterFiles_SetReader(int32_t kind, int32_t answer, uint32_t faultModes) {
  gReaderKind.store(kind);
  gReaderAnswer.store(answer);
  gReaderFaultModes.store(faultModes);
}

WF_PLUGIN_API int32_t TestImporterFiles_GetReaderCreateCount(void) { return gReaderCreates.load(); }

WF_PLUGIN_API void TestImporterFiles_GetCreateSeen(TestImporterCreateSeen* seen) {
  std::lock_guard<std::mutex> lock(gFilesMutex);
  *seen = gCreateSeen;
}

WF_PLUGIN_API int32_t TestImporterFiles_GetReaderLog(int32_t* modes, intptr_t* handles, int32_t capacity) {
  const int32_t count =
      std::min({gReaderLogCount.load(), capacity, static_cast<int32_t>(kTestImporterReaderLogCapacity)});
  for (int32_t i = 0; i < count; ++i) {
    modes[i] = gReaderLogModes[i].load();
    handles[i] = gReaderLogHandles[i].load();
  }
  return count;
}

WF_PLUGIN_API void TestImporterFiles_SetDateTime(const ksDateTimeRecord* value) {
  std::lock_guard<std::mutex> lock(gFilesMutex);
  if (value) gDateTime = *value;
}
