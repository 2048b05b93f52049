// The test module's audio and video requests: request ids, reads that fill deterministic samples and
// pixels, cancels, and completions delivered inside the call or held until a test delivers them (after
// a cancel too, as a late completion).
#include <wrenfold/plugin/WrenfoldMediaImporter.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "TestMediaControl.h"
#include "TestMediaRequests.h"

namespace {

// One audio read or video fetch, copied out of the host's record so that it can outlive the call
// that brought it. mVideo chooses which group of fields counts. The copy is shallow: the sample
// buffers, the array of pointers to them and the host's frame still belong to the host and must
// stay valid until the completion has been called.
struct HeldRequest {
  bool mVideo = false;
  uint64_t mContext = 0;
  uint32_t mSeed = 0;
  // Audio.
  ksMIAudioReadCompletion mAudioCompletion = nullptr;
  float** mChannels = nullptr;
  uint32_t mChannelCount = 0;
  uint32_t mSampleFormat = 0;
  int64_t mStartFrame = 0;
  uint64_t mFrameCount = 0;
  // Video.
  ksMIVideoFrameCompletion mVideoCompletion = nullptr;
  KPix* mHostFrame = nullptr;
  int64_t mTimeValue = 0;
  int32_t mWidth = 0;
  int32_t mHeight = 0;
};

// Settings and waiting requests shared by the selector calls and the test controls. Every access
// to a field happens under mMutex; code that calls a completion first copies what it needs and
// unlocks.
struct RequestState {
  std::mutex mMutex;
  int32_t mMode = kTestMediaRequests_AtOnce;
  int32_t mResult = kMIResult_None;
  uint32_t mSalt = 0;
  uint32_t mSuppliesFrame = 0;
  uint32_t mPixelFormat = kKsPixelFormat_BGRA_4444_8u;
  bool mDuplicate = false;
  std::deque<HeldRequest> mHeld;
};

// The state is built on first use, which C++ makes safe between threads, and every caller gets the
// same object.
RequestState& Requests() {
  static RequestState sState;
  return sState;
}

uint32_t SeedOf(const void* inSource) {
  uint32_t seed = 0;
  // Copied bytewise, so the source needs no particular alignment. A null source gives seed 0.
  if (inSource) std::memcpy(&seed, inSource, sizeof seed);
  return seed;
}

// Writes the id as Guid text. The last two groups together carry all 64 bits of inRest, so a
// negative start frame, with its high bits set, keeps them in the fourth group.
void WriteID(char* outID, uint32_t inData1, uint32_t inKind, uint32_t inData3, uint64_t inRest) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", inData1, inKind & 0xFFFFu, inData3 & 0xFFFFu,
                static_cast<unsigned>((inRest >> 48) & 0xFFFFu),
                static_cast<unsigned long long>(inRest & 0xFFFFFFFFFFFFull));
  // 8+4+4+4+12 digits and four hyphens make 36 characters; the 37th byte is the terminating null,
  // so outID needs room for 37.
  std::memcpy(outID, text, 37);
}

void AudioID(uint32_t inSeed, uint32_t inSalt, ksMediaImporterAudioRequestRecord* ioRequest) {
  int64_t start;
  uint64_t count;
  std::memcpy(&start, &ioRequest->mStartFrame, sizeof start);
  std::memcpy(&count, &ioRequest->mFrameCount, sizeof count);
  // With seed 1, salt 0, 512 frames and start frame 48000 the id is
  // 00000001-A0D1-0200-0000-00000000BB80. The salt is mixed into the first group only, so changing
  // it changes the id of an otherwise equal request.
  WriteID(ioRequest->mRequestID, inSeed ^ inSalt, 0xA0D1u, static_cast<uint32_t>(count), static_cast<uint64_t>(start));
}

void VideoID(uint32_t inSeed, uint32_t inSalt, ksMediaImporterVideoRequestRecord* ioRequest) {
  int64_t value, scale;
  int32_t width, height;
  std::memcpy(&value, &ioRequest->mTimeValue, sizeof value);
  std::memcpy(&scale, &ioRequest->mTimeScale, sizeof scale);
  std::memcpy(&width, &ioRequest->mWidth, sizeof width);
  std::memcpy(&height, &ioRequest->mHeight, sizeof height);
  // Unsigned arithmetic, so a large or negative time wraps instead of overflowing. Time 2 at scale
  // 25 gives 2000031, which is 1E849F in the last group.
  const uint64_t rest = static_cast<uint64_t>(value) * 1000003u + static_cast<uint64_t>(scale);
  // The size goes into the third group: 64 by 32 gives 0x40 ^ 0x2000 = 2040. The kind differs from
  // that of AudioID, which keeps audio and video ids apart.
  WriteID(ioRequest->mRequestID, inSeed ^ inSalt, 0x71DEu, static_cast<uint32_t>(width) ^ (static_cast<uint32_t>(height) << 8),
          rest);
}

