// The audio and video stream shims over a real test module's streams: what the back end reads of
// them, blocking audio reads, and the video shim's clamped times and declined frames.
#include <gtest/gtest.h>

#include "OpenedStreams.h"
#include "calder/BinaryData.h"
#include "harrow/FrameFormat.h"
#include "media/MediaImporterAudioStreamShim.h"
#include "media/MediaImporterVideoStreamShim.h"
#include "pictor/VideoFrame.h"
#include "support/WrenfoldProbeMedia.h"
#include "zepmediatypes/RatioTime.h"

namespace wftest {
namespace {

using Ost::MediaImporterAudioStreamShim;
using Ost::MediaImporterVideoStreamShim;
using zepmediatypes::TickTime;

// What both shims answer to QueryInterface for an interface they do not have.
constexpr Kiln::SInt32 kNotFound = static_cast<Kiln::SInt32>(0xA00A0001u);

// A time given as a count of samples at 48 kHz: At(12345) lies 12345 / 48000, about 0.257 seconds,
// into the stream.
TickTime At(Kiln::SInt64 inFrame) { return TickTime(inFrame, zepmediatypes::kFrameRate_Audio48000); }

Kiln::InterfaceRef<MediaImporterAudioStreamShim> AudioShim(const Kiln::InterfaceRef<Wrenfold::IMediaStream>& inStream) {
  auto shim = MediaImporterAudioStreamShim::Create();
  shim->Initialize(inStream);
  return shim;
}
Kiln::InterfaceRef<MediaImporterVideoStreamShim> VideoShim(const Kiln::InterfaceRef<Wrenfold::IMediaStream>& inStream) {
  auto shim = MediaImporterVideoStreamShim::Create();
  shim->Initialize(inStream);
  return shim;
}

// 25 frames a second, of the length in frames, 6 x 4 with a 10:11 pixel aspect ratio, upper field
// first, straight alpha; inRate false: no rate at all.
ksMediaImporterStreamRecord Video(Kiln::SInt64 inFrames, bool inRate = true) {
  // Zeroed first; the field order and alpha named above are not set below and so come from these
  // zeros. Without a rate only the flag is cleared and the 25 stays in the record, so a reader has
  // to go by the flag.
  ksMediaImporterStreamRecord record{};
  record.mTime = {inRate ? 1u : 0u, 25, 1, 0, 0, 1, inFrames};
  record.mVideo.mHasSize = 1;
  record.mVideo.mWidth = 6;
  record.mVideo.mHeight = 4;
  record.mVideo.mHasPixelAspect = 1;
  record.mVideo.mPixelAspectNum = 10;
  record.mVideo.mPixelAspectDen = 11;
  return record;
}

using StreamShimTest = OpenedStreamsTest;

TEST_F(StreamShimTest, AudioStreamShimReadsConsecutiveRangesAndAFailedReadGivesSilenceAndStillMovesOn) {
  const auto streams = Open({Audio(480000, 2)});
  const Kiln::UInt32 seed = SeedOf(streams[0]);
  const auto shim = AudioShim(streams[0]);
  SN::AudioBuffer buffer(16, false);
  const CL::BinaryData none;
  struct Step {
    const char* mName;
    Kiln::SInt32 mModuleAnswer;
    bool mRestart;
    // The sample the stream's pattern is expected to start from.
    Kiln::SInt64 mPatternFrom;  // -1: silence
  };
  // Each step reads 300 samples: 0 to 299, then 300 to 599. The failed read covers 600 to 899 and
  // still moves the position, so the next one starts at 900 and the sound stays in step with time.
  // The restart goes back to 0.
  const std::vector<Step> steps{{"first", kMIResult_None, false, 0},
                                {"second follows", kMIResult_None, false, 300},
                                {"failed read", kMIResult_Failed, false, -1},
                                {"after the failure", kMIResult_None, false, 900},
                                {"restart", kMIResult_None, true, 0}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.mName);
    Control().SetRequestMode(kTestMediaRequests_AtOnce, step.mModuleAnswer);
    Fill(buffer, 2, 300);
    // The answer is 0 even in the step whose read fails in the module: the caller gets silence and
    // no error.
    EXPECT_EQ(shim->GetNextAudio(none, buffer, step.mRestart), 0);
    ExpectPattern(buffer, seed, 0, 300, step.mPatternFrom);
  }
  Control().SetRequestMode(kTestMediaRequests_AtOnce, kMIResult_None);
  Fill(buffer, 2, 50);
  // GetAudio goes by the time it is given. The sequential reads had got to sample 300 after the
  // restart, and that plays no part here.
  EXPECT_EQ(shim->GetAudio(none, buffer, At(12345), false), 0);
  ExpectPattern(buffer, seed, 0, 50, 12345);
}

TEST_F(StreamShimTest, AudioStreamShimGivesUpAReadTheModuleNeverAnswersAndItsLateAnswerFindsNobody) {
  const auto streams = Open({Audio(480000, 2)});
  const auto shim = AudioShim(streams[0]);
  // With no time to wait the shim gives up at once, so the test need not sit through a real wait.
  WrenfoldProbe::SetAudioShimWait(*shim, 0);
  // The module takes the request and keeps it unanswered until DeliverRequests is called.
  Control().SetRequestMode(kTestMediaRequests_Later, kMIResult_None);
  SN::AudioBuffer buffer(16, false);
  Fill(buffer, 2, 100);
  // Giving up looks to the caller like a failed read: 0 and a silent buffer. The module is told
  // with one cancel.
  EXPECT_EQ(shim->GetAudio(CL::BinaryData(), buffer, At(0), false), 0);
  ExpectPattern(buffer, 0, 0, 100, -1);
  EXPECT_EQ(Calls(kMISel_CancelAudioRequest), 1u);
  // The module still holds the cancelled request, so one is delivered. This answer comes after
  // GetAudio has returned, when nobody is waiting for it any more.
  EXPECT_EQ(Control().DeliverRequests(kMIResult_None), 1u);
}

TEST_F(StreamShimTest, AudioStreamShimAnswersChannelTypesRatesAndDurationsFromTheProperties) {
  struct Case {
    Kiln::UInt32 mChannels;
    Kiln::UInt32 mType;
  };
  // The types do not follow the number of channels: 4 channels have type 4, but 6 have type 2. A
  // count without a type of its own, here 3, answers 0 like a single channel.
  const std::vector<Case> cases{{1, 0}, {2, 1}, {6, 2}, {16, 3}, {4, 4}, {8, 5}, {3, 0}};
  std::vector<ksMediaImporterStreamRecord> records;
  for (const Case& c : cases) records.push_back(Audio(96000, c.mChannels));
  // Appended after the cases, so streams[i] still matches cases[i] and the stream without a rate
  // is the last one.
  ksMediaImporterStreamRecord noRate = Audio(96000, 2);
  noRate.mTime.mHasRate = 0;
  records.push_back(noRate);
  const auto streams = Open(records);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].mChannels);
    const auto shim = AudioShim(streams[i]);
    EXPECT_EQ(shim->GetChannelType(), cases[i].mType);
    EXPECT_EQ(shim->GetFrameRate(), zepmediatypes::kFrameRate_Audio48000);
    // 96000 samples at 48000 a second.
    EXPECT_EQ(shim->GetDuration(), TickTime::SecondsToTime(2));
    EXPECT_EQ(shim->GetSampleType(), static_cast<Kiln::UInt32>(Kiln::InterfaceRef<Wrenfold::IAudioMediaSourceProperties>(
                                                                   streams[i]->GetProperties())
                                                                   ->GetSampleType()
                                                                   .mValue));
  }
  const auto withoutRate = AudioShim(streams.back());
  // Without a rate the 96000 samples cannot be turned into time, so rate and duration are both
  // zero.
  EXPECT_EQ(withoutRate->GetFrameRate(), zepmediatypes::kFrameRate_Zero);
  EXPECT_EQ(withoutRate->GetDuration(), zepmediatypes::kTime_Zero);
}

