// A media-importer module for tests, built from the SDK headers alone: it starts with a module text
// and a priority the tests set, answers each selector as told, and counts every call.
#include <wrenfold/plugin/WrenfoldMediaImporter.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestMediaControl.h"
#include "TestMediaRequests.h"
#include "TestMediaText.h"

// The variants list one extension in two letter cases, at other priorities.
#if defined(TESTMEDIA_VARIANT_B)
#define TESTMEDIA_MODULE_TEXT "TMV;Test Media B"
#define TESTMEDIA_PRIORITY 5
#elif defined(TESTMEDIA_VARIANT_C)
#define TESTMEDIA_MODULE_TEXT "tmv;Test Media C"
#define TESTMEDIA_PRIORITY 2
#else
// The text holds pairs of an extension and a name, split by ';': tmv goes with Test Media, tmw
// with Test Media Wide. TestMedia_Reset puts it back after TestMedia_SetModuleText.
#define TESTMEDIA_MODULE_TEXT "tmv;Test Media;tmw;Test Media Wide"
#define TESTMEDIA_PRIORITY 10
#endif

void TestMediaNullWrite();
// Declared by hand rather than through a header, so the signature has to match the definition in
// TestMediaClips.cpp. A parameter list changed on one side only names another overload and fails
// at link time.
int32_t TestMediaClipEntry(uint32_t inSelector, ksMediaImporterCallRecord* inCall, void* inParam1, void* inParam2,
                           int32_t inAnswer);
void TestMediaClipReset();

