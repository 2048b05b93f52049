// The test importer's video-stream selectors: pixel formats (27), preferred frame sizes (45) and
// fixed colour profiles (58), answered from the tables of TestImporterVideoControl.h.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "TestImporterVideoControl.h"

int TestImporterFileLeadingDigit(int64_t fileRef);  // TestImporterFiles.cpp

namespace {

struct Table {
  bool mOn = false;
  std::vector<TestImporterVideoAnswer> mAnswers;
  int32_t mEnd = kTestImporterVideoEnd_Stop;
};

// Guarded by gMutex.
std::mutex gMutex;
Table gFormats;
std::map<uint32_t, Table> gSizes;
bool gProfilesOn = false;
std::vector<TestImporterVideoProfile> gProfiles;
int32_t gProfilesEnd = kTestImporterVideoEnd_Stop;
std::vector<TestImporterVideoCall> gCalls;

bool Past(size_t index, size_t count, int32_t end) { return index >= count && (count == 0 || end == kTestImporterVideoEnd_Stop); }

// The table's entry at index, or what it answers past its end; false when it has none there.
bool Answer(const Table& table, size_t index, TestImporterVideoAnswer& out) {
  if (Past(index, table.mAnswers.size(), table.mEnd)) return false;
  out = table.mAnswers[std::min(index, table.mAnswers.size() - 1)];
  if (index >= table.mAnswers.size() && table.mEnd == kTestImporterVideoEnd_Distinct) {
    out.mPixelFormat = WF_SDK_FOURCC('x', 'q', static_cast<char>(index >> 8), static_cast<char>(index));
    out.mWidth += static_cast<int32_t>(index);
  }
  return true;
}

TestImporterVideoCall& Log(int32_t selector, intptr_t p1, intptr_t p2, const void* record, size_t size) {
  TestImporterVideoCall call{};
  call.mSelector = selector;
  call.mParam1 = p1;
  call.mParam2 = p2;
  if (record) std::memcpy(call.mRecord, record, std::min<size_t>(size, sizeof call.mRecord));
  if (gCalls.size() >= kTestImporterVideoLogCapacity) gCalls.erase(gCalls.begin());
  gCalls.push_back(call);
  return gCalls.back();
}

int32_t PixelFormat(intptr_t index, ksPixelFormatRecord* record) {
  Log(kImpSel_GetIndPixelFormat, index, reinterpret_cast<intptr_t>(record), record, sizeof *record);
  TestImporterVideoAnswer answer;
  if (index < 0 || !Answer(gFormats, static_cast<size_t>(index), answer)) return kImpErr_None;
  if (record) record->mPixelFormat = answer.mPixelFormat;
  return answer.mAnswer;
}

int32_t FrameSize(ksFrameSizeRecord* record) {
  Log(kImpSel_GetPreferredFrameSize, reinterpret_cast<intptr_t>(record), 0, record, sizeof *record);
  if (!record) return kImpErr_Unsupported;
  const auto it = gSizes.find(record->mPixelFormat);
  TestImporterVideoAnswer answer;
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
  TestImporterVideoProfile profile = gProfiles[std::min(static_cast<size_t>(index), gProfiles.size() - 1)];
  if (static_cast<size_t>(index) >= gProfiles.size() && gProfilesEnd == kTestImporterVideoEnd_Distinct)
    std::snprintf(profile.mName, sizeof profile.mName, "endless %ld", static_cast<long>(index));
  if (record->mData == nullptr)
    record->mSize = profile.mSize;
  else if (record->mSize > 0)
    std::memset(record->mData, profile.mFill, static_cast<size_t>(record->mSize));
  const size_t length = strnlen(profile.mName, sizeof profile.mName);
  if (length > 0 && KsSDKStringNew(profile.mName, static_cast<uint32_t>(length), &record->mName) == kImpErr_None)
    call.mNameGiven = record->mName;
  return profile.mAnswer;
}

// Guarded by gMutex.
int32_t gSourceVideoMode = kTestImporterFrames_Off;
int32_t gReaderFramesMode = kTestImporterFrames_Off;
int32_t gFramesAnswer = kImpErr_None;
int64_t gTicksPerFrame = 1;
uint8_t gPatternAlpha = 255;
std::vector<TestImporterFrameCall> gFrameCalls;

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
  if (mode == kTestImporterFrames_Answer) return gFramesAnswer;
  if (mode == kTestImporterFrames_NoPixels || !outPixels) return kImpErr_None;
  const int32_t width = format && format->mWidth > 0 ? format->mWidth : 16;
  const int32_t height = format && format->mHeight > 0 ? format->mHeight : 8;
  KPix* pix = nullptr;
  if (kpixNew(width, height, kKsPixelFormat_BGRA_4444_8u, &pix) != kKsPixErr_None || !pix) return kImpErr_OutOfMemory;
  const int64_t frame = (gTicksPerFrame > 0 ? time / gTicksPerFrame : 0) + frameOffset;
  char* const pixels = kpixGetPixels(pix);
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
  if (!record) {
    outAnswer = kImpErr_Unsupported;
    return true;
  }
  LogFrameCall(kImpSel_GetSourceVideo, record->mTime, record->mFormat, record, record->mColorProfileName);
  outAnswer = DeliverFrame(gSourceVideoMode, record->mTime, record->mFormat, record->mPixels,
                           TestImporterFileLeadingDigit(fileRef));
  return true;
}

}  // namespace

