// The test importer's video-stream selectors: pixel formats (27), preferred frame sizes (45) and
// fixed colour profiles (58), answered from the tables of TestImporterVideoControl.h; frames drawn
// (5), read (47, the reader's mode 3) and read ahead (the reader's modes 0 and 1); roll and crawl
// (32, 33).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <thread>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "TestImporterVideoControl.h"

// Answers selector calls from tables and settings that the exported TestImporterVideo functions
// store, and logs a record's bytes before an answer changes them. The three entry points return
// false when the feature asked for is off, otherwise they put the SDK number into outAnswer. The
// helpers that answer selectors take no lock themselves: their callers hold gMutex. Started reads
// go another way, through a queue under gReadsMutex to one worker thread, which makes each frame
// and hands it to the host's cache. No path holds both mutexes at once, and the worker is joined
// with neither held, because it needs both to finish.
int TestImporterFileLeadingDigit(int64_t fileRef);  // TestImporterFiles.cpp

namespace {

// The answers of one selector, looked up by index through Answer. mEnd is a kTestImporterVideoEnd_
// value and decides what an index at or past the size of mAnswers gets.
struct Table {
  bool mOn = false;
  std::vector<TestImporterVideoAnswer> mAnswers;
  int32_t mEnd = kTestImporterVideoEnd_Stop;
};

// Guarded by gMutex.
std::mutex gMutex;
Table gFormats;
// Keyed by the SDK pixel format the host asks about. Selector 45 is handled here as long as the
// map has an entry, so removing the last table hands the selector back to the plain importer.
std::map<uint32_t, Table> gSizes;
bool gProfilesOn = false;
std::vector<TestImporterVideoProfile> gProfiles;
int32_t gProfilesEnd = kTestImporterVideoEnd_Stop;
std::vector<TestImporterVideoCall> gCalls;

// A log's first entries into the caller's array; answers how many.
template <class Entry>
int32_t CopyOut(const std::vector<Entry>& log, Entry* out, int32_t capacity) {
  // A negative capacity counts as 0. With 5 entries and a capacity of 3 the three oldest are
  // copied and 3 is returned; a null out copies nothing but still gets that number.
  const size_t count = std::min(log.size(), static_cast<size_t>(std::max(capacity, 0)));
  if (out) std::copy_n(log.begin(), count, out);
  return static_cast<int32_t>(count);
}

// True when the index has no answer. An empty table is past its end in every mode, which also
// keeps the size() - 1 in Answer and ColorProfile from wrapping around. With two entries, index 2
// is past the end for Stop but not for Repeat or Distinct.
bool Past(size_t index, size_t count, int32_t end) { return index >= count && (count == 0 || end == kTestImporterVideoEnd_Stop); }

// The table's entry at index, or what it answers past its end; false when it has none there.
bool Answer(const Table& table, size_t index, TestImporterVideoAnswer& out) {
  if (Past(index, table.mAnswers.size(), table.mEnd)) return false;
  // Indexes beyond the table are clamped to the last entry, which is the whole of Repeat and the
  // starting point of Distinct.
  out = table.mAnswers[std::min(index, table.mAnswers.size() - 1)];
  if (index >= table.mAnswers.size() && table.mEnd == kTestImporterVideoEnd_Distinct) {
    // The low 16 bits of the index become the last two characters. With two entries, the last 1920
    // wide, index 2 gives 'x', 'q', 0, 2 and a width of 1922; index 300 ends in the bytes 1 and
    // 44.
    out.mPixelFormat = WF_SDK_FOURCC('x', 'q', static_cast<char>(index >> 8), static_cast<char>(index));
    out.mWidth += static_cast<int32_t>(index);
  }
  return true;
}

// Must run before the record is written to, so that the log shows what the host sent. The returned
// reference points into gCalls and holds only until the next call of Log, which may erase or
// reallocate.
TestImporterVideoCall& Log(int32_t selector, intptr_t p1, intptr_t p2, const void* record, size_t size) {
  TestImporterVideoCall call{};
  call.mSelector = selector;
  call.mParam1 = p1;
  call.mParam2 = p2;
  // Copies at most the log's record capacity. The rest of a shorter record stays zero from the
  // initialisation of call, as does the whole array for a null record.
  if (record) std::memcpy(call.mRecord, record, std::min<size_t>(size, sizeof call.mRecord));
  // A full log drops its oldest entry, so the latest calls are the ones kept.
  if (gCalls.size() >= kTestImporterVideoLogCapacity) gCalls.erase(gCalls.begin());
  gCalls.push_back(call);
  return gCalls.back();
}

int32_t PixelFormat(intptr_t index, ksPixelFormatRecord* record) {
  Log(kImpSel_GetIndPixelFormat, index, reinterpret_cast<intptr_t>(record), record, sizeof *record);
  TestImporterVideoAnswer answer;
  // A negative index is tested before the cast to size_t, which would turn it into a huge one. The
  // end of the list is answered with kImpErr_None and an untouched format, so the host has to
  // notice the end by the format.
  if (index < 0 || !Answer(gFormats, static_cast<size_t>(index), answer)) return kImpErr_None;
  if (record) record->mPixelFormat = answer.mPixelFormat;
  return answer.mAnswer;
}

int32_t FrameSize(ksFrameSizeRecord* record) {
  Log(kImpSel_GetPreferredFrameSize, reinterpret_cast<intptr_t>(record), 0, record, sizeof *record);
  if (!record) return kImpErr_Unsupported;
  const auto it = gSizes.find(record->mPixelFormat);
  TestImporterVideoAnswer answer;
  // The host's own count of sizes so far is the index, so no position is kept here between calls
  // and the host may start again at 0.
  if (it == gSizes.end() || !Answer(it->second, record->mSizesSoFar, answer)) return kImpErr_Unsupported;
  record->mWidth = answer.mWidth;
  record->mHeight = answer.mHeight;
  return answer.mAnswer;
}

int32_t ColorProfile(intptr_t index, ksColorProfileRecord* record) {
  TestImporterVideoCall& call =
      Log(kImpSel_GetFixedColorProfiles, index, reinterpret_cast<intptr_t>(record), record, sizeof *record);
  if (!record || index < 0 || Past(static_cast<size_t>(index), gProfiles.size(), gProfilesEnd))
    return kImpErr_Unsupported;
  // A copy, so that the name made up for Distinct does not change the table. With two profiles,
  // index 5 gives the size, fill and answer of the second one under the name "endless 5".
  TestImporterVideoProfile profile = gProfiles[std::min(static_cast<size_t>(index), gProfiles.size() - 1)];
  if (static_cast<size_t>(index) >= gProfiles.size() && gProfilesEnd == kTestImporterVideoEnd_Distinct)
    std::snprintf(profile.mName, sizeof profile.mName, "endless %ld", static_cast<long>(index));
  // The host asks twice: without a block it is told the size, with a block that block is filled.
  // The fill goes by the size in the host's record, not the profile's, so it covers what the host
  // says it allocated.
  if (record->mData == nullptr)
    record->mSize = profile.mSize;
  else if (record->mSize > 0)
    std::memset(record->mData, profile.mFill, static_cast<size_t>(record->mSize));
  // The bounded length copes with a name that fills its array without a terminating zero. An empty
  // name creates no string and leaves the record's name alone.
  const size_t length = strnlen(profile.mName, sizeof profile.mName);
  if (length > 0 && KsSDKStringNew(profile.mName, static_cast<uint32_t>(length), &record->mName) == kImpErr_None)
    call.mNameGiven = record->mName;
  return profile.mAnswer;
}

// Guarded by gMutex.
int32_t gSourceVideoMode = kTestImporterFrames_Off;
int32_t gReaderFramesMode = kTestImporterFrames_Off;
int32_t gFramesAnswer = kImpErr_None;
// Turns a time into a frame number for selector 47, the reader's mode 3 and the worker's reads
// alike.
int64_t gTicksPerFrame = 1;
uint8_t gPatternAlpha = 255;
std::vector<TestImporterFrameCall> gFrameCalls;

// Copies as many bytes as call.mRecord holds whatever the record's type, so a record passed here
// must be at least that long. Without a format the logged one stays zero.
void LogFrameCall(int32_t selector, int64_t time, const ksSourceVideoFormatRecord* format, const void* record,
                  const ksSDKString& name) {
  TestImporterFrameCall call{};
  call.mSelector = selector;
  call.mTime = time;
  if (format) call.mFormat = *format;
  std::memcpy(call.mRecord, record, sizeof call.mRecord);
  KsSDKStringGetText(&name, call.mProfileName, sizeof call.mProfileName - 1);
  if (gFrameCalls.size() >= kTestImporterVideoLogCapacity) gFrameCalls.erase(gFrameCalls.begin());
  gFrameCalls.push_back(call);
}

// A frame of the pattern at the time, in the requested size (the pattern's own 16 x 8 for none).
int32_t DeliverFrame(int32_t mode, int64_t time, const ksSourceVideoFormatRecord* format, void** outPixels,
                     int64_t frameOffset = 0) {
  // The order of the tests sets the precedence: the fixed answer wins even when there is nowhere
  // to put pixels, and a null outPixels counts as success without a frame. Callers have already
  // dealt with the Off mode.
  if (mode == kTestImporterFrames_Answer) return gFramesAnswer;
  if (mode == kTestImporterFrames_NoPixels || !outPixels) return kImpErr_None;
  const int32_t width = format && format->mWidth > 0 ? format->mWidth : 16;
  const int32_t height = format && format->mHeight > 0 ? format->mHeight : 8;
  KPix* pix = nullptr;
  if (kpixNew(width, height, kKsPixelFormat_BGRA_4444_8u, &pix) != kKsPixErr_None || !pix) return kImpErr_OutOfMemory;
  // Integer division, so each time within a frame gives the same picture: time 2500 at 1000 ticks
  // per frame is frame 2, and an offset of 7 makes it 9. Zero or negative ticks give frame 0 plus
  // the offset instead of a division by zero.
  const int64_t frame = (gTicksPerFrame > 0 ? time / gTicksPerFrame : 0) + frameOffset;
  char* const pixels = kpixGetPixels(pix);
  // Rows are addressed by the KPix's own row length, which may exceed width * 4. The product is
  // taken as ptrdiff_t so that a large frame does not overflow 32 bits.
  const int32_t rowBytes = kpixGetRowbytes(pix);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      TestImporterPatternPixel(frame, x, y, gPatternAlpha,
                               reinterpret_cast<uint8_t*>(pixels + static_cast<ptrdiff_t>(y) * rowBytes + x * 4));
  *outPixels = pix;
  return kImpErr_None;
}

bool SourceVideo(int64_t fileRef, const ksSourceVideoRecord* record, int32_t& outAnswer) {
  if (gSourceVideoMode == kTestImporterFrames_Off) return false;
  // With frames on, a null record is answered here as unsupported and does not fall back to the
  // plain importer. It is not logged, since there are no bytes to copy.
  if (!record) {
    outAnswer = kImpErr_Unsupported;
    return true;
  }
  LogFrameCall(kImpSel_GetSourceVideo, record->mTime, record->mFormat, record, record->mColorProfileName);
  // The leading digit of the file shifts the frame number, so the same time in two files with
  // different digits gives different pictures.
  outAnswer = DeliverFrame(gSourceVideoMode, record->mTime, record->mFormat, record->mPixels,
                           TestImporterFileLeadingDigit(fileRef));
  return true;
}

// Guarded by gMutex.
int32_t gImageMode = kTestImporterImage_Off;
int32_t gImageAnswer = kImpErr_None;
uint8_t gImageAlpha = 255;
std::vector<TestImporterImageCall> gImageCalls;
bool gRollCrawlOn = false;
int32_t gRollCrawlAnswer = kImpErr_None;
uint32_t gRollCrawlFlags = 0;
int32_t gRollCrawlValues[5] = {};
uint8_t gRollCrawlFill = 0;
// Slot 0 belongs to kImpSel_GetRollCrawlInfo, slot 1 to kImpSel_RenderRollCrawl; gRollCrawlRecord
// uses the same slots.
int32_t gRollCrawlCount[2] = {};
uint8_t gRollCrawlRecord[2][sizeof(ksRollCrawlFrameRecord)] = {};

// Selector 5: the pattern of the record's frame number, each row from the record's own pixel address.
int32_t DrawImage(const ksImportImageRecord* record) {
  if (!record) return kImpErr_Unsupported;
  TestImporterImageCall call;
  std::memcpy(call.mRecord, record, sizeof call.mRecord);
  if (gImageCalls.size() >= kTestImporterVideoLogCapacity) gImageCalls.erase(gImageCalls.begin());
  gImageCalls.push_back(call);
  // The fixed answer comes before the format and pixel tests, so a test can get it for a record
  // that could not be drawn. The call is logged in either case.
  if (gImageMode == kTestImporterImage_Answer) return gImageAnswer;
  if (record->mPixelFormat != kKsPixelFormat_BGRA_4444_8u || !record->mPixels) return kImpErr_Unsupported;
  // The address of a row is computed from mRowBytes, so padding between rows is left alone and a
  // negative row length walks upwards in memory. A height or width of 0 draws nothing and still
  // succeeds.
  for (int32_t y = 0; y < record->mDestHeight; ++y)
    for (int32_t x = 0; x < record->mDestWidth; ++x)
      TestImporterPatternPixel(record->mFrame, x, y, gImageAlpha,
                               reinterpret_cast<uint8_t*>(record->mPixels + static_cast<ptrdiff_t>(y) * record->mRowBytes + x * 4));
  return kImpErr_None;
}

int32_t RollCrawl(int32_t selector, void* record) {
  if (!record) return kImpErr_Unsupported;
  const int slot = selector == kImpSel_GetRollCrawlInfo ? 0 : 1;
  ++gRollCrawlCount[slot];
  std::memcpy(gRollCrawlRecord[slot], record, slot == 0 ? sizeof(ksRollCrawlInfoRecord) : sizeof(ksRollCrawlFrameRecord));
  // A failure answer returns after the call is counted and copied but before the record or the
  // host's pixels are written.
  if (gRollCrawlAnswer != kImpErr_None) return gRollCrawlAnswer;
  if (slot == 0) {
    auto* info = static_cast<ksRollCrawlInfoRecord*>(record);
    info->mFlags = gRollCrawlFlags;
    std::memcpy(info->mValues, gRollCrawlValues, sizeof info->mValues);
  } else {
    const auto* frame = static_cast<const ksRollCrawlFrameRecord*>(record);
    // Fills width * 4 bytes of each row, so 64 for a width of 16, and leaves the bytes between
    // that and mRowBytes as they were.
    for (int32_t y = 0; y < frame->mHeight; ++y)
      std::memset(frame->mPixels + static_cast<ptrdiff_t>(y) * frame->mRowBytes, gRollCrawlFill,
                  static_cast<size_t>(frame->mWidth) * 4);
  }
  return kImpErr_None;
}

// Reads started in the reader, run by one worker thread. Guarded by gReadsMutex.
struct QueuedRead {
  int64_t mTime = 0;
  // Stays zero when the request has no format, which makes DeliverFrame fall back to its 16 x 8
  // frame.
  ksSourceVideoFormatRecord mFormat{};
  std::vector<uint8_t> mInstanceData;
};
std::mutex gReadsMutex;
// Shared by two kinds of waiters, the worker waiting for reads and a test waiting for finished
// ones. Changes are therefore announced with notify_all, since notify_one could wake the wrong
// one.
std::condition_variable gReadsChanged;
bool gReadsOn = false;
bool gReadsGateClosed = false;
bool gReadsStop = false;
int32_t gReadsImporterID = 0;
int32_t gReadsStreamIndex = 0;
int32_t gReadsFinished = 0;
std::deque<QueuedRead> gReads;
// Started by the first queued read and joined in StopReads; not joinable means that no worker is
// running.
std::thread gReadsWorker;

// Runs on the worker with no lock held. gMutex is taken just to make the frame and is released
// before the suite call, so the host's cache code does not run under it. A frame or suite that
// can't be had ends the read without a cache entry.
void KeepFrame(const QueuedRead& read, int32_t importerID, int32_t streamIndex) {
  KPix* pix = nullptr;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    DeliverFrame(kTestImporterFrames_Pattern, read.mTime, &read.mFormat, reinterpret_cast<void**>(&pix));
  }
  if (!pix) return;
  const ksBasicSuite* basic = KsGetBasicSuite();
  const void* table = nullptr;
  if (basic && basic->AcquireSuite(kKsKPixCacheSuiteName, 5, &table) == kKsSuiteErr_None && table) {
    const auto* suite = static_cast<const ksKPixCacheSuite2*>(table);
    const int64_t ticks = gTicksPerFrame > 0 ? gTicksPerFrame : 1;
    // The frame number is the time divided by the ticks, so time 5000 at 1000 ticks goes in as
    // frame 5. Empty instance data is passed as null with a size of 0.
    suite->AddFrameToCache(importerID, streamIndex, &pix, static_cast<uint32_t>(read.mTime / ticks),
                           read.mInstanceData.empty() ? nullptr : read.mInstanceData.data(),
                           static_cast<int32_t>(read.mInstanceData.size()));
    basic->ReleaseSuite(kKsKPixCacheSuiteName, 5);
  }
  kpixDispose(pix);  // the cache keeps its own reference
}