namespace {

// What the tests set and the module notes for the start and the document selectors. The entry
// point and the control functions share it under mMutex; mChanged serves the two holds, of the
// start and of the file list. A field added here also needs a line in TestMedia_Reset, or its
// value carries over into the next test while the library stays loaded.
struct State {
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::string mModuleText = TESTMEDIA_MODULE_TEXT;
  uint32_t mPriority = TESTMEDIA_PRIORITY;
  int32_t mAnswers[kTestMediaSelectorCount] = {};
  uint32_t mCrashSelector = kTestMediaNoSelector;
  bool mHoldStart = false;
  bool mStartEntered = false;
  // The record of the first call since the reset. Later calls are held against this pointer, and
  // Strings reaches the SDK String Suite through it, so the host must keep the record alive
  // between calls.
  const ksMediaImporterCallRecord* mCallRecord = nullptr;
  bool mCallRecordSound = true;
  // Documents.
  std::vector<std::string> mClipNames;
  std::vector<std::string> mFiles;
  // Negative: announce the real number of files. From 0 up this number is announced instead: with
  // two files and 5 here the host hears index 0 of 5, then 1 of 5.
  int32_t mAnnounced = -1;
  int32_t mOpenMode = kTestMediaOpen_AtOnce;
  int32_t mOpenResult = kMIResult_None;
  struct PendingOpen {
    uint64_t mContext;
    ksMIDocumentOpenCompletion mCompletion;
  };
  // Filled at the back and delivered from the front. An entry holds copies of the context and the
  // completion, so nothing depends on the host's open record after its call.
  std::deque<PendingOpen> mPendingOpens;
  // How many files are named before GetDocumentFiles stops and waits. UINT32_MAX means no hold,
  // and is also the value the wait takes as its release.
  uint32_t mHoldFilesAfter = UINT32_MAX;
  bool mFilesHeld = false;
  ksMediaImporterFileEnumerator mLastEnumerator{};
  std::string mProbedPath;
  ksMediaImporterProbeTexts mProbeTexts{};
  uint32_t mBadRecords = 0;
  // Copies of the texts made by NewHostText and of the path passed to Probe. The module does not
  // dispose of them; TestMedia_GetLiveHostTexts asks the suite which still exist.
  std::vector<ksSDKString> mHostTexts;
};

// Eight characters without a terminator, so they are copied by size and must not be used as a C
// string.
constexpr char kRecordBytes[8] = {'T', 'M', 'D', 'O', 'C', 'R', 'E', 'C'};

// Goes with the library: the host unloads and loads it again between tests.
State& TheState() {
  static State sState;
  return sState;
}

// Atomic and outside State, so TestMedia_GetCallCount reads them without the mutex.
std::atomic<uint32_t> sCounts[kTestMediaSelectorCount];

// One unsound call clears mCallRecordSound until the reset; later sound calls do not set it again.
// Passing another record object than at the first call is unsound too, even if its contents are
// equal.
void CheckCallRecord(State& state, const ksMediaImporterCallRecord* inCall) {
  const bool sound = inCall && inCall->mVersion == kMediaImporterCallRecordVersion && inCall->mReserved == 0 &&
                     inCall->mGetBasicSuite && (!state.mCallRecord || state.mCallRecord == inCall);
  if (!sound) state.mCallRecordSound = false;
  if (!state.mCallRecord) state.mCallRecord = inCall;
}

// The start: the module text goes to the host through the SDK String Suite of the call record.
int32_t Start(State& state, std::unique_lock<std::mutex>& lock, const ksMediaImporterCallRecord* inCall,
              ksMediaImporterStartupRecord* ioRecord) {
  // The wait gives up the mutex, so the tests can use the control functions while the host is
  // inside its start call. mStartEntered is set before the notify, so TestMedia_WaitStartEntered
  // also returns when it begins to wait after this point.
  if (state.mHoldStart) {
    state.mStartEntered = true;
    state.mChanged.notify_all();
    state.mChanged.wait(lock, [&] { return !state.mHoldStart; });
  }
  // Read after the hold, so an answer set while the start was held still counts. A refused start
  // leaves ioRecord untouched.
  if (state.mAnswers[kMISel_Startup] != kMIResult_None) return state.mAnswers[kMISel_Startup];
  const void* table = nullptr;
  if (!ioRecord || inCall->mGetBasicSuite(kKsSDKStringSuiteName, 1, &table) != kKsSuiteErr_None || !table)
    return kMIResult_Failed;
  const ksSDKStringSuite1* strings = static_cast<const ksSDKStringSuite1*>(table);
  ksSDKString text;
  if (strings->New(state.mModuleText.data(), static_cast<uint32_t>(state.mModuleText.size()), &text) != 0)
    return kMIResult_OutOfMemory;
  // This text is not put into mHostTexts, so TestMedia_GetLiveHostTexts leaves it out of its
  // count.
  std::memcpy(&ioRecord->mModuleText, &text, sizeof text);
  ioRecord->mPriority = state.mPriority;
  return kMIResult_None;
}

// Needs the mutex, as it reads mCallRecord. Null when no call came since the reset or the host
// does not give version 1 of the suite; NewHostText and NameFile check for that.
const ksSDKStringSuite1* Strings(const State& state) {
  const void* table = nullptr;
  if (!state.mCallRecord || state.mCallRecord->mGetBasicSuite(kKsSDKStringSuiteName, 1, &table) != kKsSuiteErr_None)
    return nullptr;
  return static_cast<const ksSDKStringSuite1*>(table);
}

using testmedia::TextOf;

// A new text the host is to free.
void NewHostText(State& state, const std::string& inText, ksSDKString* outText) {
  // On failure outText stays as the host passed it and nothing is noted, so the selector still
  // gives its set answer.
  const ksSDKStringSuite1* strings = Strings(state);
  if (!strings || strings->New(inText.data(), static_cast<uint32_t>(inText.size()), outText) != 0) return;
  state.mHostTexts.push_back(*outText);
}

using testmedia::Split;

// One file through the enumerator, its path a text the module makes and frees around the callback.
int32_t NameFile(const ksSDKStringSuite1* strings, const ksMediaImporterFileEnumerator& inEnumerator,
                 const std::string& inPath, uint32_t inIndex, uint32_t inCount) {
  ksSDKString path{};
  if (!inEnumerator.mAddFile || !strings || strings->New(inPath.data(), static_cast<uint32_t>(inPath.size()), &path) != 0)
    return kMIResult_OutOfMemory;
  // The text is disposed of as soon as the callback returns, so the host has to copy the path
  // inside mAddFile.
  inEnumerator.mAddFile(&path, inIndex, inCount, inEnumerator.mContext);
  strings->Dispose(&path);
  return kMIResult_None;
}

// Both opens hand this record out, and CheckDocumentRecord builds it again to compare. It follows
// the current clip names: with two names at the open and three set later, the host's record says
// 2, the expected one 3, and the next check counts a bad record.
ksMediaImporterDocumentRecord DocumentRecord(const State& state) {
  ksMediaImporterDocumentRecord record{};
  record.mClipCount = static_cast<uint32_t>(state.mClipNames.size());
  std::memcpy(record.mPrivate, kRecordBytes, sizeof kRecordBytes);
  return record;
}

// The record must come back unchanged byte for byte. A mismatch is only counted; the selector goes
// on and answers as set.
void CheckDocumentRecord(State& state, const void* inRecord) {
  const ksMediaImporterDocumentRecord expected = DocumentRecord(state);
  if (!inRecord || std::memcmp(inRecord, &expected, sizeof expected) != 0) ++state.mBadRecords;
}

int32_t Probe(State& state, const ksSDKString* inPath, ksMediaImporterProbeTexts* outTexts) {
  state.mProbedPath = TextOf(Strings(state), inPath);
  if (inPath) state.mHostTexts.push_back(*inPath);
  const int32_t answer = state.mAnswers[kMISel_ProbeDocument];
  // A refused probe makes no texts and leaves mProbeTexts as it was. Otherwise the pair is kept
  // for OpenDocument, which checks that the host hands the same two texts back.
  if (answer != kMIResult_None || !outTexts) return answer;
  NewHostText(state, "probe-1:" + state.mProbedPath, &outTexts->mText1);
  NewHostText(state, "probe-2", &outTexts->mText2);
  state.mProbeTexts = *outTexts;
  return answer;
}

int32_t OpenDocument(State& state, std::unique_lock<std::mutex>& lock, const ksMediaImporterDocumentOpenRecord* inOpen) {
  const int32_t answer = state.mAnswers[kMISel_OpenDocument];
  if (!inOpen) return kMIResult_Failed;
  // Compares the pair in one go from mProbeText1 on, so the open record must carry its two texts
  // back to back as ksMediaImporterProbeTexts does. With no probe since the reset, zeroed texts
  // are expected.
  if (std::memcmp(&inOpen->mProbeText1, &state.mProbeTexts, sizeof state.mProbeTexts) != 0) ++state.mBadRecords;
  uint64_t context;
  ksMIDocumentOpenCompletion completion;
  std::memcpy(&context, &inOpen->mContext, sizeof context);
  std::memcpy(&completion, &inOpen->mCompletion, sizeof completion);
  if (state.mOpenMode == kTestMediaOpen_Later) {
    // In this mode a refused open is not queued, so it gets no completion.
    if (answer == kMIResult_None) state.mPendingOpens.push_back({context, completion});
    return answer;
  }
  const ksMediaImporterDocumentRecord record = DocumentRecord(state);
  // Copied while the mutex is held, since a control function may change State after the unlock.
  // The lock stays released on return; the unique_lock of the entry point then has nothing left to
  // unlock.
  const int32_t result = state.mOpenResult;
  lock.unlock();  // the host calls the module again from inside its completion
  completion(&record, context, result);
  return answer;
}

int32_t GetClipInfo(State& state, const void* inRecord, ksMediaImporterClipInfoRecord* ioInfo) {
  CheckDocumentRecord(state, inRecord);
  const int32_t answer = state.mAnswers[kMISel_GetClipInfo];
  if (answer != kMIResult_None || !ioInfo) return answer;
  uint32_t index;
  std::memcpy(&index, &ioInfo->mIndex, sizeof index);
  // Indexes count from 0: with two names 0 and 1 are answered and 2 gives kMIResult_Error.
  if (index >= state.mClipNames.size()) return kMIResult_Error;
  NewHostText(state, state.mClipNames[index], &ioInfo->mName);
  NewHostText(state, "extra-1", &ioInfo->mExtra1);
  NewHostText(state, "extra-2", &ioInfo->mExtra2);
  return answer;
}

int32_t GetDocumentFiles(State& state, std::unique_lock<std::mutex>& lock, const void* inRecord,
                         const ksMediaImporterFileEnumerator* inEnumerator) {
  CheckDocumentRecord(state, inRecord);
  const int32_t answer = state.mAnswers[kMISel_GetDocumentFiles];
  if (!inEnumerator) return kMIResult_Failed;
  // Kept for TestMedia_AddFileLate, which uses the enumerator after this selector has returned.
  std::memcpy(&state.mLastEnumerator, inEnumerator, sizeof *inEnumerator);
  const ksMediaImporterFileEnumerator enumerator = state.mLastEnumerator;
  // A copy, because the mutex is released inside the loop and TestMedia_SetDocumentFiles may
  // replace mFiles meanwhile.
  const std::vector<std::string> files = state.mFiles;
  const uint32_t count = state.mAnnounced < 0 ? static_cast<uint32_t>(files.size()) : static_cast<uint32_t>(state.mAnnounced);
  const ksSDKStringSuite1* strings = Strings(state);
  for (uint32_t index = 0; index < files.size(); ++index) {
    // With 2 set, files 0 and 1 are named and the wait comes before file 2. A number not below the
    // file count holds nothing.
    if (index == state.mHoldFilesAfter) {
      state.mFilesHeld = true;
      state.mChanged.notify_all();
      state.mChanged.wait(lock, [&] { return state.mHoldFilesAfter == UINT32_MAX; });
    }
    lock.unlock();  // the host's callback runs without the module's lock, as a module thread would call it
    const int32_t named = NameFile(strings, enumerator, files[index], index, count);
    lock.lock();
    if (named != kMIResult_None) return named;
  }
  // The set answer comes after the files were named, so a failing answer still gives the host the
  // list first.
  return answer;
}

// Called with the mutex held. OpenDocument and GetDocumentFiles take the lock itself because they
// have to release it around the host's callbacks.
int32_t Document(State& state, std::unique_lock<std::mutex>& lock, uint32_t inSelector, void* inParam1, void* inParam2) {
  switch (inSelector) {
    case kMISel_ProbeDocument:
      return Probe(state, static_cast<const ksSDKString*>(inParam1), static_cast<ksMediaImporterProbeTexts*>(inParam2));
    case kMISel_OpenDocument:
      return OpenDocument(state, lock, static_cast<const ksMediaImporterDocumentOpenRecord*>(inParam1));
    case kMISel_CloseDocument:
      CheckDocumentRecord(state, inParam1);
      return state.mAnswers[kMISel_CloseDocument];
    case kMISel_GetClipInfo:
      return GetClipInfo(state, inParam1, static_cast<ksMediaImporterClipInfoRecord*>(inParam2));
    case kMISel_GetDocumentFiles:
      return GetDocumentFiles(state, lock, inParam1, static_cast<const ksMediaImporterFileEnumerator*>(inParam2));
    default:
      // A selector without a case of its own still gives its set answer; the bound keeps the index
      // inside mAnswers.
      return inSelector < kTestMediaSelectorCount ? state.mAnswers[inSelector] : kMIResult_Unsupported;
  }
}

}  // namespace

