// The clips, streams and sources of the test media-importer module: every clip has the streams the
// tests set, each stream its sources; open and refresh answer through their completions as the tests
// say, and the module keeps book of the handles it handed out and of how the host closes them.
#include <wrenfold/plugin/WrenfoldMediaImporter.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestMediaClipControl.h"
#include "TestMediaControl.h"
#include "TestMediaText.h"

// TestMedia.cpp repeats these two declarations to call the functions, so both places change
// together with the definitions below.
int32_t TestMediaClipEntry(uint32_t inSelector, ksMediaImporterCallRecord* inCall, void* inParam1, void* inParam2,
                           int32_t inAnswer);
void TestMediaClipReset();

namespace {

// One stream as the tests describe it, the same for each clip. Handles and waiting completions
// refer to it by its index in mStreams. Streams are only added until the reset, which drops the
// handles and completions as well, so such an index stays valid.
struct Stream {
  uint32_t mKind = 0;
  std::string mName;
  // A template: each delivered open or refresh copies it, then writes the info mask, the source
  // count and the private bytes anew.
  ksMediaImporterStreamRecord mRecord{};
  std::vector<std::string> mSources;
  std::map<uint32_t, int32_t> mAnswers;  // selector -> answer for this stream
};

// What the tests set the selector to answer for the stream; 0 when they set nothing.
int32_t StreamAnswer(const Stream& inStream, uint32_t inSelector) {
  auto it = inStream.mAnswers.find(inSelector);
  return it == inStream.mAnswers.end() ? kMIResult_None : it->second;
}

// A clip, stream or source handed to the host. mParent is the clip's handle for a stream, the
// stream's for a source and 0 for a clip. Closed handles stay in the map with mOpen false until
// the reset, so a second close still counts as a violation.
struct Handle {
  uint32_t mKind = kTestMediaHandle_Clip;
  uint64_t mParent = 0;
  uint32_t mStream = 0;  // streams and sources: the index of their stream
  bool mOpen = true;
};

// A completion put off until the tests deliver it. Its result was bound when it was queued, and
// mDeliver ignores its argument, which is why the callers just pass 0.
struct Pending {
  uint32_t mSelector;
  std::function<void(int32_t)> mDeliver;
};

struct CompletionMode {
  int32_t mMode = kTestMediaCompletion_AtOnce;
  int32_t mResult = kMIResult_None;
};

// The state behind the clip, stream and source selectors. mMutex guards it except for mThreads,
// which has mThreadMutex. The entry point releases its own mutex before it comes here, and the
// reset takes the two one after the other, so the mutexes of State and ClipState are not held
// together.
struct ClipState {
  std::mutex mMutex;
  std::vector<Stream> mStreams;
  std::vector<std::string> mClipFiles;
  uint32_t mExtraMask = 0;
  std::map<uint32_t, CompletionMode> mModes;
  std::deque<Pending> mPending;
  std::map<uint32_t, uint32_t> mDeliverInsideCall;  // selector -> call number
  std::map<uint32_t, uint32_t> mCalls;
  // The key is selector and record index. An entry counts even when its answer is 0: the call then
  // returns at once and leaves the record unfilled, whereas a 0 in Stream::mAnswers is the same as
  // no entry.
  std::map<std::pair<uint32_t, uint32_t>, int32_t> mIndexAnswers;
  std::map<uint64_t, Handle> mHandles;
  // Raised before use, so the first handle is 1 and 0 is free to mean no handle.
  uint64_t mLastHandle = 0;
  uint32_t mViolations = 0;
  std::vector<uint32_t> mLog;
  std::map<uint32_t, uint32_t> mLastAskedMask;
  std::vector<std::thread> mThreads;  // joined without the mutex
  std::mutex mThreadMutex;
};

ClipState& TheClipState() {
  static ClipState sState;
  return sState;
}


// Looks the suite up through the record of the current call, so nothing of the host's is kept
// between calls. Null when the record, its getter or the suite is not there.
const ksSDKStringSuite1* StringSuite(const ksMediaImporterCallRecord* inCall) {
  const void* table = nullptr;
  if (!inCall || !inCall->mGetBasicSuite || inCall->mGetBasicSuite(kKsSDKStringSuiteName, 1, &table) != kKsSuiteErr_None)
    return nullptr;
  return static_cast<const ksSDKStringSuite1*>(table);
}


// If the text cannot be made, outText stays as it was and the caller still answers kMIResult_None.
void SetText(const ksSDKStringSuite1* inStrings, const std::string& inText, ksSDKString* outText) {
  ksSDKString text{};
  if (inStrings && inStrings->New(inText.data(), static_cast<uint32_t>(inText.size()), &text) == 0)
    std::memcpy(outText, &text, sizeof text);
}

// Copies a field out byte by byte, so it may lie at any alignment in the host's record. T must be
// trivially copyable and inField must not be null.
template <class T>
T Read(const void* inField) {
  T value;
  std::memcpy(&value, inField, sizeof value);
  return value;
}

// Null gives 0, which NewHandle never hands out, so OpenHandle turns it down and counts a
// violation.
uint64_t HandleOf(const void* inPrivate) { return inPrivate ? Read<uint64_t>(inPrivate) : 0; }
// The handle of a clip or stream record, in its private bytes at offset 8.
uint64_t RecordHandle(const void* inRecord) {
  return inRecord ? HandleOf(static_cast<const uint8_t*>(inRecord) + 8) : 0;
}

// The handle of a record the host hands back; counts a violation when it is not open.
Handle* OpenHandle(ClipState& state, uint64_t inHandle, uint32_t inKind) {
  // Unknown, closed and wrong-kind handles count alike: a stream's handle given to a clip selector
  // is one violation. The pointer returned leads into mHandles and holds only under the mutex,
  // since a reset clears the map.
  auto it = state.mHandles.find(inHandle);
  if (it == state.mHandles.end() || !it->second.mOpen || it->second.mKind != inKind) {
    ++state.mViolations;
    return nullptr;
  }
  return &it->second;
}

// The three kinds draw from one series of numbers, so a parent's number names one handle whatever
// its kind: a clip may be 1, its stream 2 and that stream's source 3. The caller holds the mutex.
uint64_t NewHandle(ClipState& state, uint32_t inKind, uint64_t inParent, uint32_t inStream) {
  const uint64_t handle = ++state.mLastHandle;
  state.mHandles[handle] = Handle{inKind, inParent, inStream, true};
  return handle;
}

// A close answers 0 whatever it names; a handle not open counts as a violation.
int32_t Close(ClipState& state, uint64_t inHandle, uint32_t inKind) {
  Handle* handle = OpenHandle(state, inHandle, inKind);
  if (!handle) return kMIResult_None;
  // One violation for each direct child still open: closing a clip with two open streams adds 2.
  // Sources of those streams are not counted here, as their parent is the stream. The children
  // themselves stay open.
  for (const auto& [id, child] : state.mHandles)
    if (child.mOpen && child.mParent == inHandle) ++state.mViolations;  // a child outlives its parent
  handle->mOpen = false;
  return kMIResult_None;
}

// Runs a completion as its selector's mode says. The mutex is not held while a completion runs: the
// host calls the module again from inside it.
int32_t Answer(ClipState& state, std::unique_lock<std::mutex>& lock, uint32_t inSelector,
               std::function<void(int32_t)> inDeliver) {
  // A copy, since the mutex is released below and the tests may set another mode meanwhile. A
  // selector without a mode gets the default entry here: inside the call, with kMIResult_None.
  const CompletionMode mode = state.mModes[inSelector];
  switch (mode.mMode) {
    case kTestMediaCompletion_Later:
      // The result is fixed at this point, so a later TestMedia_SetCompletionMode does not change
      // completions already waiting.
      state.mPending.push_back({inSelector, [deliver = std::move(inDeliver), result = mode.mResult](int32_t) { deliver(result); }});
      return kMIResult_None;
    case kTestMediaCompletion_Thread: {
      // mMutex is given up before mThreadMutex is taken and only asked for again while that is
      // held. This keeps a single order between the two; taking mThreadMutex under mMutex would
      // let two calls block each other.
      lock.unlock();
      std::lock_guard<std::mutex> threads(state.mThreadMutex);
      state.mThreads.emplace_back([deliver = std::move(inDeliver), result = mode.mResult] { deliver(result); });
      lock.lock();
      return kMIResult_None;
    }
    default:
      lock.unlock();
      // Any mode other than the two above ends up here as well. The completions built in this file
      // lock mMutex themselves, so it has to be free, and it is taken again because the callers
      // expect to hold it.
      inDeliver(mode.mResult);
      lock.lock();
      return kMIResult_None;
  }
}

// Every waiting completion, on a thread of the module, waited for.
void DeliverAllPending(ClipState& state, std::unique_lock<std::mutex>& lock) {
  std::deque<Pending> pending;
  // Takes the whole queue at once. A completion that asks for another open leaves the new entry in
  // mPending, for a later delivery and not for this one.
  pending.swap(state.mPending);
  // The deliveries lock the mutex on their own thread, so holding it across the join would block
  // both sides for good.
  lock.unlock();
  std::thread([&] {
    for (Pending& entry : pending) entry.mDeliver(0);
  }).join();
  lock.lock();
}

ksMediaImporterClipRecord ClipRecord(const ClipState& state, uint32_t inAsked, uint64_t inHandle) {
  ksMediaImporterClipRecord record{};
  // The extra bits come on top of those asked for: asked 0x1 with an extra mask of 0x4 reports
  // 0x5.
  record.mInfoMask = inAsked | state.mExtraMask;
  record.mStreamCount = static_cast<uint32_t>(state.mStreams.size());
  std::memcpy(record.mPrivate, &inHandle, sizeof inHandle);
  return record;
}

int32_t OpenClip(ClipState& state, std::unique_lock<std::mutex>& lock, uint32_t inSelector, const void* inClip,
                 const ksMediaImporterClipOpenRequest* inRequest) {
  if (!inRequest) return kMIResult_Failed;
  uint64_t handle = 0;
  // A refresh keeps the clip's handle. A first open leaves 0 here, which tells the completion
  // below to make a new one.
  if (inSelector == kMISel_RefreshClip) {
    handle = RecordHandle(inClip);
    if (!OpenHandle(state, handle, kTestMediaHandle_Clip)) return kMIResult_Error;
  }
  // What the completion needs is copied out of the request now, because it may run long after this
  // call has returned.
  const uint32_t asked = Read<uint32_t>(&inRequest->mInfoMask);
  state.mLastAskedMask[inSelector] = asked;
  const uint64_t context = Read<uint64_t>(&inRequest->mContext);
  const ksMIClipOpenCompletion completion = Read<ksMIClipOpenCompletion>(&inRequest->mCompletion);
  return Answer(state, lock, inSelector, [&state, handle, asked, context, completion](int32_t inResult) {
    ksMediaImporterClipRecord record{};
    {
      std::lock_guard<std::mutex> guard(state.mMutex);
      // The handle is made at delivery, not at the request, so an open still waiting is not in
      // TestMedia_GetOpenHandles. An open delivered with a failure gives 0; a refresh reports its
      // old handle whatever the result.
      const uint64_t opened = handle ? handle : inResult == kMIResult_None ? NewHandle(state, kTestMediaHandle_Clip, 0, 0) : 0;
      record = ClipRecord(state, asked, opened);
    }
    // Outside the inner block, so the guard is gone before the host's code runs.
    completion(&record, context, inResult);
  });
}

int32_t GetStreamInfo(ClipState& state, const ksMediaImporterCallRecord* inCall, const void* inClip,
                      ksMediaImporterStreamInfoRecord* ioInfo) {
  if (!OpenHandle(state, RecordHandle(inClip), kTestMediaHandle_Clip) || !ioInfo)
    return kMIResult_Error;
  const uint32_t index = Read<uint32_t>(&ioInfo->mIndex);
  if (index >= state.mStreams.size()) return kMIResult_Error;
  const ksSDKStringSuite1* strings = StringSuite(inCall);
  std::memcpy(&ioInfo->mKind, &state.mStreams[index].mKind, sizeof(uint32_t));
  SetText(strings, state.mStreams[index].mName, &ioInfo->mName);
  SetText(strings, "stream-extra", &ioInfo->mExtra);
  return kMIResult_None;
}

int32_t GetClipFiles(ClipState& state, std::unique_lock<std::mutex>& lock, const ksMediaImporterCallRecord* inCall,
                     const void* inClip, const ksMediaImporterFileEnumerator* inEnumerator) {
  if (!OpenHandle(state, RecordHandle(inClip), kTestMediaHandle_Clip) || !inEnumerator)
    return kMIResult_Error;
  const ksMediaImporterFileEnumerator enumerator = Read<ksMediaImporterFileEnumerator>(inEnumerator);
  // Files and enumerator are copied because the mutex is off for the whole loop, which lets
  // mAddFile call the module.
  const std::vector<std::string> files = state.mClipFiles;
  const ksSDKStringSuite1* strings = StringSuite(inCall);
  lock.unlock();
  for (uint32_t index = 0; index < files.size(); ++index) {
    ksSDKString path{};
    // A path whose text cannot be made is left out. The others keep their index and the full
    // count, so the host then sees a gap.
    if (strings && strings->New(files[index].data(), static_cast<uint32_t>(files[index].size()), &path) == 0) {
      enumerator.mAddFile(&path, index, static_cast<uint32_t>(files.size()), enumerator.mContext);
      strings->Dispose(&path);
    }
  }
  lock.lock();
  return kMIResult_None;
}

int32_t OpenStream(ClipState& state, std::unique_lock<std::mutex>& lock, uint32_t inSelector,
                   const ksMediaImporterCallRecord* inCall, const void* inParent, const ksMediaImporterOpenRequest* inRequest) {
  if (!inRequest) return kMIResult_Failed;
  const std::string name = testmedia::TextOf(StringSuite(inCall), &inRequest->mStreamName);
  uint64_t parent = 0;
  uint64_t handle = 0;
  // For a refresh inParent is the stream's own record and the clip comes from its handle; for an
  // open it is the clip's record.
  if (inSelector == kMISel_RefreshStream) {
    handle = RecordHandle(inParent);
    const Handle* stream = OpenHandle(state, handle, kTestMediaHandle_Stream);
    if (!stream) return kMIResult_Error;
    parent = stream->mParent;
  } else {
    parent = RecordHandle(inParent);
    if (!OpenHandle(state, parent, kTestMediaHandle_Clip)) return kMIResult_Error;
  }
  // The first stream of that name is taken, so a second one with the same name cannot be reached.
  // A refresh also goes by the name in the request, not by the index in its handle.
  uint32_t index = 0;
  while (index < state.mStreams.size() && state.mStreams[index].mName != name) ++index;
  if (index == state.mStreams.size()) return kMIResult_Error;
  // An answer set for the stream ends the call here: no completion runs and the last asked mask
  // stays as it was.
  if (const int32_t answer = StreamAnswer(state.mStreams[index], inSelector)) return answer;
  const uint32_t asked = Read<uint32_t>(&inRequest->mInfoMask);
  state.mLastAskedMask[inSelector] = asked;
  const uint64_t context = Read<uint64_t>(&inRequest->mContext);
  const ksMIStreamOpenCompletion completion = Read<ksMIStreamOpenCompletion>(&inRequest->mCompletion);
  return Answer(state, lock, inSelector, [&state, parent, handle, index, asked, context, completion](int32_t inResult) {
    ksMediaImporterStreamRecord record{};
    {
      std::lock_guard<std::mutex> guard(state.mMutex);
      // Read at delivery, so sources set while the open was waiting are already in the count.
      const Stream& stream = state.mStreams[index];
      record = stream.mRecord;
      record.mInfoMask = asked | state.mExtraMask;
      record.mSourceCount = static_cast<uint32_t>(stream.mSources.size());
      // A new handle notes the clip as parent, which Close uses to find open children, and the
      // stream's index, which the source selectors use to find the stream again.
      const uint64_t opened =
          handle ? handle : inResult == kMIResult_None ? NewHandle(state, kTestMediaHandle_Stream, parent, index) : 0;
      std::memcpy(record.mPrivate, &opened, sizeof opened);
    }
    completion(&record, context, inResult);
  });
}

int32_t GetSourceInfo(ClipState& state, const ksMediaImporterCallRecord* inCall, const void* inStream,
                      ksMediaImporterSourceInfoRecord* ioInfo) {
  const Handle* stream = OpenHandle(state, RecordHandle(inStream), kTestMediaHandle_Stream);
  if (!stream || !ioInfo) return kMIResult_Error;
  const uint32_t index = Read<uint32_t>(&ioInfo->mIndex);
  // Comes before the index check, so a set answer is given even for an index past the last source.
  if (const int32_t answer = StreamAnswer(state.mStreams[stream->mStream], kMISel_GetSourceInfo)) return answer;
  const std::vector<std::string>& sources = state.mStreams[stream->mStream].mSources;
  if (index >= sources.size()) return kMIResult_Error;
  const ksSDKStringSuite1* strings = StringSuite(inCall);
  SetText(strings, sources[index], &ioInfo->mName);
  SetText(strings, "source-extra", &ioInfo->mExtra);
  return kMIResult_None;
}

int32_t OpenSource(ClipState& state, std::unique_lock<std::mutex>& lock, const ksMediaImporterCallRecord* inCall,
                   const ksMediaImporterSourceOpenRecord* inOpen) {
  if (!inOpen) return kMIResult_Failed;
  const uint64_t parent = HandleOf(&inOpen->mStream.mPrivate);
  const Handle* stream = OpenHandle(state, parent, kTestMediaHandle_Stream);
  if (!stream) return kMIResult_Error;
  const std::string name = testmedia::TextOf(StringSuite(inCall), &inOpen->mSourceName);
  // Only an empty name is refused; any other is taken without looking it up among the stream's
  // sources.
  if (name.empty()) return kMIResult_Error;
  // Copied out because the completion runs after the mutex was released, when the Handle pointer
  // may no longer be used.
  const uint32_t index = stream->mStream;
  if (const int32_t answer = StreamAnswer(state.mStreams[index], kMISel_OpenSource)) return answer;
  const ksMediaImporterStreamRecord streamRecord = Read<ksMediaImporterStreamRecord>(&inOpen->mStream);
  const uint64_t context = Read<uint64_t>(&inOpen->mContext);
  const ksMISourceOpenCompletion completion = Read<ksMISourceOpenCompletion>(&inOpen->mCompletion);
  return Answer(state, lock, kMISel_OpenSource, [&state, parent, index, streamRecord, context, completion](int32_t inResult) {
    ksMediaImporterSourceRecord record{};
    {
      std::lock_guard<std::mutex> guard(state.mMutex);
      const uint64_t opened = inResult == kMIResult_None ? NewHandle(state, kTestMediaHandle_Source, parent, index) : 0;
      std::memcpy(record.mPrivate, &opened, sizeof opened);
    }
    // These blocks come from the stream record the host sent with the open, not from the module's
    // own mRecord, so the source reports what the host passed along.
    record.mTime = streamRecord.mTime;
    record.mAudio = streamRecord.mAudio;
    record.mVideo = streamRecord.mVideo;
    completion(&record, context, inResult);
  });
}

}  // namespace

