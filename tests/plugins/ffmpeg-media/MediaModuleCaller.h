/*
 * Drives a media-importer module step by step: a clip is opened, its record leads to a stream, the
 * stream's to a source, and the source's to audio and frame reads. An asynchronous call carries
 * the address of a Completion as its context, which the free callbacks cast back to the object.
 * The open helpers keep that Completion on the stack and so wait before they return, while a read
 * owns its own and must outlive the completion. A call that returns nonzero is taken as refused,
 * and no completion is awaited for it.
 */
#pragma once
// A small caller of a media-importer module's clip, stream and source selectors, for what the host does
// not send yet: each call goes through the host's module object (start, crash guard, result codes),
// texts through the host's SDK strings, and completions wait here on events, so a test can hold a
// module thread inside a completion to order what follows.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/MediaImporterModule.h"
#include "tundra/SDKString.h"
#include "tundra/TundraSupport.h"
#include "wrenfold/plugin/WrenfoldMediaImporter.h"

namespace wftest {

// One completion of the module: how often it came, with what, and a gate that holds it.
class Completion {
 public:
  // Entry is announced before the gate and the results are stored after it, so a held completion
  // has passed WaitEntered while Count still gives 0. Waiting at the gate gives up the mutex,
  // which lets the test thread call Count or Release in the meantime.
  void Arrive(const void* inRecord, size_t inSize, KPix* inPix, int32_t inResult) {
    std::unique_lock<std::mutex> lock(mMutex);
    mEntered = true;
    mChanged.notify_all();
    mChanged.wait(lock, [&] { return !mHeld; });
    // Copied, so that RecordAs works after the callback has returned. A null record leaves the
    // stored bytes as they were.
    if (inRecord) mRecord.assign(static_cast<const uint8_t*>(inRecord), static_cast<const uint8_t*>(inRecord) + inSize);
    mPix = inPix;
    mResult = inResult;
    ++mCount;
    mChanged.notify_all();
  }
  // Waits for the completion; its plug-in result.
  int32_t Wait() {
    // The count never goes down, so a second Wait returns at once with the latest result. There is
    // no time limit: waiting on a call that was never started blocks for good.
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait(lock, [&] { return mCount > 0; });
    return mResult;
  }
  // Has to come before the completion arrives; one that is already past the gate is not stopped.
  void Hold() {
    std::lock_guard<std::mutex> lock(mMutex);
    mHeld = true;
  }
  // The flag is never reset, so this tells of the first arrival only.
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait(lock, [&] { return mEntered; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mMutex);
    mHeld = false;
    mChanged.notify_all();
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCount;
  }
  // Gives a zeroed record when none came or its size differs from the asked type's. A failed open
  // without a record thus yields a clip with a stream count of 0, over which Streams makes no
  // call.
  template <class Record>
  Record RecordAs() {
    std::lock_guard<std::mutex> lock(mMutex);
    Record record{};
    if (mRecord.size() == sizeof record) std::memcpy(&record, mRecord.data(), sizeof record);
    return record;
  }
  KPix* Pix() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPix;
  }
  // The address is the identity, so the object must stay in place until the completion came; its
  // mutex already rules out copying and moving.
  uint64_t Context() { return reinterpret_cast<uint64_t>(this); }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<uint8_t> mRecord;
  KPix* mPix = nullptr;
  int32_t mResult = 0;
  int mCount = 0;
  bool mHeld = false;
  bool mEntered = false;
};

// One instance per record type: the type gives the byte count to copy, and the reader must ask
// RecordAs for the same type.
template <class Record>
void RecordDone(const Record* inRecord, uint64_t inContext, int32_t inResult) {
  reinterpret_cast<Completion*>(inContext)->Arrive(inRecord, sizeof(Record), nullptr, inResult);
}
inline void AudioDone(uint64_t inContext, int32_t inResult) {
  reinterpret_cast<Completion*>(inContext)->Arrive(nullptr, 0, nullptr, inResult);
}
// Only the pointer is kept. The frame stays undisposed until the test hands it to TakePixels.
inline void FrameDone(uint64_t inContext, KPix* inPix, int32_t inResult) {
  reinterpret_cast<Completion*>(inContext)->Arrive(nullptr, 0, inPix, inResult);
}

// A host text for one call, freed after it.
class HostText {
 public:
  // The records take the string structure from Get by value, so the HostText must live until the
  // call that uses it has completed.
  explicit HostText(const std::string& inText) { Ost::SDKString::Allocate(inText, mText); }
  ~HostText() { Ost::SDKString::Deallocate(mText); }
  const ksSDKString& Get() const { return mText; }

 private:
  ksSDKString mText{};
};

// A module's text, read and freed.
inline std::string TakeText(ksSDKString& ioText) {
  // The string is released here, so the record it came from must not be read for it again.
  UTF8String text;
  Ost::SDKString::FindAndDeallocate(ioText, text);
  return text;
}