WF_PLUGIN_API int32_t xMediaImporterEntry(uint32_t inSelector, ksMediaImporterCallRecord* inCall, void* inParam1,
                                          void* inParam2) {
  // Counted before the mutex is taken, so a call shows up even while it waits for the mutex.
  // Selectors past the table are not counted.
  if (inSelector < kTestMediaSelectorCount) sCounts[inSelector].fetch_add(1);
  State& state = TheState();
  std::unique_lock<std::mutex> lock(state.mMutex);
  CheckCallRecord(state, inCall);
  if (inSelector == state.mCrashSelector) {
    // Released first, so a fault that never unwinds this frame does not leave the mutex locked.
    lock.unlock();
    TestMediaNullWrite();
  }
  if (inSelector == kMISel_Startup) return Start(state, lock, inCall, static_cast<ksMediaImporterStartupRecord*>(inParam1));
  if ((inSelector >= kMISel_GetVideoRequestID && inSelector <= kMISel_CancelVideoRequest) ||
      (inSelector >= kMISel_GetAudioRequestID && inSelector <= kMISel_CancelAudioRequest)) {
    const int32_t answer = state.mAnswers[inSelector];
    lock.unlock();
    return TestMediaRequest(inSelector, inCall, inParam1, inParam2, answer);
  }
  if (inSelector >= kMISel_OpenClip && inSelector <= kMISel_CloseSource) {
    // The answer is read while the mutex still guards mAnswers. The mutex then has to go, since a
    // completion run from the clip code may enter the module again on this same thread.
    const int32_t answer = state.mAnswers[inSelector];
    lock.unlock();
    return TestMediaClipEntry(inSelector, inCall, inParam1, inParam2, answer);
  }
  return Document(state, lock, inSelector, inParam1, inParam2);
}