// The selectors of clips, streams and sources; -4 for any other. inAnswer: what the tests set the
// selector to answer; a call told to fail does nothing else.
int32_t TestMediaClipEntry(uint32_t inSelector, ksMediaImporterCallRecord* inCall, void* inParam1, void* inParam2,
                           int32_t inAnswer) {
  ClipState& state = TheClipState();
  std::unique_lock<std::mutex> lock(state.mMutex);
  // Logged and counted before anything can refuse the call, so failing calls are in the log too.
  state.mLog.push_back(inSelector);
  // Raised before the comparison, so the first call is number 1 and a setting of 0 matches none.
  const uint32_t call = ++state.mCalls[inSelector];
  auto inside = state.mDeliverInsideCall.find(inSelector);
  // Comes before this call does its own work and checks its handle. If a delivered completion
  // makes the host close that handle, this very call then counts as a violation.
  if (inside != state.mDeliverInsideCall.end() && inside->second == call) DeliverAllPending(state, lock);
  // A failing answer for the selector goes before the answers set for an index or a stream, which
  // are looked at further down.
  if (inAnswer != kMIResult_None) return inAnswer;
  switch (inSelector) {
    case kMISel_OpenClip:
      return OpenClip(state, lock, inSelector, nullptr, static_cast<const ksMediaImporterClipOpenRequest*>(inParam1));
    case kMISel_RefreshClip:
      return OpenClip(state, lock, inSelector, inParam1, static_cast<const ksMediaImporterClipOpenRequest*>(inParam2));
    case kMISel_CloseClip:
      return Close(state, RecordHandle(inParam1), kTestMediaHandle_Clip);
    case kMISel_GetStreamInfo: {
      // A null record is looked up as index 0. The lookup comes before the handle check, so a call
      // answered from here adds no violation.
      auto failing = state.mIndexAnswers.find({inSelector, inParam2 ? Read<uint32_t>(inParam2) : 0u});
      if (failing != state.mIndexAnswers.end()) return failing->second;
      return GetStreamInfo(state, inCall, inParam1, static_cast<ksMediaImporterStreamInfoRecord*>(inParam2));
    }
    case kMISel_GetClipFiles:
      return GetClipFiles(state, lock, inCall, inParam1, static_cast<const ksMediaImporterFileEnumerator*>(inParam2));
    case kMISel_OpenStream:
    case kMISel_RefreshStream:
      return OpenStream(state, lock, inSelector, inCall, inParam1, static_cast<const ksMediaImporterOpenRequest*>(inParam2));
    case kMISel_CloseStream:
      return Close(state, RecordHandle(inParam1), kTestMediaHandle_Stream);
    case kMISel_GetSourceInfo: {
      auto failing = state.mIndexAnswers.find({inSelector, inParam2 ? Read<uint32_t>(inParam2) : 0u});
      if (failing != state.mIndexAnswers.end()) return failing->second;
      return GetSourceInfo(state, inCall, inParam1, static_cast<ksMediaImporterSourceInfoRecord*>(inParam2));
    }
    case kMISel_OpenSource:
      return OpenSource(state, lock, inCall, static_cast<const ksMediaImporterSourceOpenRecord*>(inParam1));
    case kMISel_CloseSource:
      return Close(state, HandleOf(inParam1), kTestMediaHandle_Source);
    default:
      return kMIResult_Unsupported;
  }
}