// An audio read: its buffers, which stay until its completion came, and its record.
struct AudioRead {
  AudioRead(uint32_t inChannels, int64_t inStart, uint32_t inCount)
      : mSamples(inChannels, std::vector<float>(inCount, 0.0f)) {
    // Pointers are taken once every channel has its final size, and the pointer array's own
    // address only after this loop, since push_back can move it. Resizing either later would leave
    // the record pointing at freed memory.
    for (std::vector<float>& channel : mSamples) mPointers.push_back(channel.data());
    mRecord.mStartFrame = inStart;
    mRecord.mFrameCount = inCount;
    mRecord.mChannels = mPointers.data();
    mRecord.mContext = mDone.Context();
    mRecord.mCompletion = &AudioDone;
  }
  std::vector<std::vector<float>> mSamples;
  std::vector<float*> mPointers;
  ksMediaImporterAudioRequestRecord mRecord{};
  Completion mDone;
};

// Carries no pixel buffer, unlike an audio read: the picture comes back as a KPix in the
// completion. The same rule of staying alive and in place holds.
struct FrameRead {
  FrameRead(int64_t inTimeValue, int64_t inTimeScale, int32_t inWidth = 0, int32_t inHeight = 0) {
    mRecord.mTimeValue = inTimeValue;
    mRecord.mTimeScale = inTimeScale;
    mRecord.mWidth = inWidth;
    mRecord.mHeight = inHeight;
    mRecord.mContext = mDone.Context();
    mRecord.mCompletion = &FrameDone;
  }
  ksMediaImporterVideoRequestRecord mRecord{};
  Completion mDone;
};

struct StreamEntry {
  uint32_t mKind = 0;
  std::string mName;
  std::string mExtra;
};

class MediaModuleCaller {
 public:
  using ModuleRef = Kiln::InterfaceRef<Wrenfold::MediaImporterModule>;
  MediaModuleCaller(ModuleRef inModule, const ksMediaImporterDocumentRecord& inDocument)
      : mModule(std::move(inModule)), mDocument(inDocument) {}

  Kiln::SInt32 Call(uint32_t inSelector, void* inParam1, void* inParam2) {
    return mModule->CallModule(inSelector, inParam1, inParam2);
  }

  // Selector 20; the clip record of its completion.
  int32_t OpenClip(const std::string& inName, ksMediaImporterClipRecord& outClip) {
    HostText name(inName);
    Completion done;
    ksMediaImporterClipOpenRequest request{};
    request.mDocument = mDocument;
    request.mClipName = name.Get();
    request.mInfoMask = 0x10;
    request.mContext = done.Context();
    request.mCompletion = &RecordDone<ksMediaImporterClipRecord>;
    const Kiln::SInt32 called = Call(kMISel_OpenClip, &request, nullptr);
    // Nothing may wait here: without a completion the count stays 0 and Wait would never return.
    if (called != 0) return called;
    const int32_t result = done.Wait();
    outClip = done.RecordAs<ksMediaImporterClipRecord>();
    return result;
  }

  std::vector<StreamEntry> Streams(ksMediaImporterClipRecord& ioClip) {
    std::vector<StreamEntry> streams;
    for (uint32_t i = 0; i < ioClip.mStreamCount; ++i) {
      ksMediaImporterStreamInfoRecord info{};
      info.mIndex = i;
      EXPECT_EQ(Call(kMISel_GetStreamInfo, &ioClip, &info), 0) << i;
      // Both texts are taken even if the test needs one, because taking is what frees them.
      streams.push_back({info.mKind, TakeText(info.mName), TakeText(info.mExtra)});
    }
    return streams;
  }

  // Selector 40, and 45 over an open stream: the stream record of the completion.
  int32_t OpenStream(ksMediaImporterClipRecord& ioClip, const std::string& inName, ksMediaImporterStreamRecord& outStream) {
    HostText name(inName);
    // The mask the clip was opened with is passed on to its stream. The name outlives the wait
    // inside StreamStep.
    return StreamStep(kMISel_OpenStream, &ioClip, name.Get(), ioClip.mInfoMask, outStream);
  }
  int32_t RefreshStream(ksMediaImporterStreamRecord& ioStream, const std::string& inName,
                        ksMediaImporterStreamRecord& outStream) {
    HostText name(inName);
    return StreamStep(kMISel_RefreshStream, &ioStream, name.Get(), ioStream.mInfoMask, outStream);
  }

  // Selector 26: the paths in the order named.
  std::vector<std::string> ClipFiles(ksMediaImporterClipRecord& ioClip) {
    std::vector<std::string> paths;
    ksMediaImporterFileEnumerator enumerator{};
    // Captures nothing, as it must convert to a plain function pointer; the vector travels through
    // the context instead. The path is read with Find and not freed, unlike the texts that
    // TakeText consumes.
    enumerator.mAddFile = [](const ksSDKString* inPath, uint32_t, uint32_t, void* inContext) {
      UTF8String path;
      Ost::SDKString::Find(*inPath, path);
      static_cast<std::vector<std::string>*>(inContext)->push_back(path);
    };
    enumerator.mContext = &paths;
    EXPECT_EQ(Call(kMISel_GetClipFiles, &ioClip, &enumerator), 0);
    return paths;
  }

