// The test importer's deferred processing (selector 48 by script) and its calls of the deferred
// processing, file registration and importer file manager suites from inside its own calls.
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TestImporterDeferredControl.h"
#include "wrenfold/plugin/WrenfoldPluginHelpers.h"

namespace {

// Plays scripted deferred-processing steps and makes queued suite calls from inside the plug-in's
// own calls. AddCall stores a call, and TestImporterRunSuiteCalls runs it once when its selector
// arrives, passing it through RunCall to the function for its suite; GetCallResult reads the
// outcome by number. Step keeps its own counters and a log of the records it saw. gMutex guards
// the scripts, queues and logs but is released while suites run, and a frame held between calls
// has a separate mutex.
std::mutex gMutex;
int32_t gSteps = 1;
// A negative value leaves the progress in the host's record alone.
float gProgress = -1.0f;
// Steps are counted from 1, so 0 never asks for a refresh.
int32_t gRefreshStep = 0;
int32_t gStepInRun = 0;
std::vector<TestImporterStepSeen> gSeen;
std::vector<TestImporterSuiteCall> gCalls;
// Runs parallel to gCalls: the same index is the call's number in both.
std::vector<TestImporterSuiteCallResult> gResults;
// Never held together with gMutex, so the two have no lock order to keep.
std::mutex gHeldMutex;
KPix* gHeldFrame = nullptr;  // guarded by gHeldMutex

// Returns null when there is no basic suite or it refuses. The cast is unchecked, so the caller
// must pair Suite with the right name and version, and must call Release with the same two after a
// success.
template <class Suite>
const Suite* Acquire(const char* name, int32_t version) {
  const ksBasicSuite* basic = KsGetBasicSuite();
  const void* table = nullptr;
  if (!basic || basic->AcquireSuite(name, version, &table) != kKsSuiteErr_None) return nullptr;
  return static_cast<const Suite*>(table);
}

void Release(const char* name, int32_t version) {
  if (const ksBasicSuite* basic = KsGetBasicSuite()) basic->ReleaseSuite(name, version);
}

int32_t RunDeferredSuite(const TestImporterSuiteCall& call, int32_t id) {
  const auto* suite = Acquire<ksDeferredProcessingSuite1>(kKsDeferredProcessingSuiteName, 1);
  // In this and the other suite functions, -100 reports that the suite could not be acquired, so
  // there is nothing to release.
  if (!suite) return -100;
  const int32_t answer =
      call.mOperation == kTestImporterCall_QueueDeferredProcessing
          ? suite->QueueDeferredProcessing(id, static_cast<uint32_t>(call.mIndex), static_cast<uint32_t>(call.mValue))
          : suite->SetIsPending(id, static_cast<uint8_t>(call.mValue));
  Release(kKsDeferredProcessingSuiteName, 1);
  return answer;
}

int32_t RunRegistrationSuite(const TestImporterSuiteCall& call, int32_t id, TestImporterSuiteCallResult& result) {
  const auto* suite = Acquire<ksFileRegistrationSuite1>(kKsFileRegistrationSuiteName, 1);
  if (!suite) return -100;
  int32_t answer = 0;
  if (call.mOperation == kTestImporterCall_SetDependency) {
    answer = suite->SetDependency(id, call.mName, call.mPath);
  } else if (call.mOperation == kTestImporterCall_GetDependency) {
    // Bytes the suite does not write still read 'x', which lets a test see how far it wrote.
    std::memset(result.mText, 'x', sizeof result.mText);
    // The requested size is cut to the array, and a size of 0 passes a null buffer to the suite.
    const uint32_t size = call.mBufferSize < sizeof result.mText ? call.mBufferSize : sizeof result.mText;
    answer = suite->GetDependency(id, call.mName, size ? result.mText : nullptr, size);
  } else {
    answer = suite->DeleteDependency(id, call.mName);
  }
  Release(kKsFileRegistrationSuiteName, 1);
  return answer;
}

int32_t RunFileManagerSuite(const TestImporterSuiteCall& call, int32_t id) {
  const auto* suite = Acquire<ksImporterFileManagerSuite2>(kKsImporterFileManagerSuiteName, 2);
  if (!suite) return -100;
  int32_t answer = 0;
  if (call.mOperation == kTestImporterCall_SetStreamFileCount) {
    answer = suite->SetStreamFileCount(id, call.mIndex, call.mValue);
  } else {
    // The converted path is kept in a local because the pointer from c_str() must stay valid
    // during the suite call.
    const std::u16string path =
        wfplugin::UTF8ToUTF16(std::string_view(call.mPath, strnlen(call.mPath, kTestImporterCallTextCapacity - 1)));
    answer = suite->NotifyFilePath(path.c_str());
  }
  Release(kKsImporterFileManagerSuiteName, 2);
  return answer;
}

int32_t RunKPixCacheSuite(const TestImporterSuiteCall& call, TestImporterSuiteCallResult& result) {
  std::lock_guard<std::mutex> lock(gHeldMutex);
  if (call.mOperation == kTestImporterCall_ReadHeldFrame) {
    // mText[0] tells whether there was a frame and mText[1] carries its first pixel byte; finding
    // a frame reports the same way.
    result.mText[0] = gHeldFrame ? 1 : 0;
    if (!gHeldFrame) return 0;
    // The byte is read before the frame is disposed. The slot is then empty, so a second read
    // reports 0.
    result.mText[1] = kpixGetPixels(gHeldFrame)[0];
    kpixDispose(gHeldFrame);
    gHeldFrame = nullptr;
    return 0;
  }
  // Acquired only after the held-frame branch, which therefore works even without the suite.
  const auto* suite = Acquire<ksKPixCacheSuite2>(kKsKPixCacheSuiteName, 5);
  if (!suite) return -100;
  int32_t answer = 0;
  if (call.mOperation == kTestImporterCall_AddNamedFrame) {
    KPix* pix = nullptr;
    answer = kpixNew(4, 2, kKsPixelFormat_BGRA_4444_8u, &pix);
    if (answer == kKsPixErr_None && pix) {
      // Fills both rows, including any row padding. memset keeps only the low byte, so an mValue
      // of 258 stores 2.
      std::memset(kpixGetPixels(pix), call.mValue, static_cast<size_t>(kpixGetRowbytes(pix)) * 2);
      answer = suite->AddNamedFrameToCache(call.mName, &pix);
      kpixDispose(pix);  // the cache keeps its own reference
    }
  } else if (call.mOperation == kTestImporterCall_FindNamedFrame) {
    KPix* found = nullptr;
    answer = suite->GetNamedFrameFromCache(call.mName, &found);
    result.mText[0] = found ? 1 : 0;
    if (found) result.mText[1] = kpixGetPixels(found)[0];
    // With mValue 1 and a free slot, the reference stays alive until it is read back or reset. In
    // any other case it is disposed here, so each found frame is released once.
    if (found && call.mValue == 1 && !gHeldFrame)
      gHeldFrame = found;
    else if (found)
      kpixDispose(found);
  } else if (call.mOperation == kTestImporterCall_RegisterDependency) {
    answer = suite->RegisterDependencyOnFrame(call.mName);
  } else if (call.mOperation == kTestImporterCall_UnregisterDependency) {
    answer = suite->UnregisterDependencyOnFrame(call.mName);
  } else {
    answer = suite->ExpireNamedFrame(call.mName);
  }
  Release(kKsKPixCacheSuiteName, 5);
  return answer;
}

void RunCall(const TestImporterSuiteCall& call, int32_t importerID, int32_t sessionID,
             TestImporterSuiteCallResult& result) {
  // This range test and those below depend on the order of the kTestImporterCall_ values; a new
  // operation must be placed in its suite's range.
  const bool registration = call.mOperation >= kTestImporterCall_SetDependency &&
                            call.mOperation <= kTestImporterCall_DeleteDependency;
  // An explicit ID wins; otherwise registration calls prefer the session. With importer 7 and
  // session 9, SetDependency uses 9 and SetStreamFileCount uses 7. On open the session is 0, so
  // both use 7.
  const int32_t id = call.mID != 0 ? call.mID : (registration && sessionID != 0 ? sessionID : importerID);
  result.mRan = 1;
  result.mIDUsed = id;
  if (call.mOperation <= kTestImporterCall_SetIsPending)
    result.mAnswer = RunDeferredSuite(call, id);
  else if (registration)
    result.mAnswer = RunRegistrationSuite(call, id, result);
  else if (call.mOperation >= kTestImporterCall_AddNamedFrame)
    result.mAnswer = RunKPixCacheSuite(call, result);
  else
    result.mAnswer = RunFileManagerSuite(call, id);
}

int32_t Step(ksDeferredProcessingRecord* record) {
  std::lock_guard<std::mutex> lock(gMutex);
  // Logged before the fields change, so the log shows the host's values.
  gSeen.push_back({record->mPrivateData, record->mProgress, record->mRefreshRequested, record->mMoreWork});
  ++gStepInRun;
  if (gProgress >= 0.0f) record->mProgress = gProgress;
  if (gStepInRun == gRefreshStep) record->mRefreshRequested = 1;
  // With gSteps at 3, successive calls answer 1, 1, 0. The counter then returns to 0, so the next
  // call begins a new run.
  record->mMoreWork = gStepInRun < gSteps ? 1 : 0;
  if (gStepInRun >= gSteps) gStepInRun = 0;
  return kImpErr_None;
}

}  // namespace