void TestMediaClipReset() {
  // Has to come before the mutex is taken, because completions on those threads lock it. It also
  // lets them finish before the streams whose indexes they hold are cleared.
  TestMedia_JoinThreads();
  ClipState& state = TheClipState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mStreams.clear();
  state.mClipFiles.clear();
  state.mExtraMask = 0;
  state.mModes.clear();
  // Waiting completions are dropped without being called, so the host hears nothing more about
  // those opens.
  state.mPending.clear();
  state.mDeliverInsideCall.clear();
  state.mCalls.clear();
  state.mIndexAnswers.clear();
  state.mHandles.clear();
  state.mLastHandle = 0;
  state.mViolations = 0;
  state.mLog.clear();
  state.mLastAskedMask.clear();
}

WF_PLUGIN_API uint32_t TestMedia_AddStream(uint32_t inKind, const char* inName, const ksMediaImporterStreamRecord* inRecord,
                                           const char* inSources) {
  ClipState& state = TheClipState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  Stream stream;
  stream.mKind = inKind;
  stream.mName = inName ? inName : "";
  if (inRecord) stream.mRecord = *inRecord;
  stream.mSources = testmedia::Split(inSources);
  state.mStreams.push_back(stream);
  return static_cast<uint32_t>(state.mStreams.size() - 1);
}

