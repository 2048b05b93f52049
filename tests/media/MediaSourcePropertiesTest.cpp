// The properties objects of streams and sources, filled from the time, audio and video blocks of a
// module's records.
#include <gtest/gtest.h>

#include "calder/MediaTypes.h"
#include "media/MediaSourceProperties.h"
#include "trellis/SDKConversions.h"

namespace wftest {
namespace {

using Wrenfold::AudioMediaSourceProperties;
using Wrenfold::MediaFrameSize;
using Wrenfold::VideoMediaSourceProperties;
using zepmediatypes::kTicksPerSecond;

// In these tests a Given value is always valid, and a derived duration or label list counts as
// valid too. Unknown and NeverSet values are not valid: Unknown means a block was read and did not
// yield the value, NeverSet that no block was read yet.
constexpr Kiln::UInt32 kGiven = Wrenfold::kValueState_Given;
constexpr Kiln::UInt32 kDerived = Wrenfold::kValueState_Derived;
constexpr Kiln::UInt32 kUnknown = Wrenfold::kValueState_Unknown;
constexpr Kiln::UInt32 kNeverSet = Wrenfold::kValueState_NeverSet;

// Builds a time block from flags and numbers that are set independently, so a case can claim a
// rate and still carry a zero in it. One frame lasts inFrame / inScale seconds.
ksMediaImporterTimeInfo Time(bool inRate, int64_t inScale, int64_t inFrame, bool inDuration, int64_t inTicks,
                             bool inLength, int64_t inFrames) {
  ksMediaImporterTimeInfo time{};
  time.mHasRate = inRate;
  time.mTimeScale = inScale;
  time.mFrameDuration = inFrame;
  time.mHasDuration = inDuration;
  time.mDuration = inTicks;
  time.mHasLength = inLength;
  time.mLength = inFrames;
  return time;
}

// Every case fills a new object, so nothing carries over from the case before.
TEST(MediaSourcePropertiesTest, TimeBlocksGiveRateDurationAndLength) {
  struct Case {
    const char* mName;
    ksMediaImporterTimeInfo mTime;
    Kiln::UInt32 mRateState;
    int64_t mTicksPerFrame;
    Kiln::UInt32 mDurationState;
    int64_t mDurationTicks;
    Kiln::UInt32 mLengthState;
  };
  // The derived duration is length times frame duration: 100 frames of 2/50 s make 4 s. It needs
  // both parts, so a length whose rate is absent or has a zero in it leaves the duration Unknown,
  // while the length itself stays Given.
  const Case cases[] = {
      // 1001/30000 reduces and lands on the NTSC tick count.
      {"all given", Time(true, 30000, 1001, true, 7 * kTicksPerSecond, true, 210), kGiven,
       kTicksPerSecond * 1001 / 30000, kGiven, 7 * kTicksPerSecond, kGiven},
      {"duration derived from length and rate", Time(true, 50, 2, false, 0, true, 100), kGiven, kTicksPerSecond / 25,
       kDerived, 4 * kTicksPerSecond, kGiven},
      {"no length: no duration", Time(true, 48000, 1, false, 0, false, 0), kGiven, kTicksPerSecond / 48000, kUnknown,
       0, kUnknown},
      {"length without rate", Time(false, 0, 0, false, 0, true, 12), kUnknown, 0, kUnknown, 0, kGiven},
      // A rate of no time would divide by zero wherever it is used: no rate at all.
      {"time scale 0", Time(true, 0, 1, false, 0, true, 12), kUnknown, 0, kUnknown, 0, kGiven},
      {"frame duration 0", Time(true, 25, 0, false, 0, true, 12), kUnknown, 0, kUnknown, 0, kGiven},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    VideoMediaSourceProperties properties;
    // The empty video block shows that rate, duration and length come from the time block alone.
    EXPECT_EQ(properties.Initialize(c.mTime, ksMediaImporterVideoInfo{}), 0);
    const auto rate = properties.GetFrameRate();
    EXPECT_EQ(rate.mState, c.mRateState);
    EXPECT_EQ(rate.mValid, c.mRateState == kGiven);
    // An Unknown rate still has a value to read, 0 ticks per frame, so callers must look at mValid
    // before they divide by it.
    EXPECT_EQ(rate.mValue.GetTicksPerFrame(), c.mTicksPerFrame);
    const auto duration = properties.GetDuration();
    EXPECT_EQ(duration.mState, c.mDurationState);
    // A derived duration is as valid as a given one; only the state tells them apart.
    EXPECT_EQ(duration.mValid, c.mDurationState != kUnknown);
    EXPECT_EQ(duration.mValue.GetTicks(), c.mDurationTicks);
    EXPECT_EQ(properties.GetLengthInFrames().mState, c.mLengthState);
  }
}

// One object takes all the records in turn, so the order of the cases matters: the sample format
// expected in a case can come from an earlier one.
TEST(MediaSourcePropertiesTest, AudioBlocksGiveLabelsSampleTypeAndFormat) {
  AudioMediaSourceProperties properties;
  EXPECT_EQ(properties.GetChannelCount().mState, kNeverSet);
  EXPECT_EQ(properties.GetChannelCount().mValid, 0);
  EXPECT_EQ(properties.GetSampleFormat().mState, kNeverSet);

  struct Case {
    const char* mName;
    Kiln::UInt32 mChannels;
    bool mHasLabels;
    Kiln::UInt32 mSampleFormat;
    std::vector<Kiln::UInt32> mLabels;
    Kiln::UInt32 mLabelState;
    Kiln::UInt32 mFormatAfter;
  };
  // The same numbers the loop below writes into the block, 1 to 16.
  std::vector<Kiln::UInt32> sixteen;
  for (Kiln::UInt32 label = 1; label <= 16; ++label) sixteen.push_back(label);
  // The format runs 2, 1, 3 and then stays 3, because codes 0 and 7 do not replace it. Without
  // given labels, two channels get 100 and 101, while one or six channels get a 0 for each
  // channel.
  const Case cases[] = {
      {"stereo without labels", 2, false, 2, {100, 101}, kDerived, 2},
      {"six channels without labels", 6, false, 1, {0, 0, 0, 0, 0, 0}, kDerived, 1},
      {"mono", 1, false, 3, {0}, kDerived, 3},
      // A format the numbering has not keeps the one the record before gave.
      {"labels given, format 0", 3, true, 0, {1, 2, 3}, kGiven, 3},
      // The block has room for 16 labels: a larger count reads no further.
      {"more channels than the block holds", 20, true, 7, sixteen, kGiven, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    ksMediaImporterAudioInfo audio{};
    audio.mSampleType = 2;
    audio.mSampleFormat = c.mSampleFormat;
    audio.mChannelCount = c.mChannels;
    audio.mHasLabels = c.mHasLabels;
    // All 16 labels are filled even when mHasLabels is off, so a case without labels also proves
    // that the block's numbers are then ignored.
    for (Kiln::UInt32 index = 0; index < 16; ++index) audio.mLabels[index] = index + 1;
    EXPECT_EQ(properties.Initialize(ksMediaImporterTimeInfo{}, audio), 0);
    const auto labels = properties.GetChannelLabels();
    EXPECT_EQ(labels.mValue, c.mLabels);
    EXPECT_EQ(labels.mState, c.mLabelState);
    EXPECT_EQ(labels.mValid, 1);
    // The channel count follows the label list and not the raw count of the block: a record that
    // claims 20 channels ends with 16.
    EXPECT_EQ(properties.GetChannelCount().mValue, c.mLabels.size());
    EXPECT_EQ(properties.GetSampleFormat().mValue, c.mFormatAfter);
    EXPECT_EQ(properties.GetSampleFormat().mState, kGiven);
    // The sample type is stored converted, so the expected value passes through the same
    // conversion as the block's code.
    EXPECT_EQ(properties.GetSampleType().mValue, Ost::SDKToHWAudioSampleType(2));
    EXPECT_EQ(properties.GetSampleType().mState, kGiven);
  }
}

TEST(MediaSourcePropertiesTest, VideoBlocksGiveSizesRatioAlphaAndField) {
  // The blocks below are filled by position. A change in the field order of the struct would shift
  // the numbers into other fields, mostly without a compile error.
  struct Case {
    const char* mName;
    ksMediaImporterVideoInfo mVideo;
    MediaFrameSize mSecond;
    Kiln::UInt32 mSecondState;
    Kiln::UInt32 mAlphaState;
    Kiln::UInt32 mFieldState;
  };
  //                     size        second      ratio      alpha  field
  const Case cases[] = {
      {"second size derived", {1, 720, 576, 0, 0, 0, 1, 16, 15, 1, 4, 1, 2}, {720, 576}, kDerived, kGiven, kGiven},
      {"second size given", {1, 720, 576, 1, 360, 288, 1, 16, 15, 1, 5, 1, 0}, {360, 288}, kGiven, kGiven, kGiven},
      {"nothing given", {0, 720, 576, 0, 0, 0, 0, 1, 1, 0, 1, 0, 1}, {0, 0}, kUnknown, kUnknown, kUnknown},
      // Codes the module's numbering does not define are not known: no value is made up.
      {"unknown codes", {1, 64, 48, 0, 0, 0, 1, 1, 1, 1, 2, 1, 7}, {64, 48}, kDerived, kUnknown, kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    VideoMediaSourceProperties properties;
    EXPECT_EQ(properties.Initialize(ksMediaImporterTimeInfo{}, c.mVideo), 0);
    const auto size = properties.GetFrameSize();
    EXPECT_EQ(size.mValid, c.mVideo.mHasSize);
    // The value is compared only when the block claims to have it; the 720 by 576 of the third
    // case must count for nothing.
    if (c.mVideo.mHasSize) {
      EXPECT_EQ(size.mValue, (MediaFrameSize{c.mVideo.mWidth, c.mVideo.mHeight}));
    }
    // Without a second size of its own, the object repeats the first one, as 720 by 576 does. With
    // no first size either, it is 0 by 0 and Unknown.
    EXPECT_EQ(properties.GetSecondFrameSize().mValue, c.mSecond);
    EXPECT_EQ(properties.GetSecondFrameSize().mState, c.mSecondState);
    const auto ratio = properties.GetPixelAspectRatio();
    EXPECT_EQ(ratio.mValid, c.mVideo.mHasPixelAspect);
    if (c.mVideo.mHasPixelAspect) {
      EXPECT_EQ(ratio.mValue, zepmediatypes::PixelAspectRatio(c.mVideo.mPixelAspectNum, c.mVideo.mPixelAspectDen));
    }
    const auto alpha = properties.GetAlphaType();
    EXPECT_EQ(alpha.mState, c.mAlphaState);
    EXPECT_EQ(alpha.mValid, c.mAlphaState == kGiven);
    if (alpha.mValid) {
      // Both alpha codes that are known here, 4 and 5, come out as 0, so the stored value is not
      // the module's code.
      EXPECT_EQ(alpha.mValue, 0u);
    }
    const auto field = properties.GetFieldType();
    EXPECT_EQ(field.mState, c.mFieldState);
    EXPECT_EQ(field.mValid, c.mFieldState == kGiven);
    if (field.mValid) {
      // Unlike alpha, a known field code is kept unchanged.
      EXPECT_EQ(field.mValue, c.mVideo.mFieldCode);
    }
  }
}

// The media type alone chooses the class. A null Guid names no type and gives a null reference.
TEST(MediaSourcePropertiesTest, MadeByMediaTypeAndAnswerTheirInterfaces) {
  const auto audio = Wrenfold::CreateMediaSourceProperties(CL::kMediaType_Audio);
  const auto video = Wrenfold::CreateMediaSourceProperties(CL::kMediaType_Video);
  EXPECT_TRUE(Kiln::QueryConcrete<AudioMediaSourceProperties>(audio));
  EXPECT_TRUE(Kiln::InterfaceRef<Wrenfold::IAudioMediaSourceProperties>(audio));
  // Building an InterfaceRef from another interface queries the object, and the reference is empty
  // if the object does not answer.
  EXPECT_FALSE(Kiln::InterfaceRef<Wrenfold::IVideoMediaSourceProperties>(audio));
  EXPECT_TRUE(Kiln::InterfaceRef<Wrenfold::IVideoMediaSourceProperties>(video));
  EXPECT_FALSE(Wrenfold::CreateMediaSourceProperties(zepcore::utility::Guid()));
  // Every value of a new object is never set.
  EXPECT_EQ(video->GetDuration().mState, kNeverSet);
  EXPECT_EQ(video->GetFrameRate().mValid, 0);
}

}  // namespace
}  // namespace wftest