void RunReads() {
  std::unique_lock<std::mutex> lock(gReadsMutex);
  for (;;) {
    // Stopping is part of the condition even with the gate closed or the queue empty; otherwise
    // StopReads would wait for ever in its join. It is also tested first, so reads still queued at
    // a stop are not run.
    gReadsChanged.wait(lock, [] { return gReadsStop || (!gReadsGateClosed && !gReads.empty()); });
    if (gReadsStop) return;
    // Taken off the queue before the lock is released. From here on a cancel no longer finds this
    // read, and it will be finished and counted.
    const QueuedRead read = std::move(gReads.front());
    gReads.pop_front();
    const int32_t importerID = gReadsImporterID, streamIndex = gReadsStreamIndex;
    // Released while the frame is made, so that starting or cancelling reads and moving the gate
    // do not have to wait for the host's cache.
    lock.unlock();
    KeepFrame(read, importerID, streamIndex);
    lock.lock();
    // Counts the read whether or not a frame reached the cache; otherwise a failing suite would
    // leave TestImporterVideo_WaitAsyncReads waiting until its timeout.
    ++gReadsFinished;
    gReadsChanged.notify_all();
  }
}

// Lets a read under way finish, then drops the queued ones and sets the finished count back to 0.
// Harmless without a worker. Call it without gMutex or gReadsMutex held.
void StopReads() {
  std::thread worker;
  {
    std::lock_guard<std::mutex> lock(gReadsMutex);
    gReadsStop = true;
    // Moved out under the lock and joined outside it, because the worker has to take gReadsMutex
    // again before it can see the stop flag. The empty gReadsWorker lets the next read start a new
    // thread.
    worker = std::move(gReadsWorker);
  }
  gReadsChanged.notify_all();
  if (worker.joinable()) worker.join();
  std::lock_guard<std::mutex> lock(gReadsMutex);
  // Cleared only after the join: any earlier, the worker could miss the stop and the join would
  // not return.
  gReadsStop = false;
  gReads.clear();
  gReadsFinished = 0;
}