WF_PLUGIN_API void TestMedia_SetStreamSources(uint32_t inStream, const char* inSources) {
  ClipState& state = TheClipState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  // An index that names no stream is ignored. Records already handed out keep their old source
  // count; a refresh reports the new one.
  if (inStream < state.mStreams.size()) state.mStreams[inStream].mSources = testmedia::Split(inSources);
}

WF_PLUGIN_API void TestMedia_SetStreamAnswer(uint32_t inStream, uint32_t inSelector, int32_t inAnswer) {
  ClipState& state = TheClipState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  if (inStream < state.mStreams.size()) state.mStreams[inStream].mAnswers[inSelector] = inAnswer;
}

WF_PLUGIN_API void TestMedia_SetClipFiles(const char* inPaths) {
  ClipState& state = TheClipState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mClipFiles = testmedia::Split(inPaths);
}

WF_PLUGIN_API void TestMedia_SetExtraInfoMask(uint32_t inMask) {
  ClipState& state = TheClipState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mExtraMask = inMask;
}

WF_PLUGIN_API void TestMedia_SetCompletionMode(uint32_t inSelector, int32_t inMode, int32_t inResult) {
  ClipState& state = TheClipState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mModes[inSelector] = CompletionMode{inMode, inResult};
}

WF_PLUGIN_API int32_t TestMedia_DeliverPending(uint32_t inSelector) {
  ClipState& state = TheClipState();
  std::unique_lock<std::mutex> lock(state.mMutex);
  for (auto it = state.mPending.begin(); it != state.mPending.end(); ++it) {
    // Entries are queued at the back, so the first match from the front is the oldest.
    if (inSelector != kTestMediaNoSelector && it->mSelector != inSelector) continue;
    // Moved out and erased before the unlock, as the completion may queue another entry and that
    // would invalidate the iterator. The join keeps this local alive for the thread.
    Pending entry = std::move(*it);
    state.mPending.erase(it);
    lock.unlock();
    std::thread([&] { entry.mDeliver(0); }).join();
    return 1;
  }
  return 0;
}