// Called by the entry point at every call, before it answers.
void TestImporterRunSuiteCalls(int32_t selector, intptr_t p1, intptr_t p2) {
  int32_t importerID = 0;
  int32_t sessionID = 0;
  if (selector == kImpSel_OpenFile && p2) {
    importerID = reinterpret_cast<const ksOpenFileRecord*>(p2)->mImporterID;
  } else if (selector == kImpSel_GetInfo && p2) {
    const auto* info = reinterpret_cast<const ksFileInfoRecord*>(p2);
    importerID = info->mImporterID;
    sessionID = info->mSessionID;
  } else {
    // Other selectors carry no ID here, so calls queued for them stay unrun.
    return;
  }
  (void)p1;
  // Copies are taken so that the suites can be called without gMutex; a suite that led back into
  // these functions would otherwise deadlock.
  std::vector<std::pair<size_t, TestImporterSuiteCall>> due;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    for (size_t i = 0; i < gCalls.size(); ++i)
      if (gCalls[i].mSelector == selector && !gResults[i].mRan) due.emplace_back(i, gCalls[i]);
    // Marked before the calls run, under the same lock as the search, so a nested or concurrent
    // call of the selector does not pick them up again. Until the result is stored, only mRan is
    // set.
    for (const auto& entry : due) gResults[entry.first].mRan = 1;  // each call runs once
  }
  for (const auto& [number, call] : due) {
    TestImporterSuiteCallResult result{};
    RunCall(call, importerID, sessionID, result);
    std::lock_guard<std::mutex> lock(gMutex);
    gResults[number] = result;
  }
}