// Mode 3 of the reader when frames are on; false leaves the call to the plain reader.
bool TestImporterVideoReadFrame(void* request, int32_t& outAnswer) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gReaderFramesMode == kTestImporterFrames_Off || !request) return false;
  const auto* record = static_cast<const ksAsyncFrameRecord*>(request);
  LogFrameCall(kTestImporterFrameCall_Reader, record->mTime, record->mFormat, record, record->mColorProfileName);
  outAnswer = DeliverFrame(gReaderFramesMode, record->mTime, record->mFormat, record->mPixels);
  return true;
}

// The answer of a video-stream selector whose table is on; false leaves the call to the plain importer.
bool TestImporterVideoSelector(int32_t selector, intptr_t p1, intptr_t p2, int32_t& outAnswer) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (selector == kImpSel_GetIndPixelFormat && gFormats.mOn) {
    outAnswer = PixelFormat(p1, reinterpret_cast<ksPixelFormatRecord*>(p2));
    return true;
  }
  if (selector == kImpSel_GetPreferredFrameSize && !gSizes.empty()) {
    outAnswer = FrameSize(reinterpret_cast<ksFrameSizeRecord*>(p1));
    return true;
  }
  if (selector == kImpSel_GetSourceVideo && SourceVideo(static_cast<int64_t>(p1), reinterpret_cast<const ksSourceVideoRecord*>(p2), outAnswer))
    return true;
  if (selector == kImpSel_GetFixedColorProfiles && gProfilesOn) {
    outAnswer = ColorProfile(p1, reinterpret_cast<ksColorProfileRecord*>(p2));
    return true;
  }
  return false;
}

WF_PLUGIN_API void TestImporterVideo_Reset(void) {
  std::lock_guard<std::mutex> lock(gMutex);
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
  const size_t count = std::min(gFrameCalls.size(), static_cast<size_t>(std::max(capacity, 0)));
  if (calls) std::copy_n(gFrameCalls.begin(), count, calls);
  return static_cast<int32_t>(count);
}

WF_PLUGIN_API void TestImporterVideo_SetPixelFormats(const TestImporterVideoAnswer* answers, int32_t count,
                                                     int32_t endMode) {
  std::lock_guard<std::mutex> lock(gMutex);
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
  gProfilesOn = profiles != nullptr;
  gProfiles.assign(profiles, profiles + (profiles && count > 0 ? count : 0));
  gProfilesEnd = endMode;
}

WF_PLUGIN_API int32_t TestImporterVideo_GetCalls(TestImporterVideoCall* calls, int32_t capacity) {
  std::lock_guard<std::mutex> lock(gMutex);
  const size_t count = std::min(gCalls.size(), static_cast<size_t>(std::max(capacity, 0)));
  if (calls) std::copy_n(gCalls.begin(), count, calls);
  return static_cast<int32_t>(count);
}
