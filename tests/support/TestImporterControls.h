/*
 * Gives tests typed access to the control functions a loaded test importer exports. Each symbols
 * class takes the library's path and, once the library is open, binds function pointers by name;
 * public pointers are called like methods, while private ones sit behind wrappers that trade in
 * vectors and records. A test typically resets a control, sets its answers, lets the host call the
 * plug-in, then reads what was seen. TestImporterPlugin groups the main, files, info, suites and
 * deferred controls over one path; the trim, metadata, analysis and video controls are constructed
 * separately.
 */
#pragma once
// The test importer's control functions, one class per control header, each binding every function of
// its header once, on the library the host loaded. TestImporterPlugin holds all four.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "TestImporterAnalysisControl.h"
#include "TestImporterControl.h"
#include "TestImporterDeferredControl.h"
#include "TestImporterFilesControl.h"
#include "TestImporterInfoControl.h"
#include "TestImporterMetadataControl.h"
#include "TestImporterSuitesControl.h"
#include "TestImporterTrimControl.h"
#include "TestImporterVideoControl.h"
#include "support/LoadedPlugin.h"

namespace wftest {

// The selectors a plug-in received, in order; gtest prints them by name.
class SelectorLog : public std::vector<int32_t> {
 public:
  using std::vector<int32_t>::vector;
};

// gtest finds this overload by argument-dependent lookup because SelectorLog lives in this
// namespace; a plain vector of int32_t would not reach it. An empty log prints as {}.
inline void PrintTo(const SelectorLog& inLog, std::ostream* os) {
  *os << "{";
  for (size_t i = 0; i < inLog.size(); ++i) {
    // The name may be null for a selector without one; the number is then printed instead, so an
    // unexpected selector still shows in a failure message.
    const char* name = ksImpSelectorName(inLog[i]);
    *os << (i ? ", " : "");
    if (name)
      *os << name;
    else
      *os << inLog[i];
  }
  *os << "}";
}

// TestImporterControl.h
class TestImporterSymbols : public LoadedPluginSymbols {
 public:
  explicit TestImporterSymbols(const std::string& path) : LoadedPluginSymbols(path) {
    // Leaves each pointer below at its null initializer when the library is not open. A test has
    // to check that the controls are attached before calling through them, since a call through a
    // null pointer is undefined.
    if (!IsOpen()) return;
    // Binding happens in the constructor body because the null initializers of the members run
    // after the base constructor and would overwrite anything set there. Each string has to name
    // the same function as the pointer's type, or the call would use the wrong signature.
    Bind(Reset, "TestImporter_Reset");
    Bind(SetAnswer, "TestImporter_SetAnswer");
    Bind(SetFault, "TestImporter_SetFault");
    Bind(SetFaultRendezvous, "TestImporter_SetFaultRendezvous");
    Bind(mGetCallLog, "TestImporter_GetCallLog");
    Bind(ClearCallLog, "TestImporter_ClearCallLog");
    Bind(SetCapabilities, "TestImporter_SetCapabilities");
    Bind(SetFormats, "TestImporter_SetFormats");
    Bind(SetSubTypes, "TestImporter_SetSubTypes");
    Bind(SetAcceleratorName, "TestImporter_SetAcceleratorName");
    Bind(GetLastStartRecord, "TestImporter_GetLastStartRecord");
    Bind(GetLastHostRecord, "TestImporter_GetLastHostRecord");
    Bind(GetLastParams, "TestImporter_GetLastParams");
    Bind(GetReattachPaths, "TestImporter_GetReattachPaths");
    Bind(CrashNow, "TestImporter_CrashNow");
  }

  SelectorLog CallLog() const {
    // Parentheses matter here: they ask for that many zeroed elements, where braces would make a
    // list holding the capacity as its one value. The call fills the front and returns the count,
    // and the resize drops the unused tail, so two logged selectors give a log of size 2.
    SelectorLog log(kTestImporterLogCapacity);
    log.resize(mGetCallLog(log.data(), static_cast<int32_t>(log.size())));
    return log;
  }