// A worker still running when the library goes is stopped before the queue it reads goes.
struct ReadsStopper {
  // Destroying a joinable std::thread would end the process. Statics of one source file are
  // destroyed in reverse order, so this object must stay declared below the mutex, condition,
  // queue and thread it uses.
  ~ReadsStopper() { StopReads(); }
} gReadsStopper;

}  // namespace

// Modes 0 and 1 of the reader when reads are on; false leaves the call to the plain reader.
bool TestImporterVideoAsyncRead(int32_t mode, void* request, int32_t& outAnswer) {
  if (mode != kImpAsyncMode_StartRead && mode != kImpAsyncMode_CancelRead) return false;
  std::lock_guard<std::mutex> lock(gReadsMutex);
  if (!gReadsOn || !request) return false;
  const auto* record = static_cast<const ksAsyncReadRecord*>(request);
  if (mode == kImpAsyncMode_CancelRead) {
    // Drops all queued reads of exactly this time. The answer is success even when none matched,
    // for instance because the worker had already taken the read.
    gReads.erase(std::remove_if(gReads.begin(), gReads.end(), [&](const QueuedRead& read) { return read.mTime == record->mTime; }),
                 gReads.end());
  } else {
    // The record lives only for the call: the read keeps copies.
    QueuedRead read;
    read.mTime = record->mTime;
    if (record->mFormat) read.mFormat = *record->mFormat;
    const auto* data = static_cast<const uint8_t*>(record->mInstanceData);
    if (data) read.mInstanceData.assign(data, data + record->mInstanceDataSize);
    gReads.push_back(std::move(read));
    // A new worker first waits for gReadsMutex, held here until the return, so it finds the read
    // already queued.
    if (!gReadsWorker.joinable()) gReadsWorker = std::thread(RunReads);
    gReadsChanged.notify_all();
  }
  outAnswer = kImpAsyncErr_None;
  return true;
}

