// Media sources: audio reads and video frames through the real test module, with its answers given
// inside the call or later from a module thread, cancels, late answers and sources that go early.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "TestMediaLibrary.h"
#include "calder/MediaTypes.h"
#include "media/AsyncOperationManager.h"
#include "media/MediaClip.h"
#include "media/MediaSDKSource.h"
#include "media/MediaSource.h"
#include "media/MediaStream.h"
#include "pictor/VideoFrame.h"
#include "support/TestMediaClipControls.h"
#include "support/WrenfoldProbeMedia.h"
#include "zepmediatypes/FrameRate.h"

namespace wftest {
namespace {

using Wrenfold::IAudioMediaSource;
using Wrenfold::MediaSDKSource;
using zepcore::utility::Guid;
using zepmediatypes::TickTime;

// These codes do not fit a signed 32-bit number, so the casts make them the negative values that
// the sources return.
constexpr Kiln::SInt32 kCancelled = static_cast<Kiln::SInt32>(0xA00704B1u);
constexpr Kiln::SInt32 kModuleError = static_cast<Kiln::SInt32>(0xA00704B0u);
constexpr Kiln::SInt32 kNoRecord = static_cast<Kiln::SInt32>(0xA00704B3u);
constexpr Kiln::SInt32 kClosed = static_cast<Kiln::SInt32>(0xA00704B2u);
constexpr Kiln::SInt32 kMismatch = -1;
constexpr Kiln::UInt32 kChannels = 3;
// Width and height differ, so code that swaps the two cannot pass the pixel checks.
constexpr Kiln::UInt32 kWidth = 6;
constexpr Kiln::UInt32 kHeight = 4;
// Video times in the default record count 600 units to the second: 3/2 s is 900.
constexpr Kiln::SInt64 kVideoTimeScale = 600;

// What the completions were called with.
struct AudioAnswer {
  // The operation ID is the one the starting call handed out, while the request ID names the
  // content. Two operations can therefore carry the same request ID.
  Kiln::SInt64 mOperationID;
  IAudioMediaSource::AudioArrayPtr mSamples;
  Guid mRequestID;
  int mResult;
};
struct VideoAnswer {
  Kiln::SInt64 mOperationID;
  Kiln::InterfaceRef<CL::IVideoFrame> mFrame;
  Guid mRequestID;
  int mResult;
};

// Collects answers under a lock, because a completion may run on a module thread while the test
// reads. Get returns a copy, so a list taken earlier does not grow when later answers arrive.
template <class Answer>
class Answers {
 public:
  std::vector<Answer> Get() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAnswers;
  }
  void Add(Answer inAnswer) {
    std::lock_guard<std::mutex> lock(mMutex);
    mAnswers.push_back(std::move(inAnswer));
  }
  // Keeps only the results, so that nothing but the module's request holds the buffers.
  bool mKeepBuffers = true;

 private:
  // Guards mAnswers only. The completions read mKeepBuffers without the lock, so a test sets it
  // before it starts a request.
  std::mutex mMutex;
  std::vector<Answer> mAnswers;
};

// The completion holds a reference to ioAnswers and not a copy, so the collector must outlive
// every request that could still call it.
MediaSDKSource::AudioCompletion AudioCompletion(Answers<AudioAnswer>& ioAnswers) {
  return [&ioAnswers](Kiln::SInt64 inID, IAudioMediaSource::AudioArrayPtr inSamples, const Guid& inRequestID, int inResult) {
    // Dropping the samples here, before the answer is stored, leaves the collector with no hold on
    // the buffer.
    if (!ioAnswers.mKeepBuffers) inSamples.Reset();
    ioAnswers.Add({inID, std::move(inSamples), inRequestID, inResult});
  };
}
// The video twin of AudioCompletion, with the same rule on the lifetime of ioAnswers.
MediaSDKSource::VideoCompletion VideoCompletion(Answers<VideoAnswer>& ioAnswers) {
  return [&ioAnswers](Kiln::SInt64 inID, Kiln::InterfaceRef<CL::IVideoFrame> inFrame, const Guid& inRequestID, int inResult) {
    if (!ioAnswers.mKeepBuffers) inFrame = nullptr;
    ioAnswers.Add({inID, std::move(inFrame), inRequestID, inResult});
  };
}

// Turns a frame number into a time at 48000 frames per second, the rate MakeSource puts into audio
// records. Tests can thus speak in whole frames.
TickTime AudioFrame(Kiln::SInt64 inFrame) { return TickTime(inFrame, zepmediatypes::kFrameRate_Audio48000); }

class MediaSourceTest : public testing::Test {
 protected:
  // The registry is fetched so that tests can ask whether an operation is still listed after its
  // answer or cancel.
  MediaSourceTest() : mModule(mMedia.MakeStartedModule()) { Wrenfold::GetAsyncOperationManager(mRegistry); }

  TestMediaControls& Control() { return mMedia.Control(); }
  // The counts add up over a whole test, so an expectation must include every earlier call, also
  // those made by helpers such as AudioID.
  Kiln::UInt32 Calls(Kiln::UInt32 inSelector) { return Control().GetCallCount(inSelector); }

