// A video stream's reads started and cancelled in the plug-in's asynchronous reader (whose worker keeps
// frames through the KPix cache suite), the reader's answers and missing readers, the prefetch hint
// on quiet and open files, and roll and crawl.
#include <gtest/gtest.h>

#include "hosting/KPixCacheSuite.h"
#include "hosting/PluginSuites.h"
#include "pictor/PixelFormats.h"
#include "pictor/SharedVideoFrameCache.h"
#include "pictor/VideoFrame.h"
#include "video/VideoStreamFixture.h"
#include "zepcore/Executor.h"
#include "zepcore/ResultCodes.h"

namespace {

using FrameRef = Kiln::InterfaceRef<CL::IVideoFrame>;
const std::int64_t kTicksPerFrame = zepmediatypes::kFrameRate_VideoPAL.GetTicksPerFrame();

// Frame numbers count at PAL's 25 frames a second, so frame 5 is the time 200 ms.
zepmediatypes::TickTime FrameTime(std::int64_t frame) {
  return zepmediatypes::TickTime(frame, zepmediatypes::kFrameRate_VideoPAL);
}

// The stream gets the format by reference and may fill in or change fields, so tests must send
// their requests with the returned format and not with one built by hand. EXPECT stands here
// because gtest's ASSERT macros cannot be used in a function that returns a value.
HW::FrameFormat Format(Ost::VideoImporterStream& stream, int width, int height) {
  HW::FrameFormat format;
  format.mPixelFormat = PT::SDKToHWPixelFormat(kKsPixelFormat_BGRA_4444_8u);
  format.mFrameRect = HW::FrameRect{0, 0, width, height};
  EXPECT_GE(stream.SelectPixelFormat(zepmediatypes::kTime_Zero, format, CL::BinaryData()), 0);
  return format;
}

// Reads through an importer whose stream the plug-in's worker reaches by the importer's callback ID.
class VideoStreamAsyncTest : public wftest::VideoStreamFixture {
 protected:
  void SetUp() override {
    VideoStreamFixture::SetUp();
    // The frame cache is shared beyond one stream, so a frame kept by an earlier test could answer
    // a lookup here and hide a read that never happened.
    PT::SharedVideoFrameCache::ExpireAllFramesFromCache();
    Ost::InstallBasicSuite();
    ASSERT_EQ(Ost::RegisterKPixCacheSuite(), 0);
  }

  // Opens the importer on a single 16 x 8 stream that offers both asynchronous reads and selector
  // 47. The pointer is borrowed from mImporter, so callers must not keep it past the test. It is
  // null when the importer does not have exactly one video stream, which each caller checks before
  // going on.
  Ost::VideoImporterStream* OpenAsyncStream() {
    TestImporterInfoStream info = wftest::VideoStream();
    info.mRecord.mHasAudio = 0;
    info.mRecord.mFrameWidth = 16;
    info.mRecord.mFrameHeight = 8;
    info.mRecord.mCanAsync = 1;
    info.mRecord.mCanSourceVideo = 1;
    EXPECT_GE(Open({info}), 0);
    if (VideoCount() != 1) return nullptr;
    Ost::VideoImporterStream* stream = mImporter->Video(0);
    EXPECT_TRUE(stream->SupportsAsyncIO());
    Video().SetFrames(kTestImporterFrames_Pattern, kTestImporterFrames_NoPixels, 0, kTicksPerFrame, 255);
    // The worker finds the stream through this callback ID, so the call has to come after Open,
    // when mImporter exists.
    Video().SetAsyncReads(1, static_cast<int32_t>(mImporter->GetCallbackInstanceID()), 0);
    return stream;
  }