  // Public pointers carry no prefix, so that control.Reset() reads like a method call. They take
  // the plug-in's own argument types, with no conversion on the way.
  TestImporter_ResetFunc Reset = nullptr;
  TestImporter_SetAnswerFunc SetAnswer = nullptr;
  TestImporter_SetFaultFunc SetFault = nullptr;
  TestImporter_SetFaultRendezvousFunc SetFaultRendezvous = nullptr;
  TestImporter_ClearCallLogFunc ClearCallLog = nullptr;
  TestImporter_SetCapabilitiesFunc SetCapabilities = nullptr;
  TestImporter_SetFormatsFunc SetFormats = nullptr;
  TestImporter_SetSubTypesFunc SetSubTypes = nullptr;
  TestImporter_SetAcceleratorNameFunc SetAcceleratorName = nullptr;
  TestImporter_GetLastStartRecordFunc GetLastStartRecord = nullptr;
  TestImporter_GetLastHostRecordFunc GetLastHostRecord = nullptr;
  TestImporter_GetLastParamsFunc GetLastParams = nullptr;
  TestImporter_GetReattachPathsFunc GetReattachPaths = nullptr;
  TestImporter_CrashNowFunc CrashNow = nullptr;

 private:
  // Private because it needs a buffer and a capacity; CallLog supplies both and trims the result.
  TestImporter_GetCallLogFunc mGetCallLog = nullptr;
};

// TestImporterFilesControl.h
class TestImporterFilesSymbols : public LoadedPluginSymbols {
 public:
  explicit TestImporterFilesSymbols(const std::string& path) : LoadedPluginSymbols(path) {
    // As in the other classes, a library that is not open leaves the pointers null, and neither
    // ReaderLog nor FileRecordSeen checks for that.
    if (!IsOpen()) return;
    Bind(Reset, "TestImporterFiles_Reset");
    Bind(SetEnabled, "TestImporterFiles_SetEnabled");
    Bind(GetOpenFileCount, "TestImporterFiles_GetOpenFileCount");
    Bind(GetMostOpenFileCount, "TestImporterFiles_GetMostOpenFileCount");
    Bind(GetUnopenedFileCallCount, "TestImporterFiles_GetUnopenedFileCallCount");
    Bind(GetLivePrivateDataCount, "TestImporterFiles_GetLivePrivateDataCount");
    Bind(GetBadPrivateDataCount, "TestImporterFiles_GetBadPrivateDataCount");
    Bind(SetNoPrivateData, "TestImporterFiles_SetNoPrivateData");
    Bind(SetExtraMemory, "TestImporterFiles_SetExtraMemory");
    Bind(SetInfo, "TestImporterFiles_SetInfo");
    Bind(GetInfoSeen, "TestImporterFiles_GetInfoSeen");
    Bind(SetNewPath, "TestImporterFiles_SetNewPath");
    Bind(GetPrefsSeen, "TestImporterFiles_GetPrefsSeen");
    // Bound to a private pointer because the function fills a record through an address;
    // FileRecordSeen provides that record.
    Bind(mGetFileRecordSeen, "TestImporterFiles_GetFileRecordSeen");
    Bind(GetOpenSeen, "TestImporterFiles_GetOpenSeen");
    Bind(SetReader, "TestImporterFiles_SetReader");
    Bind(GetReaderCreateCount, "TestImporterFiles_GetReaderCreateCount");
    Bind(GetCreateSeen, "TestImporterFiles_GetCreateSeen");
    Bind(mGetReaderLog, "TestImporterFiles_GetReaderLog");
    Bind(SetDateTime, "TestImporterFiles_SetDateTime");
  }

  // (mode, handle) of every reader call.
  std::vector<std::pair<int32_t, intptr_t>> ReaderLog() const {
    // The plug-in reports modes and handles in two parallel arrays, so both need the same capacity
    // and entry i of one belongs to entry i of the other.
    std::vector<int32_t> modes(kTestImporterReaderLogCapacity);
    std::vector<intptr_t> handles(kTestImporterReaderLogCapacity);
    const int32_t n = mGetReaderLog(modes.data(), handles.data(), kTestImporterReaderLogCapacity);
    std::vector<std::pair<int32_t, intptr_t>> log;
    // Only the first n entries were filled. With n of 2 the result is the pairs at 0 and 1, and
    // the rest of both buffers is ignored; with n of 0 the log is empty.
    for (int32_t i = 0; i < n; ++i) log.emplace_back(modes[i], handles[i]);
    return log;
  }
  TestImporterFileRecordSeen FileRecordSeen(int32_t selector) const {
    // make_unique value-initializes the record, so it does not start with indeterminate contents.
    // The selector picks which call's record is asked for.
    auto seen = std::make_unique<TestImporterFileRecordSeen>();  // too large for a test thread's stack
    mGetFileRecordSeen(selector, seen.get());
    return *seen;
  }