  // A source of the kind, opened with the record the module's answer would bring (seed in its first
  // private bytes), or left without a record.
  Kiln::InterfaceRef<MediaSDKSource> MakeSource(bool inVideo, Kiln::UInt32 inSeed, bool inOpened = true,
                                                const ksMediaImporterTimeInfo* inTime = nullptr) {
    // The reference takes the new object at once, so it is released on every way out of this
    // function.
    Kiln::InterfaceRef<MediaSDKSource> source(new MediaSDKSource());
    EXPECT_EQ(source->InitializeSource(Kiln::ImmutableString::CreateDynamic("source"),
                                       inVideo ? CL::kMediaType_Video : CL::kMediaType_Audio, mModule),
              0);
    // Without a record the source knows its module and type but was never opened; requests on it
    // are expected to fail with kNoRecord.
    if (!inOpened) return source;
    ksMediaImporterSourceRecord record{};
    // The seed travels as plain bytes in the private part of the record. The test module makes its
    // samples and pixels from it, and ExpectSamples and ExpectPixels compute the same values from
    // the same seed.
    std::memcpy(record.mPrivate, &inSeed, sizeof inSeed);
    record.mTime.mHasRate = 1;
    if (inVideo) {
      record.mTime.mTimeScale = kVideoTimeScale;
      record.mTime.mFrameDuration = 25;
      record.mVideo.mHasSize = 1;
      record.mVideo.mWidth = kWidth;
      record.mVideo.mHeight = kHeight;
      // Replaces the whole time block, the rate flag included, so a case can also describe a
      // source without a usable rate. An audio source ignores inTime.
      if (inTime) record.mTime = *inTime;
    } else {
      // One frame lasts 1/48000 s, which matches the times made by AudioFrame.
      record.mTime.mTimeScale = 48000;
      record.mTime.mFrameDuration = 1;
      record.mAudio.mSampleFormat = 1;
      record.mAudio.mChannelCount = kChannels;
    }
    WrenfoldProbe::AdoptSourceRecord(*source, record);
    return source;
  }

  // Asks the module through the source, so each use adds one to the count of
  // kMISel_GetAudioRequestID.
  Guid AudioID(MediaSDKSource& inSource, Kiln::SInt64 inStart, Kiln::UInt32 inCount) {
    Guid id;
    EXPECT_EQ(inSource.GetAudioRequestID(AudioFrame(inStart), inCount, id), 0);
    return id;
  }

  // A failed ASSERT leaves only this helper, not the test that called it, so the caller goes on
  // with its next check.
  static void ExpectSamples(const AudioAnswer& inAnswer, Kiln::UInt32 inSeed, Kiln::SInt64 inStart, Kiln::UInt32 inCount) {
    ASSERT_TRUE(inAnswer.mSamples);
    ASSERT_EQ(inAnswer.mSamples->mChannels.size(), kChannels);
    for (Kiln::UInt32 channel = 0; channel < kChannels; ++channel) {
      const std::vector<float>& samples = inAnswer.mSamples->mChannels[channel];
      ASSERT_EQ(samples.size(), inCount);
      // The expected value depends on the frame's place in the source, inStart + frame, and not on
      // its index in the buffer. A read of the right length from a wrong start therefore does not
      // match.
      for (Kiln::UInt32 frame = 0; frame < inCount; ++frame)
        ASSERT_EQ(samples[frame], TestMediaAudioSample(inSeed, channel, inStart + frame)) << channel << " " << frame;
    }
  }

  // inTimeValue is the time as the module received it, in units of the source's time scale, since
  // the pixels are made from that number.
  static void ExpectPixels(const Kiln::InterfaceRef<CL::IVideoFrame>& inFrame, Kiln::UInt32 inSeed, Kiln::SInt64 inTimeValue) {
    ASSERT_TRUE(inFrame);
    EXPECT_EQ(inFrame->GetBounds().Width(), static_cast<Kiln::SInt32>(kWidth));
    EXPECT_EQ(inFrame->GetBounds().Height(), static_cast<Kiln::SInt32>(kHeight));
    // Two interfaces of the same frame object: one gives the pixel memory, the other the length of
    // a row.
    const Kiln::InterfaceRef<PT::IVideoFrameMemoryAccess> access(inFrame);
    const Kiln::InterfaceRef<PT::IVideoFrameMemoryLayout> layout(inFrame);
    ASSERT_TRUE(access && layout);
    const char* pixels = access->GetPixels();
    // Rows are stepped by GetRowBytes, because a row may be longer than its 6 * 4 = 24 bytes of
    // pixels. Bytes past the picture's width are not compared.
    for (Kiln::UInt32 y = 0; y < kHeight; ++y)
      for (Kiln::UInt32 x = 0; x < kWidth; ++x)
        for (Kiln::UInt32 c = 0; c < 4; ++c)
          ASSERT_EQ(static_cast<uint8_t>(pixels[y * layout->GetRowBytes() + x * 4 + c]),
                    TestMediaPixelByte(inSeed, inTimeValue, x, y, c))
              << x << "," << y;
  }

