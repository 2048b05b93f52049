// Frames of a video stream from the real test importer: the plug-in's pattern pixel for pixel, cache
// hits without plug-in calls, the finishing stamps, the restricted flag, the asynchronous reader and
// the thread priority around the call.
#include <gtest/gtest.h>

#include "calder/StillSequence.h"
#include "hosting/ImporterFactory.h"
#include "os/ThreadPriority.h"
#include "support/OpenedFileImporter.h"
#include "support/TempDir.h"
#include "support/TestImporterStreams.h"
#include "video/StillSequenceFactory.h"
#include "pictor/PixelFormats.h"
#include "pictor/SharedVideoFrameCache.h"
#include "pictor/VideoFrame.h"
#include "video/VideoStreamFixture.h"
#include "xmp/TXMPMeta.h"
#include "zepcore/ResultCodes.h"

namespace {

using FrameRef = Kiln::InterfaceRef<CL::IVideoFrame>;
// The top bit is set, so the value is negative as a signed result and a sign check such as
// EXPECT_LT(result, 0) counts it as a failure.
constexpr Kiln::SInt32 kFrameNotFound = static_cast<Kiln::SInt32>(0xA0070075u);
constexpr Kiln::SInt32 kUnsupported = static_cast<Kiln::SInt32>(0xA0070077u);
// The length of one PAL frame, the rate FrameTime also uses; the times given to the stream and the
// frame length given to the test plug-in have to agree, or the pattern numbers shift.
const std::int64_t kTicksPerFrame = zepmediatypes::kFrameRate_VideoPAL.GetTicksPerFrame();

// The helpers share one shape: FrameRecord describes a stream of 16 x 8, Format asks for that
// rectangle in four-byte BGRA, and ExpectPattern checks exactly those bounds. A change of size or
// pixel format has to be made in all three.
class VideoStreamFramesTest : public wftest::VideoStreamFixture {
 protected:
  void SetUp() override {
    VideoStreamFixture::SetUp();
    // Frames of earlier cases would be hits here.
    PT::SharedVideoFrameCache::ExpireAllFramesFromCache();
  }

  // A small progressive stream with alpha of its own, read through selector 47.
  std::unique_ptr<ksFileInfoRecord> FrameRecord() {
    auto record = wftest::VideoRecord();
    record->mFrameWidth = 16;
    record->mFrameHeight = 8;
    record->mFieldType = kImpField_Progressive;
    // Straight alpha lets the alpha the plug-in wrote come through to the checks; the cases about
    // finishing set another type before they build their stream.
    record->mAlphaType = kImpAlpha_Straight;
    record->mCanSourceVideo = 1;
    return record;
  }

  // The format is selected on the stream before it is returned, so a case calls this once per
  // stream ahead of its first read. A refused selection is recorded as a failure but does not stop
  // the case.
  HW::FrameFormat Format(Ost::VideoImporterStream& stream) {
    HW::FrameFormat format;
    format.mPixelFormat = PT::SDKToHWPixelFormat(kKsPixelFormat_BGRA_4444_8u);
    format.mFrameRect = HW::FrameRect{0, 0, 16, 8};
    EXPECT_GE(stream.SelectPixelFormat(zepmediatypes::kTime_Zero, format, CL::BinaryData()), 0);
    return format;
  }

  static zepmediatypes::TickTime FrameTime(std::int64_t frame) {
    return zepmediatypes::TickTime(frame, zepmediatypes::kFrameRate_VideoPAL);
  }