WF_PLUGIN_API void TestMedia_Reset(void) {
  // Comes before the mutex is taken: it joins the module's threads, and a completion running there
  // may call xMediaImporterEntry, which needs the mutex. The other way round the join could wait
  // for ever.
  TestMediaClipReset();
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
  state.mClipNames.clear();
  state.mFiles.clear();
  state.mAnnounced = -1;
  state.mOpenMode = kTestMediaOpen_AtOnce;
  state.mOpenResult = kMIResult_None;
  state.mPendingOpens.clear();
  state.mHoldFilesAfter = UINT32_MAX;
  state.mFilesHeld = false;
  state.mLastEnumerator = ksMediaImporterFileEnumerator{};
  state.mProbedPath.clear();
  state.mProbeTexts = ksMediaImporterProbeTexts{};
  state.mBadRecords = 0;
  state.mHostTexts.clear();
  for (std::atomic<uint32_t>& count : sCounts) count.store(0);
  TestMediaResetRequests();
  // Wakes calls still held in Start or GetDocumentFiles; the fields they wait on were reset above.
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

// To be called before the host starts the module, as a start already past its check is not held.
// mStartEntered is cleared so that the next wait is for a new start, not one seen earlier.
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

WF_PLUGIN_API void TestMedia_SetClipNames(const char* inNames) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mClipNames = Split(inNames);
}