  // The order of these members matters. mModule is made from mMedia, so mMedia must come first; on
  // the way out the registry and the module are released before the library goes.
  TestMediaLibrary mMedia;
  Kiln::InterfaceRef<Wrenfold::MediaImporterModule> mModule;
  Kiln::InterfaceRef<Wrenfold::AsyncOperationManager> mRegistry;
};

// The same ranges run in both modes, so a source must give the same answers whether the module
// calls back inside ReadAudio or later.
TEST_F(MediaSourceTest, ReadsAnswerExactlyTheSamplesOfTheirRangesAtOnceOrFromAModuleThread) {
  struct Range {
    Kiln::SInt64 mStart;
    Kiln::UInt32 mCount;
  };
  // The ranges include a single frame and a read over the one-second mark, frames 47999 and 48000.
  const std::vector<Range> ranges{{0, 1}, {0, 480}, {47999, 2}, {123456, 1000}};
  for (int mode : {kTestMediaRequests_AtOnce, kTestMediaRequests_Later}) {
    SCOPED_TRACE(mode);
    Control().SetRequestMode(mode, kMIResult_None);
    const Kiln::InterfaceRef<MediaSDKSource> source = MakeSource(false, 11);
    Answers<AudioAnswer> answers;
    std::vector<Kiln::SInt64> ids;
    for (const Range& range : ranges) {
      Kiln::SInt64 id = 0;
      // With a null Guid the caller has no ID to check; the source finds the request's ID itself
      // and hands it to the completion, as the check on mRequestID below shows.
      ASSERT_EQ(source->ReadAudio(AudioFrame(range.mStart), range.mCount, AudioCompletion(answers), Guid(), id), 0);
      ids.push_back(id);
    }
    // In this mode the calls only queue requests. DeliverRequests returns how many the module
    // answered, and the completions have run when it comes back.
    if (mode == kTestMediaRequests_Later) {
      EXPECT_TRUE(answers.Get().empty());
      EXPECT_EQ(Control().DeliverRequests(kMIResult_None), ranges.size());
    }
    const std::vector<AudioAnswer> got = answers.Get();
    ASSERT_EQ(got.size(), ranges.size());
    for (size_t index = 0; index < ranges.size(); ++index) {
      SCOPED_TRACE(index);
      // Answers come in the order of the calls, so an index here names the same read in ranges,
      // ids and got.
      EXPECT_EQ(got[index].mOperationID, ids[index]);
      EXPECT_EQ(got[index].mResult, 0);
      EXPECT_EQ(got[index].mRequestID, AudioID(*source, ranges[index].mStart, ranges[index].mCount));
      ExpectSamples(got[index], 11, ranges[index].mStart, ranges[index].mCount);
    }
  }
}

// Requests are joined by the ID the module gives for a range, not by the ID the caller passes.
// Four reads make three module reads.
TEST_F(MediaSourceTest, ReadsOfOneIdShareOneModuleReadAndReadsOfOtherRangesNeverDo) {
  Control().SetRequestMode(kTestMediaRequests_Later, kMIResult_None);
  const Kiln::InterfaceRef<MediaSDKSource> source = MakeSource(false, 5);
  const Guid id = AudioID(*source, 100, 64);
  Answers<AudioAnswer> answers;
  Kiln::SInt64 first = 0, second = 0, other = 0, otherWithoutID = 0;
  ASSERT_EQ(source->ReadAudio(AudioFrame(100), 64, AudioCompletion(answers), id, first), 0);
  // Passes no ID but asks for the same range, so it finds the first read still pending and waits
  // on it.
  ASSERT_EQ(source->ReadAudio(AudioFrame(100), 64, AudioCompletion(answers), Guid(), second), 0);
  // Without ids, two other ranges: each its own module read.
  ASSERT_EQ(source->ReadAudio(AudioFrame(5000), 32, AudioCompletion(answers), Guid(), other), 0);
  ASSERT_EQ(source->ReadAudio(AudioFrame(9000), 16, AudioCompletion(answers), Guid(), otherWithoutID), 0);
  // The five ID calls are one from AudioID and one for each of the four reads, so a joined read
  // asks the module for its ID too.
  EXPECT_EQ(Calls(kMISel_ReadAudio), 3u);
  EXPECT_EQ(Calls(kMISel_GetAudioRequestID), 5u);  // the caller's id is checked too
  // Joined reads still get operation IDs of their own.
  EXPECT_NE(first, second);

  // Three module answers lead to four completions, as the first one serves both waiters.
  ASSERT_EQ(Control().DeliverRequests(kMIResult_None), 3u);
  const std::vector<AudioAnswer> got = answers.Get();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].mOperationID, first);
  EXPECT_EQ(got[1].mOperationID, second);
  // Both waiters are handed one array of samples and not a copy each.
  EXPECT_EQ(got[0].mSamples, got[1].mSamples);
  EXPECT_EQ(got[0].mRequestID, id);
  EXPECT_EQ(got[1].mRequestID, id);
  ExpectSamples(got[0], 5, 100, 64);
  EXPECT_EQ(got[2].mOperationID, other);
  ExpectSamples(got[2], 5, 5000, 32);
  EXPECT_EQ(got[3].mOperationID, otherWithoutID);
  ExpectSamples(got[3], 5, 9000, 16);
}

TEST_F(MediaSourceTest, AMismatchedIdOrAFailingCallStartsNothingAndLeavesTheIdUsable) {
  const Kiln::InterfaceRef<MediaSDKSource> source = MakeSource(false, 2);
  Answers<AudioAnswer> answers;
  Kiln::SInt64 id = 0;
  const Guid before = AudioID(*source, 0, 10);
  // The salt changes the IDs that the module gives from now on, so the one fetched before no
  // longer fits the same range.
  Control().SetRequestIDSalt(7);
  EXPECT_EQ(source->ReadAudio(AudioFrame(0), 10, AudioCompletion(answers), before, id), kMismatch);
  // The ID is compared before the module is asked to read, so a mismatch costs no module read.
  EXPECT_EQ(Calls(kMISel_ReadAudio), 0u);

  // The read fails to start: nobody waits on the id afterwards.
  Control().SetRequestMode(kTestMediaRequests_Later, kMIResult_None);
  Control().SetAnswer(kMISel_ReadAudio, kMIResult_Error);
  // The module's error comes back from the call itself as kModuleError.
  EXPECT_EQ(source->ReadAudio(AudioFrame(0), 10, AudioCompletion(answers), Guid(), id), kModuleError);
  Control().SetAnswer(kMISel_ReadAudio, kMIResult_None);
  // If the failed read had left its ID listed as pending, this one would join it and wait for an
  // answer that never comes.
  ASSERT_EQ(source->ReadAudio(AudioFrame(0), 10, AudioCompletion(answers), Guid(), id), 0);
  // The failed call and the good one both reached the module; the mismatched one did not.
  EXPECT_EQ(Calls(kMISel_ReadAudio), 2u);
  ASSERT_EQ(Control().DeliverRequests(kMIResult_None), 1u);
  const std::vector<AudioAnswer> got = answers.Get();
  // One answer for three calls: a request that fails to start reports through its return value and
  // does not run its completion.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].mOperationID, id);
  ExpectSamples(got[0], 2, 0, 10);
  // An operation leaves the registry once it is answered.
  EXPECT_EQ(mRegistry->FindOperation(id), nullptr);
}