  TestImporterFiles_ResetFunc Reset = nullptr;
  TestImporterFiles_SetEnabledFunc SetEnabled = nullptr;
  TestImporterFiles_GetOpenFileCountFunc GetOpenFileCount = nullptr;
  TestImporterFiles_GetMostOpenFileCountFunc GetMostOpenFileCount = nullptr;
  TestImporterFiles_GetUnopenedFileCallCountFunc GetUnopenedFileCallCount = nullptr;
  TestImporterFiles_GetLivePrivateDataCountFunc GetLivePrivateDataCount = nullptr;
  TestImporterFiles_GetBadPrivateDataCountFunc GetBadPrivateDataCount = nullptr;
  TestImporterFiles_SetNoPrivateDataFunc SetNoPrivateData = nullptr;
  TestImporterFiles_SetExtraMemoryFunc SetExtraMemory = nullptr;
  TestImporterFiles_SetInfoFunc SetInfo = nullptr;
  TestImporterFiles_GetInfoSeenFunc GetInfoSeen = nullptr;
  TestImporterFiles_SetNewPathFunc SetNewPath = nullptr;
  TestImporterFiles_GetPrefsSeenFunc GetPrefsSeen = nullptr;
  TestImporterFiles_GetOpenSeenFunc GetOpenSeen = nullptr;
  TestImporterFiles_SetReaderFunc SetReader = nullptr;
  TestImporterFiles_GetReaderCreateCountFunc GetReaderCreateCount = nullptr;
  TestImporterFiles_GetCreateSeenFunc GetCreateSeen = nullptr;
  TestImporterFiles_SetDateTimeFunc SetDateTime = nullptr;

 private:
  TestImporterFiles_GetFileRecordSeenFunc mGetFileRecordSeen = nullptr;
  TestImporterFiles_GetReaderLogFunc mGetReaderLog = nullptr;
};

// TestImporterInfoControl.h
class TestImporterInfoSymbols : public LoadedPluginSymbols {
 public:
  explicit TestImporterInfoSymbols(const std::string& path) : LoadedPluginSymbols(path) {
    // The pointers are bound only on an open library, so SetStreams has the same precondition as
    // the public pointers.
    if (!IsOpen()) return;
    Bind(Reset, "TestImporterInfo_Reset");
    Bind(mSetStreams, "TestImporterInfo_SetStreams");
    Bind(GetInfoSeen, "TestImporterInfo_GetInfoSeen");
    Bind(SetPrefs, "TestImporterInfo_SetPrefs");
    Bind(GetPrefsSeen, "TestImporterInfo_GetPrefsSeen");
    Bind(SetPluginID, "TestImporterInfo_SetPluginID");
    Bind(GetPluginIDPath, "TestImporterInfo_GetPluginIDPath");
  }

  // Passes the address and count of the vector, which has to stay alive only for the duration of
  // this call as far as the wrapper is concerned. An empty vector gives a count of 0, and its data
  // pointer may then be null.
  void SetStreams(const std::vector<TestImporterInfoStream>& streams) const {
    mSetStreams(streams.data(), static_cast<int32_t>(streams.size()));
  }

  TestImporterInfo_ResetFunc Reset = nullptr;
  // Shares its short name with a member of TestImporterFilesSymbols but is bound to a different
  // exported function with its own type, so the two cannot be swapped. The same goes for
  // GetPrefsSeen.
  TestImporterInfo_GetInfoSeenFunc GetInfoSeen = nullptr;
  TestImporterInfo_SetPrefsFunc SetPrefs = nullptr;
  TestImporterInfo_GetPrefsSeenFunc GetPrefsSeen = nullptr;
  TestImporterInfo_SetPluginIDFunc SetPluginID = nullptr;
  TestImporterInfo_GetPluginIDPathFunc GetPluginIDPath = nullptr;

 private:
  TestImporterInfo_SetStreamsFunc mSetStreams = nullptr;
};

// TestImporterSuitesControl.h
class TestImporterSuitesSymbols : public LoadedPluginSymbols {
 public:
  explicit TestImporterSuitesSymbols(const std::string& path) : LoadedPluginSymbols(path) {
    // This class binds no reset function, so a test that reuses the library sets a new request
    // itself rather than relying on a reset from here.
    if (!IsOpen()) return;
    Bind(SetRequest, "TestImporterSuites_SetRequest");
    Bind(GetResult, "TestImporterSuites_GetResult");
  }