// Mode 3 of the reader when frames are on; false leaves the call to the plain reader.
bool TestImporterVideoReadFrame(void* request, int32_t& outAnswer) {
  std::lock_guard<std::mutex> lock(gMutex);
  // Unlike SourceVideo, a null request goes back to the plain reader even when frames are on.
  if (gReaderFramesMode == kTestImporterFrames_Off || !request) return false;
  const auto* record = static_cast<const ksAsyncFrameRecord*>(request);
  LogFrameCall(kTestImporterFrameCall_Reader, record->mTime, record->mFormat, record, record->mColorProfileName);
  outAnswer = DeliverFrame(gReaderFramesMode, record->mTime, record->mFormat, record->mPixels);
  return true;
}

// The answer of a video-stream selector whose table is on; false leaves the call to the plain importer.
bool TestImporterVideoSelector(int32_t selector, intptr_t p1, intptr_t p2, int32_t& outAnswer) {
  // Held for the whole answer, so a test can't change a table halfway through a call. The mutex is
  // not recursive: the helpers called below must not lock it.
  std::lock_guard<std::mutex> lock(gMutex);
  if (selector == kImpSel_GetIndPixelFormat && gFormats.mOn) {
    outAnswer = PixelFormat(p1, reinterpret_cast<ksPixelFormatRecord*>(p2));
    return true;
  }
  // Where the record arrives depends on the selector: in p1 for 45, 32 and 33, in p2 for 27, 47, 5
  // and 58.
  if (selector == kImpSel_GetPreferredFrameSize && !gSizes.empty()) {
    outAnswer = FrameSize(reinterpret_cast<ksFrameSizeRecord*>(p1));
    return true;
  }
  if (selector == kImpSel_GetSourceVideo && SourceVideo(static_cast<int64_t>(p1), reinterpret_cast<const ksSourceVideoRecord*>(p2), outAnswer))
    return true;
  if (selector == kImpSel_GetFrame && gImageMode != kTestImporterImage_Off) {
    outAnswer = DrawImage(reinterpret_cast<const ksImportImageRecord*>(p2));
    return true;
  }
  if ((selector == kImpSel_GetRollCrawlInfo || selector == kImpSel_RenderRollCrawl) && gRollCrawlOn) {
    outAnswer = RollCrawl(selector, reinterpret_cast<void*>(p1));
    return true;
  }
  if (selector == kImpSel_GetFixedColorProfiles && gProfilesOn) {
    outAnswer = ColorProfile(p1, reinterpret_cast<ksColorProfileRecord*>(p2));
    return true;
  }
  return false;
}