TEST_F(MediaSourceTest, ACancelTellsEveryWaiterAndTheLateAnswerChangesNothing) {
  Control().SetRequestMode(kTestMediaRequests_Later, kMIResult_None);
  const Kiln::InterfaceRef<MediaSDKSource> source = MakeSource(false, 3);
  Answers<AudioAnswer> answers;
  answers.mKeepBuffers = false;  // the late answer writes into samples only the request holds
  Kiln::SInt64 started = 0, joined = 0;
  ASSERT_EQ(source->ReadAudio(AudioFrame(0), 4096, AudioCompletion(answers), Guid(), started), 0);
  ASSERT_EQ(source->ReadAudio(AudioFrame(0), 4096, AudioCompletion(answers), Guid(), joined), 0);
  EXPECT_EQ(source->CancelAudioRequest(joined), kCancelled);  // only the module read is pending
  // An ID that was never handed out gets the same result as one that is no longer pending.
  EXPECT_EQ(source->CancelAudioRequest(987654321), kCancelled);
  // Neither refused cancel reached the module, so the pending read is untouched.
  EXPECT_EQ(Calls(kMISel_CancelAudioRequest), 0u);

  EXPECT_EQ(source->CancelAudioRequest(started), 0);
  EXPECT_EQ(Calls(kMISel_CancelAudioRequest), 1u);
  // The completions run inside the cancel call, without waiting for the module, first the read
  // that started and then the one that joined.
  std::vector<AudioAnswer> got = answers.Get();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].mOperationID, started);
  EXPECT_EQ(got[1].mOperationID, joined);
  for (const AudioAnswer& answer : got) EXPECT_EQ(answer.mResult, kCancelled);
  // The operation is no longer pending after the first cancel, so a second one finds nothing to
  // do.
  EXPECT_EQ(source->CancelAudioRequest(started), kCancelled);

  // The module still answers a request that was cancelled. The answer is delivered, but the number
  // of completions stays at two.
  ASSERT_EQ(Control().DeliverRequests(kMIResult_None), 1u);
  EXPECT_EQ(answers.Get().size(), 2u);
  EXPECT_EQ(mRegistry->FindOperation(started), nullptr);
  // The id is free again.
  Kiln::SInt64 again = 0;
  // A cancelled ID must not stay listed: this read of the same range has to start its own module
  // read instead of joining the dead one.
  ASSERT_EQ(source->ReadAudio(AudioFrame(0), 4096, AudioCompletion(answers), Guid(), again), 0);
  ASSERT_EQ(Control().DeliverRequests(kMIResult_None), 1u);
  ASSERT_EQ(answers.Get().size(), 3u);
  EXPECT_EQ(answers.Get()[2].mResult, 0);
}

// Four passes: each of the two supply settings with answers at once and later. The pixels must be
// the same in all of them.
TEST_F(MediaSourceTest, FramesCarryTheirPixelsWhetherTheHostOrTheModuleMakesThem) {
  for (Kiln::UInt32 supplies : {0u, 1u}) {
    for (int mode : {kTestMediaRequests_AtOnce, kTestMediaRequests_Later}) {
      SCOPED_TRACE(testing::Message() << "supplies " << supplies << " mode " << mode);
      Control().SetVideoSupply(supplies, kKsPixelFormat_BGRA_4444_8u);
      Control().SetRequestMode(mode, kMIResult_None);
      const Kiln::InterfaceRef<MediaSDKSource> source = MakeSource(true, 9);
      Answers<VideoAnswer> answers;
      const boost::rational<Kiln::SInt64> time(3, 2);  // 900 in the source's time scale
      Guid id;
      ASSERT_EQ(source->GetVideoRequestID(time, {kWidth, kHeight}, zepmediatypes::kPixelAspectRatio_Square, id), 0);
      Kiln::SInt64 first = 0, second = 0;
      ASSERT_EQ(source->RequestVideoFrame(time, {kWidth, kHeight}, zepmediatypes::kPixelAspectRatio_Square,
                                          VideoCompletion(answers), id, first),
                0);
      // Only a pending request can be joined. When the module answers inside the call, the first
      // request is over before a second could find it.
      if (mode == kTestMediaRequests_Later) {
        ASSERT_EQ(source->RequestVideoFrame(time, {kWidth, kHeight}, zepmediatypes::kPixelAspectRatio_Square,
                                            VideoCompletion(answers), Guid(), second),
                  0);
        EXPECT_EQ(Control().DeliverRequests(kMIResult_None), 1u);
      }
      // One fetch in every pass, although the later mode has two waiters.
      EXPECT_EQ(Calls(kMISel_FetchVideoFrame), 1u);
      const std::vector<VideoAnswer> got = answers.Get();
      ASSERT_EQ(got.size(), mode == kTestMediaRequests_Later ? 2u : 1u);
      for (const VideoAnswer& answer : got) {
        EXPECT_EQ(answer.mResult, 0);
        EXPECT_EQ(answer.mRequestID, id);
        // 3 * 600 / 2 = 900, the frame time in the units the module was given.
        ExpectPixels(answer.mFrame, 9, 3 * kVideoTimeScale / 2);
        // All waiters of one fetch get the same frame object.
        EXPECT_EQ(answer.mFrame.Get(), got[0].mFrame.Get());
      }
      // Each pass expects exactly one fetch, so the call counts must start again from zero.
      Control().Reset();
    }
  }
}

// The pixels depend on the time value the module receives, so comparing them reveals how the
// source turned seconds into that value.
TEST_F(MediaSourceTest, AFrameTimeGoesInTheSourcesTimeScaleOrAsSecondsWithoutAUsableOne) {
  struct Case {
    ksMediaImporterTimeInfo mTime;
    boost::rational<Kiln::SInt64> mSeconds;
    Kiln::SInt64 mTimeValue;  // what the module sees, and so what the pixels show
  };
  // With a usable scale the value is seconds times scale: 7/4 * 600 = 1050, 1/3 * 30000 = 10000
  // and -1/2 * 90000 = -45000. Otherwise the numerator goes through as it is, so 7/4 shows as 7. A
  // zero or negative scale counts as unusable even when the rate flag is set.
  const std::vector<Case> cases{
      {{1, 600, 25, 0, 0, 0, 0}, {7, 4}, 1050},
      {{1, 30000, 1001, 0, 0, 0, 0}, {1, 3}, 10000},
      {{1, 90000, 3003, 0, 0, 0, 0}, {-1, 2}, -45000},
      {{0, 600, 25, 0, 0, 0, 0}, {7, 4}, 7},   // no rate: seconds as they are
      {{1, 0, 25, 0, 0, 0, 0}, {7, 4}, 7},     // a zero scale is no rate
      {{1, -600, 25, 0, 0, 0, 0}, {7, 4}, 7},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.mTimeValue);
    // The time block of the case replaces the default one of 600 units; everything else in the
    // record stays.
    const Kiln::InterfaceRef<MediaSDKSource> source = MakeSource(true, 3, true, &test.mTime);
    Answers<VideoAnswer> answers;
    Kiln::SInt64 op = 0;
    ASSERT_EQ(source->RequestVideoFrame(test.mSeconds, {kWidth, kHeight}, zepmediatypes::kPixelAspectRatio_Square,
                                        VideoCompletion(answers), Guid(), op),
              0);
    // No request mode was set, so the module answers inside the call and nothing has to be
    // delivered.
    ASSERT_EQ(answers.Get().size(), 1u);
    ExpectPixels(answers.Get()[0].mFrame, 3, test.mTimeValue);
  }
}

