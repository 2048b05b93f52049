// A scriptable importer plug-in for the tests of the call protocol and the crash guard. It answers
// what the test told it through the control functions and records what it received. Variants are
// built from this file:
//   TESTIMPORTER_VERSION   8: answers 101 to the version-8 probe; 7: only 100 to the version-7 probe;
//                          0: neither.
//   TESTIMPORTER_NO_ENTRY  exports no entry point.
//   TESTIMPORTER_IMPT_BYTES  length of the "IMPT" resource: 4, 6, another length, or 0 for none.
//   TESTIMPORTER_SAMPLE    1 or 2: a sample importer that needs no control: it starts cacheable with
//                          fixed capabilities and lists fixed formats (set 2 overlaps set 1 at a lower
//                          priority). TESTIMPORTER_DRAW overrides the draw type.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "TestImporterControl.h"
#include "wrenfold/plugin/WrenfoldPluginHelpers.h"

#ifndef TESTIMPORTER_VERSION
#define TESTIMPORTER_VERSION 8
#endif
#ifndef TESTIMPORTER_IMPT_BYTES
#define TESTIMPORTER_IMPT_BYTES 4
#endif

void TestImporterNullWrite();  // TestImporterFaults.cpp
int32_t TestImporterFileSelector(int32_t selector, intptr_t p1, intptr_t p2, int32_t answer);  // TestImporterFiles.cpp
int32_t TestImporterInfoSelector(int32_t selector, intptr_t p1, intptr_t p2, int32_t answer);  // TestImporterInfo.cpp
void TestImporterRunSuiteRequest(int32_t selector, const ksImportHostRecord* host);  // TestImporterSuites.cpp
// TestImporterMetadata.cpp
int32_t TestImporterMetadataSelector(int32_t selector, intptr_t p1, intptr_t p2, int32_t answer);
int32_t TestImporterDeleteSelector(int32_t selector, intptr_t p1, int32_t answer);
bool TestImporterIsTrimSelector(int32_t selector);                                        // TestImporterTrim.cpp
int32_t TestImporterTrimSelector(int32_t selector, intptr_t p1, intptr_t p2, int32_t answer);  // TestImporterTrim.cpp
int32_t TestImporterAnalysisSelector(int32_t selector, intptr_t p1, intptr_t p2, int32_t answer);  // TestImporterAnalysis.cpp
// TestImporterDeferred.cpp: selector 48 and the importer suite calls.
void TestImporterRunSuiteCalls(int32_t selector, intptr_t p1, intptr_t p2);
int32_t TestImporterDeferredStep(intptr_t p1);
// TestImporterAudio.cpp: selectors 25, 29, 30 and 49 while its audio is on.
bool TestImporterIsAudioSelector(int32_t selector);
int32_t TestImporterAudioSelector(int32_t selector, intptr_t p2);
bool TestImporterVideoSelector(int32_t selector, intptr_t p1, intptr_t p2, int32_t& answer);  // TestImporterVideo.cpp

#ifndef TESTIMPORTER_SAMPLE
#define TESTIMPORTER_SAMPLE 0
#endif
#ifndef TESTIMPORTER_DRAW
#define TESTIMPORTER_DRAW TESTIMPORTER_DRAW_TYPE
#endif

#if TESTIMPORTER_IMPT_BYTES == 4
WF_DECLARE_IMPT_DRAW_TYPE(TESTIMPORTER_DRAW);
#elif TESTIMPORTER_IMPT_BYTES == 6
// The draw type at bytes 2 to 5, lowest byte first.
WF_DECLARE_IMPT_RESOURCE(0xEE, 0xEE, 0x53, 0x54, 0x46, 0x57);
#elif TESTIMPORTER_IMPT_BYTES == 5
WF_DECLARE_IMPT_RESOURCE(0x53, 0x54, 0x46, 0x57, 0xEE);
#endif