WF_PLUGIN_API void TestImporterVideo_Reset(void) {
  // Comes before gMutex is taken: a worker in the middle of a frame needs that mutex, and joining
  // it with the mutex held would deadlock.
  StopReads();
  {
    std::lock_guard<std::mutex> lock(gReadsMutex);
    gReadsOn = gReadsGateClosed = false;
  }
  std::lock_guard<std::mutex> lock(gMutex);
  gImageMode = kTestImporterImage_Off;
  gImageCalls.clear();
  gRollCrawlOn = false;
  gFormats = Table();
  gSizes.clear();
  gProfilesOn = false;
  gProfiles.clear();
  gProfilesEnd = kTestImporterVideoEnd_Stop;
  gCalls.clear();
  gSourceVideoMode = gReaderFramesMode = kTestImporterFrames_Off;
  gFrameCalls.clear();
}

WF_PLUGIN_API void TestImporterVideo_SetFrames(int32_t sourceVideoMode, int32_t readerMode, int32_t answer,
                                               int64_t ticksPerFrame, uint8_t alpha) {
  std::lock_guard<std::mutex> lock(gMutex);
  gSourceVideoMode = sourceVideoMode;
  gReaderFramesMode = readerMode;
  gFramesAnswer = answer;
  gTicksPerFrame = ticksPerFrame;
  gPatternAlpha = alpha;
  gFrameCalls.clear();
}