TEST_F(MediaSourceTest, AFrameOfAnotherIdOrAnOutOfRangeTimeStartsNoFetch) {
  const Kiln::InterfaceRef<MediaSDKSource> source = MakeSource(true, 1);
  Answers<VideoAnswer> answers;
  Guid id;
  ASSERT_EQ(source->GetVideoRequestID(1, {kWidth, kHeight}, zepmediatypes::kPixelAspectRatio_Square, id), 0);
  // The ID fetched above belongs to the old salt, so the request that passes it along must be
  // refused.
  Control().SetRequestIDSalt(1);
  Kiln::SInt64 op = 0;
  EXPECT_EQ(source->RequestVideoFrame(1, {kWidth, kHeight}, zepmediatypes::kPixelAspectRatio_Square,
                                      VideoCompletion(answers), id, op),
            kMismatch);
  // The calls so far did ask the module for IDs, so the count is kept here and compared after the
  // next request instead of being expected as zero.
  const Kiln::UInt32 idCalls = Calls(kMISel_GetVideoRequestID);
  // Seconds times the time scale would pass 64 bits.
  const boost::rational<Kiln::SInt64> far(INT64_MAX / 2, 1);
  // Half of the largest 64-bit number times 600 cannot be held, so the request has to fail before
  // any time is handed to the module. The test asks only for a negative result, not for a certain
  // code.
  EXPECT_LT(source->RequestVideoFrame(far, {kWidth, kHeight}, zepmediatypes::kPixelAspectRatio_Square,
                                      VideoCompletion(answers), Guid(), op),
            0);
  EXPECT_EQ(Calls(kMISel_GetVideoRequestID), idCalls);
  EXPECT_EQ(Calls(kMISel_FetchVideoFrame), 0u);
  EXPECT_TRUE(answers.Get().empty());
}

TEST_F(MediaSourceTest, ACancelledFrameGetsNoFrameAndItsBufferLivesUntilTheLateAnswer) {
  Control().SetRequestMode(kTestMediaRequests_Later, kMIResult_None);
  const Kiln::InterfaceRef<MediaSDKSource> source = MakeSource(true, 4);
  Answers<VideoAnswer> answers;
  // With the frame dropped by the collector, the late answer must find its buffer kept alive by
  // the request itself.
  answers.mKeepBuffers = false;
  Kiln::SInt64 op = 0;
  ASSERT_EQ(source->RequestVideoFrame(2, {kWidth, kHeight}, zepmediatypes::kPixelAspectRatio_Square,
                                      VideoCompletion(answers), Guid(), op),
            0);
  // Audio and video requests are looked up by kind: a valid video operation does not count as a
  // pending read, and the attempt leaves it pending for the next call.
  EXPECT_EQ(source->CancelAudioRequest(op), kCancelled);  // not an audio read
  EXPECT_EQ(source->CancelVideoRequest(op), 0);
  EXPECT_EQ(Calls(kMISel_CancelVideoRequest), 1u);
  const std::vector<VideoAnswer> got = answers.Get();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].mResult, kCancelled);
  EXPECT_FALSE(got[0].mFrame);
  // A cancelled frame request hands over a null request ID, so a caller must tell its requests
  // apart by operation ID.
  EXPECT_TRUE(got[0].mRequestID.IsNull());
  ASSERT_EQ(Control().DeliverRequests(kMIResult_None), 1u);  // writes the host's frame
  // The late answer does not run the completion a second time.
  EXPECT_EQ(answers.Get().size(), 1u);
}