  size_t SourceVideoCalls() {
    size_t count = 0;
    for (const TestImporterFrameCall& call : Video().FrameCalls()) count += call.mSelector == kImpSel_GetSourceVideo;
    return count;
  }
};

TEST_F(VideoStreamAsyncTest, AStartedReadIsACacheHitWithoutSelector47) {
  Ost::VideoImporterStream* stream = OpenAsyncStream();
  ASSERT_TRUE(stream);
  const HW::FrameFormat format = Format(*stream, 16, 8);
  ASSERT_EQ(stream->InitiateAsyncRead(FrameTime(5), format, CL::BinaryData()), 0);
  // The read finishes on the plug-in's worker. Without this wait the request below could run
  // before the frame is in the cache and fall through to the plug-in.
  ASSERT_EQ(Video().WaitAsyncReads(1), 1);

  FrameRef frame;
  ASSERT_EQ(stream->GetSourceVideo(FrameTime(5), format, CL::BinaryData(), false, frame),
            zepcore::kResult_SuccessNoResult);
  ASSERT_TRUE(frame);
  std::uint8_t expected[4];
  TestImporterPatternPixel(5, 3, 2, 255, expected);
  // Compares the pixel at column 3 of row 2: two whole rows, then 3 pixels of 4 bytes each. The
  // row size comes from the frame's layout because rows may be longer than the 64 bytes that 16
  // pixels need.
  EXPECT_EQ(std::memcmp(Kiln::InterfaceRef<PT::IVideoFrameMemoryAccess>(frame)->GetPixels() +
                            2 * Kiln::InterfaceRef<PT::IVideoFrameMemoryLayout>(frame)->GetRowBytes() + 3 * 4,
                        expected, 4),
            0);
  EXPECT_TRUE(Video().FrameCalls().empty()) << "neither 47 nor the reader's mode 3";
  // The read's record as the reader got it: the request's time and format, the reader's handle.
  const auto log = Files().ReaderLog();
  // Fatal, because the next lines index the first entry.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].first, kImpAsyncMode_StartRead);
  EXPECT_NE(log[0].second, 0);
}

TEST_F(VideoStreamAsyncTest, ACancelledReadIsNeverKept) {
  Ost::VideoImporterStream* stream = OpenAsyncStream();
  ASSERT_TRUE(stream);
  const HW::FrameFormat format = Format(*stream, 16, 8);
  // The closed gate holds the worker back, so both reads are still waiting when the cancel
  // arrives. Without it frame 5 could already be finished and kept before CancelAsyncRead is
  // called.
  Video().SetAsyncGate(1);
  ASSERT_EQ(stream->InitiateAsyncRead(FrameTime(5), format, CL::BinaryData()), 0);
  ASSERT_EQ(stream->InitiateAsyncRead(FrameTime(6), format, CL::BinaryData()), 0);
  stream->CancelAsyncRead(FrameTime(5), format, CL::BinaryData());
  // The gate has to open before the wait, or the read of frame 6 could not finish.
  Video().SetAsyncGate(0);
  ASSERT_EQ(Video().WaitAsyncReads(1), 1);  // the queue runs in order: 5 would have come first

  FrameRef frame;
  // Looks in the cache directly, since GetSourceVideo could read a missing frame afresh and so
  // hide that it was never kept. The cache is asked by frame number, the requests above by time; 5
  // and 6 name the same frames in both.
  EXPECT_EQ(stream->GetFrameFromCache(frame, 5, format, CL::BinaryData(), zepmediatypes::ColorProfile()),
            zepcore::kResult_FrameNotFound);
  EXPECT_EQ(stream->GetFrameFromCache(frame, 6, format, CL::BinaryData(), zepmediatypes::ColorProfile()),
            zepcore::kResult_SuccessNoResult);
  std::vector<int32_t> modes;
  for (const auto& entry : Files().ReaderLog()) modes.push_back(entry.first);
  // The cancel appears after both starts, which shows that it was passed on to the reader and not
  // just handled in the host.
  EXPECT_EQ(modes, (std::vector<int32_t>{kImpAsyncMode_StartRead, kImpAsyncMode_StartRead, kImpAsyncMode_CancelRead}));
}

TEST_F(VideoStreamAsyncTest, TheReadersNumbersAreMapped) {
  Ost::VideoImporterStream* stream = OpenAsyncStream();
  ASSERT_TRUE(stream);
  Video().SetAsyncReads(0, 0, 0);
  Video().SetFrames(kTestImporterFrames_Off, kTestImporterFrames_Off, 0, kTicksPerFrame, 255);
  const HW::FrameFormat format = Format(*stream, 16, 8);
  struct Case {
    int32_t mAnswer;
    Kiln::SInt32 mResult;
  };
  // Each reader answer is paired with the host result it must become. Both the started read and
  // the synchronous one have to give the same result for a refusal.
  for (const Case& c : {Case{kImpAsyncErr_None, 0}, Case{kImpAsyncErr_Unsupported, zepcore::kResult_Unsupported},
                        Case{kImpAsyncErr_Failed, zepcore::kResult_UnknownImporterError},
                        Case{kImpAsyncErr_FrameNotFound, zepcore::kResult_FrameNotFound}}) {
    SCOPED_TRACE(c.mAnswer);
    Files().SetReader(kTestImporterReader_Normal, c.mAnswer, 0);
    EXPECT_EQ(stream->InitiateAsyncRead(FrameTime(2), format, CL::BinaryData()), c.mResult);
    // Success has no error to map, so only the three refusals go on to the synchronous read.
    if (c.mAnswer == kImpAsyncErr_None) continue;
    FrameRef untouched;
    EXPECT_EQ(stream->ReadFrameAsyncSynchronously(FrameTime(2), format, CL::BinaryData(), zepmediatypes::ColorProfile(),
                                                  untouched),
              c.mResult);
    EXPECT_FALSE(untouched);
  }
}

// Three ways to end up without a usable reader: creation succeeds but gives no entry point,
// creation succeeds but gives a zero handle, or selector 46 itself is refused. All must look the
// same to the caller.
TEST_F(VideoStreamAsyncTest, APluginWithoutAReaderAnswersFailureWithoutACall) {
  auto info = wftest::VideoRecord();
  info->mCanAsync = 1;
  struct Case {
    const char* mName;
    int32_t mKind;
    int32_t m46Answer;
  };
  for (const Case& c : {Case{"no entry point", kTestImporterReader_NullEntry, kImpErr_None},
                        Case{"a zero handle", kTestImporterReader_ZeroHandle, kImpErr_None},
                        Case{"46 refused", kTestImporterReader_Normal, kImpErr_Unsupported}}) {
    SCOPED_TRACE(c.mName);
    // The log is compared with its length before the case, so the check does not depend on what
    // was logged earlier.
    const size_t calls = Files().ReaderLog().size();
    Files().SetReader(c.mKind, kImpAsyncErr_None, 0);
    Control().SetAnswer(kImpSel_CreateAsyncReader, c.m46Answer);
    // A new stream for each case, made after the answers are set, so that it meets the reader of
    // its own case.
    auto stream = Stream(*info);
    const HW::FrameFormat format = Format(*stream, 720, 576);
    EXPECT_EQ(stream->InitiateAsyncRead(FrameTime(1), format, CL::BinaryData()), zepcore::kResult_Unsupported);
    FrameRef frame;
    // The record leaves mCanSourceVideo at zero, and the blocking request must report the missing
    // reader as well.
    EXPECT_EQ(stream->GetSourceVideo(FrameTime(1), format, CL::BinaryData(), false, frame),
              zepcore::kResult_Unsupported);
    EXPECT_EQ(Files().ReaderLog().size(), calls) << "the reader was called";
  }
  // With the refusal lifted, only the zero mCanAsync of the plain record can explain the answer
  // below.
  Control().SetAnswer(kImpSel_CreateAsyncReader, kImpErr_None);

  // A stream without a reader is not asked at all.
  auto plain = Stream(*wftest::VideoRecord());
  const Kiln::SInt32 creates = Files().GetReaderCreateCount();
  EXPECT_EQ(plain->InitiateAsyncRead(FrameTime(1), Format(*plain, 720, 576), CL::BinaryData()),
            zepcore::kResult_Unsupported);
  EXPECT_EQ(Files().GetReaderCreateCount(), creates);
}

// The prefetch hint over a manual executor, so that the test runs the posted reopen itself.
class VideoStreamPrefetchTest : public wftest::VideoStreamFixture {
 protected:
  void SetUp() override {
    VideoStreamFixture::SetUp();
    mExecutor = zepcore::threads::CreateManualExecutor();
    zepcore::threads::SetExecutorsForTesting(mExecutor, nullptr);
  }
  // The executor is taken out of the global slot before it is released and before the base fixture
  // closes down, so later tests do not post to it.
  void TearDown() override {
    zepcore::threads::SetExecutorsForTesting(nullptr, nullptr);
    mExecutor.reset();
    VideoStreamFixture::TearDown();
  }