WF_PLUGIN_API int32_t TestImporterVideo_GetFrameCalls(TestImporterFrameCall* calls, int32_t capacity) {
  std::lock_guard<std::mutex> lock(gMutex);
  return CopyOut(gFrameCalls, calls, capacity);
}

WF_PLUGIN_API void TestImporterVideo_SetPixelFormats(const TestImporterVideoAnswer* answers, int32_t count,
                                                     int32_t endMode) {
  std::lock_guard<std::mutex> lock(gMutex);
  // A table that is given but has no entries is on, not off: each index is then past the end and
  // answered with the format untouched.
  gFormats.mOn = answers != nullptr;
  gFormats.mAnswers.assign(answers, answers + (answers && count > 0 ? count : 0));
  gFormats.mEnd = endMode;
}

WF_PLUGIN_API void TestImporterVideo_SetFrameSizes(uint32_t pixelFormat, const TestImporterVideoAnswer* answers,
                                                   int32_t count, int32_t endMode) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (!answers || count <= 0) {
    gSizes.erase(pixelFormat);
    return;
  }
  Table& table = gSizes[pixelFormat];
  table.mOn = true;
  table.mAnswers.assign(answers, answers + count);
  table.mEnd = endMode;
}

WF_PLUGIN_API void TestImporterVideo_SetColorProfiles(const TestImporterVideoProfile* profiles, int32_t count,
                                                      int32_t endMode) {
  std::lock_guard<std::mutex> lock(gMutex);
  // As with the pixel formats, an empty but non-null table is on, and selector 58 is then
  // unsupported at every index.
  gProfilesOn = profiles != nullptr;
  gProfiles.assign(profiles, profiles + (profiles && count > 0 ? count : 0));
  gProfilesEnd = endMode;
}