TEST_F(StreamShimTest, EachShimAnswersItsInterfacesAndNothingElse) {
  const auto streams = Open({Audio(96000), Video(250)}, {false, true});
  const auto audio = AudioShim(streams[0]);
  const auto video = VideoShim(streams[1]);
  struct Case {
    // The cases pass a shim through one of its interfaces and ask for the others, so each accepted
    // query shows that one object answers for them all.
    Kiln::KilnUnknown* mObject;
    zepcore::utility::Guid mID;
    bool mAnswers;
  };
  const std::vector<Case> cases{
      {static_cast<SN::IAudioSource*>(audio.Get()), CL::ISource::GetInterfaceID(), true},
      {static_cast<SN::IAudioSource*>(audio.Get()), SN::IAudioSource::GetInterfaceID(), true},
      {static_cast<SN::IAudioSource*>(audio.Get()), SN::ISequentialAudioSource::GetInterfaceID(), true},
      {static_cast<SN::IAudioSource*>(audio.Get()), MediaImporterAudioStreamShim::GetInterfaceID(), true},
      {static_cast<SN::IAudioSource*>(audio.Get()), HW::Deprecated::IVideoSource::GetInterfaceID(), false},
      {static_cast<HW::Deprecated::IVideoSource*>(video.Get()), CL::ISource::GetInterfaceID(), true},
      {static_cast<HW::Deprecated::IVideoSource*>(video.Get()), HW::Deprecated::IVideoSource::GetInterfaceID(), true},
      {static_cast<HW::Deprecated::IVideoSource*>(video.Get()), HW::Deprecated::IAsyncVideoSource::GetInterfaceID(), true},
      {static_cast<HW::Deprecated::IVideoSource*>(video.Get()), MediaImporterVideoStreamShim::GetInterfaceID(), true},
      {static_cast<HW::Deprecated::IVideoSource*>(video.Get()), HW::Deprecated::IRollCrawlVideoSource::GetInterfaceID(), false},
      {static_cast<HW::Deprecated::IVideoSource*>(video.Get()), SN::IAudioSource::GetInterfaceID(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mID.AsString());
    // Null beforehand, so a refused query must leave it null and an accepted one must fill it.
    void* answer = nullptr;
    EXPECT_EQ(c.mObject->QueryInterface(c.mID, &answer), c.mAnswers ? 0 : kNotFound);
    EXPECT_EQ(answer != nullptr, c.mAnswers);
    // A successful query hands over a reference of its own, which the caller has to release, or
    // the shim would never go.
    if (answer) static_cast<Kiln::KilnUnknown*>(answer)->Release();
  }
  // An audio shim over a stream without an audio source cannot read.
  const auto overVideo = AudioShim(streams[1]);
  SN::AudioBuffer buffer(16, false);
  Fill(buffer, 1, 10);
  // Setting up the shim over a video stream succeeds; the missing audio source shows only when
  // something is read. A null stream fails in the set-up already.
  EXPECT_THROW(overVideo->GetAudio(CL::BinaryData(), buffer, At(0), false), Kiln::NullInterfaceException);
  EXPECT_THROW(AudioShim({}), Kiln::NullInterfaceException);
  EXPECT_THROW(VideoShim({}), Kiln::NullInterfaceException);
}

TEST_F(StreamShimTest, VideoStreamShimClampsTimesToTheLastFrameAndNeverBelowZero) {
  const auto streams = Open({Video(250), Video(0), Video(250, false)}, {true, true, true});
  const TickTime frame = TickTime(1, zepmediatypes::kFrameRate_VideoPAL);
  struct Case {
    const char* mName;
    size_t mStream;
    TickTime mTime;
    TickTime mClamped;
  };
  // 250 frames at 25 a second are numbered 0 to 249, and the last begins at 249 x 0.04 = 9.96
  // seconds. 20 seconds is clamped to that start and not to the duration of 10. With no frames the
  // last would be number -1, and with no rate a frame has no length; both give zero.
  const std::vector<Case> cases{{"20 s of 10 s", 0, TickTime::SecondsToTime(20), frame * 249},
                                {"inside", 0, TickTime::SecondsToTime(5), TickTime::SecondsToTime(5)},
                                {"no whole frame", 1, TickTime::SecondsToTime(3), zepmediatypes::kTime_Zero},
                                {"no rate", 2, TickTime::SecondsToTime(3), zepmediatypes::kTime_Zero}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    EXPECT_EQ(VideoShim(streams[c.mStream])->ClampTime(c.mTime), c.mClamped);
  }
  // Checks the expected value by another way, 9.96 seconds in ticks. Multiplying before dividing
  // keeps the fraction in integer arithmetic.
  EXPECT_EQ(frame * 249, TickTime::TicksToTime(zepmediatypes::kTicksPerSecond * 996 / 100));
  const auto still = VideoShim(streams[2]);
  // A stream without a rate counts as a still, whatever its length in frames.
  EXPECT_EQ(still->GetDurationType(), CL::ISource::kDurationType_Still);
  EXPECT_EQ(still->GetFrameRate(), zepmediatypes::kFrameRate_Zero);
  EXPECT_EQ(VideoShim(streams[0])->GetDurationType(), 0u);
  EXPECT_EQ(VideoShim(streams[0])->GetDuration(), TickTime::SecondsToTime(10));
}

TEST_F(StreamShimTest, VideoStreamShimAnswersFromThePropertiesAndDeclinesEveryFrame) {
  const auto streams = Open({Video(250)}, {true});
  const auto shim = VideoShim(streams[0]);
  EXPECT_EQ(shim->GetFrameRate(), zepmediatypes::kFrameRate_VideoPAL);
  EXPECT_EQ(shim->GetFrameRect(), (HW::FrameRect{0, 0, 6, 4}));
  EXPECT_EQ(shim->GetPreferredFrameRect(CL::kPixelFormat_BGRA_4444_8u, 0), (HW::FrameRect{0, 0, 6, 4}));
  EXPECT_EQ(shim->GetPixelAspectRatio().GetNumerator(), 10u);
  EXPECT_EQ(shim->GetPixelAspectRatio().GetDenominator(), 11u);
  std::vector<zepmediatypes::PixelFormat> formats;
  shim->GetNonCustomPixelFormats(formats);
  EXPECT_EQ(formats, std::vector<zepmediatypes::PixelFormat>{CL::kPixelFormat_BGRA_4444_8u});
  // Ties the two answers together instead of fixing either: scaled decoding is offered exactly
  // when the field type is not 0.
  EXPECT_EQ(shim->SupportsScaledDecode(), shim->GetFieldType() != 0);

  const HW::FrameFormat format{};
  const CL::BinaryData none;
  Kiln::InterfaceRef<CL::IVideoFrame> frame;
  EXPECT_EQ(shim->GetVideo(TickTime(), none, TickTime(), TickTime(), {}, {}, 0, false, false, false, false, 0.0),
            static_cast<Kiln::SInt32>(0xA00F0001u));
  HW::FrameFormat selected{};
  EXPECT_EQ(shim->SelectPixelFormat(TickTime(), selected, none), static_cast<Kiln::SInt32>(0xA00F0001u));
  // The declined calls use two codes. GetVideo and SelectPixelFormat answer the one a failed
  // module call maps to, while this one and the asynchronous read answer the one for unsupported.
  EXPECT_EQ(shim->GetSourceVideo(TickTime(), format, none, false, frame), static_cast<Kiln::SInt32>(0xA0070077u));
  EXPECT_FALSE(frame);
  // Asynchronous reading is announced although each read started that way is declined, so a caller
  // must look at the answer of InitiateAsyncRead too.
  EXPECT_TRUE(shim->SupportsAsyncIO());
  EXPECT_EQ(shim->InitiateAsyncRead(TickTime(), format, none, zepmediatypes::ColorProfile()),
            static_cast<Kiln::SInt32>(0xA0070077u));

  // A prefetch hands out the module's request id of the clamped time, and fetches nothing.
  const zepcore::utility::Guid prefetched =
      shim->PrefetchFrame(TickTime::SecondsToTime(20), format, none, zepmediatypes::ColorProfile());
  zepcore::utility::Guid expected;
  const Kiln::InterfaceRef<Wrenfold::IVideoMediaSource> source(streams[0]->GetSource(0));
  // Asks the source directly with what the shim should pass on: the clamped time of 9.96 seconds,
  // the full size and the stream's own pixel aspect ratio. Equal ids show that the shim clamped
  // the 20 seconds before asking.
  ASSERT_EQ(source->GetVideoRequestID(zepmediatypes::TimeToRatioTime(shim->ClampTime(TickTime::SecondsToTime(20))), {6, 4},
                                      zepmediatypes::PixelAspectRatio(10, 11), expected),
            0);
  // Rules out that the two ids are equal merely because both are null.
  EXPECT_FALSE(prefetched.IsNull());
  EXPECT_EQ(prefetched, expected);
  EXPECT_EQ(Calls(kMISel_FetchVideoFrame), 0u);
}

}  // namespace
}  // namespace wftest