  TestImporterSuites_SetRequestFunc SetRequest = nullptr;
  TestImporterSuites_GetResultFunc GetResult = nullptr;
};

// --- TestImporterDeferredControl.h: selector 48 and the importer suite calls ---
class TestImporterDeferredSymbols : public LoadedPluginSymbols {
 public:
  explicit TestImporterDeferredSymbols(const std::string& path) : LoadedPluginSymbols(path) {
    if (!IsOpen()) return;
    Bind(Reset, "TestImporterDeferred_Reset");
    Bind(SetScript, "TestImporterDeferred_SetScript");
    Bind(mGetSteps, "TestImporterDeferred_GetSteps");
    Bind(mAddCall, "TestImporterDeferred_AddCall");
    Bind(mGetCallResult, "TestImporterDeferred_GetCallResult");
  }

  std::vector<TestImporterStepSeen> Steps() const {
    // The first call passes no buffer and a capacity of 0 to learn how many steps there are, so no
    // fixed capacity is needed here. An answer of 4 makes a buffer of four elements for the second
    // call to fill.
    std::vector<TestImporterStepSeen> seen(static_cast<size_t>(mGetSteps(nullptr, 0)));
    // The second call's count decides the final size, so the result shrinks if fewer steps were
    // delivered than first announced. The size is passed as the capacity, which keeps the write
    // inside the buffer.
    seen.resize(static_cast<size_t>(mGetSteps(seen.data(), static_cast<int32_t>(seen.size()))));
    return seen;
  }
  // Queues a call of the suite operation for the selector's next call; answers its number.
  int32_t AddCall(int32_t selector, int32_t operation, int32_t index = 0, int32_t value = 0, const char* name = "",
                  const char* path = "", uint32_t bufferSize = 0, int32_t id = 0) const {
    // Zeroed first, so that fields not set below and the unused ends of the two text arrays hold
    // zeros rather than stack contents.
    TestImporterSuiteCall call{};
    call.mSelector = selector;
    call.mOperation = operation;
    call.mIndex = index;
    call.mValue = value;
    call.mID = id;
    call.mBufferSize = bufferSize;
    // Both texts are copied through a "%s" format so that a percent sign in them stays literal.
    // snprintf cuts a text that is too long to the array's size less one and still terminates it.
    // Neither pointer may be null; an empty string is the way to give no text.
    std::snprintf(call.mName, sizeof call.mName, "%s", name);
    std::snprintf(call.mPath, sizeof call.mPath, "%s", path);
    // The record is a local, so its address is valid only during this call. Keep the returned
    // number: CallResult takes it to ask for the outcome of this queued call.
    return mAddCall(&call);
  }
  TestImporterSuiteCallResult CallResult(int32_t number) const {
    // Starts zeroed, so the caller gets zeros, not indeterminate values, in whatever the plug-in
    // leaves unwritten. The number is one that AddCall returned.
    TestImporterSuiteCallResult result{};
    mGetCallResult(number, &result);
    return result;
  }

  TestImporterDeferred_ResetFunc Reset = nullptr;
  TestImporterDeferred_SetScriptFunc SetScript = nullptr;

 private:
  TestImporterDeferred_GetStepsFunc mGetSteps = nullptr;
  TestImporterDeferred_AddCallFunc mAddCall = nullptr;
  TestImporterDeferred_GetCallResultFunc mGetCallResult = nullptr;
};
// --- end of TestImporterDeferredControl.h ---

// TestImporterTrimControl.h (trimming, sizes, copying and saving)
class TestImporterTrimSymbols : public LoadedPluginSymbols {
 public:
  explicit TestImporterTrimSymbols(const std::string& path) : LoadedPluginSymbols(path) {
    // Seen needs its private pointer bound, so it too may be used only when the library is open.
    if (!IsOpen()) return;
    Bind(Reset, "TestImporterTrim_Reset");
    Bind(SetScript, "TestImporterTrim_SetScript");
    Bind(mGetSeen, "TestImporterTrim_GetSeen");
    Bind(GetReturnedBlockSize, "TestImporterTrim_GetReturnedBlockSize");
  }