namespace {


int32_t DefaultAnswer(int32_t selector) {
  switch (selector) {
    case kImpSel_Startup:
      return TESTIMPORTER_SAMPLE ? kImpResult_StartupCacheable : kImpErr_None;
    case kImpSel_GetVersion8:
      return TESTIMPORTER_VERSION >= 8 ? kImpResult_Version8 : 0;
    case kImpSel_GetVersion7:
      return TESTIMPORTER_VERSION >= 7 ? kImpResult_Version7 : 0;
    case kImpSel_GetIndFormat:
      return kImpResult_EndOfList;
    default:
      return kImpErr_None;
  }
}

bool ValidSelector(int32_t selector) { return selector >= 0 && selector < kTestImporterMaxSelector; }

std::atomic<bool> gAnswerSet[kTestImporterMaxSelector];
std::atomic<int32_t> gAnswer[kTestImporterMaxSelector];
std::atomic<int32_t> gFault[kTestImporterMaxSelector];
std::atomic<int32_t> gRendezvousCallers{0};
std::atomic<int32_t> gRendezvousArrived{0};

// Lock-free, so that a call faulting on one thread never leaves it half written for the others.
std::atomic<int32_t> gLogCount{0};
std::atomic<int32_t> gLog[kTestImporterLogCapacity];

// Formats and sub-types the plug-in lists; guarded by gSeenMutex.
struct SubTypes {
  uint32_t mFileType;
  std::vector<ksSubTypeEntry> mEntries;
  uint32_t mExtraBytes;
};
std::vector<ksIndFormatRecord> gFormats;
std::vector<SubTypes> gSubTypes;

// What the plug-in saw; guarded by gSeenMutex, which no faulting path holds.
std::mutex gSeenMutex;
ksImportInfoRecord gCapabilities;
bool gCapabilitiesSet = false;
ksUTF16Char gAcceleratorName[kImportAcceleratorNameLength];
ksImportInfoRecord gLastStartRecord;
ksImportHostRecord gLastHostRecord;
bool gParamsSeen[kTestImporterMaxSelector];
intptr_t gLastP1[kTestImporterMaxSelector];
intptr_t gLastP2[kTestImporterMaxSelector];
ksUTF16Char gReattachOld[kTestImporterPathCapacity];
ksUTF16Char gReattachNew[kTestImporterPathCapacity];

void CopyText(ksUTF16Char* out, const ksUTF16Char* in, size_t capacity) {
  size_t n = 0;
  if (in)
    while (n + 1 < capacity && in[n] != 0) out[n] = in[n], ++n;
  out[n] = 0;
}

void Record(int32_t selector, ksImportHostRecord* host, intptr_t p1, intptr_t p2) {
  const int32_t index = gLogCount.fetch_add(1);
  if (index < kTestImporterLogCapacity) gLog[index].store(selector);
  std::lock_guard<std::mutex> lock(gSeenMutex);
  if (host) gLastHostRecord = *host;
  if (ValidSelector(selector)) {
    gParamsSeen[selector] = true;
    gLastP1[selector] = p1;
    gLastP2[selector] = p2;
  }
}

void Start(ksImportInfoRecord* info) {
  std::lock_guard<std::mutex> lock(gSeenMutex);
  if (!info) return;
  gLastStartRecord = *info;
  if (gCapabilitiesSet) {
    // Everything but the draw type (offset 0) and the host's name-buffer pointer (offset 76).
    const uint32_t drawType = info->mDrawType;
    ksUTF16Char* const nameBuffer = info->mAcceleratorHandlerName;
    *info = gCapabilities;
    info->mDrawType = drawType;
    info->mAcceleratorHandlerName = nameBuffer;
  }
  if (gAcceleratorName[0] != 0 && info->mAcceleratorHandlerName)
    CopyText(info->mAcceleratorHandlerName, gAcceleratorName, kImportAcceleratorNameLength);
}

// Answers selector 14 from the format list: 301 past its end.
int32_t ListFormat(intptr_t index, ksIndFormatRecord* record) {
  std::lock_guard<std::mutex> lock(gSeenMutex);
  if (index < 0 || static_cast<size_t>(index) >= gFormats.size()) return kImpResult_EndOfList;
  if (record) std::memcpy(record, &gFormats[static_cast<size_t>(index)], sizeof *record);
  return kImpErr_None;
}

// Answers selector 54: a block of the sub-types set for the type, or no block.
int32_t ListSubTypes(intptr_t fileType, char** block) {
  std::lock_guard<std::mutex> lock(gSeenMutex);
  if (!block) return kImpErr_None;
  for (const SubTypes& list : gSubTypes) {
    if (list.mFileType != static_cast<uint32_t>(fileType)) continue;
    const uint32_t size = static_cast<uint32_t>(list.mEntries.size() * sizeof(ksSubTypeEntry)) + list.mExtraBytes;
    char* memory = KsNewPtr(size);
    if (!memory) return kImpErr_OutOfMemory;
    std::memset(memory, 0, size);
    if (!list.mEntries.empty()) std::memcpy(memory, list.mEntries.data(), list.mEntries.size() * sizeof(ksSubTypeEntry));
    *block = memory;
    return kImpErr_None;
  }
  return kImpErr_None;
}

ksIndFormatRecord MakeFormat(uint32_t fileType, int32_t flags, const char* name, const char* extensions,
                             size_t extensionBytes, int32_t canWriteMetaData) {
  ksIndFormatRecord record;
  std::memset(&record, 0, sizeof record);
  record.mFileType = static_cast<int32_t>(fileType);
  record.mFlags = flags;
  std::strncpy(record.mFormatName, name, sizeof record.mFormatName - 1);
  std::memcpy(record.mExtensions, extensions, extensionBytes);
  record.mCanWriteMetaData = canWriteMetaData;
  return record;
}

ksSubTypeEntry MakeSubType(uint32_t code, const char16_t* name) {
  ksSubTypeEntry entry;
  std::memset(&entry, 0, sizeof entry);
  entry.mSubType = code;
  for (size_t i = 0; name[i] != 0 && i + 1 < 256; ++i) entry.mName[i] = name[i];
  return entry;
}

#define TESTIMPORTER_EXTENSIONS(text) text, sizeof(text)

// The fixed set of a sample importer, loaded at first use and again by a reset.
void LoadSample() {
  gFormats.clear();
  gSubTypes.clear();
  gCapabilitiesSet = TESTIMPORTER_SAMPLE != 0;
  std::memset(&gCapabilities, 0, sizeof gCapabilities);
  if (TESTIMPORTER_SAMPLE == 1) {
    gCapabilities.mPriority = 100;
    gCapabilities.mKeepLoaded = 1;
    gCapabilities.mCanAsync = 1;
    gCapabilities.mCanCalcSizes = 1;
    gCapabilities.mCanTrim = 1;
    gCapabilities.mCanCopy = 1;
    gFormats.push_back(MakeFormat(wfplugin::FourCC("TMOV"), kImpFormat_AudioVideo, "Test Movie",
                                  TESTIMPORTER_EXTENSIONS("tmv\0TMW\0"), 1));
    gFormats.push_back(MakeFormat(wfplugin::FourCC("TAUD"), kImpFormat_AudioOnly, "Test Audio", TESTIMPORTER_EXTENSIONS("tau\0"), 0));
    gFormats.push_back(MakeFormat(wfplugin::FourCC("TSTL"), kImpFormat_Still, "Test Still", TESTIMPORTER_EXTENSIONS("tst\0"), 0));
    gSubTypes.push_back({wfplugin::FourCC("TMOV"), {MakeSubType(wfplugin::FourCC("RAW "), u"Raw frames"), MakeSubType(wfplugin::FourCC("RLE "), u"Run-length frames")}, 0});
  } else if (TESTIMPORTER_SAMPLE == 2) {
    gCapabilities.mPriority = 50;
    gCapabilities.mKeepLoaded = 1;
    gCapabilities.mHasSetup = 1;
    gFormats.push_back(MakeFormat(wfplugin::FourCC("TMOV"), kImpFormat_AudioVideo, "Test Movie (second importer)",
                                  TESTIMPORTER_EXTENSIONS("tmv\0"), 0));
    gFormats.push_back(MakeFormat(wfplugin::FourCC("TMV2"), kImpFormat_AudioVideo, "Test Movie 2",
                                  TESTIMPORTER_EXTENSIONS("tm2\0tmv\0"), 0));
  }
}

struct SampleLoader {
  SampleLoader() { LoadSample(); }
} gSampleLoader;

void Fault(int32_t fault) {
  const int32_t callers = gRendezvousCallers.load();
  if (callers > 1) {
    gRendezvousArrived.fetch_add(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (gRendezvousArrived.load() < callers && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (fault == kTestImporterFault_NullWrite) TestImporterNullWrite();
  if (fault == kTestImporterFault_Throw) throw std::runtime_error("test importer was told to throw");
}

}  // namespace

#ifdef TESTIMPORTER_NO_ENTRY
// The same code, exported under no name.
[[maybe_unused]] static int32_t HiddenEntry(int32_t selector, ksImportHostRecord* host, intptr_t p1, intptr_t p2) {
#else
int32_t xImportEntry(int32_t selector, ksImportHostRecord* host, intptr_t p1, intptr_t p2) {
#endif
  Record(selector, host, p1, p2);
  TestImporterRunSuiteRequest(selector, host);
  TestImporterRunSuiteCalls(selector, p1, p2);
  if (!ValidSelector(selector)) return kImpErr_Unsupported;
  if (const int32_t fault = gFault[selector].load(); fault != kTestImporterFault_None) Fault(fault);
  if (int32_t video = 0; TestImporterVideoSelector(selector, p1, p2, video)) return video;

  const bool answerSet = gAnswerSet[selector].load();
  if (selector == kImpSel_Startup) {
    Start(reinterpret_cast<ksImportInfoRecord*>(p1));
  } else if (selector == kImpSel_GetIndFormat && !answerSet) {
    return ListFormat(p1, reinterpret_cast<ksIndFormatRecord*>(p2));
  } else if (selector == kImpSel_GetSubTypes && !answerSet) {
    return ListSubTypes(p1, reinterpret_cast<char**>(p2));
  } else if (selector == kImpSel_DeferredProcessing && !answerSet) {
    return TestImporterDeferredStep(p1);
  } else if (selector == kImpSel_ReattachAccelerator) {
    const auto* record = reinterpret_cast<const ksReattachRecord*>(p1);
    std::lock_guard<std::mutex> lock(gSeenMutex);
    CopyText(gReattachOld, record ? record->mOldPath : nullptr, kTestImporterPathCapacity);
    CopyText(gReattachNew, record ? record->mNewPath : nullptr, kTestImporterPathCapacity);
  }
  const int32_t answer = gAnswerSet[selector].load() ? gAnswer[selector].load() : DefaultAnswer(selector);
  if (TestImporterIsAudioSelector(selector)) return TestImporterAudioSelector(selector, p2);
  if (selector == kImpSel_AnalysisText || selector == kImpSel_DataRateAnalysis)
    return TestImporterAnalysisSelector(selector, p1, p2, answer);
  if (TestImporterIsTrimSelector(selector))
    return TestImporterTrimSelector(selector, p1, p2, TestImporterFileSelector(selector, p1, p2, answer));
  const int32_t info = TestImporterInfoSelector(selector, p1, p2, TestImporterFileSelector(selector, p1, p2, answer));
  return TestImporterDeleteSelector(selector, p1, TestImporterMetadataSelector(selector, p1, p2, info));
}

WF_PLUGIN_API void TestImporter_Reset(void) {
  for (int32_t i = 0; i < kTestImporterMaxSelector; ++i) {
    gAnswerSet[i].store(false);
    gFault[i].store(kTestImporterFault_None);
  }
  gRendezvousCallers.store(0);
  gRendezvousArrived.store(0);
  gLogCount.store(0);
  std::lock_guard<std::mutex> lock(gSeenMutex);
  LoadSample();
  gAcceleratorName[0] = 0;
  std::memset(&gLastStartRecord, 0, sizeof gLastStartRecord);
  std::memset(&gLastHostRecord, 0, sizeof gLastHostRecord);
  std::fill(std::begin(gParamsSeen), std::end(gParamsSeen), false);
  gReattachOld[0] = gReattachNew[0] = 0;
}

WF_PLUGIN_API void TestImporter_SetAnswer(int32_t selector, int32_t answer) {
  if (!ValidSelector(selector)) return;
  gAnswer[selector].store(answer);
  gAnswerSet[selector].store(true);
}

WF_PLUGIN_API void TestImporter_SetFault(int32_t selector, int32_t fault) {
  if (ValidSelector(selector)) gFault[selector].store(fault);
}

WF_PLUGIN_API void TestImporter_SetFaultRendezvous(int32_t callers) {
  gRendezvousArrived.store(0);
  gRendezvousCallers.store(callers);
}

WF_PLUGIN_API int32_t TestImporter_GetCallLog(int32_t* selectors, int32_t capacity) {
  const int32_t count = std::min({gLogCount.load(), capacity, static_cast<int32_t>(kTestImporterLogCapacity)});
  for (int32_t i = 0; i < count; ++i) selectors[i] = gLog[i].load();
  return count;
}

WF_PLUGIN_API void TestImporter_ClearCallLog(void) { gLogCount.store(0); }

WF_PLUGIN_API void TestImporter_SetCapabilities(const ksImportInfoRecord* capabilities) {
  std::lock_guard<std::mutex> lock(gSeenMutex);
  gCapabilitiesSet = capabilities != nullptr;
  if (capabilities) gCapabilities = *capabilities;
}

WF_PLUGIN_API void TestImporter_SetFormats(const ksIndFormatRecord* formats, int32_t count) {
  std::lock_guard<std::mutex> lock(gSeenMutex);
  gFormats.assign(formats, formats + (formats && count > 0 ? count : 0));
  gSubTypes.clear();
}

WF_PLUGIN_API void TestImporter_SetSubTypes(uint32_t fileType, const ksSubTypeEntry* entries, int32_t count,
                                            uint32_t extraBytes) {
  std::lock_guard<std::mutex> lock(gSeenMutex);
  gSubTypes.erase(std::remove_if(gSubTypes.begin(), gSubTypes.end(),
                                 [&](const SubTypes& list) { return list.mFileType == fileType; }),
                  gSubTypes.end());
  gSubTypes.push_back({fileType, std::vector<ksSubTypeEntry>(entries, entries + (entries && count > 0 ? count : 0)),
                       extraBytes});
}

WF_PLUGIN_API void TestImporter_SetAcceleratorName(const ksUTF16Char* name) {
  std::lock_guard<std::mutex> lock(gSeenMutex);
  CopyText(gAcceleratorName, name, kImportAcceleratorNameLength);
}

WF_PLUGIN_API void TestImporter_GetLastStartRecord(ksImportInfoRecord* record) {
  std::lock_guard<std::mutex> lock(gSeenMutex);
  *record = gLastStartRecord;
}

WF_PLUGIN_API void TestImporter_GetLastHostRecord(ksImportHostRecord* record) {
  std::lock_guard<std::mutex> lock(gSeenMutex);
  *record = gLastHostRecord;
}

WF_PLUGIN_API int32_t TestImporter_GetLastParams(int32_t selector, intptr_t* p1, intptr_t* p2) {
  if (!ValidSelector(selector)) return 0;
  std::lock_guard<std::mutex> lock(gSeenMutex);
  if (!gParamsSeen[selector]) return 0;
  *p1 = gLastP1[selector];
  *p2 = gLastP2[selector];
  return 1;
}

WF_PLUGIN_API void TestImporter_GetReattachPaths(ksUTF16Char* oldPath, ksUTF16Char* newPath) {
  std::lock_guard<std::mutex> lock(gSeenMutex);
  CopyText(oldPath, gReattachOld, kTestImporterPathCapacity);
  CopyText(newPath, gReattachNew, kTestImporterPathCapacity);
}

WF_PLUGIN_API void TestImporter_CrashNow(void) { TestImporterNullWrite(); }