  // Every pixel of the frame is the pattern's of that frame number with the alpha given.
  static void ExpectPattern(const FrameRef& frame, std::int64_t number, std::uint8_t alpha) {
    // The ASSERT macros need a void function and leave only this helper; the case that called it
    // runs on with the failure recorded.
    ASSERT_TRUE(frame);
    Kiln::InterfaceRef<PT::IVideoFrameMemoryAccess> access(frame);
    Kiln::InterfaceRef<PT::IVideoFrameMemoryLayout> layout(frame);
    ASSERT_TRUE(access && layout);
    const PT::FrameRect bounds = frame->GetBounds();
    ASSERT_EQ(bounds.Width(), 16);
    ASSERT_EQ(bounds.Height(), 8);
    int wrong = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) {
        std::uint8_t expected[4];
        TestImporterPatternPixel(number, x, y, alpha, expected);
        // Rows are stepped by the frame's own row length, which may be more than 16 x 4 bytes.
        // Pixel (2, 1) lies one row length plus 8 bytes from the start.
        const char* pixel = access->GetPixels() + y * layout->GetRowBytes() + x * 4;
        // Mismatches are counted and reported once per frame, since a wrong frame could otherwise
        // print 128 failures.
        if (std::memcmp(pixel, expected, 4) != 0) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << "of frame " << number;
  }
};

TEST_F(VideoStreamFramesTest, PatternPixelForPixelThenACacheHitWithoutPluginCalls) {
  auto stream = Stream(*FrameRecord());
  // The reader is off, so selector 47 has to deliver. Alpha 200 differs from opaque 255, so a
  // finishing step that overwrote the alpha of this straight-alpha stream would show.
  Video().SetFrames(kTestImporterFrames_Pattern, kTestImporterFrames_Off, 0, kTicksPerFrame, 200);
  const HW::FrameFormat format = Format(*stream);

  FrameRef frame;
  ASSERT_EQ(stream->GetSourceVideo(FrameTime(3), format, CL::BinaryData(), false, frame),
            zepcore::kResult_SuccessNoResult);
  ExpectPattern(frame, 3, 200);
  EXPECT_EQ(frame->GetPixelAspectRatio(), stream->GetPixelAspectRatio());
  EXPECT_EQ(frame->GetFieldType(), stream->GetFieldType());
  const auto calls = Video().FrameCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].mSelector, kImpSel_GetSourceVideo);
  EXPECT_EQ(calls[0].mTime, FrameTime(3).GetTicks());
  EXPECT_EQ(calls[0].mFormat.mWidth, 16);
  EXPECT_EQ(calls[0].mFormat.mHeight, 8);
  EXPECT_EQ(calls[0].mFormat.mPixelFormat, kKsPixelFormat_BGRA_4444_8u);

  // The plug-in hands a decoded frame back for keeping; the next request is served from the cache.
  FrameRef kept = frame;
  ASSERT_EQ(stream->AddFrameToCache(kept, 3, CL::BinaryData(), zepmediatypes::ColorProfile()),
            zepcore::kResult_SuccessNoResult);
  FrameRef again;
  ASSERT_EQ(stream->GetSourceVideo(FrameTime(3), format, CL::BinaryData(), false, again),
            zepcore::kResult_SuccessNoResult);
  // The same object is expected and not just equal pixels: its stamps already match the stream, so
  // the hit needs no copy.
  EXPECT_EQ(again.Get(), kept.Get());
  EXPECT_EQ(Video().FrameCalls().size(), 1u);
  FrameRef found;
  EXPECT_EQ(stream->GetFrameFromCache(found, 3, format, CL::BinaryData(), zepmediatypes::ColorProfile()),
            zepcore::kResult_SuccessNoResult);
  EXPECT_EQ(found.Get(), kept.Get());
  // The reference starts out filled, because only then can the check show that a miss leaves the
  // caller's reference alone.
  FrameRef untouched = frame;
  EXPECT_EQ(stream->GetFrameFromCache(untouched, 4, format, CL::BinaryData(), zepmediatypes::ColorProfile()),
            kFrameNotFound);
  EXPECT_EQ(untouched.Get(), frame.Get());

  // Past the end the last frame is read.
  FrameRef last;
  // Frame 500 is answered with pattern 99, the last of the record's 100 frames counted from 0.
  ASSERT_GE(stream->GetSourceVideo(FrameTime(500), format, CL::BinaryData(), false, last), 0);
  ExpectPattern(last, 99, 200);
}