  TestImporterTrimSeen Seen(int32_t selector) const {
    // Held on the heap while the plug-in fills it, as in FileRecordSeen, and value-initialized
    // before the call. The caller receives a copy, so a later call does not change it.
    auto seen = std::make_unique<TestImporterTrimSeen>();
    mGetSeen(selector, seen.get());
    return *seen;
  }

  TestImporterTrim_ResetFunc Reset = nullptr;
  TestImporterTrim_SetScriptFunc SetScript = nullptr;
  TestImporterTrim_GetReturnedBlockSizeFunc GetReturnedBlockSize = nullptr;

 private:
  TestImporterTrim_GetSeenFunc mGetSeen = nullptr;
};

// Every control of one loaded test importer variant.
class TestImporterPlugin {
 public:
  // Each control is given the same path and does its own lookup, so the five are independent of
  // each other and of the order in which they are constructed.
  explicit TestImporterPlugin(const std::string& path)
      : mMain(path), mFiles(path), mInfo(path), mSuites(path), mDeferred(path) {}

  // True only if all five controls are attached; one that is not makes the whole group unusable.
  // Check this before ResetWithFiles, which calls through pointers without testing them.
  bool IsAttached() const {
    return mMain.IsAttached() && mFiles.IsAttached() && mInfo.IsAttached() && mSuites.IsAttached() &&
           mDeferred.IsAttached();
  }
  // Every setting, table and log forgotten, with the media-file handling of TestImporterFilesControl.h on.
  void ResetWithFiles() {
    // The suites control has no reset to call here. The trim, metadata, analysis and video
    // controls are not members, so a test using them calls their own Reset as well.
    mMain.Reset();
    mFiles.Reset();
    mInfo.Reset();
    mDeferred.Reset();
    // Comes after the resets so that none of them can undo it.
    mFiles.SetEnabled(1);
  }

  // The accessors return references to members, so a reference kept by a test must not outlive
  // this object.
  TestImporterSymbols& Main() { return mMain; }
  TestImporterFilesSymbols& Files() { return mFiles; }
  TestImporterInfoSymbols& Info() { return mInfo; }
  TestImporterSuitesSymbols& Suites() { return mSuites; }
  TestImporterDeferredSymbols& Deferred() { return mDeferred; }

 private:
  TestImporterSymbols mMain;
  TestImporterFilesSymbols mFiles;
  TestImporterInfoSymbols mInfo;
  TestImporterSuitesSymbols mSuites;
  TestImporterDeferredSymbols mDeferred;
};

// --- metadata blocks, time info and delete (TestImporterMetadataControl.h) --------------------------
class TestImporterMetadataSymbols : public LoadedPluginSymbols {
 public:
  explicit TestImporterMetadataSymbols(const std::string& path) : LoadedPluginSymbols(path) {
    if (!IsOpen()) return;
    Bind(Reset, "TestImporterMetadata_Reset");
    Bind(mSetBlock, "TestImporterMetadata_SetBlock");
    Bind(mGetTypesAsked, "TestImporterMetadata_GetTypesAsked");
    Bind(SetTimeInfo, "TestImporterMetadata_SetTimeInfo");
    Bind(GetTimeInfoSeen, "TestImporterMetadata_GetTimeInfoSeen");
    Bind(mSetDeleteAnswers, "TestImporterMetadata_SetDeleteAnswers");
    Bind(GetDeleteSeen, "TestImporterMetadata_GetDeleteSeen");
  }

  // The declared size is passed on separately from the real byte count, so a test can announce a
  // size that differs from the data. For example, four bytes with a declared size of 100 arrive as
  // the counts 4 and 100; left out, the declared size arrives as 0.
  void SetBlock(uint32_t type, const std::vector<uint8_t>& bytes, uint32_t declaredSize = 0) const {
    mSetBlock(type, bytes.data(), static_cast<uint32_t>(bytes.size()), declaredSize);
  }
  std::vector<uint32_t> TypesAsked() const {
    // Uses the same capacity constant as the main call log. The resize keeps just the types
    // reported, in the order the plug-in wrote them.
    std::vector<uint32_t> types(kTestImporterLogCapacity);
    types.resize(mGetTypesAsked(types.data(), static_cast<int32_t>(types.size())));
    return types;
  }
  // The order of the vector is kept, since the array is passed on as it stands with its length.
  void SetDeleteAnswers(const std::vector<int32_t>& answers) const {
    mSetDeleteAnswers(answers.data(), static_cast<int32_t>(answers.size()));
  }
  // The paths of the delete calls, in order.
  std::vector<std::u16string> DeletePaths() const {
    std::vector<std::u16string> paths;
    // One buffer serves all the paths; each is copied into its own string before the next call
    // overwrites it.
    std::vector<ksUTF16Char> buffer(kTestImporterPathCapacity);
    // An index of -1 asks for the number of delete calls and needs no output buffers. The loop
    // then asks for indexes 0 to count - 1, so a count of 0 makes no further call.
    const int32_t count = GetDeleteSeen(-1, nullptr, nullptr);
    for (int32_t i = 0; i < count; ++i) {
      GetDeleteSeen(i, buffer.data(), nullptr);
      // The string is built from the bare pointer and ends at the first zero character, so the
      // length does not come from the buffer's size and leftovers of a longer earlier path after
      // that zero are not picked up.
      paths.emplace_back(buffer.data());
    }
    return paths;
  }