  // Counts the file opens since the call log was last cleared. The log is copied first because
  // begin and end must come from the same container.
  size_t Opens() {
    const auto log = Control().CallLog();
    return static_cast<size_t>(std::count(log.begin(), log.end(), kImpSel_OpenFile));
  }

  std::shared_ptr<zepcore::threads::ManualExecutor> mExecutor;
};

TEST_F(VideoStreamPrefetchTest, AQuietFileIsReopenedOnceInTheBackground) {
  Kiln::InterfaceRef<Ost::IImporterInstance> instance = OpenInstance();
  auto stream = StreamOn(instance, *wftest::VideoRecord());
  const HW::FrameFormat format = Format(*stream, 720, 576);
  // The record has 100 frames, numbered 0 to 99, so a hint for frame 400 must give the key of
  // frame 99.
  const zepcore::utility::Guid key = stream->GetFrameCache()->GetIdentifierForFrame(
      99, format, CL::BinaryData(), zepmediatypes::ColorProfile(), stream->GetContentStateID());

  // Open: nothing is posted, and the key is the clamped frame's.
  EXPECT_EQ(stream->PrefetchFrame(FrameTime(400), format, CL::BinaryData()), key);
  EXPECT_EQ(mExecutor->PendingCount(), 0u);

  ASSERT_EQ(instance->QuietIfPossible(false), zepcore::kResult_SuccessNoResult);
  // Drops the open made by OpenInstance, so that Opens counts just what happens after the file
  // went quiet.
  Control().ClearCallLog();
  EXPECT_EQ(stream->PrefetchFrame(FrameTime(400), format, CL::BinaryData()), key);
  EXPECT_EQ(stream->PrefetchFrame(FrameTime(400), format, CL::BinaryData()), key);
  // Each hint on a quiet file posts its own task, even for the same frame; the tasks sort it out
  // when they run.
  EXPECT_EQ(mExecutor->PendingCount(), 2u);
  EXPECT_EQ(Opens(), 0u) << "the prefetch itself reads nothing";
  mExecutor->RunAll();
  EXPECT_EQ(Opens(), 1u) << "the second task finds the file open";
  EXPECT_TRUE(Video().FrameCalls().empty());
  // The file is open again, so this hint only returns its key. Frame 3 lies inside the range and
  // is not clamped.
  EXPECT_EQ(stream->PrefetchFrame(FrameTime(3), format, CL::BinaryData()), stream->GetFrameCache()->GetIdentifierForFrame(
                                                                               3, format, CL::BinaryData(),
                                                                               zepmediatypes::ColorProfile(),
                                                                               stream->GetContentStateID()));
  EXPECT_EQ(mExecutor->PendingCount(), 0u);
}

TEST_F(VideoStreamPrefetchTest, StillsAreNeverReopened) {
  auto still = wftest::VideoRecord();
  still->mIsStill = 1;
  // Two kinds of still: with 0 the record itself is marked as one, with 5 an ordinary record is
  // set up as a run of five numbered stills.
  for (Kiln::SInt32 stills : {0, 5}) {
    SCOPED_TRACE(stills);
    Kiln::InterfaceRef<Ost::IImporterInstance> instance = OpenInstance();
    auto stream = StreamOn(instance, stills ? *wftest::VideoRecord() : *still, stills);
    // Must succeed, because a hint on an open file posts nothing either and the test would then
    // prove nothing.
    ASSERT_EQ(instance->QuietIfPossible(false), zepcore::kResult_SuccessNoResult);
    stream->PrefetchFrame(FrameTime(2), Format(*stream, 720, 576), CL::BinaryData());
    EXPECT_EQ(mExecutor->PendingCount(), 0u);
  }
}

class VideoStreamRollCrawlTest : public wftest::VideoStreamFixture {};

TEST_F(VideoStreamRollCrawlTest, InfoFlagsAndValues) {
  auto info = wftest::VideoRecord();
  info->mIsRollCrawl = 1;
  auto stream = Stream(*info);
  const std::int32_t values[5] = {11, -12, 13, 14, 15};
  // 0xA sets bits 1 and 3 and clears bits 0 and 2. The outs must come back as false, true, true,
  // false, so they do not follow the order of the bits, which would give false, true, false, true.
  Video().SetRollCrawl(kImpErr_None, 0xA, values, 0);
  // Each flag starts as the opposite of what is expected, so an out that is never written fails
  // the test.
  bool flags[4] = {true, false, false, true};
  std::array<Kiln::SInt32, 5> outs{};
  ASSERT_EQ(stream->GetRollCrawlInfo(CL::BinaryData(), flags[0], flags[1], flags[2], flags[3], outs),
            zepcore::kResult_SuccessNoResult);
  EXPECT_FALSE(flags[0]);
  EXPECT_TRUE(flags[1]);
  EXPECT_TRUE(flags[2]);
  EXPECT_FALSE(flags[3]);
  EXPECT_EQ(outs, (std::array<Kiln::SInt32, 5>{11, -12, 13, 14, 15}));
  alignas(8) ksRollCrawlInfoRecord seen;
  ASSERT_EQ(Video().GetRollCrawlCall(kImpSel_GetRollCrawlInfo, reinterpret_cast<uint8_t*>(&seen)), 1);
  EXPECT_NE(seen.mPrivateData, nullptr);
  // The record is seen as it went in: the flags are zero although the plug-in answers 0xA.
  EXPECT_EQ(seen.mFlags, 0u);

  // A refusal leaves the outs as they were; a stream that is no roll or crawl asks nothing.
  Video().SetRollCrawl(kImpErr_Unsupported, 0xF, values, 0);
  std::array<Kiln::SInt32, 5> kept{1, 2, 3, 4, 5};
  EXPECT_EQ(stream->GetRollCrawlInfo(CL::BinaryData(), flags[0], flags[1], flags[2], flags[3], kept),
            zepcore::kResult_UnknownImporterError);
  EXPECT_EQ(kept, (std::array<Kiln::SInt32, 5>{1, 2, 3, 4, 5}));
  // Still false from the first call, although the refused answer carried 0xF with every flag bit
  // set.
  EXPECT_FALSE(flags[0]);
  auto plain = Stream(*wftest::VideoRecord());
  Video().SetRollCrawl(kImpErr_None, 0xF, values, 0);
  EXPECT_EQ(plain->GetRollCrawlInfo(CL::BinaryData(), flags[0], flags[1], flags[2], flags[3], kept),
            zepcore::kResult_UnknownImporterError);
  // The plug-in would have answered with success, so the failure comes from the host alone. A null
  // buffer asks just for the count, and the earlier calls of this test do not show in it.
  EXPECT_EQ(Video().GetRollCrawlCall(kImpSel_GetRollCrawlInfo, nullptr), 0);
}

TEST_F(VideoStreamRollCrawlTest, FramesAreDrawnIntoTheDestinationAndEveryPeriodEnds) {
  auto info = wftest::VideoRecord();
  info->mIsRollCrawl = 1;
  Kiln::InterfaceRef<Ost::IImporterInstance> instance = OpenInstance();
  auto stream = StreamOn(instance, *info, 0, nullptr);
  FrameRef frame;
  ASSERT_GE(PT::CreateVideoFrame(frame, PT::SDKToHWPixelFormat(kKsPixelFormat_BGRA_4444_8u), 6, 3,
                                 zepmediatypes::kPixelAspectRatio_Square, true, false),
            0);
  Video().SetRollCrawl(kImpErr_None, 0, nullptr, 0x5A);
  ASSERT_EQ(stream->GetRollCrawlFrame(CL::BinaryData(), frame, 77), zepcore::kResult_SuccessNoResult);
  alignas(8) ksRollCrawlFrameRecord seen;
  ASSERT_EQ(Video().GetRollCrawlCall(kImpSel_RenderRollCrawl, reinterpret_cast<uint8_t*>(&seen)), 1);
  const Kiln::InterfaceRef<PT::IVideoFrameMemoryLayout> layout(frame);
  const Kiln::InterfaceRef<PT::IVideoFrameMemoryAccess> access(frame);
  EXPECT_EQ(seen.mValue, 77);
  EXPECT_EQ(seen.mWidth, 6);
  EXPECT_EQ(seen.mHeight, 3);
  EXPECT_EQ(seen.mRowBytes, layout->GetRowBytes());
  // The plug-in is handed the destination's own memory and row size, so it draws straight into the
  // frame with no copy in between.
  EXPECT_EQ(seen.mPixels, access->GetPixels());
  EXPECT_EQ(seen.mPixelFormat, kKsPixelFormat_BGRA_4444_8u);
  // Six pixels of 4 bytes make a row of 24, so byte 23 of row 2 is the last byte of the picture.
  // Finding the fill value there shows that the drawing reached the end.
  EXPECT_EQ(static_cast<std::uint8_t>(access->GetPixels()[2 * layout->GetRowBytes() + 23]), 0x5A);

  Video().SetRollCrawl(kImpErr_Unsupported, 0, nullptr, 0);
  EXPECT_EQ(stream->GetRollCrawlFrame(CL::BinaryData(), frame, 1), zepcore::kResult_UnknownImporterError);
  // An empty destination throws, and the file can still go quiet afterwards: no period was left open.
  EXPECT_THROW(stream->GetRollCrawlFrame(CL::BinaryData(), FrameRef(), 1), Kiln::NullInterfaceException);
  // One check covers all three ways out of GetRollCrawlFrame above: success, refusal and
  // exception.
  EXPECT_EQ(instance->QuietIfPossible(false), zepcore::kResult_SuccessNoResult);
}

}  // namespace