// Close ends a source for its callers at once, while the module may still hold requests that it
// answers afterwards.
TEST_F(MediaSourceTest, AClosedSourceCancelsItsRequestsRefusesNewOnesAndLateAnswersReachNobody) {
  Control().SetRequestMode(kTestMediaRequests_Later, kMIResult_None);
  Answers<AudioAnswer> audio;
  Answers<VideoAnswer> video;
  audio.mKeepBuffers = video.mKeepBuffers = false;
  Kiln::SInt64 read = 0, frame = 0;
  {
    // The references end with this block, so the deliveries below happen when the test holds no
    // source any more.
    Kiln::InterfaceRef<MediaSDKSource> sound = MakeSource(false, 6);
    Kiln::InterfaceRef<MediaSDKSource> picture = MakeSource(true, 6);
    ASSERT_EQ(sound->ReadAudio(AudioFrame(0), 2048, AudioCompletion(audio), Guid(), read), 0);
    ASSERT_EQ(picture->RequestVideoFrame(0, {kWidth, kHeight}, zepmediatypes::kPixelAspectRatio_Square,
                                         VideoCompletion(video), Guid(), frame),
              0);
    // As its stream closes it.
    sound->Close();
    picture->Close();
    Kiln::SInt64 later = 0;
    // A closed source has its own result, distinct from that of a cancelled request or of a source
    // without a record.
    EXPECT_EQ(sound->ReadAudio(AudioFrame(0), 16, AudioCompletion(audio), Guid(), later), kClosed);
    EXPECT_EQ(picture->RequestVideoFrame(0, {kWidth, kHeight}, zepmediatypes::kPixelAspectRatio_Square,
                                         VideoCompletion(video), Guid(), later),
              kClosed);
  }
  // Close passes one cancel for each pending request to the module. The two CloseSource calls stay
  // two after the references are gone, so releasing a closed source does not close it again.
  EXPECT_EQ(Calls(kMISel_CancelAudioRequest), 1u);
  EXPECT_EQ(Calls(kMISel_CancelVideoRequest), 1u);
  EXPECT_EQ(Calls(kMISel_CloseSource), 2u);
  // One answer each, from the cancels: the requests refused after Close did not run their
  // completions.
  ASSERT_EQ(audio.Get().size(), 1u);
  EXPECT_EQ(audio.Get()[0].mResult, kCancelled);
  ASSERT_EQ(video.Get().size(), 1u);
  EXPECT_EQ(video.Get()[0].mResult, kCancelled);

  // The module writes into the buffers only its requests still hold.
  ASSERT_EQ(Control().DeliverRequests(kMIResult_None), 2u);
  EXPECT_EQ(audio.Get().size(), 1u);
  EXPECT_EQ(video.Get().size(), 1u);
  // Both operations left the registry, although their sources were gone before the answers came.
  EXPECT_EQ(mRegistry->FindOperation(read), nullptr);
  EXPECT_EQ(mRegistry->FindOperation(frame), nullptr);
}

TEST_F(MediaSourceTest, ASourceLetGoWithAReadOutstandingLivesToAnswerIt) {
  Control().SetRequestMode(kTestMediaRequests_Later, kMIResult_None);
  Answers<AudioAnswer> answers;
  Kiln::SInt64 read = 0;
  // The source exists only as a temporary, which is let go at the end of this statement. From then
  // on just the pending request keeps it alive, unlike a source that was closed and so cancels its
  // reads.
  MakeSource(false, 8)->ReadAudio(AudioFrame(50), 20, AudioCompletion(answers), Guid(), read);
  // Letting go of the last outside reference is not a close while a read is pending.
  EXPECT_EQ(Calls(kMISel_CloseSource), 0u);
  ASSERT_EQ(Control().DeliverRequests(kMIResult_None), 1u);
  const std::vector<AudioAnswer> got = answers.Get();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].mOperationID, read);
  ExpectSamples(got[0], 8, 50, 20);
  EXPECT_EQ(Calls(kMISel_CloseSource), 1u);  // its last holder was the answered request
}

TEST_F(MediaSourceTest, ASourceWithoutARecordRefusesRequestsAndIsNotClosed) {
  {
    const Kiln::InterfaceRef<MediaSDKSource> audio = MakeSource(false, 0, false);
    const Kiln::InterfaceRef<MediaSDKSource> video = MakeSource(true, 0, false);
    Answers<AudioAnswer> audioAnswers;
    Answers<VideoAnswer> videoAnswers;
    Guid id;
    Kiln::SInt64 op = 0;
    // The record is checked before the module is asked, so all four calls fail in the same way and
    // the call counts below stay at zero.
    EXPECT_EQ(audio->GetAudioRequestID(AudioFrame(0), 10, id), kNoRecord);
    EXPECT_EQ(audio->ReadAudio(AudioFrame(0), 10, AudioCompletion(audioAnswers), Guid(), op), kNoRecord);
    EXPECT_EQ(video->GetVideoRequestID(0, {kWidth, kHeight}, zepmediatypes::kPixelAspectRatio_Square, id), kNoRecord);
    EXPECT_EQ(video->RequestVideoFrame(0, {kWidth, kHeight}, zepmediatypes::kPixelAspectRatio_Square,
                                       VideoCompletion(videoAnswers), Guid(), op),
              kNoRecord);
    // The refused ID calls left the caller's Guid null.
    EXPECT_TRUE(id.IsNull());
  }
  EXPECT_EQ(Calls(kMISel_GetAudioRequestID), 0u);
  EXPECT_EQ(Calls(kMISel_GetVideoRequestID), 0u);
  // Both sources are destroyed by now. The module is told to close only what was opened, and these
  // never got a record.
  EXPECT_EQ(Calls(kMISel_CloseSource), 0u);
}

// The public sources over a stream's internal source, owned by a public stream.
class PublicMediaSourceTest : public MediaSourceTest {
 protected:
  Kiln::InterfaceRef<Wrenfold::IMediaStream> MakeStream(bool inVideo) {
    Kiln::InterfaceRef<Wrenfold::MediaSDKStream> stream(new Wrenfold::MediaSDKStream());
    stream->InitializeStream(Kiln::ImmutableString::CreateDynamic("stream"),
                             inVideo ? CL::kMediaType_Video : CL::kMediaType_Audio, mModule);
    auto* view = new Wrenfold::MediaStream();
    // The reference is taken before Initialize, so the new object already has a holder while it is
    // being set up.
    const Kiln::InterfaceRef<Wrenfold::IMediaStream> ref(static_cast<Wrenfold::IMediaStream*>(view));
    view->Initialize(stream, {});
    return ref;
  }
};