  TestImporterMetadata_ResetFunc Reset = nullptr;
  TestImporterMetadata_SetTimeInfoFunc SetTimeInfo = nullptr;
  TestImporterMetadata_GetTimeInfoSeenFunc GetTimeInfoSeen = nullptr;
  // Public although DeletePaths wraps it, because a test may also want the third output, which
  // DeletePaths passes as null.
  TestImporterMetadata_GetDeleteSeenFunc GetDeleteSeen = nullptr;

 private:
  TestImporterMetadata_SetBlockFunc mSetBlock = nullptr;
  TestImporterMetadata_GetTypesAskedFunc mGetTypesAsked = nullptr;
  TestImporterMetadata_SetDeleteAnswersFunc mSetDeleteAnswers = nullptr;
};

// Analysis: TestImporterAnalysisControl.h, bound on its own.
class TestImporterAnalysisSymbols : public LoadedPluginSymbols {
 public:
  explicit TestImporterAnalysisSymbols(const std::string& path) : LoadedPluginSymbols(path) {
    if (!IsOpen()) return;
    Bind(Reset, "TestImporterAnalysis_Reset");
    Bind(SetEnabled, "TestImporterAnalysis_SetEnabled");
    Bind(SetText, "TestImporterAnalysis_SetText");
    Bind(SetDataRate, "TestImporterAnalysis_SetDataRate");
    Bind(mGetCallsSeen, "TestImporterAnalysis_GetCallsSeen");
  }

  std::vector<TestImporterAnalysisCallSeen> CallsSeen() const {
    // This log has a capacity constant of its own, which must be the one used here so that the
    // buffer matches what the control header promises. The tail beyond the returned count is
    // dropped.
    std::vector<TestImporterAnalysisCallSeen> calls(kTestImporterAnalysisCallCapacity);
    calls.resize(mGetCallsSeen(calls.data(), static_cast<int32_t>(calls.size())));
    return calls;
  }

  TestImporterAnalysis_ResetFunc Reset = nullptr;
  TestImporterAnalysis_SetEnabledFunc SetEnabled = nullptr;
  TestImporterAnalysis_SetTextFunc SetText = nullptr;
  TestImporterAnalysis_SetDataRateFunc SetDataRate = nullptr;

 private:
  TestImporterAnalysis_GetCallsSeenFunc mGetCallsSeen = nullptr;
};

// TestImporterVideoControl.h: the video stream's selectors 27, 45 and 58, bound on their own.
class TestImporterVideoSymbols : public LoadedPluginSymbols {
 public:
  explicit TestImporterVideoSymbols(const std::string& path) : LoadedPluginSymbols(path) {
    if (!IsOpen()) return;
    Bind(Reset, "TestImporterVideo_Reset");
    Bind(mSetPixelFormats, "TestImporterVideo_SetPixelFormats");
    Bind(mSetFrameSizes, "TestImporterVideo_SetFrameSizes");
    Bind(mSetColorProfiles, "TestImporterVideo_SetColorProfiles");
    Bind(mGetCalls, "TestImporterVideo_GetCalls");
    Bind(SetFrames, "TestImporterVideo_SetFrames");
    Bind(mGetFrameCalls, "TestImporterVideo_GetFrameCalls");
    Bind(SetImage, "TestImporterVideo_SetImage");
    Bind(mGetImageCalls, "TestImporterVideo_GetImageCalls");
    Bind(SetRollCrawl, "TestImporterVideo_SetRollCrawl");
    Bind(GetRollCrawlCall, "TestImporterVideo_GetRollCrawlCall");
    Bind(SetAsyncReads, "TestImporterVideo_SetAsyncReads");
    Bind(SetAsyncGate, "TestImporterVideo_SetAsyncGate");
    Bind(WaitAsyncReads, "TestImporterVideo_WaitAsyncReads");
  }

