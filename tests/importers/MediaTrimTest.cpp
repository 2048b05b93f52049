// Trimming media through the file importer: the trim record and its answers, the progress callback,
// numbered still sequences and the trim-info call, over the real test importer.
#include "importers/TrimTestFixture.h"

namespace wftest {
namespace {

// Trims go through two entry points here: TrimFrames calls Trim with the project and media, while
// other tests call TrimUsingImporter directly and then look at the record or the mapped answer.
class MediaTrimTest : public TrimFixture {
 protected:
  Kiln::SInt32 TrimFrames(std::int64_t start, std::int64_t duration, RecordingProgress* progress = nullptr,
                          const std::string& destination = "out.tmv") {
    return mFile->Trim(Project(), Media(), mDir.UTF16(destination), Frames(start), Frames(duration), CL::BinaryData(),
                       true, false, progress ? &RecordingProgress::Report : nullptr, progress);
  }
};

// With no streams there is nothing to trim: the result is 0, as for a success, and the call log,
// cleared after opening, shows no trim call.
TEST_F(MediaTrimTest, ImporterWithoutStreamsTrimsNothingWithoutAskingThePlugin) {
  OpenFile({NoStream()});
  mControl->Main().ClearCallLog();
  EXPECT_EQ(mFile->TrimUsingImporter(mDir.UTF16("out.tmv"), Frames(0), Frames(10), CL::BinaryData(), true, false,
                                     nullptr, nullptr),
            0);
  EXPECT_EQ(Calls(kImpSel_TrimFile), 0);
}

TEST_F(MediaTrimTest, TrimRecordDescribesTheRangeAndPluginAnswersMapToResults) {
  ASSERT_GE(OpenFile({VideoStream()}), 0);
  const CL::BinaryData prefs("pref", 4);
  const struct {
    int32_t answer;
    Kiln::SInt32 result;
  } cases[] = {{kImpErr_None, 0},
               {kImpErr_OutOfMemory, static_cast<Kiln::SInt32>(0xA00701F6u)},
               {kImpErr_TrimRefused, static_cast<Kiln::SInt32>(0xA00701F5u)},
               {kImpErr_TrimRangeInvalid, static_cast<Kiln::SInt32>(0xA00701FBu)},
               {kImpErr_Unsupported, zepcore::kResult_UnknownImporterError},
               {-7, zepcore::kResult_UnknownImporterError}};
  // The rounds all pass the same arguments, so the record read after the loop, which comes from
  // the round that answered -7, describes the same range as the earlier ones.
  for (const auto& c : cases) {
    Control().SetAnswer(kImpSel_TrimFile, c.answer);
    EXPECT_EQ(mFile->TrimUsingImporter(mDir.UTF16("sub//out.tmv"), Frames(10), Frames(40), prefs, true, true, nullptr,
                                       nullptr),
              c.result)
        << c.answer;
  }
  const TestImporterTrimSeen seen = mTrim->Seen(kImpSel_TrimFile);
  const auto record = RecordSeen<ksTrimFileRecord>(seen);
  // At 25 frames per second one frame is one unit of size 1 on a scale of 25, so 10 and 40 frames
  // arrive unchanged as 10 and 40.
  EXPECT_EQ(record.mStart, 10);
  EXPECT_EQ(record.mDuration, 40);
  EXPECT_EQ(record.mScale, 25u);
  EXPECT_EQ(record.mSampleSize, 1u);
  EXPECT_EQ(record.mVideoFlag, 1);
  EXPECT_EQ(record.mSecondFlag, 1);
  EXPECT_NE(record.mPrivateData, nullptr);
  EXPECT_EQ(record.mPrefs != nullptr, true);
  // The destination was given as "sub//out.tmv"; the plug-in sees the doubled slash reduced to
  // one.
  EXPECT_EQ(UTF16String(reinterpret_cast<const char16_t*>(seen.mDestinationPath)), mDir.UTF16("sub/out.tmv"));
  EXPECT_EQ(record.mProgress, &Ost::FileImporter::ImportProgressCallback);
  // The plug-in gets a token, never the importer's address.
  EXPECT_NE(record.mProgressData, static_cast<void*>(mFile.Get()));
  EXPECT_NE(record.mProgressData, static_cast<void*>(static_cast<Ost::Importer*>(mFile.Get())));
}

TEST_F(MediaTrimTest, ARangeThatOverflowsTheRecordIsRefusedBeforeThePluginCall) {
  // 29.97 frames per second in units of 1001: 24 hours no longer fit 32 bits.
  TestImporterInfoStream stream = VideoStream();
  stream.mRecord.mVideoTimeScale = 30000;
  stream.mRecord.mVideoSampleSize = 1001;
  ASSERT_GE(OpenFile({stream}), 0);
  mControl->Main().ClearCallLog();
  // 86400 seconds times 30000 is about 2,592,000,000 units, above the signed 32-bit limit of
  // 2,147,483,647. The trim is refused before the plug-in is asked, so no wrapped start can reach
  // it.
  const zepmediatypes::TickTime day = zepmediatypes::TickTime::SecondsToTime(24 * 3600);
  EXPECT_EQ(mFile->TrimUsingImporter(mDir.UTF16("out.tmv"), day, Frames(10), CL::BinaryData(), true, false, nullptr,
                                     nullptr),
            zepcore::kResult_FrameTooLarge);
  EXPECT_EQ(Calls(kImpSel_TrimFile), 0);

  // An hour still fits: start in units is frames times 1001, the scale 30000.
  EXPECT_EQ(mFile->TrimUsingImporter(mDir.UTF16("out.tmv"), zepmediatypes::TickTime::SecondsToTime(3600), Frames(10),
                                     CL::BinaryData(), true, false, nullptr, nullptr),
            0);
  const auto record = RecordSeen<ksTrimFileRecord>(mTrim->Seen(kImpSel_TrimFile));
  // 3600 seconds hold 107892 whole frames (3600 * 30000 / 1001 is 107892.1), and 107892 * 1001 is
  // 107,999,892 units, which fits.
  EXPECT_EQ(record.mStart, 107892 * 1001);
  EXPECT_EQ(record.mScale, 30000u);
  EXPECT_EQ(record.mSampleSize, 1001u);
}

TEST_F(MediaTrimTest, PluginProgressReachesTheCallerAndACancelRemovesTheTrimmedFile) {
  ASSERT_GE(OpenFile({VideoStream()}), 0);
  TestImporterTrimScript script{};
  script.mOutputBytes = 100;
  script.mProgressCalls = 3;
  mTrim->SetScript(&script);

  RecordingProgress progress;
  EXPECT_EQ(TrimFrames(0, 10, &progress), 0);
  // Three plug-in calls give 1/3, 2/3 and 1; the second 1 is the host's closing report after the
  // plug-in has returned.
  EXPECT_EQ(progress.mFractions, (std::vector<float>{1.0f / 3, 2.0f / 3, 1.0f, 1.0f}));
  EXPECT_TRUE(Exists("out.tmv"));

  // Refused in the middle: the plug-in stops, and the half-written file goes.
  RecordingProgress refusing;
  // The refusal falls on the second of the three calls. The plug-in records both answers, the
  // latter being the cancel, and makes no third call.
  refusing.mRefuseAt = 2;
  EXPECT_EQ(TrimFrames(0, 10, &refusing), kCancelled);
  EXPECT_EQ(mTrim->Seen(kImpSel_TrimFile).mProgressAnswerCount, 2);
  EXPECT_EQ(mTrim->Seen(kImpSel_TrimFile).mProgressAnswers[1], kImpProgress_Cancel);
  EXPECT_FALSE(Exists("out.tmv"));

  // Refused only at the host's closing report, after the plug-in answered success.
  script.mProgressCalls = 0;
  mTrim->SetScript(&script);
  RecordingProgress refusingAtEnd;
  // Without plug-in calls the closing report is the first one the caller hears, so refusing report
  // 1 refuses that. The plug-in succeeded, but its file is removed all the same.
  refusingAtEnd.mRefuseAt = 1;
  EXPECT_EQ(TrimFrames(0, 10, &refusingAtEnd), kCancelled);
  EXPECT_FALSE(Exists("out.tmv"));
}

TEST_F(MediaTrimTest, ProgressCallbackAnswersOnlyTheTokenOfTheOperationUnderWay) {
  ASSERT_GE(OpenFile({VideoStream()}), 0);
  TestImporterTrimScript script{};
  script.mProgressCalls = 1;
  script.mProgressMode = kTestImporterProgress_Forged;
  mTrim->SetScript(&script);
  RecordingProgress refusing;
  refusing.mRefuseAt = 1;
  // A forged data pointer reaches no importer: go on, and the caller's function is not called.
  EXPECT_EQ(mFile->TrimUsingImporter(mDir.UTF16("out.tmv"), Frames(0), Frames(10), CL::BinaryData(), true, false,
                                     &RecordingProgress::Report, &refusing),
            kCancelled);  // the host's own closing report is refused
  EXPECT_EQ(mTrim->Seen(kImpSel_TrimFile).mProgressAnswers[0], kImpProgress_Continue);
  EXPECT_EQ(refusing.mFractions.size(), 1u);

  // A progress function that throws answers -1 to the plug-in; the token is gone after the operation.
  script.mProgressMode = kTestImporterProgress_AsGiven;
  mTrim->SetScript(&script);
  RecordingProgress throwing;
  throwing.mRefuseAt = 1;
  throwing.mThrow = true;
  mFile->TrimUsingImporter(mDir.UTF16("out.tmv"), Frames(0), Frames(10), CL::BinaryData(), true, false,
                           &RecordingProgress::Report, &throwing);
  const TestImporterTrimSeen seen = mTrim->Seen(kImpSel_TrimFile);
  EXPECT_EQ(seen.mProgressAnswers[0], -1);
  const auto record = RecordSeen<ksTrimFileRecord>(seen);
  // The token in the saved record belongs to a finished trim. Calling back with it answers
  // "continue", and the count stays at 2: the call that threw and the closing report.
  EXPECT_EQ(Ost::FileImporter::ImportProgressCallback(1, 2, record.mProgressData), kImpProgress_Continue);
  EXPECT_EQ(throwing.mFractions.size(), 2u);

  // Nothing under way: reporting progress calls nobody.
  mFile->ReportProgress(0.5f);
  EXPECT_EQ(throwing.mFractions.size(), 2u);
}

// Sets up twenty stills, img000.tga to img019.tga, each holding its own number as text, so that a
// copy's content tells which still it came from. The media is opened on the first of them together
// with the sequence.
class StillSequenceTrimTest : public MediaTrimTest {
 protected:
  void SetUp() override {
    MediaTrimTest::SetUp();
    for (int i = 0; i < 20; ++i) mDir.WriteText(Name("img", i), "frame " + std::to_string(i));
    ASSERT_GE(OpenFile({VideoStream()}, mDir.UTF16(Name("img", 0)), boost::make_shared<CL::StillSequence>(1, 20)), 0);
  }
  static std::string Name(const std::string& stem, int i) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", i);
    return stem + number + ".tga";
  }
};

TEST_F(StillSequenceTrimTest, CopiesTheStillsOfTheRangeWithoutThePlugin) {
  mControl->Main().ClearCallLog();
  // Frames 10 to 14 are copied to out000 to out004: the copies are numbered from the destination's
  // own number, not from the source's.
  EXPECT_EQ(TrimFrames(10, 5, nullptr, Name("out", 0)), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(mDir.ReadText(Name("out", i)), "frame " + std::to_string(10 + i)) << i;
  EXPECT_FALSE(Exists(Name("out", 5)));
  EXPECT_EQ(Calls(kImpSel_TrimFile), 0);
}

TEST_F(StillSequenceTrimTest, ACancelRemovesEveryCopyMadeAndAMissingSequenceIsNotFound) {
  RecordingProgress refusing;
  refusing.mRefuseAt = 2;
  // The second report is refused, when some copying may already have happened; none of the five
  // names may remain.
  EXPECT_EQ(TrimFrames(10, 5, &refusing, Name("out", 0)), kCancelled);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(Exists(Name("out", i))) << i;

  EXPECT_EQ(mFile->TrimStillSequence(mDir.UTF16("gone000.tga"), mDir.UTF16(Name("out", 0)), Frames(0), Frames(2),
                                     zepmediatypes::kFrameRate_VideoPAL, nullptr, nullptr),
            kFileNotFound);
}

TEST_F(StillSequenceTrimTest, TrimmedStillPathsAndTrimmabilityWithoutPluginTrim) {
  const struct {
    std::int64_t frame;
    const char* name;
  } cases[] = {{250, "clip001.tga"}, {0, "clip1.tga"}, {9, "clip1.tga"}, {10, "clip01.tga"}};
  // The number starts at 1 and has as many digits as the frame value passed in: 250 gives 001, 9
  // gives 1 and 10 gives 01.
  for (const auto& c : cases)
    EXPECT_EQ(mFile->GetTrimmedStillSequencePath(Media(), u"clip.tga", Frames(c.frame)), mDir.UTF16(c.name)) << c.frame;
  // A numbered sequence is trimmable file by file even when its module cannot trim.
  EXPECT_TRUE(mFile->CanTrimMedia(nullptr, Media(), CL::BinaryData(), true, false));
}

class TrimInfoTest : public MediaTrimTest {
 protected:
  void SetUp() override {
    MediaTrimTest::SetUp();
    UseCapabilities(false, true, false);
    ASSERT_GE(OpenFile({VideoStream()}), 0);  // 250 frames at 25 per second
  }
  // Both times go in as the wanted range and come back as the range granted, so callers must set
  // them again before each question.
  bool Ask(zepmediatypes::TickTime& start, zepmediatypes::TickTime& duration) {
    return mFile->GetTrimInfo(nullptr, Media(), CL::BinaryData(), true, false, start, duration);
  }
};

TEST_F(TrimInfoTest, APartialFrameIsAskedForWholeAndTheRangeIsClampedToTheMedia) {
  zepmediatypes::TickTime start = Frames(3);
  // The extra 1000 ticks are only part of a frame, so 10 frames and a bit become 11 whole ones.
  // Rounding down would cut off the end of the wanted range.
  zepmediatypes::TickTime duration = Frames(10) + zepmediatypes::TickTime::TicksToTime(1000);
  EXPECT_TRUE(Ask(start, duration));
  auto record = RecordSeen<ksCheckTrimRecord>(mTrim->Seen(kImpSel_CheckTrim));
  EXPECT_EQ(record.mRequestedStart, 3);
  EXPECT_EQ(record.mRequestedDuration, 11);
  EXPECT_EQ(record.mTrimmedDuration, 11);
  EXPECT_EQ(start, Frames(3));
  EXPECT_EQ(duration, Frames(11));

  start = Frames(240);
  // 240 + 20 would end at 260, past the 250 frames of the media, so the plug-in is asked for 10.
  duration = Frames(20);
  EXPECT_TRUE(Ask(start, duration));
  EXPECT_EQ(duration, Frames(10));
  record = RecordSeen<ksCheckTrimRecord>(mTrim->Seen(kImpSel_CheckTrim));
  EXPECT_EQ(record.mRequestedDuration, 10);
}

TEST_F(TrimInfoTest, ThePluginMovesTheRangeUnlessItFails) {
  TestImporterTrimScript script{};
  script.mMoveTrim = 1;
  script.mTrimmedStart = 2;
  script.mTrimmedDuration = 12;
  mTrim->SetScript(&script);
  // A positive answer such as 7 counts as success, like kImpErr_None, while the two named refusals
  // and the negative answers fail. 0xA0070068 is negative once cast to int32_t.
  const struct {
    int32_t answer;
    bool result;
  } cases[] = {{kImpErr_None, true},   {7, true},     {kImpErr_Unsupported, false},
               {kImpErr_CannotTrim, false}, {-1, false}, {static_cast<int32_t>(0xA0070068u), false}};
  for (const auto& c : cases) {
    Control().SetAnswer(kImpSel_CheckTrim, c.answer);
    zepmediatypes::TickTime start = Frames(3);
    zepmediatypes::TickTime duration = Frames(10) + zepmediatypes::TickTime::TicksToTime(1000);
    EXPECT_EQ(Ask(start, duration), c.result) << c.answer;
    // A refusal leaves the range on whole frames as the host rounded it.
    EXPECT_EQ(start, Frames(c.result ? 2 : 3)) << c.answer;
    EXPECT_EQ(duration, Frames(c.result ? 12 : 11)) << c.answer;
  }
}

}  // namespace
}  // namespace wftest
