// The file-information read: streams, groups and media files from the plug-in's answers, the checks of
// its record, and the precedence of pixel aspect ratio, field type and alpha.
#include <algorithm>
#include <limits>

#include "ImporterTestFixture.h"
#include "audio/AudioImporterStream.h"
#include "importers/StreamFormatChecks.h"
#include "video/VideoImporterStream.h"
#include "support/WrenfoldProbeKeel.h"

namespace wftest {
namespace {

using ReadInfoTest = ImporterFixture;

// kImpErr_MoreStreams keeps the read loop asking for another file and kImpErr_LastStream ends it,
// so three answers make three groups. The middle file has no video, which sets the audio and video
// numbering apart for the index checks below.
TEST_F(ReadInfoTest, EachAnnouncedFileBecomesAGroupAndCountsArePublishedAfterTheLoop) {
  TestImporterInfoStream audioOnly = VideoStream(kImpErr_MoreStreams, u"second.wav");
  audioOnly.mRecord.mHasVideo = 0;
  const Kiln::SInt32 result = Open({VideoStream(kImpErr_MoreStreams, u"first.tmv"), audioOnly,
                                    VideoStream(kImpErr_LastStream, u"third.tmv")});
  EXPECT_GE(result, 0);
  EXPECT_EQ(mImporter->GetStreamGroupCount(), 3u);
  EXPECT_EQ(mImporter->InstanceCount(), 3u);
  EXPECT_EQ(mImporter->MediaFiles(), (std::vector<UTF16String>{u"first.tmv", u"second.wav", u"third.tmv"}));
  EXPECT_EQ(VideoCount(), 2u);
  EXPECT_EQ(AudioCount(), 3u);
  // Nothing was published while the files were read.
  EXPECT_EQ(mImporter->mCountsSeenDuringReads, (std::vector<Kiln::UInt64>{0, 0, 0}));

  // Both start at 7, a value no group here can give, so an output that was left untouched would
  // show.
  Kiln::SInt64 audio = 7, video = 7;
  mImporter->GetStreamGroupIndices(1, audio, video);
  EXPECT_EQ(audio, 1);
  EXPECT_EQ(video, -1);
  // Group 2 has video index 1 and not 2, because the audio-only group before it used up no video
  // index.
  mImporter->GetStreamGroupIndices(2, audio, video);
  EXPECT_EQ(audio, 2);
  EXPECT_EQ(video, 1);
  mImporter->GetStreamGroupIndices(3, audio, video);  // out of range: unchanged
  EXPECT_EQ(audio, 2);
  EXPECT_EQ(video, 1);
  // The audio-only file's stream snaps to the first video stream's frames; each file's instance gets
  // its index.
  EXPECT_EQ(mImporter->Video(1)->GetStreamIndex(), 2u);
}

TEST_F(ReadInfoTest, WithoutMultipleSequencesAFileHasOneGroup) {
  // The switch lives outside the importer, so each half of the test sets it before its own Open.
  WrenfoldProbe::SetFeatureEnabled(Keel::Feature::MultipleSequences, false);
  TestImporterInfoStream first = VideoStream(kImpErr_MoreStreams);
  // The record claims multiple streams in both halves; with the feature off the importer must not
  // take that claim over.
  first.mRecord.mMultipleStreams = 1;
  EXPECT_GE(Open({first, VideoStream()}), 0);
  EXPECT_EQ(mImporter->GetStreamGroupCount(), 1u);
  EXPECT_EQ(mImporter->InstanceCount(), 1u);
  EXPECT_FALSE(mImporter->mMultipleStreams);

  WrenfoldProbe::SetFeatureEnabled(Keel::Feature::MultipleSequences, true);
  EXPECT_GE(Open({first, VideoStream()}), 0);
  // Two groups and not three: the second Open counts its own files and adds nothing to the group
  // of the first.
  EXPECT_EQ(mImporter->GetStreamGroupCount(), 2u);
  EXPECT_TRUE(mImporter->mMultipleStreams);
}

TEST_F(ReadInfoTest, ChecksOfTheRecord) {
  struct Case {
    const char* mWhat;
    int32_t mWidth, mHeight;
    uint8_t mHasVideo, mHasAudio;
    int32_t mChannels;
    int32_t mDuration;
    uint8_t mStill, mDurationKind;
    Kiln::SInt32 mExpected;
  };
  // The frame rows stand on both sides of the limits. 32768 by 8192 passes and one more row fails,
  // while 32769 by 1 fails with a tiny area, so the width has a limit of its own. A width of -1
  // gives the same result as one that is too large, not kResult_NoFrameSize. A video duration of 0
  // is refused unless the record says it is a still or has duration kind 2. Of the channel counts
  // tried, 1, 2 and 6 pass, and 4 and 5 do not.
  const Case cases[] = {
      {"largest frame", 32768, 8192, 1, 1, 2, 250, 0, 0, 0},
      {"one row too many", 32768, 8193, 1, 1, 2, 250, 0, 0, zepcore::kResult_FrameTooLarge},
      {"too wide", 32769, 1, 1, 1, 2, 250, 0, 0, zepcore::kResult_FrameTooLarge},
      {"negative width reads as too wide", -1, 480, 1, 0, 2, 250, 0, 0, zepcore::kResult_FrameTooLarge},
      {"no width", 0, 480, 1, 0, 2, 250, 0, 0, zepcore::kResult_NoFrameSize},
      {"no width and five channels: the later check wins", 0, 480, 1, 1, 5, 250, 0, 0, zepcore::kResult_BadChannelCount},
      {"no duration", 640, 480, 1, 0, 2, 0, 0, 0, zepcore::kResult_NoMedia},
      {"no duration of its own", 640, 480, 1, 0, 2, 0, 0, 2, 0},
      {"a still needs no duration", 640, 480, 1, 0, 2, 0, 1, 0, 0},
      {"neither video nor audio", 640, 480, 0, 0, 2, 250, 0, 0, zepcore::kResult_NoStreams},
      {"mono", 640, 480, 0, 1, 1, 250, 0, 0, 0},
      {"5.1", 640, 480, 0, 1, 6, 250, 0, 0, 0},
      {"four channels", 640, 480, 0, 1, 4, 250, 0, 0, zepcore::kResult_BadChannelCount},
  };
  for (const Case& c : cases) {
    TestImporterInfoStream stream = VideoStream();
    stream.mRecord.mFrameWidth = c.mWidth;
    stream.mRecord.mFrameHeight = c.mHeight;
    stream.mRecord.mHasVideo = c.mHasVideo;
    stream.mRecord.mHasAudio = c.mHasAudio;
    stream.mRecord.mAudioChannels = c.mChannels;
    stream.mRecord.mVideoDuration = c.mDuration;
    stream.mRecord.mIsStill = c.mStill;
    stream.mRecord.mDurationKind = c.mDurationKind;
    EXPECT_EQ(Open({stream}), c.mExpected) << c.mWhat;
    // Each row has a single file, so a refused record leaves no group at all.
    EXPECT_EQ(mImporter->GetStreamGroupCount(), c.mExpected < 0 ? 0u : 1u) << c.mWhat;
    // The right side is a bool, so this checks both directions: a refused record leaves no stream
    // of either kind, and an accepted one has at least one.
    EXPECT_EQ(VideoCount() + AudioCount() == 0, c.mExpected < 0) << c.mWhat;
  }
}

// Rates and lengths the media types cannot hold are refused, not shown as a rate of 0, one tick per
// sample or 420 days; what they hold, exactly or to the nearest sample per second, is taken.
TEST_F(ReadInfoTest, AudioFormatsTheMediaTypesCannotHoldAreRefused) {
  // Used below as the largest possible frame count. At 48000 Hz a sample lasts 5292000 ticks,
  // which is 254016000000 ticks a second, so dividing this maximum by 5292000 gives the last frame
  // count whose length still fits in a signed 64-bit tick value, about 420 days.
  constexpr Kiln::SInt64 kMaxFrames = std::numeric_limits<Kiln::SInt64>::max();
  struct Case {
    const char* mWhat;
    float mRate;
    Kiln::SInt64 mFrames;
    // Decides which length counts. With video the audio takes the video's length, so even
    // INT64_MAX samples pass; the rate is checked either way.
    uint8_t mHasVideo;
    Kiln::SInt32 mExpected;
  };
  // A rate is held as whole ticks per sample. 768000 Hz is exactly 330750 ticks. 47952 Hz is about
  // 5297297.3, and the rounded value still reads back as 47952. 1e9 Hz is 254.016 ticks, and 254
  // reads back as roughly 1000062992 Hz, far from the stated rate, so it is refused. At 1e12 Hz a
  // sample would be shorter than one tick.
  const Case cases[] = {
      {"48 kHz", 48000.0f, 480000, 0, 0},
      {"47952 Hz, inexact in ticks", 47952.0f, 47952, 0, 0},
      {"768 kHz", 768000.0f, 768000, 0, 0},
      {"no samples", 44100.0f, 0, 0, 0},
      {"rate 0", 0.0f, 48000, 0, zepcore::kResult_BadAudioFormat},
      {"negative rate", -48000.0f, 48000, 0, zepcore::kResult_BadAudioFormat},
      {"NaN", std::numeric_limits<float>::quiet_NaN(), 48000, 0, zepcore::kResult_BadAudioFormat},
      {"infinite", std::numeric_limits<float>::infinity(), 48000, 0, zepcore::kResult_BadAudioFormat},
      {"beyond one sample per tick", 1e12f, 48000, 0, zepcore::kResult_BadAudioFormat},
      {"off by more than half a sample in ticks", 1e9f, 48000, 0, zepcore::kResult_BadAudioFormat},
      {"negative length", 48000.0f, -1, 0, zepcore::kResult_BadAudioFormat},
      {"longest length the ticks hold", 48000.0f, kMaxFrames / 5292000, 0, 0},
      {"one sample longer", 48000.0f, kMaxFrames / 5292000 + 1, 0, zepcore::kResult_BadAudioFormat},
      {"INT64_MAX samples", 48000.0f, kMaxFrames, 0, zepcore::kResult_BadAudioFormat},
      {"with video the audio length is the video's", 48000.0f, kMaxFrames, 1, 0},
      {"with video the rate still counts", 0.0f, 48000, 1, zepcore::kResult_BadAudioFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mWhat);
    TestImporterInfoStream stream = VideoStream();
    stream.mRecord.mHasVideo = c.mHasVideo;
    stream.mRecord.mAudioSampleRate = c.mRate;
    stream.mRecord.mAudioDuration = c.mFrames;
    EXPECT_EQ(Open({stream}), c.mExpected);
    // An assertion and not an expectation, because Audio(0) is dereferenced below for the accepted
    // rows.
    ASSERT_EQ(AudioCount(), c.mExpected < 0 ? 0u : 1u);
    if (c.mExpected < 0) continue;
    Ost::AudioImporterStream& audio = *mImporter->Audio(0);
    // The rate must survive the trip through ticks: rounding to the nearest sample per second
    // gives the record's number back, even for 47952 Hz.
    EXPECT_EQ(Ost::StatedAudioRate(audio.GetFrameRate()), c.mRate);
    // A sample count multiplied past the 64-bit range would typically show up as a negative
    // length.
    EXPECT_GE(audio.GetDuration().GetTicks(), 0);
  }
}

// The same record is read twice, once by an ordinary importer and once by a synthetic one, so the
// flag alone accounts for the audio stream.
TEST_F(ReadInfoTest, AStillWithAudioGetsNoAudioStreamUnlessSynthetic) {
  TestImporterInfoStream still = VideoStream();
  still.mRecord.mIsStill = 1;
  EXPECT_GE(Open({still}), 0);
  EXPECT_EQ(VideoCount(), 1u);
  EXPECT_EQ(AudioCount(), 0u);
  EXPECT_TRUE(mImporter->IsStill());

  Info().SetStreams({still});
  mImporter = TestMediaImporter::Make();
  // Set between Make and OpenAgain, since the decision about the audio stream falls during the
  // read.
  mImporter->mSynthetic = true;
  EXPECT_GE(OpenAgain(), 0);
  EXPECT_EQ(AudioCount(), 1u);
}

// Fixes the order of two steps: the media file is noted before the check that fails. The name can
// then still be asked for stream 0, although there are no groups.
TEST_F(ReadInfoTest, SeveralStillsWithoutVideoFailAfterTheMediaFileIsRecorded) {
  TestImporterInfoStream stream = VideoStream();
  stream.mRecord.mHasVideo = 0;
  mImporter = TestMediaImporter::Make();
  mImporter->mNumberOfStills = 3;
  Info().SetStreams({stream});
  EXPECT_EQ(OpenAgain(), zepcore::kResult_NoMedia);
  EXPECT_EQ(mImporter->GetStreamGroupCount(), 0u);
  UTF16String name;
  mImporter->GetFilenameForStream(name, 0);
  EXPECT_EQ(name, u"clip.tmv");
}

TEST_F(ReadInfoTest, ThePreFilledRecord) {
  // The NTSC rate reaches the plug-in as a time scale of 30000 and a sample size of 1001, about
  // 29.97 frames a second.
  EXPECT_GE(Open({VideoStream()}, zepmediatypes::kFrameRate_VideoNTSC), 0);
  const ksFileInfoRecord seen = InfoSeen();
  // The unary plus passes a value in place of the field. EXPECT_EQ binds its arguments by
  // reference, which a packed field would not allow, and an int8_t is widened so that a failure
  // prints a number and not a character.
  EXPECT_EQ(+seen.mFrameWidth, 1920);
  EXPECT_EQ(+seen.mFrameHeight, 1080);
  EXPECT_EQ(+seen.mVideoSubType, 0x52415720u);
  EXPECT_EQ(+seen.mFieldType, kImpField_Unknown);
  EXPECT_EQ(+seen.mAlphaType, kImpAlpha_None);
  EXPECT_EQ(+seen.mVideoTimeScale, 30000);
  EXPECT_EQ(+seen.mVideoSampleSize, 1001);
  EXPECT_EQ(+seen.mAudioSampleRate, 48000.0f);
  EXPECT_EQ(+seen.mPixelAspectNum, 0u);  // only a no-file module that cannot create gets the ratio
  // The number itself is not fixed, just that the plug-in is given one.
  EXPECT_NE(+seen.mSessionID, 0);
  EXPECT_EQ(static_cast<Kiln::UInt32>(seen.mImporterID), mImporter->GetCallbackInstanceID());
}

// The sources are asked in order: the importer's override, the record's ratio if it is certain and
// not 0:0, the metadata, and last the reader. An unknown ratio counts as no answer and passes the
// question on.
TEST_F(ReadInfoTest, PixelAspectRatioPrecedence) {
  using zepmediatypes::PixelAspectRatio;
  const PixelAspectRatio unknown = zepmediatypes::kPixelAspectRatio_Unknown;
  struct Case {
    const char* mWhat;
    PixelAspectRatio mOverride;
    uint32_t mNum, mDen;
    bool mUncertainBit;
    bool mMetadata;
    PixelAspectRatio mMetadataRatio;
    bool mReaderUncertain;
    PixelAspectRatio mExpected;
    // Tells a reader that was not asked from one whose answer was dropped.
    int mReaderCalls;
    bool mExpectedUncertain;
  };
  // All five ratios differ, so the one found on the stream names the source it came from.
  const PixelAspectRatio ntsc(10, 11), pal(59, 54), meta(4, 3), reader(3, 2), over(2, 1);
  // The uncertainty bit of the record stays on the stream whoever answers, even when the override
  // wins or a certain reader replies. An uncertain reader can add the mark where the record had
  // none. Only 0:0 counts as unanswered: with 59:0 neither metadata nor reader is asked, and the
  // stream keeps the default ratio.
  const Case cases[] = {
      {"override wins", over, 10, 11, true, true, meta, false, over, 0, true},
      {"the record's ratio", unknown, 10, 11, false, true, meta, false, ntsc, 0, false},
      {"0:0 asks the metadata", unknown, 0, 0, false, true, meta, false, meta, 0, false},
      {"uncertain asks the metadata", unknown, 59, 54, true, true, meta, false, meta, 0, true},
      {"metadata without an answer asks the reader", unknown, 0, 0, false, true, unknown, false, reader, 1, false},
      {"no metadata asks the reader", unknown, 0, 0, false, false, meta, true, reader, 1, true},
      {"uncertain, no metadata: reader", unknown, 59, 54, true, false, meta, false, reader, 1, true},
      {"one part zero keeps the default", unknown, 59, 0, false, true, meta, false, PixelAspectRatio(), 0, false},
      {"certain PAL", unknown, 59, 54, false, false, meta, false, pal, 0, false},
  };
  for (const Case& c : cases) {
    TestImporterInfoStream stream = VideoStream();
    stream.mRecord.mPixelAspectNum = c.mNum;
    stream.mRecord.mPixelAspectDen = c.mDen;
    stream.mRecord.mUncertainty = c.mUncertainBit ? kImpUncertain_PixelAspectRatio : 0;
    Info().SetStreams({stream});
    // A new importer for each row brings new readers with it, so mCalls counts this row alone. The
    // answers have to be set before OpenAgain, which does the reading.
    mImporter = TestMediaImporter::Make();
    mImporter->mRatioOverride = c.mOverride;
    mImporter->mAnswersMetadata = c.mMetadata;
    mImporter->mMetadataRatio = c.mMetadataRatio;
    mImporter->mRatioReader.mRatio = reader;
    mImporter->mRatioReader.mUncertain = c.mReaderUncertain;
    ASSERT_GE(OpenAgain(), 0) << c.mWhat;
    EXPECT_EQ(mImporter->Video(0)->GetPixelAspectRatio(), c.mExpected) << c.mWhat;
    EXPECT_EQ(mImporter->mRatioReader.mCalls, c.mReaderCalls) << c.mWhat;
    EXPECT_EQ(mImporter->Video(0)->IsPixelAspectRatioUncertain(), c.mExpectedUncertain) << c.mWhat;
    // The rectangle is of interest just where the reader ran; it must be the whole frame of the
    // record, 640 by 480.
    if (c.mReaderCalls) {
      EXPECT_EQ(mImporter->mRatioReaderRect.mRight, 640) << c.mWhat;
      EXPECT_EQ(mImporter->mRatioReaderRect.mBottom, 480) << c.mWhat;
    }
  }
}

// The order of the sources is that of the pixel aspect ratio, with one difference: an override
// makes the field type certain, whereas the ratio keeps the record's uncertainty bit.
TEST_F(ReadInfoTest, FieldTypePrecedence) {
  using zepmediatypes::FieldType;
  struct Case {
    const char* mWhat;
    FieldType mOverride;
    int8_t mRecord;
    bool mUncertainBit;
    FieldType mMetadata;
    FieldType mReader;
    bool mReaderUncertain;
    FieldType mExpected;
    bool mExpectedUncertain;
    int mReaderCalls;
  };
  const FieldType unknown = zepmediatypes::kFieldType_Unknown, upper = zepmediatypes::kFieldType_UpperFirst,
                  lower = zepmediatypes::kFieldType_LowerFirst, progressive = zepmediatypes::kFieldType_Progressive;
  // Where the metadata replaces an uncertain value from the plug-in, the stream takes the new
  // field type but stays marked uncertain. The reader is asked in the last three rows, since the
  // metadata has no answer there.
  const Case cases[] = {
      {"override wins and is certain", lower, kImpField_UpperFirst, true, upper, upper, false, lower, false, 0},
      {"the plug-in's certain value stands", unknown, kImpField_UpperFirst, false, lower, lower, false, upper, false, 0},
      {"unknown asks the metadata", unknown, kImpField_Unknown, false, lower, upper, false, lower, false, 0},
      {"uncertain asks the metadata", unknown, kImpField_UpperFirst, true, lower, upper, false, lower, true, 0},
      {"then the reader", unknown, kImpField_Unknown, false, unknown, progressive, false, progressive, false, 1},
      {"reader unknown and uncertain", unknown, kImpField_Unknown, false, unknown, unknown, true, unknown, true, 1},
      {"reader certain of unknown clears the bit", unknown, kImpField_Unknown, true, unknown, unknown, false, unknown,
       true, 1},
  };
  for (const Case& c : cases) {
    TestImporterInfoStream stream = VideoStream();
    stream.mRecord.mFieldType = c.mRecord;
    stream.mRecord.mUncertainty = c.mUncertainBit ? kImpUncertain_FieldType : 0;
    Info().SetStreams({stream});
    mImporter = TestMediaImporter::Make();
    mImporter->mFieldOverride = c.mOverride;
    // On for all rows; a metadata field type of unknown is what stands for no answer and leads on
    // to the reader.
    mImporter->mAnswersMetadata = true;
    mImporter->mMetadataFieldType = c.mMetadata;
    mImporter->mFieldReader.mFieldType = c.mReader;
    mImporter->mFieldReader.mUncertain = c.mReaderUncertain;
    ASSERT_GE(OpenAgain(), 0) << c.mWhat;
    EXPECT_EQ(mImporter->Video(0)->GetFieldType(), c.mExpected) << c.mWhat;
    EXPECT_EQ(mImporter->mFieldReader.mCalls, c.mReaderCalls) << c.mWhat;
    // An unknown field type is always uncertain to the stream.
    EXPECT_EQ(mImporter->Video(0)->IsFieldTypeUncertain(), c.mExpectedUncertain) << c.mWhat;
  }
}

// The reader's alpha type and matte colour are taken together, and just when its call succeeds and
// it is certain. In the other cases the plug-in's straight alpha stays and the matte is 0.
TEST_F(ReadInfoTest, AlphaIsAskedForDeepPixelsOnly) {
  TestImporterInfoStream stream = VideoStream();
  stream.mRecord.mAlphaType = kImpAlpha_Straight;
  Info().SetStreams({stream});
  mImporter = TestMediaImporter::Make();
  // Differs from the plug-in's straight alpha, so a reader consulted by mistake would change the
  // result.
  mImporter->mAlphaReader.mAlphaType = HW::kAlphaType_Premultiplied;
  mImporter->mAlphaReader.mMatte = 0x203040;
  ASSERT_GE(OpenAgain(), 0);
  EXPECT_EQ(mImporter->mAlphaReader.mCalls, 0);  // 24 bits
  EXPECT_EQ(mImporter->Video(0)->GetAlphaType(), HW::kAlphaType_Straight);

  struct Case {
    const char* mWhat;
    Kiln::SInt32 mResult;
    bool mUncertain;
    HW::AlphaType mExpected;
    Kiln::UInt32 mMatte;
    bool mExpectedUncertain;
  };
  const Case cases[] = {
      {"the reader's answer", 0, false, HW::kAlphaType_Premultiplied, 0x203040, false},
      {"no answer keeps the plug-in's", zepcore::kResult_Unsupported, false, HW::kAlphaType_Straight, 0, false},
      {"a failed read keeps the plug-in's", zepcore::kResult_Failure, false, HW::kAlphaType_Straight, 0, false},
      {"uncertain only marks it", 0, true, HW::kAlphaType_Straight, 0, true},
      // A reader that finds no answer may still know that the alpha is uncertain.
      {"no answer, uncertain: marked", zepcore::kResult_Unsupported, true, HW::kAlphaType_Straight, 0, true},
      {"a failed read, uncertain: marked", zepcore::kResult_Failure, true, HW::kAlphaType_Straight, 0, true},
  };
  // The record is otherwise the one used above with 24 bits, so the depth alone is what makes the
  // importer ask the reader.
  stream.mRecord.mPixelDepth = 32;
  for (const Case& c : cases) {
    Info().SetStreams({stream});
    mImporter = TestMediaImporter::Make();
    mImporter->mAlphaReader.mAlphaType = HW::kAlphaType_Premultiplied;
    mImporter->mAlphaReader.mMatte = 0x203040;
    mImporter->mAlphaReader.mResult = c.mResult;
    mImporter->mAlphaReader.mUncertain = c.mUncertain;
    ASSERT_GE(OpenAgain(), 0) << c.mWhat;
    // One call even when it fails: the importer does not ask again.
    EXPECT_EQ(mImporter->mAlphaReader.mCalls, 1) << c.mWhat;
    EXPECT_EQ(mImporter->Video(0)->GetAlphaType(), c.mExpected) << c.mWhat;
    EXPECT_EQ(mImporter->Video(0)->GetAlphaMatteColor(), c.mMatte) << c.mWhat;
    EXPECT_EQ(mImporter->Video(0)->IsAlphaInfoUncertain(), c.mExpectedUncertain) << c.mWhat;
  }
}

TEST_F(ReadInfoTest, TextsAreReadWithinTheirFields) {
  TestImporterInfoStream stream = VideoStream(kImpErr_LastStream);
  // Fills the field to its last unit, leaving no terminating zero. The reader of the text has to
  // stop at the field's size, 256 units here and 2048 for the media file name.
  std::fill(std::begin(stream.mRecord.mName), std::end(stream.mRecord.mName), u'N');
  std::fill(std::begin(stream.mRecord.mMediaFileName), std::end(stream.mRecord.mMediaFileName), u'M');
  // With a nonzero value behind the name, a read that ran past the field would give a title longer
  // than 256 units.
  stream.mRecord.mAlwaysUnquiet = 1;  // text right after the name's field
  EXPECT_GE(Open({stream}), 0);
  UTF16String title;
  mImporter->GetTitle(title, 0);
  EXPECT_EQ(title, UTF16String(256, u'N'));
  EXPECT_EQ(mImporter->MediaFiles(), (std::vector<UTF16String>{UTF16String(2048, u'M')}));
  EXPECT_TRUE(mImporter->GetAlwaysUnquiet());
}

TEST_F(ReadInfoTest, TheLastStreamWithoutANameIsASuccess) {
  TestImporterInfoStream named = VideoStream(kImpErr_LastStream);
  const char16_t name[] = u"Camera A";
  // The range includes the terminating zero of the literal, so the title ends after "Camera A"
  // whatever the field held before.
  std::copy(std::begin(name), std::end(name), named.mRecord.mName);
  EXPECT_GE(Open({named}), 0);
  UTF16String title;
  mImporter->GetTitle(title, 0);
  EXPECT_EQ(title, u"Camera A");

  EXPECT_GE(Open({VideoStream(kImpErr_LastStream)}), 0);
  EXPECT_EQ(mImporter->GetStreamGroupCount(), 1u);
  // The string still holds "Camera A" from the first Open, so finding the media's name in it shows
  // that GetTitle wrote it.
  mImporter->GetTitle(title, 0);
  EXPECT_EQ(title, mMedia);  // unchanged
}

// Each row starts with the same five bytes of preferences, and mPrefsMode says what the plug-in
// does with the block it is handed. Both a foreign pointer and an empty block leave the importer
// with none, while the read itself still succeeds.
TEST_F(ReadInfoTest, PreferencesThePlugInHandsBack) {
  const uint8_t given[] = {1, 2, 3, 4, 5};
  struct Case {
    const char* mWhat;
    int32_t mMode;
    std::vector<uint8_t> mExpected;
  };
  const Case cases[] = {
      {"kept", kTestImporterInfoPrefs_Keep, {1, 2, 3, 4, 5}},
      {"replaced", kTestImporterInfoPrefs_Replace, {9, 8, 7}},
      {"a pointer the plug-in memory did not make is no preferences", kTestImporterInfoPrefs_Foreign, {}},
      {"an empty block", kTestImporterInfoPrefs_Empty, {}},
  };
  for (const Case& c : cases) {
    TestImporterInfoStream stream = VideoStream();
    stream.mPrefsMode = c.mMode;
    // The size and bytes are the same in each row; just the replacing mode gives them back, which
    // is why that row expects three bytes.
    stream.mPrefsSize = 3;
    stream.mPrefsBytes[0] = 9, stream.mPrefsBytes[1] = 8, stream.mPrefsBytes[2] = 7;
    Info().SetStreams({stream});
    mImporter = TestMediaImporter::Make();
    mImporter->mPrefs = CL::BinaryData(given, sizeof given);
    ASSERT_GE(OpenAgain(), 0) << c.mWhat;
    const auto* bytes = static_cast<const uint8_t*>(mImporter->mPrefs.GetData());
    // With a size of 0 both iterators are equal, so an empty block compares as an empty vector
    // even if GetData answers null.
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + mImporter->mPrefs.GetSize()), c.mExpected) << c.mWhat;
  }
  // Looks at what the last row's call received: five bytes, the size of the importer's preferences
  // before the plug-in changed anything.
  TestImporterInfoSeen seen{};
  Files().GetInfoSeen(&seen);
  EXPECT_EQ(+seen.mPrefsSize, sizeof given);  // a plug-in-memory copy of the importer's preferences
}