const ksKPixSuite1* PixSuite(const ksMediaImporterCallRecord* inCall) {
  const void* table = nullptr;
  // The tests run left to right, so a missing call record or getter ends here before anything is
  // called through it.
  if (!inCall || !inCall->mGetBasicSuite || inCall->mGetBasicSuite(kKsKPixSuiteName, 1, &table) != kKsSuiteErr_None)
    return nullptr;
  return static_cast<const ksKPixSuite1*>(table);
}

void FillSamples(const HeldRequest& inRequest) {
  for (uint32_t channel = 0; channel < inRequest.mChannelCount; ++channel) {
    float* samples = inRequest.mChannels[channel];
    for (uint64_t frame = 0; frame < inRequest.mFrameCount; ++frame) {
      // The sample depends on the absolute frame, not on the place in the buffer, so overlapping
      // reads agree on the frames they share.
      const int64_t at = inRequest.mStartFrame + static_cast<int64_t>(frame);
      if (inRequest.mSampleFormat == 2) {
        const int32_t bits = TestMediaInt32Sample(inRequest.mSeed, channel, at);
        // The integer's bits are copied into the float slot; an assignment would convert the value
        // instead. For seed 1, channel 0, frame 5 the sample is 800005 / 2^20, and the integer
        // stored is 800005 * 128 = 102400640.
        std::memcpy(&samples[frame], &bits, sizeof bits);
      } else {
        samples[frame] = TestMediaAudioSample(inRequest.mSeed, channel, at);
      }
    }
  }
}

// Fills the host's buffer, or a new one of the module's; null when there is none to fill.
KPix* FillFrame(const ksMediaImporterCallRecord* inCall, const HeldRequest& inRequest, uint32_t inSupplies,
                uint32_t inFormat) {
  // The suite is needed for a host frame too, because the pixel address and the row length both
  // come from it.
  const ksKPixSuite1* suite = PixSuite(inCall);
  if (!suite) return nullptr;
  KPix* pix = inRequest.mHostFrame;
  // New is called only when the module supplies the frame; its result then takes the place of the
  // host's pointer. Otherwise the host's frame is filled in place.
  if (inSupplies && suite->New(inRequest.mWidth, inRequest.mHeight, inFormat, &pix) != 0) return nullptr;
  if (!pix) return nullptr;
  char* pixels = suite->GetPixels(pix);
  // Rows are stepped by the length the suite reports, not by width * 4, since rows may be padded.
  const int32_t rowBytes = suite->GetRowbytes(pix);
  for (int32_t y = 0; y < inRequest.mHeight; ++y)
    for (int32_t x = 0; x < inRequest.mWidth; ++x)
      for (uint32_t c = 0; c < 4; ++c)
        pixels[y * rowBytes + x * 4 + static_cast<int32_t>(c)] = static_cast<char>(
            TestMediaPixelByte(inRequest.mSeed, inRequest.mTimeValue, static_cast<uint32_t>(x), static_cast<uint32_t>(y), c));
  return pix;
}

// inTwice: the completion is called again with the same arguments; the buffers are not touched again,
// as they are the host's only until the first answer.
void Complete(const ksMediaImporterCallRecord* inCall, const HeldRequest& inRequest, int32_t inResult,
              uint32_t inSupplies, uint32_t inFormat, bool inTwice) {
  if (!inRequest.mVideo) {
    // The samples must be written before the completion, which hands the buffers back to the host.
    // A failing result leaves them untouched.
    if (inResult == kMIResult_None) FillSamples(inRequest);
    for (int call = inTwice ? 2 : 1; call > 0; --call) inRequest.mAudioCompletion(inRequest.mContext, inResult);
    return;
  }
  // On a failing result nothing is allocated or drawn, and the completion gets the frame the host
  // passed in, or null if it passed none.
  KPix* pix = inResult == kMIResult_None ? FillFrame(inCall, inRequest, inSupplies, inFormat) : inRequest.mHostFrame;
  for (int call = inTwice ? 2 : 1; call > 0; --call) inRequest.mVideoCompletion(inRequest.mContext, pix, inResult);
}

// The call record of the latest request selector that got past the checks in TestMediaRequest.
// TestMedia_DeliverRequests has no call of its own and reaches the suites through it. Only the
// pointer is kept, so the record must outlive the call; it is read and written under the state's
// mutex.
const ksMediaImporterCallRecord* sCallRecord = nullptr;