WF_PLUGIN_API uint32_t TestMedia_GetPendingCount(uint32_t inSelector) {
  ClipState& state = TheClipState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  uint32_t count = 0;
  for (const Pending& entry : state.mPending)
    if (inSelector == kTestMediaNoSelector || entry.mSelector == inSelector) ++count;
  return count;
}

WF_PLUGIN_API void TestMedia_DeliverInsideCall(uint32_t inSelector, uint32_t inCall) {
  ClipState& state = TheClipState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mDeliverInsideCall[inSelector] = inCall;
}

WF_PLUGIN_API void TestMedia_JoinThreads(void) {
  ClipState& state = TheClipState();
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(state.mThreadMutex);
      // Swapped out so that the joins run without mThreadMutex, which a completion needs when it
      // starts another thread. The loop ends once a pass finds no threads. Not to be called from a
      // completion on one of these threads, which would then join itself.
      threads.swap(state.mThreads);
    }
    if (threads.empty()) return;
    for (std::thread& thread : threads) thread.join();  // a completion may have started more
  }
}

WF_PLUGIN_API void TestMedia_SetIndexAnswer(uint32_t inSelector, uint32_t inIndex, int32_t inAnswer) {
  ClipState& state = TheClipState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mIndexAnswers[{inSelector, inIndex}] = inAnswer;
}