TEST_F(ReadInfoTest, ACrashInTheFileInformationCallLeavesNoStreamsAndTheNextCallWorks) {
  // The fault is bound to the file-information selector, so the open gets as far as that call
  // before the plug-in writes through a null pointer.
  Control().SetFault(kImpSel_GetInfo, kTestImporterFault_NullWrite);
  // Any negative result will do; the test does not fix which code a crash gives.
  EXPECT_LT(Open({VideoStream()}), 0);
  EXPECT_EQ(mImporter->GetStreamGroupCount(), 0u);
  EXPECT_EQ(VideoCount() + AudioCount(), 0u);
  EXPECT_TRUE(mImporter->MediaFiles().empty());

  // The plug-in has to be usable again after the fault, so the same record now gives its video and
  // audio stream.
  Control().SetFault(kImpSel_GetInfo, kTestImporterFault_None);
  EXPECT_GE(Open({VideoStream()}), 0);
  EXPECT_EQ(VideoCount(), 1u);
  EXPECT_EQ(AudioCount(), 1u);
}

TEST_F(ReadInfoTest, AFailedCallMakesNothing) {
  TestImporterInfoStream failing = VideoStream(kImpErr_NotMyFormat);
  // The plug-in's kImpErr_NotMyFormat comes out as the host's kResult_NotMyFormat, even though the
  // file before it was read successfully.
  EXPECT_EQ(Open({VideoStream(kImpErr_MoreStreams), failing}), zepcore::kResult_NotMyFormat);
  // The first file's group stays; the instances are invalidated.
  EXPECT_EQ(mImporter->GetStreamGroupCount(), 1u);
  // The failing answer comes before its file is noted, so just the first name is in the list. The
  // check on several stills differs: there the call succeeds and the name is already recorded when
  // the read fails.
  EXPECT_EQ(mImporter->MediaFiles().size(), 1u);
}

}  // namespace
}  // namespace wftest