// Holds the request for a later delivery, or completes it now, outside the module's lock.
int32_t Begin(RequestState& state, std::unique_lock<std::mutex>& lock, const ksMediaImporterCallRecord* inCall,
              const HeldRequest& inRequest) {
  // A held request answers 0 to the selector now; its real result comes with the delivery. Any
  // other mode completes at once.
  if (state.mMode == kTestMediaRequests_Later) {
    state.mHeld.push_back(inRequest);
    return kMIResult_None;
  }
  // The settings are copied while the lock is held, because another thread may change them once it
  // is released.
  const int32_t result = state.mResult;
  const uint32_t supplies = state.mSuppliesFrame, format = state.mPixelFormat;
  const bool twice = state.mDuplicate;
  // The mutex is not recursive: a completion that called back into the module with it held would
  // deadlock. The caller's lock object knows it was released and does not unlock again.
  lock.unlock();
  Complete(inCall, inRequest, result, supplies, format, twice);
  return kMIResult_None;
}

int32_t StartRead(const ksMediaImporterCallRecord* inCall, const void* inSource, ksMediaImporterAudioRequestRecord* ioRequest) {
  RequestState& state = Requests();
  std::unique_lock<std::mutex> lock(state.mMutex);
  HeldRequest request;
  request.mSeed = SeedOf(inSource);
  std::memcpy(&request.mContext, &ioRequest->mContext, sizeof request.mContext);
  std::memcpy(&request.mAudioCompletion, &ioRequest->mCompletion, sizeof request.mAudioCompletion);
  std::memcpy(&request.mChannels, &ioRequest->mChannels, sizeof request.mChannels);
  std::memcpy(&request.mStartFrame, &ioRequest->mStartFrame, sizeof request.mStartFrame);
  std::memcpy(&request.mFrameCount, &ioRequest->mFrameCount, sizeof request.mFrameCount);
  // The channel count the host sized the buffers by is the source record's.
  const ksMediaImporterSourceRecord* source = static_cast<const ksMediaImporterSourceRecord*>(inSource);
  std::memcpy(&request.mChannelCount, &source->mAudio.mChannelCount, sizeof request.mChannelCount);
  std::memcpy(&request.mSampleFormat, &source->mAudio.mSampleFormat, sizeof request.mSampleFormat);
  // A source of 0 channels may come without a channel array. A refused request is neither queued
  // nor completed, so its return value is the only answer.
  if (!request.mAudioCompletion || (request.mChannelCount && !request.mChannels)) return kMIResult_Failed;
  return Begin(state, lock, inCall, request);
}

int32_t StartFetch(const ksMediaImporterCallRecord* inCall, const void* inSource, ksMediaImporterVideoRequestRecord* ioRequest) {
  RequestState& state = Requests();
  std::unique_lock<std::mutex> lock(state.mMutex);
  HeldRequest request;
  request.mVideo = true;
  request.mSeed = SeedOf(inSource);
  std::memcpy(&request.mContext, &ioRequest->mContext, sizeof request.mContext);
  std::memcpy(&request.mVideoCompletion, &ioRequest->mCompletion, sizeof request.mVideoCompletion);
  std::memcpy(&request.mHostFrame, &ioRequest->mFrame, sizeof request.mHostFrame);
  std::memcpy(&request.mTimeValue, &ioRequest->mTimeValue, sizeof request.mTimeValue);
  std::memcpy(&request.mWidth, &ioRequest->mWidth, sizeof request.mWidth);
  std::memcpy(&request.mHeight, &ioRequest->mHeight, sizeof request.mHeight);
  // A host buffer exactly when the module does not supply the frame.
  if (!request.mVideoCompletion || (request.mHostFrame != nullptr) == (state.mSuppliesFrame != 0)) return kMIResult_Failed;
  return Begin(state, lock, inCall, request);
}

}  // namespace

