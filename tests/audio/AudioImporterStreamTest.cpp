// The audio importer stream set up from a plug-in's file-information record.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>

#include "audio/AudioImporterStream.h"
#include "calder/MediaTypes.h"

namespace {

using zepmediatypes::TickTime;

// Checks what an audio importer stream reports once it has been set up from a file-information
// record. AudioRecord builds a plain two-channel 48000 Hz float record, a test changes the few
// fields it is about, and Stream creates a stream, initializes it from the record and a video
// rate, and hands it back for its getters to be compared. The tests share no state, and a record
// changed between steps is passed to a new stream each time.
std::unique_ptr<ksFileInfoRecord> AudioRecord(int64_t samples) {
  auto record = std::make_unique<ksFileInfoRecord>();
  // The tests count on the fields not set below being zero: no video part, no still flag, duration
  // kind 0 and no access modes.
  std::memset(record.get(), 0, sizeof(ksFileInfoRecord));
  record->mHasAudio = 1;
  record->mAudioChannels = 2;
  record->mAudioSampleRate = 48000.0f;
  record->mAudioDuration = samples;
  record->mAudioSampleType = kImpSample_Float32;
  return record;
}

Kiln::InterfaceRef<Ost::AudioImporterStream> Stream(const ksFileInfoRecord& record,
                                                    const zepmediatypes::FrameRate& videoRate) {
  Kiln::InterfaceRef<Ost::AudioImporterStream> stream = Ost::AudioImporterStream::Create();
  stream->InitializeFromFileInfo(nullptr, record, videoRate);
  return stream;
}

TEST(AudioImporterStreamTest, AnEndJustShortOfAVideoFrameMovesToIt) {
  const zepmediatypes::FrameRate rate48k = zepmediatypes::kFrameRate_Audio48000;
  struct Case {
    int64_t mSamples;
    zepmediatypes::FrameRate mVideoRate;
    int64_t mExpected;
  };
  // At 48000 samples and 30 frames a second a video frame is 1600 samples, so 1603200 is the end
  // of frame 1002. Ends 5 and 10 samples short move up to it, while 15 short stays. With a zero
  // video rate there is no frame to move to and the duration stays as given.
  const Case cases[] = {
      {1603195, zepmediatypes::kFrameRate_Video30, 1603200},
      {1603190, zepmediatypes::kFrameRate_Video30, 1603200},
      {1603185, zepmediatypes::kFrameRate_Video30, 1603185},
      {1603200, zepmediatypes::kFrameRate_Video30, 1603200},
      {1603195, zepmediatypes::kFrameRate_Zero, 1603195},
  };
  for (const Case& c : cases) {
    // The temporary record is gone after this statement, so the getters below must answer from
    // what the stream took in while it was initialized.
    auto stream = Stream(*AudioRecord(c.mSamples), c.mVideoRate);
    EXPECT_EQ(stream->GetDuration(), TickTime(c.mExpected, rate48k)) << c.mSamples;
    EXPECT_EQ(stream->GetFrameRate(), rate48k);
  }
}

TEST(AudioImporterStreamTest, DurationsFromTheVideoPart) {
  // 12 x 3600 seconds, the length given wherever the record has no usable duration of its own. The
  // still has one second of audio, and that is ignored.
  const TickTime twelveHours = TickTime::SecondsToTime(43200);
  auto still = AudioRecord(48000);
  still->mIsStill = 1;
  EXPECT_EQ(Stream(*still, {})->GetDuration(), twelveHours);

  auto video = AudioRecord(48000);
  video->mHasVideo = 1;
  video->mVideoTimeScale = 25;
  video->mVideoSampleSize = 1;
  // 50 units of 1 at a time scale of 25 are 2 seconds, which win over the 48000 samples (1 second)
  // of audio.
  video->mVideoDuration = 50;
  auto withVideo = Stream(*video, {});
  EXPECT_EQ(withVideo->GetDuration(), TickTime::SecondsToTime(2));
  EXPECT_EQ(withVideo->GetDurationType(), 0u);

  video->mDurationKind = kImpDuration_None;
  auto noDuration = Stream(*video, {});
  EXPECT_EQ(noDuration->GetDuration(), twelveHours);
  EXPECT_EQ(noDuration->GetDurationType(), 5u);

  // A video time base without a positive sample size has nothing to divide by (and the most negative
  // duration divided by -1 does not fit).
  video->mDurationKind = 0;
  // The kind is zero again here, as kImpDuration_None would give twelve hours for any sample size
  // and hide what the loop checks.
  for (const int32_t sampleSize : {0, -1, -25}) {
    video->mVideoSampleSize = sampleSize;
    video->mVideoDuration = sampleSize == -1 ? std::numeric_limits<int32_t>::min() : 50;
    EXPECT_EQ(Stream(*video, {})->GetDuration(), twelveHours) << sampleSize;
  }
}

TEST(AudioImporterStreamTest, ChannelsSampleTypeAndAccess) {
  struct Case {
    int32_t mChannels;
    Kiln::UInt32 mType;
  };
  // Only 1, 2 and 6 channels have a type of their own here. The other counts share type 0 with
  // mono, so the channel count has to tell them apart.
  for (const Case& c : {Case{1, 0}, Case{2, 1}, Case{6, 2}, Case{4, 0}, Case{8, 0}, Case{16, 0}}) {
    auto record = AudioRecord(100);
    record->mAudioChannels = c.mChannels;
    auto stream = Stream(*record, {});
    EXPECT_EQ(stream->GetChannelType(), c.mType) << c.mChannels;
    EXPECT_EQ(stream->GetNumAudioChannels(), static_cast<Kiln::UInt32>(c.mChannels));
  }
  auto record = AudioRecord(100);
  EXPECT_EQ(Stream(*record, {})->GetSampleType(), CL::kAudioSampleType_Float32);
  // An unmatched sample type gives Int16, as does a stream that was never initialized.
  record->mAudioSampleType = 99;
  EXPECT_EQ(Stream(*record, {})->GetSampleType(), CL::kAudioSampleType_Int16);
  EXPECT_EQ(Ost::AudioImporterStream::Create()->GetSampleType(), CL::kAudioSampleType_Int16);

  struct Access {
    uint32_t mModes;
    bool mSequential, mSeparate;
  };
  // When both flags are set, sequential-only wins and the separate sequential audio is not
  // reported.
  for (const Access& a : {Access{0, false, false}, Access{kImpAudio_SequentialOnly, true, false},
                          Access{kImpAudio_SeparateSequential, false, true},
                          Access{kImpAudio_SequentialOnly | kImpAudio_SeparateSequential, true, false}}) {
    record->mAudioAccessModes = a.mModes;
    auto stream = Stream(*record, {});
    EXPECT_EQ(stream->RequiresSequentialReads(), a.mSequential) << a.mModes;
    EXPECT_EQ(stream->HasSeparateSequentialAudio(), a.mSeparate) << a.mModes;
  }
}

}  // namespace