  // The calls of selector 5, in order.
  std::vector<TestImporterImageCall> ImageCalls() const {
    // The buffer length passed in is the video log's capacity, shared by the three video log
    // readers, and the returned count sets the final size.
    std::vector<TestImporterImageCall> calls(kTestImporterVideoLogCapacity);
    calls.resize(static_cast<size_t>(mGetImageCalls(calls.data(), static_cast<int32_t>(calls.size()))));
    return calls;
  }

  // The frame calls (47 and the reader's mode 3), in order.
  std::vector<TestImporterFrameCall> FrameCalls() const {
    std::vector<TestImporterFrameCall> calls(kTestImporterVideoLogCapacity);
    calls.resize(static_cast<size_t>(mGetFrameCalls(calls.data(), static_cast<int32_t>(calls.size()))));
    return calls;
  }

  // The end value says how the list finishes and is passed on beside the answers, with Stop as the
  // default. An empty vector is still a valid script: a count of 0 and the end value alone.
  void SetPixelFormats(const std::vector<TestImporterVideoAnswer>& answers,
                       int32_t end = kTestImporterVideoEnd_Stop) const {
    mSetPixelFormats(answers.data(), static_cast<int32_t>(answers.size()), end);
  }
  // Sizes are scripted per pixel format, so a test that offers two formats calls this once for
  // each.
  void SetFrameSizes(uint32_t format, const std::vector<TestImporterVideoAnswer>& answers,
                     int32_t end = kTestImporterVideoEnd_Stop) const {
    mSetFrameSizes(format, answers.data(), static_cast<int32_t>(answers.size()), end);
  }
  void SetColorProfiles(const std::vector<TestImporterVideoProfile>& profiles,
                        int32_t end = kTestImporterVideoEnd_Stop) const {
    mSetColorProfiles(profiles.data(), static_cast<int32_t>(profiles.size()), end);
  }
  // The calls of one selector, in order (all of them for -1).
  std::vector<TestImporterVideoCall> Calls(int32_t selector = -1) const {
    // The whole log is fetched before any filtering, so calls of other selectors take up room in
    // the capacity too.
    std::vector<TestImporterVideoCall> calls(kTestImporterVideoLogCapacity);
    calls.resize(static_cast<size_t>(mGetCalls(calls.data(), static_cast<int32_t>(calls.size()))));
    // Any negative selector keeps the full log. Otherwise the calls that do not match are removed
    // and the rest keep their order: a log of 27, 45, 27 filtered for 27 leaves two calls.
    if (selector >= 0)
      calls.erase(std::remove_if(calls.begin(), calls.end(),
                                 [&](const TestImporterVideoCall& call) { return call.mSelector != selector; }),
                  calls.end());
    return calls;
  }

  TestImporterVideo_ResetFunc Reset = nullptr;
  TestImporterVideo_SetFramesFunc SetFrames = nullptr;
  TestImporterVideo_SetImageFunc SetImage = nullptr;
  TestImporterVideo_SetRollCrawlFunc SetRollCrawl = nullptr;
  TestImporterVideo_GetRollCrawlCallFunc GetRollCrawlCall = nullptr;
  TestImporterVideo_SetAsyncReadsFunc SetAsyncReads = nullptr;
  TestImporterVideo_SetAsyncGateFunc SetAsyncGate = nullptr;
  TestImporterVideo_WaitAsyncReadsFunc WaitAsyncReads = nullptr;

 private:
  // These pointers take arrays with counts, so they stay private and are reached through the
  // wrappers above, which derive each count from its vector.
  TestImporterVideo_GetImageCallsFunc mGetImageCalls = nullptr;
  TestImporterVideo_SetPixelFormatsFunc mSetPixelFormats = nullptr;
  TestImporterVideo_SetFrameSizesFunc mSetFrameSizes = nullptr;
  TestImporterVideo_SetColorProfilesFunc mSetColorProfiles = nullptr;
  TestImporterVideo_GetFrameCallsFunc mGetFrameCalls = nullptr;
  TestImporterVideo_GetCallsFunc mGetCalls = nullptr;
};

}  // namespace wftest
