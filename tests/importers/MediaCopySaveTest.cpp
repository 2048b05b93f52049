// Sizes on disk, copying and saving through the file importer, over the real test importer.
#include "importers/TrimTestFixture.h"

namespace wftest {
namespace {

using MediaSizeTest = TrimFixture;

// The size of a numbered sequence is the sum of its files, 10 + 20 + 30 = 60, although only the
// first one is named when it is opened.
TEST_F(MediaSizeTest, ANumberedSequenceAddsTheSizesOfItsFiles) {
  mDir.WriteText("s01.tga", std::string(10, 'a'));
  mDir.WriteText("s02.tga", std::string(20, 'b'));
  mDir.WriteText("s03.tga", std::string(30, 'c'));
  ASSERT_GE(OpenFile({VideoStream()}, mDir.UTF16("s01.tga"), boost::make_shared<CL::StillSequence>(1, 3)), 0);
  Kiln::UInt64 size = 0;
  EXPECT_EQ(mFile->GetSizeOnDisk(CL::BinaryData(), size), 0);
  EXPECT_EQ(size, 60u);
  // Frames 1 and 2 of the sequence: the first file only shows the sequence is there.
  EXPECT_EQ(mFile->EstimateTrimmedSize(CL::BinaryData(), Frames(1), Frames(2), size), 0);
  // Frames count from 0, so a start of 1 with a length of 2 covers s02 and s03: 20 + 30 = 50.
  EXPECT_EQ(size, 50u);
}

TEST_F(MediaSizeTest, PluginSizesAreTakenOnlyWhenPositive) {
  // Capabilities are set before the file is opened, here and in the copy tests. The first flag
  // goes with the size call, the third with copying by the plug-in.
  UseCapabilities(true, false, false);
  mDir.WriteText("clip.tmv", std::string(1234, 'm'));
  ASSERT_GE(OpenFile({VideoStream()}), 0);
  const struct {
    int32_t answer;
    int64_t size;
    Kiln::UInt64 expected;
  } cases[] = {{kImpErr_None, 5000, 5000}, {kImpErr_None, -1, 1234}, {kImpErr_None, 0, 1234},
               {kImpErr_Unsupported, 5000, 1234}};
  // The size of the file, 1234 bytes, is the fallback. It is used when the plug-in answers -1 or
  // 0, and also when it fails while a positive size stands in its record.
  for (const auto& c : cases) {
    Control().SetAnswer(kImpSel_CalcSize, c.answer);
    TestImporterTrimScript script{};
    script.mSize = c.size;
    mTrim->SetScript(&script);
    Kiln::UInt64 size = 0;
    EXPECT_EQ(mFile->GetSizeOnDisk(CL::BinaryData(), size), 0) << c.size;
    EXPECT_EQ(size, c.expected) << c.answer << " " << c.size;
  }
  // This is the last request of the loop. A start and a duration of 0 ask for the whole file, and
  // the size goes in as -1, which counts as no answer if the plug-in leaves it alone.
  const auto whole = RecordSeen<ksCalcSizeRecord>(mTrim->Seen(kImpSel_CalcSize));
  EXPECT_EQ(whole.mStart, 0);
  EXPECT_EQ(whole.mDuration, 0);
  EXPECT_EQ(whole.mSize, -1);
  EXPECT_EQ(whole.mScale, 25u);

  // The last case left the plug-in answering with an error, and the estimate would then fall back
  // instead of taking the 77.
  Control().SetAnswer(kImpSel_CalcSize, kImpErr_None);
  TestImporterTrimScript script{};
  script.mSize = 77;
  mTrim->SetScript(&script);
  Kiln::UInt64 size = 0;
  EXPECT_EQ(mFile->EstimateTrimmedSize(CL::BinaryData(), Frames(5), Frames(20), size), 0);
  EXPECT_EQ(size, 77u);
  const auto range = RecordSeen<ksCalcSizeRecord>(mTrim->Seen(kImpSel_CalcSize));
  // A trimmed range travels as a start and a length, not as a start and an end.
  EXPECT_EQ(range.mStart, 5);
  EXPECT_EQ(range.mDuration, 20);
}

TEST_F(MediaSizeTest, EstimatesWithoutThePluginShareTheFileOrCountAudioBytes) {
  mDir.WriteText("clip.tmv", std::string(1000, 'v'));
  TestImporterInfoStream video = VideoStream();
  video.mRecord.mVideoDuration = 1000;  // 40 s
  video.mRecord.mHasAudio = 0;
  ASSERT_GE(OpenFile({video}), 0);
  Kiln::UInt64 size = 0;
  EXPECT_EQ(mFile->EstimateTrimmedSize(CL::BinaryData(), Frames(0), zepmediatypes::TickTime::SecondsToTime(10), size), 0);
  // 10 of 40 seconds are a quarter of the clip, so a quarter of the 1000 bytes is expected.
  EXPECT_EQ(size, 250u);

  ASSERT_GE(OpenFile({AudioOnlyStream()}), 0);
  EXPECT_EQ(mFile->EstimateTrimmedSize(CL::BinaryData(), Frames(0), zepmediatypes::TickTime::SecondsToTime(10), size), 0);
  // Audio is counted from its format: 192000 bytes for each of the 10 seconds. The result is far
  // above the 1000 bytes on disk, so the file's size plays no part in it.
  EXPECT_EQ(size, 1920000u);
}

TEST_F(MediaSizeTest, AVideoStreamWithoutDurationLeavesTheFileSize) {
  mDir.WriteText("clip.tmv", std::string(1000, 'v'));
  TestImporterInfoStream video = VideoStream();
  video.mRecord.mVideoDuration = 0;
  video.mRecord.mHasAudio = 0;
  // The result is not asserted, unlike in the other size tests; what matters here is the estimate
  // that follows.
  OpenFile({video});
  Kiln::UInt64 size = 0;
  EXPECT_EQ(mFile->EstimateTrimmedSize(CL::BinaryData(), Frames(0), zepmediatypes::TickTime::SecondsToTime(10), size), 0);
  // Without a duration there is nothing to take a share of, so the estimate is the full size.
  EXPECT_EQ(size, 1000u);
}

using MediaCopyTest = TrimFixture;

TEST_F(MediaCopyTest, AMissingSourceIsNotFoundBeforeAnyProgress) {
  ASSERT_GE(OpenFile({VideoStream()}), 0);
  // Removed after the open, so the importer still has its path and CopyFile itself has to notice
  // the loss.
  std::filesystem::remove(mDir.Native("clip.tmv"));
  RecordingProgress progress;
  UTF16String destination = mDir.UTF16("copy.tmv");
  EXPECT_EQ(mFile->CopyFile(CL::BinaryData(), destination, &RecordingProgress::Report, &progress), kFileNotFound);
  EXPECT_TRUE(progress.mFractions.empty());
  EXPECT_FALSE(Exists("copy.tmv"));
}

TEST_F(MediaCopyTest, WithoutPluginCopyTheFileIsCopiedWithProgressInThousandths) {
  ASSERT_GE(OpenFile({VideoStream()}), 0);
  RecordingProgress progress;
  UTF16String destination = mDir.UTF16("copy.tmv");
  EXPECT_EQ(mFile->CopyFile(CL::BinaryData(), destination, &RecordingProgress::Report, &progress), 0);
  EXPECT_EQ(mDir.ReadText("copy.tmv"), "test media");
  // Ten bytes are copied in a single step, so the one report is the final 1.0.
  EXPECT_EQ(progress.mFractions, std::vector<float>{1.0f});
  // Outside a copy there is no host callback to ask, and the answer true lets the caller go on.
  EXPECT_EQ(Ost::FileImporter::CopyProgressCallback(0.5f, mFile.Get()), true);  // nothing under way
}

// The plug-in can hand back a block with a path or rewrite the path in the buffer it was given. A
// handed-back path with a lone surrogate (0xD800) or without a terminator is not used, and the
// copy goes to the destination the host asked for.
TEST_F(MediaCopyTest, ThePluginCopiesToItsOwnPathOnlyWhenThatPathIsValid) {
  UseCapabilities(false, false, true);
  ASSERT_GE(OpenFile({VideoStream()}), 0);
  const std::string own = mDir.Native("own.tmv");
  const struct {
    int32_t mode;
    std::u16string path;
    std::string expected;  // where the copy went
  } cases[] = {{kTestImporterPrepare_Return, zepcore::UTF8ToUTF16(own), "own.tmv"},
               {kTestImporterPrepare_Return, zepcore::UTF8ToUTF16(mDir.Native("bad")) + u'\xD800', "copy.tmv"},
               {kTestImporterPrepare_ReturnUnended, zepcore::UTF8ToUTF16(own), "copy.tmv"},
               {kTestImporterPrepare_Rewrite, zepcore::UTF8ToUTF16(mDir.Native("rewritten.tmv")), "rewritten.tmv"}};
  for (const auto& c : cases) {
    TestImporterTrimScript script{};
    script.mPrepareMode = c.mode;
    // Copies no terminator; the zeroed script supplies it.
    std::copy(c.path.begin(), c.path.end(), script.mPreparePath);
    mTrim->SetScript(&script);
    // Set anew for each case, because CopyFile changes it to the path where the copy really went.
    // The doubled slash is normalized away before the plug-in sees the path, as the last check
    // shows.
    UTF16String destination = mDir.UTF16(".//copy.tmv");
    EXPECT_EQ(mFile->CopyFile(CL::BinaryData(), destination, nullptr, nullptr), 0) << c.expected;
    EXPECT_EQ(destination, mDir.UTF16(c.expected));
    EXPECT_EQ(mDir.ReadText(c.expected), "test media") << c.expected;
    // A block the plug-in handed back is freed whether or not its path was used.
    if (c.mode != kTestImporterPrepare_Rewrite) {
      EXPECT_EQ(mTrim->GetReturnedBlockSize(), 0u) << c.expected;
    }
    // Two cases end at copy.tmv, so a copy left behind could make the second one pass without
    // having copied anything.
    std::filesystem::remove(mDir.Native(c.expected));
  }
  const TestImporterTrimSeen prepared = mTrim->Seen(kImpSel_PrepareCopy);
  EXPECT_EQ(UTF16String(reinterpret_cast<const char16_t*>(prepared.mSourcePath)), mMedia);
  // The last case rewrote this path, yet the record holds the asked destination: it shows what the
  // plug-in was given, before its own change.
  EXPECT_EQ(UTF16String(reinterpret_cast<const char16_t*>(prepared.mDestinationPath)), mDir.UTF16("copy.tmv"));
}

TEST_F(MediaCopyTest, ACancelledPluginCopyAnswersCancelledAndRemovesTheCopy) {
  UseCapabilities(false, false, true);
  ASSERT_GE(OpenFile({VideoStream()}), 0);
  TestImporterTrimScript script{};
  // The plug-in reports progress twice, which gives the refusing callback its chance to stop the
  // copy.
  script.mProgressCalls = 2;
  mTrim->SetScript(&script);
  RecordingProgress refusing;
  refusing.mRefuseAt = 1;
  UTF16String destination = mDir.UTF16("copy.tmv");
  EXPECT_EQ(mFile->CopyFile(CL::BinaryData(), destination, &RecordingProgress::Report, &refusing), kCancelled);
  EXPECT_FALSE(Exists("copy.tmv"));
  EXPECT_TRUE(Exists("clip.tmv"));
}

// A cancelled copy removes only the destination the host asked for, and only when the copy made it:
// never a path the plug-in put into the buffer, never a file that was there before.
TEST_F(MediaCopyTest, ACancelledPluginCopyRemovesOnlyTheDestinationItMade) {
  UseCapabilities(false, false, true);
  ASSERT_GE(OpenFile({VideoStream()}), 0);
  const struct {
    const char* mWhat;
    int32_t mPrepareMode;
    const char* mRewrite;       // the plug-in's path in the buffer, or null
    const char* mThereBefore;   // a file at this name before the copy, or null
    const char* mGone;          // the file the cancel removes, or null
    const char* mKept;          // a file that must survive, or null
  } cases[] = {
      {"the asked destination made by the copy", kTestImporterPrepare_Keep, nullptr, nullptr, "copy.tmv", nullptr},
      {"the plug-in's path holds someone's file", kTestImporterPrepare_Rewrite, "victim.tmv", "victim.tmv", nullptr,
       "victim.tmv"},
      {"the asked destination was there before", kTestImporterPrepare_Keep, nullptr, "copy.tmv", nullptr, "copy.tmv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mWhat);
    TestImporterTrimScript script{};
    script.mProgressCalls = 2;
    script.mPrepareMode = c.mPrepareMode;
    if (c.mRewrite) {
      const std::u16string path = mDir.UTF16(c.mRewrite);
      std::copy(path.begin(), path.end(), script.mPreparePath);
    }
    mTrim->SetScript(&script);
    // Written before the copy starts, since what counts is whether the destination existed at that
    // moment.
    if (c.mThereBefore) mDir.WriteText(c.mThereBefore, "there before");
    RecordingProgress refusing;
    refusing.mRefuseAt = 1;
    UTF16String destination = mDir.UTF16("copy.tmv");
    EXPECT_EQ(mFile->CopyFile(CL::BinaryData(), destination, &RecordingProgress::Report, &refusing), kCancelled);
    if (c.mGone) {
      EXPECT_FALSE(Exists(c.mGone));
    }
    if (c.mKept) {
      EXPECT_TRUE(Exists(c.mKept));
    }
    EXPECT_TRUE(Exists("clip.tmv"));
    // Both names are cleared for the next case. Removing a file that is not there returns false
    // and does not throw.
    for (const char* name : {"copy.tmv", "victim.tmv"}) std::filesystem::remove(mDir.Native(name));
  }
}

// The destination names the first copy, and the others continue its numbering: s01 to s03 become
// c01 to c03.
TEST_F(MediaCopyTest, NumberedStillsAreCopiedFileByFileAndACancelRemovesTheCopies) {
  for (int i = 1; i <= 3; ++i) mDir.WriteText("s0" + std::to_string(i) + ".tga", "still " + std::to_string(i));
  ASSERT_GE(OpenFile({VideoStream()}, mDir.UTF16("s01.tga"), boost::make_shared<CL::StillSequence>(1, 3)), 0);
  UTF16String destination = mDir.UTF16("c01.tga");
  EXPECT_EQ(mFile->CopyFile(CL::BinaryData(), destination, nullptr, nullptr), 0);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(mDir.ReadText("c0" + std::to_string(i) + ".tga"), "still " + std::to_string(i));

  RecordingProgress refusing;
  refusing.mRefuseAt = 1;
  UTF16String other = mDir.UTF16("d01.tga");
  EXPECT_EQ(mFile->CopyFile(CL::BinaryData(), other, &RecordingProgress::Report, &refusing), kCancelled);
  // Checks all three numbers, so a still that was finished before the cancel must be gone as well.
  for (int i = 1; i <= 3; ++i) EXPECT_FALSE(Exists("d0" + std::to_string(i) + ".tga")) << i;

  // A sequence of no files copies nothing and says so.
  EXPECT_EQ(mFile->CopyNumberedStills(mDir.UTF16("gone01.tga"), mDir.UTF16("e01.tga"), nullptr, nullptr),
            kFileNotFound);
}

using MediaSaveTest = TrimFixture;

TEST_F(MediaSaveTest, ASuccessfulSaveMovesTheImporterToTheSavedFile) {
  ASSERT_GE(OpenFile({VideoStream()}), 0);
  Control().SetAnswer(kImpSel_SaveFile, kImpErr_OutOfMemory);
  const UTF16String saved = mDir.UTF16("saved//clip.tmv");
  EXPECT_EQ(mFile->SaveMediaFile(CL::BinaryData(), mMedia, saved, true, nullptr, nullptr),
            Ost::Importer::ImporterErrorToKilnResult(kImpErr_OutOfMemory));
  // A failed save leaves the importer on its old file.
  EXPECT_EQ(mFile->GetInstanceString(), mMedia);

  Control().SetAnswer(kImpSel_SaveFile, kImpErr_None);
  EXPECT_EQ(mFile->SaveMediaFile(CL::BinaryData(), mMedia, saved, true, nullptr, nullptr), 0);
  // The instance string keeps the path as it was passed, with the doubled slash. The normalized
  // path and the one sent to the plug-in have a single slash.
  EXPECT_EQ(mFile->GetInstanceString(), saved);
  EXPECT_EQ(mFile->GetMembers().mNormalizedPath, mDir.UTF16("saved/clip.tmv"));
  const TestImporterTrimSeen seen = mTrim->Seen(kImpSel_SaveFile);
  const auto record = RecordSeen<ksSaveFileRecord>(seen);
  // The true passed to SaveMediaFile arrives as 1.
  EXPECT_EQ(record.mFlag, 1);
  EXPECT_EQ(UTF16String(reinterpret_cast<const char16_t*>(seen.mDestinationPath)), mDir.UTF16("saved/clip.tmv"));
}

TEST_F(MediaSaveTest, AModuleWithoutVersion8CannotSave) {
  // The same importer built to speak version 7 only, with controls of its own.
  const std::string path = TestPluginPath("testimporter_v7");
  Kiln::InterfaceRef<Ost::IPlugin> plugin = Ost::PluginImpl::Create(zepcore::UTF8ToUTF16(path));
  Kiln::InterfaceRef<Ost::LocalImporterModule> loader = Ost::Importer::CreateLocalImporterModule();
  loader->SetPlugin(plugin);
  ASSERT_TRUE(plugin->Load()) << path;
  // This build is a library of its own, so it needs its own control object; Control() of the
  // fixture reaches the other one.
  TestImporterPlugin control(path);
  ASSERT_TRUE(control.IsAttached());
  control.ResetWithFiles();
  // Uses a separate registry file, so nothing stored for the other importer is read here.
  mModule = LoadModuleListingTestMedia(plugin, control.Main(), mDir.Native("registry-v7.sqlite3"), kFileType);
  ASSERT_TRUE(mModule->GetSupportsVersion7());
  control.Info().SetStreams({VideoStream()});
  // The refusal comes before any use of the file, so how far the open gets does not matter.
  OpenFileImporter(mModule, kFileType, mMedia, zepmediatypes::kFrameRate_VideoPAL, Ost::FrameRect{0, 0, 1920, 1080},
                   nullptr, mFile);
  ASSERT_TRUE(mFile);
  // Drops the calls made while opening, which leaves in the log what the save attempt caused.
  control.Main().ClearCallLog();
  EXPECT_EQ(mFile->SaveMediaFile(CL::BinaryData(), mMedia, mDir.UTF16("saved.tmv"), false, nullptr, nullptr),
            zepcore::kResult_FrameTooLarge);
  // Other selectors may appear; the rule is that the save request itself never reaches the
  // plug-in.
  for (int32_t selector : control.Main().CallLog()) EXPECT_NE(selector, kImpSel_SaveFile);
  EXPECT_EQ(mFile->GetInstanceString(), mMedia);
  // The file is released before the module it was opened from. Both are fixture members and would
  // otherwise outlive the local plug-in references.
  mFile = nullptr;
  mModule = nullptr;
}

}  // namespace
}  // namespace wftest