WF_PLUGIN_API int32_t TestImporterVideo_GetCalls(TestImporterVideoCall* calls, int32_t capacity) {
  std::lock_guard<std::mutex> lock(gMutex);
  return CopyOut(gCalls, calls, capacity);
}

WF_PLUGIN_API void TestImporterVideo_SetImage(int32_t mode, int32_t answer, uint8_t alpha) {
  std::lock_guard<std::mutex> lock(gMutex);
  gImageMode = mode;
  gImageAnswer = answer;
  gImageAlpha = alpha;
  gImageCalls.clear();
}

WF_PLUGIN_API int32_t TestImporterVideo_GetImageCalls(TestImporterImageCall* calls, int32_t capacity) {
  std::lock_guard<std::mutex> lock(gMutex);
  return CopyOut(gImageCalls, calls, capacity);
}

WF_PLUGIN_API void TestImporterVideo_SetRollCrawl(int32_t answer, uint32_t flags, const int32_t* values, uint8_t fill) {
  std::lock_guard<std::mutex> lock(gMutex);
  gRollCrawlOn = true;
  gRollCrawlAnswer = answer;
  gRollCrawlFlags = flags;
  // Null keeps the values of the last set, or the initial zeros.
  if (values) std::memcpy(gRollCrawlValues, values, sizeof gRollCrawlValues);
  gRollCrawlFill = fill;
  gRollCrawlCount[0] = gRollCrawlCount[1] = 0;
}

WF_PLUGIN_API int32_t TestImporterVideo_GetRollCrawlCall(int32_t selector, uint8_t* record) {
  std::lock_guard<std::mutex> lock(gMutex);
  const int slot = selector == kImpSel_GetRollCrawlInfo ? 0 : 1;
  if (record)
    std::memcpy(record, gRollCrawlRecord[slot], slot == 0 ? sizeof(ksRollCrawlInfoRecord) : sizeof(ksRollCrawlFrameRecord));
  return gRollCrawlCount[slot];
}

WF_PLUGIN_API void TestImporterVideo_SetAsyncReads(int32_t on, int32_t importerID, int32_t streamIndex) {
  // Joins the old worker before the IDs change, so reads queued for the earlier importer are not
  // kept under the new one. The gate stays as it was.
  StopReads();
  std::lock_guard<std::mutex> lock(gReadsMutex);
  gReadsOn = on != 0;
  gReadsImporterID = importerID;
  gReadsStreamIndex = streamIndex;
}

WF_PLUGIN_API void TestImporterVideo_SetAsyncGate(int32_t closed) {
  {
    std::lock_guard<std::mutex> lock(gReadsMutex);
    // Closing holds back reads still in the queue; one the worker has already taken goes on.
    // Opening needs the notification below to wake a waiting worker.
    gReadsGateClosed = closed != 0;
  }
  gReadsChanged.notify_all();
}

WF_PLUGIN_API int32_t TestImporterVideo_WaitAsyncReads(int32_t count) {
  std::unique_lock<std::mutex> lock(gReadsMutex);
  // The condition is tested again at each wake-up, so an early one does no harm. After a timeout
  // the result is below count, which is how a caller tells it from success.
  gReadsChanged.wait_for(lock, std::chrono::minutes(1), [&] { return gReadsFinished >= count; });
  return gReadsFinished;
}
