// A media-importer module for tests, built from the SDK headers alone: it starts with a module text
// and a priority the tests set, answers each selector as told, and counts every call.
#include <wrenfold/plugin/WrenfoldMediaImporter.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "TestMediaControl.h"

// The variants list one extension in two letter cases, at other priorities.
#if defined(TESTMEDIA_VARIANT_B)
#define TESTMEDIA_MODULE_TEXT "TMV;Test Media B"
#define TESTMEDIA_PRIORITY 5
#elif defined(TESTMEDIA_VARIANT_C)
#define TESTMEDIA_MODULE_TEXT "tmv;Test Media C"
#define TESTMEDIA_PRIORITY 2
#else
#define TESTMEDIA_MODULE_TEXT "tmv;Test Media;tmw;Test Media Wide"
#define TESTMEDIA_PRIORITY 10
#endif

void TestMediaNullWrite();

namespace {

struct State {
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::string mModuleText = TESTMEDIA_MODULE_TEXT;
  uint32_t mPriority = TESTMEDIA_PRIORITY;
  int32_t mAnswers[kTestMediaSelectorCount] = {};
  uint32_t mCrashSelector = kTestMediaNoSelector;
  bool mHoldStart = false;
  bool mStartEntered = false;
  const ksMediaImporterCallRecord* mCallRecord = nullptr;
  bool mCallRecordSound = true;
};

// Goes with the library: the host unloads and loads it again between tests.
State& TheState() {
  static State sState;
  return sState;
}

std::atomic<uint32_t> sCounts[kTestMediaSelectorCount];

void CheckCallRecord(State& state, const ksMediaImporterCallRecord* inCall) {
  const bool sound = inCall && inCall->mVersion == kMediaImporterCallRecordVersion && inCall->mReserved == 0 &&
                     inCall->mGetBasicSuite && (!state.mCallRecord || state.mCallRecord == inCall);
  if (!sound) state.mCallRecordSound = false;
  if (!state.mCallRecord) state.mCallRecord = inCall;
}

// The start: the module text goes to the host through the SDK String Suite of the call record.
int32_t Start(State& state, std::unique_lock<std::mutex>& lock, const ksMediaImporterCallRecord* inCall,
              ksMediaImporterStartupRecord* ioRecord) {
  if (state.mHoldStart) {
    state.mStartEntered = true;
    state.mChanged.notify_all();
    state.mChanged.wait(lock, [&] { return !state.mHoldStart; });
  }
  if (state.mAnswers[kMISel_Startup] != kMIResult_None) return state.mAnswers[kMISel_Startup];
  const void* table = nullptr;
  if (!ioRecord || inCall->mGetBasicSuite(kKsSDKStringSuiteName, 1, &table) != kKsSuiteErr_None || !table)
    return kMIResult_Failed;
  const ksSDKStringSuite1* strings = static_cast<const ksSDKStringSuite1*>(table);
  ksSDKString text;
  if (strings->New(state.mModuleText.data(), static_cast<uint32_t>(state.mModuleText.size()), &text) != 0)
    return kMIResult_OutOfMemory;
  std::memcpy(&ioRecord->mModuleText, &text, sizeof text);
  ioRecord->mPriority = state.mPriority;
  return kMIResult_None;
}

}  // namespace

WF_PLUGIN_API int32_t xMediaImporterEntry(uint32_t inSelector, ksMediaImporterCallRecord* inCall, void* inParam1,
                                          void*) {
  if (inSelector < kTestMediaSelectorCount) sCounts[inSelector].fetch_add(1);
  State& state = TheState();
  std::unique_lock<std::mutex> lock(state.mMutex);
  CheckCallRecord(state, inCall);
  if (inSelector == state.mCrashSelector) {
    lock.unlock();
    TestMediaNullWrite();
  }
  if (inSelector == kMISel_Startup) return Start(state, lock, inCall, static_cast<ksMediaImporterStartupRecord*>(inParam1));
  return inSelector < kTestMediaSelectorCount ? state.mAnswers[inSelector] : kMIResult_Unsupported;
}

WF_PLUGIN_API void TestMedia_Reset(void) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mModuleText = TESTMEDIA_MODULE_TEXT;
  state.mPriority = TESTMEDIA_PRIORITY;
  std::memset(state.mAnswers, 0, sizeof state.mAnswers);
  state.mCrashSelector = kTestMediaNoSelector;
  state.mHoldStart = false;
  state.mStartEntered = false;
  state.mCallRecord = nullptr;
  state.mCallRecordSound = true;
  for (std::atomic<uint32_t>& count : sCounts) count.store(0);
  state.mChanged.notify_all();
}

WF_PLUGIN_API void TestMedia_SetModuleText(const char* inText) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mModuleText = inText ? inText : "";
}

WF_PLUGIN_API void TestMedia_SetPriority(uint32_t inPriority) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mPriority = inPriority;
}

WF_PLUGIN_API void TestMedia_SetAnswer(uint32_t inSelector, int32_t inAnswer) {
  if (inSelector >= kTestMediaSelectorCount) return;
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mAnswers[inSelector] = inAnswer;
}

WF_PLUGIN_API void TestMedia_SetCrashSelector(uint32_t inSelector) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mCrashSelector = inSelector;
}

WF_PLUGIN_API void TestMedia_HoldStart(void) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mHoldStart = true;
  state.mStartEntered = false;
}

WF_PLUGIN_API void TestMedia_WaitStartEntered(void) {
  State& state = TheState();
  std::unique_lock<std::mutex> lock(state.mMutex);
  state.mChanged.wait(lock, [&] { return state.mStartEntered; });
}

WF_PLUGIN_API void TestMedia_ReleaseStart(void) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mHoldStart = false;
  state.mChanged.notify_all();
}

WF_PLUGIN_API uint32_t TestMedia_GetCallCount(uint32_t inSelector) {
  return inSelector < kTestMediaSelectorCount ? sCounts[inSelector].load() : 0;
}

WF_PLUGIN_API int32_t TestMedia_CallRecordWasSound(void) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  return state.mCallRecordSound ? 1 : 0;
}