TEST_F(PublicMediaSourceTest, EachKindAnswersItsInterfacesItsTypeAndTheLiveProperties) {
  struct Kind {
    bool mVideo;
    Guid mMediaType;
    Guid mTyped;
    Guid mOther;
    Guid mImplementation;
  };
  // Each row pairs a kind with the interface it must answer, the one of the other kind that it
  // must refuse, and the ID of its own class.
  const std::vector<Kind> kinds{
      {false, CL::kMediaType_Audio, IAudioMediaSource::GetInterfaceID(), Wrenfold::IVideoMediaSource::GetInterfaceID(),
       Wrenfold::AudioMediaSource::GetInterfaceID()},
      {true, CL::kMediaType_Video, Wrenfold::IVideoMediaSource::GetInterfaceID(), IAudioMediaSource::GetInterfaceID(),
       Wrenfold::VideoMediaSource::GetInterfaceID()}};
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.mVideo);
    const Kiln::InterfaceRef<MediaSDKSource> internal = MakeSource(kind.mVideo, 1);
    const Kiln::InterfaceRef<Wrenfold::IMediaStream> stream = MakeStream(kind.mVideo);
    // The public source wraps the internal one and is given the stream as its owner, passed as a
    // plain KilnUnknown.
    const Kiln::InterfaceRef<Wrenfold::IMediaSource> source =
        Wrenfold::CreateMediaSource(internal, Kiln::InterfaceRef<Kiln::KilnUnknown>(stream.Get()));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->GetMediaType(), kind.mMediaType);
    for (const Wrenfold::OptionalValue<Kiln::UInt32>& unset : {source->GetFirstOptionalValue(), source->GetSecondOptionalValue()}) {
      EXPECT_EQ(unset.mState, Wrenfold::kValueState_NeverSet);
      EXPECT_FALSE(unset.mValid);
    }
    // The objects themselves, not copies.
    EXPECT_EQ(source->GetSourceProperties().Get(), internal->GetProperties().Get());
    EXPECT_EQ(source->GetStreamProperties().Get(), stream->GetProperties().Get());
    // The typed source is the same object, not a further wrapper.
    EXPECT_TRUE(source->GetTypedSource() == source);

    // Each successful query adds a reference, which the Release at the end of the loop gives back.
    // Without it the object would never be destroyed.
    for (const Guid& id : {Wrenfold::IMediaSource::GetInterfaceID(), kind.mTyped, kind.mImplementation,
                           Kiln::KilnUnknown::GetInterfaceID()}) {
      void* answer = nullptr;
      EXPECT_EQ(source->QueryInterface(id, &answer), 0) << id.AsString();
      ASSERT_TRUE(answer);
      static_cast<Kiln::KilnUnknown*>(answer)->Release();
    }
    // The pointer starts with a value that is not null, its own address, so the null check after
    // the refused query proves that QueryInterface cleared it.
    void* answer = &answer;
    EXPECT_EQ(source->QueryInterface(kind.mOther, &answer), zepcore::kResult_InterfaceNotFound);
    EXPECT_EQ(answer, nullptr);
    // Each call makes a new object over the same internal source.
    const Kiln::InterfaceRef<Wrenfold::IMediaSource> again =
        Wrenfold::CreateMediaSource(internal, Kiln::InterfaceRef<Kiln::KilnUnknown>(stream.Get()));
    // Two public objects can stand for one internal source, so code must not take different
    // pointers for different media.
    EXPECT_FALSE(again == source);
    EXPECT_EQ(again->GetSourceProperties().Get(), source->GetSourceProperties().Get());
  }
}

TEST_F(PublicMediaSourceTest, RequestsGoThroughToTheInternalSourceAndOutliveThePublicObjects) {
  Control().SetRequestMode(kTestMediaRequests_Later, kMIResult_None);
  Answers<AudioAnswer> audio;
  Answers<VideoAnswer> video;
  Kiln::SInt64 read = 0, frame = 0;
  {
    // The internal source and the stream are passed as temporaries, so after this statement the
    // test itself holds only the public source.
    const Kiln::InterfaceRef<IAudioMediaSource> sound(
        Wrenfold::CreateMediaSource(MakeSource(false, 12), Kiln::InterfaceRef<Kiln::KilnUnknown>(MakeStream(false).Get())));
    const Kiln::InterfaceRef<Wrenfold::IVideoMediaSource> picture(
        Wrenfold::CreateMediaSource(MakeSource(true, 12), Kiln::InterfaceRef<Kiln::KilnUnknown>(MakeStream(true).Get())));
    ASSERT_TRUE(sound && picture);
    Guid id;
    ASSERT_EQ(sound->GetAudioRequestID(AudioFrame(7), 70, id), 0);
    ASSERT_EQ(sound->ReadAudioAsync(AudioFrame(7), 70, AudioCompletion(audio), id, read), 0);
    Kiln::SInt64 unknown = 0;
    // The ID belongs to the range that starts at frame 7. A read from frame 8 has another ID, so
    // it is refused as on the internal source.
    EXPECT_EQ(sound->ReadAudioAsync(AudioFrame(8), 70, AudioCompletion(audio), id, unknown), kMismatch);
    // No operation has this number, so the pending read must stay untouched; its answer is checked
    // at the end.
    EXPECT_EQ(sound->CancelAudioRequest(read + 1000), kCancelled);
    ASSERT_EQ(picture->GetVideoRequestID(1, {kWidth, kHeight}, zepmediatypes::kPixelAspectRatio_Square, id), 0);
    ASSERT_EQ(picture->RequestVideoFrame(1, {kWidth, kHeight}, zepmediatypes::kPixelAspectRatio_Square,
                                         VideoCompletion(video), id, frame),
              0);
    // The operation exists but is an audio read. A video cancel must neither accept nor disturb
    // it.
    EXPECT_EQ(picture->CancelVideoRequest(read), kCancelled);
  }
  // Every public object is gone; the module's answers still reach the callers.
  ASSERT_EQ(Control().DeliverRequests(kMIResult_None), 2u);
  ASSERT_EQ(audio.Get().size(), 1u);
  EXPECT_EQ(audio.Get()[0].mOperationID, read);
  ExpectSamples(audio.Get()[0], 12, 7, 70);
  ASSERT_EQ(video.Get().size(), 1u);
  EXPECT_EQ(video.Get()[0].mOperationID, frame);
  // One second at 600 units per second gives the time value 600.
  ExpectPixels(video.Get()[0].mFrame, 12, kVideoTimeScale);
}