  // The stream's one source: selector 43, then 60.
  int32_t OpenSource(ksMediaImporterStreamRecord& ioStream, ksMediaImporterSourceRecord& outSource,
                     std::string* outName = nullptr) {
    ksMediaImporterSourceInfoRecord info{};
    const Kiln::SInt32 listed = Call(kMISel_GetSourceInfo, &ioStream, &info);
    if (listed != 0) return listed;
    const std::string sourceName = TakeText(info.mName);
    // Taken only to free it.
    TakeText(info.mExtra);
    if (outName) *outName = sourceName;
    HostText name(sourceName);
    Completion done;
    ksMediaImporterSourceOpenRecord open{};
    open.mStream = ioStream;
    open.mSourceName = name.Get();
    open.mInfoMask = ioStream.mInfoMask;
    open.mContext = done.Context();
    open.mCompletion = &RecordDone<ksMediaImporterSourceRecord>;
    const Kiln::SInt32 called = Call(kMISel_OpenSource, &open, nullptr);
    if (called != 0) return called;
    const int32_t result = done.Wait();
    outSource = done.RecordAs<ksMediaImporterSourceRecord>();
    return result;
  }

  // Selector 90 then 91, as the host reads: the answer of the start; the read completes later.
  Kiln::SInt32 StartAudio(ksMediaImporterSourceRecord& ioSource, AudioRead& ioRead) {
    // Both calls get the same record, so what the first writes into it is there for the second. A
    // nonzero answer to the first means the read was not started and has no completion to wait
    // for.
    const Kiln::SInt32 id = Call(kMISel_GetAudioRequestID, &ioSource, &ioRead.mRecord);
    return id != 0 ? id : Call(kMISel_ReadAudio, &ioSource, &ioRead.mRecord);
  }
  Kiln::SInt32 StartFrame(ksMediaImporterSourceRecord& ioSource, FrameRead& ioRead) {
    const Kiln::SInt32 id = Call(kMISel_GetVideoRequestID, &ioSource, &ioRead.mRecord);
    return id != 0 ? id : Call(kMISel_FetchVideoFrame, &ioSource, &ioRead.mRecord);
  }
  // The cancel record is zero apart from the context, so the request is found by its Completion's
  // address alone.
  Kiln::SInt32 CancelAudio(ksMediaImporterSourceRecord& ioSource, AudioRead& ioRead) {
    ksMediaImporterAudioRequestRecord cancel{};
    cancel.mContext = ioRead.mRecord.mContext;
    return Call(kMISel_CancelAudioRequest, &ioSource, &cancel);
  }
  Kiln::SInt32 CancelFrame(ksMediaImporterSourceRecord& ioSource, FrameRead& ioRead) {
    ksMediaImporterVideoRequestRecord cancel{};
    cancel.mContext = ioRead.mRecord.mContext;
    return Call(kMISel_CancelVideoRequest, &ioSource, &cancel);
  }

 private:
  // The held record is a clip for an open and a stream for a refresh; everything else about the
  // two calls is the same. The output is written only after the wait, and not at all when the call
  // is refused.
  int32_t StreamStep(uint32_t inSelector, void* inHeld, const ksSDKString& inName, uint32_t inMask,
                     ksMediaImporterStreamRecord& outStream) {
    Completion done;
    ksMediaImporterOpenRequest request{};
    request.mStreamName = inName;
    request.mInfoMask = inMask;
    request.mContext = done.Context();
    request.mCompletion = &RecordDone<ksMediaImporterStreamRecord>;
    const Kiln::SInt32 called = Call(inSelector, inHeld, &request);
    if (called != 0) return called;
    const int32_t result = done.Wait();
    outStream = done.RecordAs<ksMediaImporterStreamRecord>();
    return result;
  }

  ModuleRef mModule;
  ksMediaImporterDocumentRecord mDocument;
};

// The KPix Suite the module draws with, for reading and letting go of its frames.
inline const ksKPixSuite1* PixelSuite() {
  const void* table = nullptr;
  Ost::TundraSupport::AcquireSuite(kKsKPixSuiteName, 1, &table);
  return static_cast<const ksKPixSuite1*>(table);
}

// A frame's BGRA bytes, tightly packed; the frame is disposed.
inline std::vector<uint8_t> TakePixels(KPix* inPix, int32_t inWidth, int32_t inHeight, bool inDispose = true) {
  // Rows are found by the frame's own row bytes, which may exceed the pixels' size, and only width
  // x 4 bytes of each are copied: 256 for a width of 64. A null frame gives an empty vector; with
  // inDispose false the caller keeps the frame.
  const ksKPixSuite1* suite = PixelSuite();
  std::vector<uint8_t> bytes;
  const char* pixels = inPix ? suite->GetPixels(inPix) : nullptr;
  if (pixels) {
    for (int32_t y = 0; y < inHeight; ++y) {
      const char* row = pixels + static_cast<ptrdiff_t>(y) * suite->GetRowbytes(inPix);
      bytes.insert(bytes.end(), row, row + static_cast<ptrdiff_t>(inWidth) * 4);
    }
  }
  if (inDispose) suite->Dispose(inPix);
  return bytes;
}

}  // namespace wftest