WF_PLUGIN_API uint32_t TestMedia_GetOpenHandles(uint32_t inKind) {
  ClipState& state = TheClipState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  uint32_t open = 0;
  // Closed handles are still in the map, so mOpen has to be checked as well as the kind.
  for (const auto& [id, handle] : state.mHandles)
    if (handle.mOpen && handle.mKind == inKind) ++open;
  return open;
}

WF_PLUGIN_API uint32_t TestMedia_GetHandleViolations(void) {
  ClipState& state = TheClipState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  return state.mViolations;
}

WF_PLUGIN_API uint32_t TestMedia_GetCallLog(uint32_t* outSelectors, uint32_t inCapacity) {
  ClipState& state = TheClipState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  // With five calls logged and room for three, three are written and 5 is returned. A null
  // outSelectors only asks for the number.
  for (uint32_t index = 0; outSelectors && index < inCapacity && index < state.mLog.size(); ++index)
    outSelectors[index] = state.mLog[index];
  return static_cast<uint32_t>(state.mLog.size());
}

WF_PLUGIN_API uint32_t TestMedia_GetLastAskedMask(uint32_t inSelector) {
  ClipState& state = TheClipState();
  std::lock_guard<std::mutex> lock(state.mMutex);
  // 0 stands both for no open or refresh noted since the reset and for one that asked for no bits.
  auto it = state.mLastAskedMask.find(inSelector);
  return it == state.mLastAskedMask.end() ? 0 : it->second;
}
