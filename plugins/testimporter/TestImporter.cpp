// A scriptable importer plug-in for the tests of the call protocol and the crash guard. It answers
// what the test told it through the control functions and records what it received. Variants are
// built from this file:
//   TESTIMPORTER_VERSION   8: answers 101 to the version-8 probe; 7: only 100 to the version-7 probe;
//                          0: neither.
//   TESTIMPORTER_NO_ENTRY  exports no entry point.
//   TESTIMPORTER_IMPT_BYTES  length of the "IMPT" resource: 4, 6, another length, or 0 for none.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "TestImporterControl.h"

#ifndef TESTIMPORTER_VERSION
#define TESTIMPORTER_VERSION 8
#endif
#ifndef TESTIMPORTER_IMPT_BYTES
#define TESTIMPORTER_IMPT_BYTES 4
#endif

void TestImporterNullWrite();  // TestImporterFaults.cpp

#if TESTIMPORTER_IMPT_BYTES == 4
WF_DECLARE_IMPT_DRAW_TYPE(TESTIMPORTER_DRAW_TYPE);
#elif TESTIMPORTER_IMPT_BYTES == 6
// The draw type at bytes 2 to 5, lowest byte first.
WF_DECLARE_IMPT_RESOURCE(0xEE, 0xEE, 0x53, 0x54, 0x46, 0x57);
#elif TESTIMPORTER_IMPT_BYTES == 5
WF_DECLARE_IMPT_RESOURCE(0x53, 0x54, 0x46, 0x57, 0xEE);
#endif

namespace {

int32_t DefaultAnswer(int32_t selector) {
  switch (selector) {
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
  if (!ValidSelector(selector)) return kImpErr_Unsupported;
  if (const int32_t fault = gFault[selector].load(); fault != kTestImporterFault_None) Fault(fault);

  if (selector == kImpSel_Startup) {
    Start(reinterpret_cast<ksImportInfoRecord*>(p1));
  } else if (selector == kImpSel_ReattachAccelerator) {
    const auto* record = reinterpret_cast<const ksReattachRecord*>(p1);
    std::lock_guard<std::mutex> lock(gSeenMutex);
    CopyText(gReattachOld, record ? record->mOldPath : nullptr, kTestImporterPathCapacity);
    CopyText(gReattachNew, record ? record->mNewPath : nullptr, kTestImporterPathCapacity);
  }
  return gAnswerSet[selector].load() ? gAnswer[selector].load() : DefaultAnswer(selector);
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
  gCapabilitiesSet = false;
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