// Selector 48; answers kImpErr_Unsupported without a record.
int32_t TestImporterDeferredStep(intptr_t p1) {
  return p1 ? Step(reinterpret_cast<ksDeferredProcessingRecord*>(p1)) : kImpErr_Unsupported;
}

WF_PLUGIN_API void TestImporterDeferred_Reset(void) {
  {
    // The inner scope releases this mutex before gMutex is taken.
    std::lock_guard<std::mutex> held(gHeldMutex);
    if (gHeldFrame) kpixDispose(gHeldFrame);
    gHeldFrame = nullptr;
  }
  std::lock_guard<std::mutex> lock(gMutex);
  gSteps = 1;
  gProgress = -1.0f;
  gRefreshStep = 0;
  gStepInRun = 0;
  gSeen.clear();
  gCalls.clear();
  gResults.clear();
}

WF_PLUGIN_API void TestImporterDeferred_SetScript(int32_t steps, float progress, int32_t refreshStep) {
  std::lock_guard<std::mutex> lock(gMutex);
  // A run has at least one step, so 0 and negative counts act as 1. Setting a script also restarts
  // the run but keeps the steps already logged.
  gSteps = steps < 1 ? 1 : steps;
  gProgress = progress;
  gRefreshStep = refreshStep;
  gStepInRun = 0;
}

WF_PLUGIN_API int32_t TestImporterDeferred_GetSteps(TestImporterStepSeen* seen, int32_t capacity) {
  std::lock_guard<std::mutex> lock(gMutex);
  const int32_t count = static_cast<int32_t>(gSeen.size());
  // The full count is returned even when fewer fit, so passing null asks just for the number.
  for (int32_t i = 0; i < count && i < capacity && seen; ++i) seen[i] = gSeen[i];
  return count;
}

WF_PLUGIN_API int32_t TestImporterDeferred_AddCall(const TestImporterSuiteCall* call) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (!call || gCalls.size() >= kTestImporterMaxCalls) return -1;
  gCalls.push_back(*call);
  // The stored copy is terminated in both texts, because the suites receive them as plain C
  // strings.
  gCalls.back().mName[sizeof call->mName - 1] = 0;
  gCalls.back().mPath[sizeof call->mPath - 1] = 0;
  // Added together with the call to keep both vectors the same length; the returned number indexes
  // either.
  gResults.push_back({});
  return static_cast<int32_t>(gCalls.size() - 1);
}

WF_PLUGIN_API void TestImporterDeferred_GetCallResult(int32_t number, TestImporterSuiteCallResult* result) {
  std::lock_guard<std::mutex> lock(gMutex);
  // An unknown number gives an all-zero result, which looks the same as a call that has not run
  // yet.
  const bool known = number >= 0 && static_cast<size_t>(number) < gResults.size();
  *result = known ? gResults[number] : TestImporterSuiteCallResult{};
}