WF_PLUGIN_API void TestMedia_SetDocumentFiles(const char* inPaths, int32_t inAnnounced) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mFiles = Split(inPaths);
  state.mAnnounced = inAnnounced;
}

WF_PLUGIN_API void TestMedia_SetOpenMode(int32_t inMode, int32_t inResult) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mOpenMode = inMode;
  state.mOpenResult = inResult;
}

WF_PLUGIN_API int32_t TestMedia_DeliverOpen(int32_t inResult) {
  State& state = TheState();
  std::unique_lock<std::mutex> lock(state.mMutex);
  if (state.mPendingOpens.empty()) return 0;
  // Copied and taken off the queue before the unlock, as the completion may enter the module and
  // queue another open.
  const State::PendingOpen open = state.mPendingOpens.front();
  state.mPendingOpens.pop_front();
  const ksMediaImporterDocumentRecord record = DocumentRecord(state);
  lock.unlock();
  // The completion runs on another thread than the caller's, and the join keeps the captured
  // locals alive until it is done. It gets inResult, not the result set through
  // TestMedia_SetOpenMode.
  std::thread([&] { open.mCompletion(&record, open.mContext, inResult); }).join();
  return 1;
}

WF_PLUGIN_API void TestMedia_HoldFilesAfter(uint32_t inCount) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mHoldFilesAfter = inCount;
  state.mFilesHeld = false;
}

WF_PLUGIN_API void TestMedia_WaitFilesHeld(void) {
  State& state = TheState();
  std::unique_lock<std::mutex> lock(state.mMutex);
  state.mChanged.wait(lock, [&] { return state.mFilesHeld; });
}

WF_PLUGIN_API void TestMedia_ReleaseFiles(void) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mHoldFilesAfter = UINT32_MAX;
  state.mChanged.notify_all();
}

WF_PLUGIN_API void TestMedia_AddFileLate(const char* inPath) {
  State& state = TheState();
  std::unique_lock<std::mutex> lock(state.mMutex);
  // Zeroed when no file list was asked for since the reset; NameFile then finds no mAddFile and
  // calls nothing. Otherwise the late file is announced as index 0 of 1.
  const ksMediaImporterFileEnumerator enumerator = state.mLastEnumerator;
  const ksSDKStringSuite1* strings = Strings(state);
  lock.unlock();
  NameFile(strings, enumerator, inPath ? inPath : "", 0, 1);
}

WF_PLUGIN_API void TestMedia_GetProbedPath(char* outPath, uint32_t inCapacity) {
  if (!outPath || inCapacity == 0) return;
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  // One byte is kept for the terminator: with a capacity of 4, the path /a/bc comes out as /a/.
  const size_t length = std::min<size_t>(state.mProbedPath.size(), inCapacity - 1);
  std::memcpy(outPath, state.mProbedPath.data(), length);
  outPath[length] = '\0';
}

WF_PLUGIN_API uint32_t TestMedia_GetBadRecordCount(void) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  return state.mBadRecords;
}

WF_PLUGIN_API uint32_t TestMedia_GetLiveHostTexts(void) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  const ksSDKStringSuite1* strings = Strings(state);
  uint32_t live = 0;
  // A null buffer of size 0 only asks about the text; a negative answer counts as no longer alive.
  // Without the suite the result is 0.
  for (const ksSDKString& text : state.mHostTexts)
    if (strings && strings->GetText(&text, nullptr, 0) >= 0) ++live;
  return live;
}