TEST_F(VideoStreamFramesTest, FinishingStampsCopiesAndNeverChangesACachedFrame) {
  auto record = FrameRecord();
  record->mAlphaType = kImpAlpha_BlackMatte;  // premultiplied, stream alpha type 2
  auto premultiplied = Stream(*record);
  // The same record is changed and used again. The first stream must keep the alpha type it was
  // built with, as the check for premultiplied further down relies on.
  record->mAlphaType = kImpAlpha_None;
  auto opaque = Stream(*record);
  Video().SetFrames(kTestImporterFrames_Pattern, kTestImporterFrames_Off, 0, kTicksPerFrame, 40);

  FrameRef frame;
  ASSERT_GE(opaque->GetSourceVideo(FrameTime(2), Format(*opaque), CL::BinaryData(), false, frame), 0);
  EXPECT_EQ(frame->GetAlphaType(), HW::kAlphaType_None);
  // The plug-in drew alpha 40; 255 here shows that a stream without alpha makes the pixels opaque
  // as well as stamping the type.
  ExpectPattern(frame, 2, 255);

  // A frame of alpha type 2 cached by the first stream keeps its alpha when the opaque stream
  // finishes it: the opaque one is a copy.
  FrameRef premultipliedFrame;
  ASSERT_GE(premultiplied->GetSourceVideo(FrameTime(5), Format(*premultiplied), CL::BinaryData(), false,
                                          premultipliedFrame), 0);
  ASSERT_EQ(premultipliedFrame->GetAlphaType(), HW::kAlphaType_Premultiplied);
  FrameRef cached = premultipliedFrame;
  premultiplied->AddFrameToCache(cached, 5, CL::BinaryData(), zepmediatypes::ColorProfile());
  FrameRef stamped = cached;
  // The cached frame has other holders, so the call must point the reference at a new frame
  // instead of writing into the shared pixels. The three checks on cached below would catch a
  // write in place.
  opaque->ApplyAlphaMode(stamped);
  EXPECT_NE(stamped.Get(), cached.Get());
  ExpectPattern(stamped, 5, 255);
  ExpectPattern(cached, 5, 40);
  EXPECT_EQ(cached->GetAlphaType(), HW::kAlphaType_Premultiplied);

  // A hit after the stream's field type changed is a stamped copy; the cached frame keeps its own.
  const HW::FrameFormat format = Format(*premultiplied);
  premultiplied->SetFieldType(zepmediatypes::kFieldType_UpperFirst);
  FrameRef hit;
  ASSERT_EQ(premultiplied->GetSourceVideo(FrameTime(5), format, CL::BinaryData(), false, hit),
            zepcore::kResult_SuccessNoResult);
  EXPECT_NE(hit.Get(), cached.Get());
  EXPECT_EQ(hit->GetFieldType(), zepmediatypes::kFieldType_UpperFirst);
  EXPECT_EQ(cached->GetFieldType(), zepmediatypes::kFieldType_Progressive);
  // One call was for frame 2 and one for frame 5; the hit after the change of field type added
  // none.
  EXPECT_EQ(Video().FrameCalls().size(), 2u);
}

// A frame the plug-in hands over has no other holder: the finishing steps change it in place, through
// either way of reading, and leave no alpha of the plug-in's behind.
TEST_F(VideoStreamFramesTest, AFrameFromThePluginIsFinishedWithoutACopy) {
  auto record = FrameRecord();
  record->mAlphaType = kImpAlpha_None;
  record->mCanAsync = 1;
  auto stream = Stream(*record);
  const HW::FrameFormat format = Format(*stream);
  struct Case {
    const char* mWay;
    std::int32_t mReader;
    std::int32_t mExpectedCall;
  };
  // In the second case the reader succeeds without pixels, which sends the read on to selector 47,
  // so both ways run on the same stream.
  const Case cases[] = {{"reader", kTestImporterFrames_Pattern, kTestImporterFrameCall_Reader},
                        {"selector 47", kTestImporterFrames_NoPixels, kImpSel_GetSourceVideo}};
  // Each way reads a frame number of its own, so the second cannot pass on a frame left over from
  // the first.
  std::int64_t number = 1;
  for (const Case& c : cases) {
    Video().SetFrames(kTestImporterFrames_Pattern, c.mReader, 0, kTicksPerFrame, 40);
    // The count is taken right before the read and compared right after it, so a copy made
    // anywhere in between fails the case.
    const Kiln::UInt64 copies = PT::GetWriteableCopyCount();
    FrameRef frame;
    ASSERT_GE(stream->GetSourceVideo(FrameTime(number), format, CL::BinaryData(), false, frame), 0) << c.mWay;
    EXPECT_EQ(PT::GetWriteableCopyCount(), copies) << c.mWay;
    EXPECT_EQ(frame->GetAlphaType(), HW::kAlphaType_None) << c.mWay;
    ExpectPattern(frame, number, 255);
    // The last call is the one that delivered: on the way through selector 47 the reader has been
    // asked before it.
    EXPECT_EQ(Video().FrameCalls().back().mSelector, c.mExpectedCall) << c.mWay;
    ++number;
  }
}