// The whole road: a document, its clip, the clip's streams and their public sources.
TEST_F(PublicMediaSourceTest, LettingGoOfEveryPublicObjectWithReadsOutstandingCancelsThemAndTheLateAnswersFindNobody) {
  TestMediaClipControls clips(TestPluginPath("testmedia"));
  ASSERT_TRUE(clips.IsAttached());
  Kiln::InterfaceRef<Wrenfold::MediaImporterFactory> factory;
  Wrenfold::GetMediaImporterFactory(factory);
  // The document below is opened through the factory, so the module has to be listed there before.
  factory->AddModule(Wrenfold::MediaImporterFactory::ModuleRef(static_cast<Ost::IPluginModule*>(mModule.Get())));
  ksMediaImporterStreamRecord audio{}, video{};
  // The time block is filled by position: a rate of one frame per 1/48000 s, and neither duration
  // nor length given.
  audio.mTime = {1, 48000, 1, 0, 0, 0, 0};
  audio.mAudio.mSampleFormat = 1;
  audio.mAudio.mChannelCount = kChannels;
  video.mTime = {1, kVideoTimeScale, 25, 0, 0, 0, 0};
  video.mVideo.mHasSize = 1;
  video.mVideo.mWidth = kWidth;
  video.mVideo.mHeight = kHeight;
  clips.AddStream(kMIStreamKind_Audio, "A", &audio, "a1");
  clips.AddStream(2, "V", &video, "v1");
  Control().SetClipNames("clip");

  Answers<AudioAnswer> sound;
  Answers<VideoAnswer> picture;
  // The cancels leave the module's pending requests as the only holders of the buffers that the
  // late answers write to.
  sound.mKeepBuffers = picture.mKeepBuffers = false;
  Kiln::SInt64 read = 0, frame = 0;
  {
    Kiln::InterfaceRef<Wrenfold::IMediaDocument> document = Wrenfold::CreateMediaDocumentFromFile("/media/take.tmv", 0);
    Kiln::SInt64 id = 0;
    // Starts at -1, so a completion that did not run can be told from one that brought 0.
    int opened = -1;
    // The completion must run inside Open, since the very next line reads its result. It holds a
    // reference to a local variable, which also calls for an answer before the block ends.
    ASSERT_EQ(document->Open([&](int inResult) { opened = inResult; }, id), 0);
    ASSERT_EQ(opened, 0);
    Kiln::InterfaceRef<Wrenfold::IMediaClip> clip =
        Wrenfold::CreateMediaClipFromMediaDocument(document, Kiln::ImmutableString::CreateDynamic("clip"));
    ASSERT_TRUE(clip);
    int ready = -1;
    // Like Open, this must complete inside the call, so the request mode cannot be switched to
    // later before this point.
    ASSERT_EQ(clip->RequestOperation(32, [&](int inResult) { ready = inResult; }, id), 0);
    ASSERT_EQ(ready, 0);
    const Kiln::InterfaceRef<Wrenfold::IMediaStream> audioStream = clip->GetStream(0);
    const Kiln::InterfaceRef<Wrenfold::IMediaStream> videoStream = clip->GetStream(1);
    ASSERT_TRUE(audioStream && videoStream);
    // Each stream in this clip has one source, and an index past the end gives a null reference.
    EXPECT_FALSE(audioStream->GetSource(1));
    const Kiln::InterfaceRef<IAudioMediaSource> audioSource(audioStream->GetSource(0));
    const Kiln::InterfaceRef<Wrenfold::IVideoMediaSource> videoSource(videoStream->GetSource(0));
    ASSERT_TRUE(audioSource && videoSource);

    // One read answered at once, with the samples of the source the module opened.
    ksMediaImporterSourceRecord record{};
    // Here the module opened the source, so the test does not know the seed. It reads it from the
    // first private bytes of the record, the place where MakeSource writes it.
    Kiln::QueryConcrete<Wrenfold::MediaStream>(audioStream)->Stream().GetSDKSource(0)->GetSourceRecord(record);
    Kiln::UInt32 seed = 0;
    std::memcpy(&seed, record.mPrivate, sizeof seed);
    Answers<AudioAnswer> atOnce;
    ASSERT_EQ(audioSource->ReadAudioAsync(AudioFrame(300), 30, AudioCompletion(atOnce), Guid(), id), 0);
    ASSERT_EQ(atOnce.Get().size(), 1u);
    ExpectSamples(atOnce.Get()[0], seed, 300, 30);

    // From here on the module queues its answers, so both requests are still outstanding when the
    // block lets go of every public object.
    Control().SetRequestMode(kTestMediaRequests_Later, kMIResult_None);
    ASSERT_EQ(audioSource->ReadAudioAsync(AudioFrame(0), 1024, AudioCompletion(sound), Guid(), read), 0);
    ASSERT_EQ(videoSource->RequestVideoFrame(1, {kWidth, kHeight}, zepmediatypes::kPixelAspectRatio_Square,
                                             VideoCompletion(picture), Guid(), frame),
              0);
  }
  // The clip went with its last holder, and closed its streams and their sources.
  EXPECT_EQ(Calls(kMISel_CancelAudioRequest), 1u);
  EXPECT_EQ(Calls(kMISel_CancelVideoRequest), 1u);
  EXPECT_EQ(Calls(kMISel_CloseSource), 2u);
  // The source handles are closed although the module still has two requests to answer.
  EXPECT_EQ(clips.GetOpenHandles(kTestMediaHandle_Source), 0u);
  ASSERT_EQ(sound.Get().size(), 1u);
  EXPECT_EQ(sound.Get()[0].mResult, kCancelled);
  ASSERT_EQ(picture.Get().size(), 1u);
  EXPECT_EQ(picture.Get()[0].mResult, kCancelled);

  // Both answers come after the sources were closed. They are delivered, but no completion runs
  // again.
  ASSERT_EQ(Control().DeliverRequests(kMIResult_None), 2u);
  EXPECT_EQ(sound.Get().size(), 1u);
  EXPECT_EQ(picture.Get().size(), 1u);
  EXPECT_EQ(mRegistry->FindOperation(read), nullptr);
  EXPECT_EQ(mRegistry->FindOperation(frame), nullptr);
  // Asked last, so that the late deliveries are covered by the check too.
  EXPECT_EQ(clips.GetHandleViolations(), 0u);
}

}  // namespace
}  // namespace wftest