int32_t TestMediaRequest(uint32_t inSelector, const ksMediaImporterCallRecord* inCall, void* inParam1, void* inParam2,
                         int32_t inAnswer) {
  RequestState& state = Requests();
  // Checked before the parameters, so a test can set a failure and get exactly that code back,
  // with no record touched and no completion called.
  if (inAnswer != kMIResult_None) return inAnswer;
  if (!inParam1 || !inParam2) return kMIResult_Failed;
  {
    // The inner scope releases the mutex before the switch, where the branches lock it again.
    std::lock_guard<std::mutex> lock(state.mMutex);
    sCallRecord = inCall;
  }
  switch (inSelector) {
    case kMISel_GetAudioRequestID: {
      std::lock_guard<std::mutex> lock(state.mMutex);
      AudioID(SeedOf(inParam1), state.mSalt, static_cast<ksMediaImporterAudioRequestRecord*>(inParam2));
      return kMIResult_None;
    }
    case kMISel_GetVideoRequestID: {
      std::lock_guard<std::mutex> lock(state.mMutex);
      auto* request = static_cast<ksMediaImporterVideoRequestRecord*>(inParam2);
      VideoID(SeedOf(inParam1), state.mSalt, request);
      // The id request also tells the host who makes the frame and in which format; StartFetch
      // later holds the host to that choice.
      std::memcpy(&request->mModuleSuppliesFrame, &state.mSuppliesFrame, sizeof state.mSuppliesFrame);
      std::memcpy(&request->mPixelFormat, &state.mPixelFormat, sizeof state.mPixelFormat);
      return kMIResult_None;
    }
    case kMISel_ReadAudio:
      return StartRead(inCall, inParam1, static_cast<ksMediaImporterAudioRequestRecord*>(inParam2));
    case kMISel_FetchVideoFrame:
      return StartFetch(inCall, inParam1, static_cast<ksMediaImporterVideoRequestRecord*>(inParam2));
    // Nothing leaves mHeld here, so a cancelled request still counts in
    // TestMedia_GetHeldRequestCount until it is delivered.
    default:
      // A cancel answers 0 and leaves the request to complete late.
      return kMIResult_None;
  }
}

void TestMediaResetRequests() {
  RequestState& state = Requests();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mMode = kTestMediaRequests_AtOnce;
  state.mResult = kMIResult_None;
  state.mSalt = 0;
  state.mSuppliesFrame = 0;
  state.mPixelFormat = kKsPixelFormat_BGRA_4444_8u;
  state.mDuplicate = false;
  // Waiting requests are dropped without their completions being called. A test whose host still
  // waits for them has to deliver them before the reset.
  state.mHeld.clear();
}

WF_PLUGIN_API void TestMedia_SetRequestMode(int32_t inMode, int32_t inResult) {
  RequestState& state = Requests();
  std::lock_guard<std::mutex> lock(state.mMutex);
  // Requests already held stay held when the mode goes back to at once; only a delivery completes
  // them.
  state.mMode = inMode;
  // Used only for completions inside the call; a delivery brings its own result.
  state.mResult = inResult;
}

WF_PLUGIN_API void TestMedia_SetRequestIDSalt(uint32_t inSalt) {
  RequestState& state = Requests();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mSalt = inSalt;
}

WF_PLUGIN_API void TestMedia_SetVideoSupply(uint32_t inSuppliesFrame, uint32_t inPixelFormat) {
  RequestState& state = Requests();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mSuppliesFrame = inSuppliesFrame;
  state.mPixelFormat = inPixelFormat;
}

WF_PLUGIN_API void TestMedia_SetDuplicateCompletions(uint32_t inOn) {
  RequestState& state = Requests();
  std::lock_guard<std::mutex> lock(state.mMutex);
  state.mDuplicate = inOn != 0;
}

WF_PLUGIN_API uint32_t TestMedia_GetHeldRequestCount(void) {
  RequestState& state = Requests();
  std::lock_guard<std::mutex> lock(state.mMutex);
  return static_cast<uint32_t>(state.mHeld.size());
}

WF_PLUGIN_API uint32_t TestMedia_DeliverRequests(int32_t inResult) {
  RequestState& state = Requests();
  std::unique_lock<std::mutex> lock(state.mMutex);
  std::deque<HeldRequest> held;
  // The queue is taken whole, so a request that arrives while completions run goes into the
  // emptied queue and waits for the next delivery.
  held.swap(state.mHeld);
  const ksMediaImporterCallRecord* call = sCallRecord;
  // Supply, pixel format and duplication are those set at delivery time, not those in force when a
  // request was queued.
  const uint32_t supplies = state.mSuppliesFrame, format = state.mPixelFormat;
  const bool twice = state.mDuplicate;
  // Released before the worker starts, so that completions can call into the module and new
  // requests can be queued meanwhile.
  lock.unlock();
  // On a thread of the module, as a worker would answer; the buffers are written there too.
  std::thread([&] {
    // Capturing the locals by reference works because the join below keeps them alive until the
    // worker has ended.
    for (const HeldRequest& request : held) Complete(call, request, inResult, supplies, format, twice);
  }).join();
  return static_cast<uint32_t>(held.size());
}