TEST_F(VideoStreamFramesTest, RestrictedAndMissingReads) {
  auto record = FrameRecord();
  auto stream = Stream(*record);
  const HW::FrameFormat format = Format(*stream);
  Video().SetFrames(kTestImporterFrames_Pattern, kTestImporterFrames_Off, 0, kTicksPerFrame, 255);
  FrameRef frame;
  // The flag set to true rules out the source-video call, and this stream has no reader, so no way
  // is left and the plug-in is not called.
  EXPECT_EQ(stream->GetSourceVideo(FrameTime(1), format, CL::BinaryData(), true, frame), kUnsupported);
  EXPECT_FALSE(frame);
  EXPECT_TRUE(Video().FrameCalls().empty());

  // A success without a frame is no frame.
  Video().SetFrames(kTestImporterFrames_NoPixels, kTestImporterFrames_Off, 0, kTicksPerFrame, 255);
  EXPECT_EQ(stream->GetSourceVideo(FrameTime(1), format, CL::BinaryData(), false, frame), kFrameNotFound);
  EXPECT_FALSE(frame);
  Video().SetFrames(kTestImporterFrames_Answer, kTestImporterFrames_Off, kImpErr_FrameNotFound, kTicksPerFrame, 255);
  EXPECT_EQ(stream->GetSourceVideo(FrameTime(1), format, CL::BinaryData(), false, frame), kFrameNotFound);

  // With neither a reader nor source video the answer is the same as for the restricted read, even
  // though the flag is false here.
  record->mCanSourceVideo = 0;
  auto none = Stream(*record);
  EXPECT_EQ(none->GetSourceVideo(FrameTime(1), Format(*none), CL::BinaryData(), false, frame), kUnsupported);
  EXPECT_FALSE(frame);
}

TEST_F(VideoStreamFramesTest, TheReaderFirstAndSelector47AfterItsEmptySuccess) {
  auto record = FrameRecord();
  record->mCanAsync = 1;
  auto stream = Stream(*record);
  const HW::FrameFormat format = Format(*stream);

  Video().SetFrames(kTestImporterFrames_Pattern, kTestImporterFrames_Pattern, 0, kTicksPerFrame, 255);
  FrameRef frame;
  // The restricted flag excludes selector 47 only; a stream with a reader still gets its frame.
  ASSERT_EQ(stream->GetSourceVideo(FrameTime(7), format, CL::BinaryData(), true, frame), 0);
  ExpectPattern(frame, 7, 255);
  auto calls = Video().FrameCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].mSelector, kTestImporterFrameCall_Reader);

  Video().SetFrames(kTestImporterFrames_Pattern, kTestImporterFrames_NoPixels, 0, kTicksPerFrame, 255);
  frame = FrameRef();
  ASSERT_EQ(stream->GetSourceVideo(FrameTime(8), format, CL::BinaryData(), false, frame),
            zepcore::kResult_SuccessNoResult);
  ExpectPattern(frame, 8, 255);
  calls = Video().FrameCalls();
  // SetFrames starts the list of calls afresh, so both calls belong to this read: first the
  // reader, then selector 47.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].mSelector, kTestImporterFrameCall_Reader);
  EXPECT_EQ(calls[1].mSelector, kImpSel_GetSourceVideo);

  // The reader's "frame not found" with the source-video call excluded is the answer.
  Video().SetFrames(kTestImporterFrames_Pattern, kTestImporterFrames_Answer, kImpAsyncErr_FrameNotFound,
                    kTicksPerFrame, 255);
  // The reference still holds frame 8 and is emptied first, or the check for no frame could fail
  // on the leftover.
  frame = FrameRef();
  // Selector 47 would deliver the pattern here, so a fallback that ignored the flag would show up
  // as a success.
  EXPECT_EQ(stream->GetSourceVideo(FrameTime(9), format, CL::BinaryData(), true, frame), kFrameNotFound);
  EXPECT_FALSE(frame);
}

TEST_F(VideoStreamFramesTest, ThreadPriorityIsRestoredOnEveryWayOut) {
  auto stream = Stream(*FrameRecord());
  const HW::FrameFormat format = Format(*stream);
  // A restored stream that has not been given its file throws on the source-video call.
  zepmarshal::Variant state;
  stream->Marshal(state);
  auto detached = Ost::VideoImporterStream::Create();
  detached->Unmarshal(state);

  // Several starting values are needed: code that always reset the priority to one fixed value
  // would pass for that value alone.
  for (int priority : {-1, -2, 0, 1}) {
    os::SetCurrentThreadPriority(priority);
    Video().SetFrames(kTestImporterFrames_Answer, kTestImporterFrames_Off, kImpErr_FrameNotFound, kTicksPerFrame, 255);
    FrameRef frame;
    EXPECT_LT(stream->GetSourceVideo(FrameTime(1), format, CL::BinaryData(), false, frame), 0);
    EXPECT_EQ(os::GetCurrentThreadPriority(), priority);
    // This way out is an exception, so the priority has to be put back during unwinding and not
    // only before a normal return.
    EXPECT_THROW(detached->GetSourceVideo(FrameTime(1), format, CL::BinaryData(), false, frame),
                 Kiln::NullInterfaceException);
    EXPECT_EQ(os::GetCurrentThreadPriority(), priority);
  }
  // The priority belongs to the thread and would carry over into later cases. The checks above are
  // EXPECTs, so this line is reached even when one of them fails.
  os::SetCurrentThreadPriority(0);
}

TEST_F(VideoStreamFramesTest, NumberedStillsLookBackForAnExistingFileAndFrameZeroIsReadDirectly) {
  wftest::TempDir folder("wf-stills");
  // Only files 7 to 9 exist. The search from frame 3 goes backwards through 2, 1 and 0, so these
  // later files must not be picked.
  const auto sequence = MakeStills(folder, 10, [](int i) { return i >= 7; });
  auto record = FrameRecord();
  record->mVideoDuration = 10;
  auto stream = StreamOn(OpenInstance(), *record, 10, sequence);
  const HW::FrameFormat format = Format(*stream);
  Video().SetFrames(kTestImporterFrames_Pattern, kTestImporterFrames_Off, 0, kTicksPerFrame, 255);

  // Files 0 to 3 missing: no still to fall back on, and the plug-in is not asked.
  FrameRef frame;
  EXPECT_EQ(stream->GetSourceVideo(FrameTime(3), format, CL::BinaryData(), false, frame), kFrameNotFound);
  EXPECT_FALSE(frame);
  EXPECT_TRUE(Video().FrameCalls().empty());
  // Frame 0 does not go through the stills: the stream's own file is read.
  ASSERT_GE(stream->GetSourceVideo(FrameTime(0), format, CL::BinaryData(), false, frame), 0);
  ExpectPattern(frame, 0, 255);
  EXPECT_EQ(Video().FrameCalls().size(), 1u);
}

TEST_F(VideoStreamFramesTest, NumberedStillsServeAMissingFrameFromTheNearestEarlierFile) {
  // Files 0 to 4 and 7.
  wftest::TempDir folder("wf-stills");
  const auto sequence = MakeStills(folder, 8, [](int i) { return i <= 4 || i == 7; });
  // Kept in scope to the end of the case, since the read below opens a still; the case above finds
  // none to open and does without it.
  const StillsFactory stills(*this, folder);

  auto record = FrameRecord();
  record->mVideoDuration = 8;
  auto stream = StreamOn(OpenInstance(), *record, 8, sequence);
  const HW::FrameFormat format = Format(*stream);
  Video().SetFrames(kTestImporterFrames_Pattern, kTestImporterFrames_Off, 0, kTicksPerFrame, 255);

  FrameRef frame;
  // Files 6 and 5 are missing, so the search stops at 4. File 7 is nearer to 6 but later, and is
  // not used.
  ASSERT_GE(stream->GetSourceVideo(FrameTime(6), format, CL::BinaryData(), false, frame), 0);
  // Pattern 4 tells which file was read, not which time was asked: the call below carries time 0,
  // which gave pattern 0 from the stream's own file in the case above.
  ExpectPattern(frame, 4, 255);
  const auto calls = Video().FrameCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].mTime, 0) << "the still is read at its own start";
}

}  // namespace
