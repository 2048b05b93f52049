// The import-image path over the real test importer: the record of selector 5 byte for byte, the
// scale and frame numbers it carries, continuous time, the two fields of field mode row by row,
// speed and reverse, scaled decodes, pulldown removal and the source-video path first.
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "calder/StillSequence.h"
#include "hosting/ImporterFactory.h"
#include "pictor/PixelFormats.h"
#include "pictor/SharedVideoFrameCache.h"
#include "pictor/VideoFrame.h"
#include "pictor/VideoFrameManipulators.h"
#include "support/TempDir.h"
#include "video/StillSequenceFactory.h"
#include "video/VideoStreamFixture.h"
#include "xmp/TXMPMeta.h"
#include "zepcore/ResultCodes.h"

namespace {

using FrameRef = Kiln::InterfaceRef<CL::IVideoFrame>;
using Layout = Kiln::InterfaceRef<PT::IVideoFrameMemoryLayout>;
using Access = Kiln::InterfaceRef<PT::IVideoFrameMemoryAccess>;
const zepmediatypes::TickTime kNoTime;

FrameRef NewFrame(Kiln::UInt32 width, Kiln::UInt32 height) {
  FrameRef frame;
  EXPECT_GE(PT::CreateVideoFrame(frame, PT::SDKToHWPixelFormat(kKsPixelFormat_BGRA_4444_8u), width, height,
                                 zepmediatypes::kPixelAspectRatio_Square, true, false), 0);
  return frame;
}

// The packed record at an aligned address, so that its fields of four bytes can be looked at in place
// (its pointers at offsets 92, 100 and 244 are read by value only).
struct alignas(8) ImageRecord : ksImportImageRecord {};

ImageRecord RecordOf(const TestImporterImageCall& call) {
  ImageRecord record;
  std::memcpy(&record, call.mRecord, sizeof record);
  return record;
}

const std::uint8_t* PixelAt(const FrameRef& frame, int x, int y) {
  return reinterpret_cast<const std::uint8_t*>(Access(frame)->GetPixels() + y * Layout(frame)->GetRowBytes() + x * 4);
}

// The pattern number each row of the frame shows (-1 for a row that is no pattern).
std::vector<std::int64_t> RowPatterns(const FrameRef& frame, const std::vector<std::int64_t>& candidates) {
  const PT::FrameRect bounds = frame->GetBounds();
  std::vector<std::int64_t> rows;
  for (int y = 0; y < bounds.Height(); ++y) {
    std::int64_t found = -1;
    for (std::int64_t number : candidates) {
      bool all = true;
      for (int x = 0; x < bounds.Width() && all; ++x) {
        std::uint8_t expected[4];
        TestImporterPatternPixel(number, x, y, 255, expected);
        all = std::memcmp(PixelAt(frame, x, y), expected, 4) == 0;
      }
      if (all) found = number;
    }
    rows.push_back(found);
  }
  return rows;
}

class VideoStreamImportTest : public wftest::VideoStreamFixture {
 protected:
  void SetUp() override {
    VideoStreamFixture::SetUp();
    PT::SharedVideoFrameCache::ExpireAllFramesFromCache();
    Video().SetImage(kTestImporterImage_Pattern, 0, 255);
  }

  // A module whose start reports continuous time (which field mode needs and scaled decodes refuse).
  void UseContinuousTime() {
    ksImportInfoRecord capabilities{};
    capabilities.mCanDoContinuousTime = 1;
    UseModuleWith(capabilities);
  }

  std::unique_ptr<ksFileInfoRecord> SmallRecord(int width, int height) {
    auto record = wftest::VideoRecord();
    record->mFrameWidth = width;
    record->mFrameHeight = height;
    record->mFieldType = kImpField_Progressive;
    return record;
  }

  static zepmediatypes::TickTime At(std::int64_t frame, const zepmediatypes::FrameRate& rate =
                                                             zepmediatypes::kFrameRate_VideoPAL) {
    return zepmediatypes::TickTime(frame, rate);
  }

  Kiln::SInt32 Draw(Ost::VideoImporterStream& stream, const zepmediatypes::TickTime& time, const FrameRef& frame,
                    zepmediatypes::RenderQuality quality = zepmediatypes::kRenderQuality_Best, Kiln::SInt32 field = 0,
                    double speed = 0.0, bool scaled = false, bool pulldown = false) {
    return stream.GetVideo(time, CL::BinaryData(), time, time, frame, quality, field, scaled, false, false, pulldown,
                           speed);
  }
};

TEST_F(VideoStreamImportTest, TheRecordOfSelector5AtEveryOffset) {
  // A time base of 30000 at a sample size of 3003: the scale is 30000 exactly, which a product of
  // doubles truncates to 29999.
  auto info = SmallRecord(64, 48);
  info->mVideoTimeScale = 30000;
  info->mVideoSampleSize = 3003;
  info->mVideoDuration = 100 * 3003;
  auto stream = Stream(*info);
  const zepmediatypes::FrameRate rate = stream->GetFrameRate();
  const char bytes[] = {'a', 'b', 'c'};
  const CL::BinaryData privateData(bytes, sizeof bytes);
  FrameRef frame = NewFrame(64, 48);
  const std::array<float, 9> matrix{1.5f, 2, 3, 4, 5, 6, 7, 8, 9.25f};
  const HW::FrameRect rect{1, 2, 33, 44};

  ASSERT_EQ(stream->GetVideo(At(7, rate), privateData, At(3, rate), At(500, rate), frame,
                             zepmediatypes::kRenderQuality_Draft, 1, false, false, false, false, 0.0, matrix, rect),
            0);
  const auto calls = Video().ImageCalls();
  ASSERT_EQ(calls.size(), 1u);
  const ImageRecord seen = RecordOf(calls[0]);
  KPix* const pix = seen.mPix;
  void* const privateHandle = seen.mPrivateData;
  ASSERT_NE(pix, nullptr);
  EXPECT_NE(seen.mPixWrapper, kKsPixWrapper_None);

  ImageRecord expected;
  std::memset(&expected, 0, sizeof expected);
  expected.mDestWidth = expected.mSourceWidth = 64;
  expected.mDestHeight = expected.mSourceHeight = 48;
  expected.mRowBytes = Layout(frame)->GetRowBytes();
  expected.mPixels = Access(frame)->GetPixels();
  expected.mPixelBytes = expected.mRowBytes * 48;
  expected.mPixelFormat = kKsPixelFormat_BGRA_4444_8u;
  expected.mFlags = kImpImageFlag_LowQuality;  // quality 1: no field mode, though field 1 is asked
  expected.mField = 1;
  expected.mScale = 30000;
  expected.mSampleSize = 3003;
  expected.mSecondFrame = 3 * 3003;
  expected.mThirdFrame = 99 * 3003;  // limited to the last frame
  expected.mFrame = 7 * 3003;
  expected.mPrivateData = privateHandle;  // the instance's, checked below
  expected.mInstanceData = privateData.GetData();
  for (std::int32_t& word : expected.mReserved108) word = -1;
  expected.mHasMatrix = 1;
  std::memcpy(expected.mMatrix, matrix.data(), sizeof expected.mMatrix);
  expected.mMatrixDest = ksPixRect{1, 2, 33, 44};
  expected.mPix = pix;
  expected.mPixWrapper = seen.mPixWrapper;
  EXPECT_NE(privateHandle, nullptr);
  const auto* want = reinterpret_cast<const std::uint8_t*>(&expected);
  for (size_t offset = 0; offset < sizeof expected; ++offset)
    EXPECT_EQ(calls[0].mRecord[offset], want[offset]) << "at offset " << offset;

  // The plug-in drew straight into the caller's frame; the plain overload sends no matrix.
  std::uint8_t pixel[4];
  TestImporterPatternPixel(7 * 3003, 5, 9, 255, pixel);
  EXPECT_EQ(std::memcmp(PixelAt(frame, 5, 9), pixel, 4), 0);
  ASSERT_EQ(Draw(*stream, At(7, rate), frame), 0);
  const ImageRecord plain = RecordOf(Video().ImageCalls().at(1));
  EXPECT_EQ(plain.mFlags, 0u);
  EXPECT_EQ(plain.mHasMatrix, 0);
  const auto* tail = reinterpret_cast<const std::uint8_t*>(&plain.mMatrix);
  EXPECT_TRUE(std::all_of(tail, tail + 52, [](std::uint8_t b) { return b == 0; }));
}

TEST_F(VideoStreamImportTest, ScaleAndFrameNumbersAreExactOrRefused) {
  struct Case {
    int mTimeScale;
    int mSampleSize;
    int mDurationKind;
    std::int64_t mFrame;
    double mSpeed;
    Kiln::SInt32 mResult;
    std::int32_t mScale;
    std::int32_t mNumber;
  };
  const Case cases[] = {
      {30000, 3003, 0, 5, 0.0, 0, 30000, 5 * 3003},
      {60000, 3003, 0, 5, 0.0, 0, 60000, 5 * 3003},
      {25000, 40040, 0, 5, 0.0, 0, 25000, 5 * 40040},
      {30000, 1001, 0, 5, 0.0, 0, 30000, 5 * 1001},
      // No duration of its own: 12 hours, whose late frames times 3003 do not fit 32 bits.
      {90000, 3003, kImpDuration_None, 700000, 0.0, 0, 90000, 700000 * 3003},
      {90000, 3003, kImpDuration_None, 800000, 0.0, zepcore::kResult_Failure, 0, 0},
      {30000, 1001, 0, 5, std::numeric_limits<double>::quiet_NaN(), zepcore::kResult_Failure, 0, 0},
      {30000, 1001, 0, 5, std::numeric_limits<double>::infinity(), zepcore::kResult_Failure, 0, 0},
      {30000, 1001, 0, 5, -1e-4, zepcore::kResult_Failure, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mTimeScale << "/" << c.mSampleSize << " frame " << c.mFrame << " speed "
                                    << c.mSpeed);
    auto info = SmallRecord(16, 8);
    info->mVideoTimeScale = c.mTimeScale;
    info->mVideoSampleSize = c.mSampleSize;
    info->mVideoDuration = 100 * c.mSampleSize;
    info->mDurationKind = static_cast<std::uint8_t>(c.mDurationKind);
    auto stream = Stream(*info);
    Video().SetImage(kTestImporterImage_Pattern, 0, 255);
    const zepmediatypes::TickTime time = At(c.mFrame, stream->GetFrameRate());
    EXPECT_EQ(Draw(*stream, time, NewFrame(16, 8), zepmediatypes::kRenderQuality_Best, 0, c.mSpeed), c.mResult);
    const auto calls = Video().ImageCalls();
    if (c.mResult < 0) {
      EXPECT_TRUE(calls.empty());  // nothing wrapped or meaningless reaches the plug-in
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(RecordOf(calls[0]).mScale, c.mScale);
    EXPECT_EQ(RecordOf(calls[0]).mFrame, c.mNumber);
  }
}

TEST_F(VideoStreamImportTest, AStillImageSendsFrameZero) {
  auto info = SmallRecord(16, 8);
  info->mIsStill = 1;
  auto stream = Stream(*info);
  ASSERT_EQ(stream->GetVideo(At(5), CL::BinaryData(), At(3), At(4), NewFrame(16, 8), zepmediatypes::kRenderQuality_Best,
                             1, false, false, false, false, 0.0),
            0);
  const ImageRecord record = RecordOf(Video().ImageCalls().at(0));
  EXPECT_EQ(record.mFrame, 0);
  EXPECT_EQ(record.mSecondFrame, 0);
  EXPECT_EQ(record.mThirdFrame, 0);
}

TEST_F(VideoStreamImportTest, ANumberedStillIsDrawnFromItsOwnFile) {
  // Files 0 to 4; 5 is missing.
  wftest::TempDir folder("wf-stills");
  const auto sequence = MakeStills(folder, 6, [](int i) { return i <= 4; });
  const StillsFactory stills(*this, folder);

  auto record = SmallRecord(16, 8);
  record->mVideoDuration = 6;
  auto stream = StreamOn(OpenInstance(), *record, 6, sequence);
  Video().SetFrames(kTestImporterFrames_Pattern, kTestImporterFrames_Off, 0,
                    zepmediatypes::kFrameRate_VideoPAL.GetTicksPerFrame(), 255);

  FrameRef frame = NewFrame(16, 8);
  ASSERT_EQ(Draw(*stream, At(3), frame), 0);
  EXPECT_EQ(RowPatterns(frame, {3}), std::vector<std::int64_t>(8, 3));
  // A missing file is the open's failure: no earlier still stands in for it.
  EXPECT_LT(Draw(*stream, At(5), NewFrame(16, 8)), 0);
}

TEST_F(VideoStreamImportTest, ContinuousTimeSendsMilliseconds) {
  UseContinuousTime();
  auto stream = Stream(*SmallRecord(16, 8));
  FrameRef frame = NewFrame(16, 8);
  ASSERT_EQ(stream->GetVideo(At(10), CL::BinaryData(), At(2), At(1000), frame, zepmediatypes::kRenderQuality_Best, 0,
                             false, false, false, false, 0.0),
            0);
  const ImageRecord record = RecordOf(Video().ImageCalls().at(0));
  EXPECT_EQ(record.mScale, 1000);
  EXPECT_EQ(record.mSampleSize, 1);
  EXPECT_EQ(record.mFrame, 400);
  EXPECT_EQ(record.mSecondFrame, 80);
  EXPECT_EQ(record.mThirdFrame, 3999);  // the last millisecond of 100 frames
  EXPECT_EQ(record.mFlags & kImpImageFlag_FieldMode, 0u);
}

TEST_F(VideoStreamImportTest, FieldModeInterleavesTheSecondCallsRows) {
  UseContinuousTime();
  struct Case {
    int mHeight;
    Kiln::SInt32 mField;
    int mFirstRowOfSecondCall;
  };
  for (const Case& c : {Case{480, 1, 0}, Case{480, 2, 1}, Case{481, 1, 1}, Case{481, 2, 0}}) {
    SCOPED_TRACE(testing::Message() << c.mHeight << " rows, field " << c.mField);
    auto stream = Stream(*SmallRecord(8, c.mHeight));
    Video().SetImage(kTestImporterImage_Pattern, 0, 255);
    FrameRef frame = NewFrame(8, static_cast<Kiln::UInt32>(c.mHeight));
    ASSERT_EQ(Draw(*stream, At(3), frame, zepmediatypes::kRenderQuality_Best, c.mField), 0);

    // Frame 3 is 120 ms: the first call draws 2 x 120, the second one sample later.
    const auto calls = Video().ImageCalls();
    ASSERT_EQ(calls.size(), 2u);
    const ImageRecord first = RecordOf(calls[0]), second = RecordOf(calls[1]);
    EXPECT_EQ(first.mFrame, 240);
    EXPECT_EQ(second.mFrame, 241);
    EXPECT_EQ(first.mScale, 2000);
    EXPECT_EQ(first.mFlags & kImpImageFlag_FieldMode, kImpImageFlag_FieldMode);
    EXPECT_EQ(second.mField, c.mField);
    EXPECT_NE(second.mPixels, first.mPixels);  // the scratch frame's pixels

    const std::vector<std::int64_t> rows = RowPatterns(frame, {240, 241});
    int wrong = 0;
    for (int y = 0; y < c.mHeight; ++y) {
      const bool fromSecond = y >= c.mFirstRowOfSecondCall && (y - c.mFirstRowOfSecondCall) % 2 == 0;
      if (rows[static_cast<size_t>(y)] != (fromSecond ? 241 : 240)) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(frame->GetFieldType(), static_cast<zepmediatypes::FieldType>(c.mField));
  }
}

TEST_F(VideoStreamImportTest, FieldModeSpeedSetsTheRateAndDirection) {
  UseContinuousTime();
  auto stream = Stream(*SmallRecord(8, 6));
  struct Case {
    double mSpeed;
    std::int32_t mFirst;
    std::int32_t mSecond;
    std::int32_t mScale;
  };
  // 120 ms: at half the rate 60 frames of 2 ms, doubled for the fields.
  for (const Case& c : {Case{-2.0, 120, 119, 1000}, Case{2.0, 120, 121, 1000}, Case{-1.0, 240, 239, 2000},
                        Case{0.0, 240, 241, 2000}}) {
    SCOPED_TRACE(c.mSpeed);
    Video().SetImage(kTestImporterImage_Pattern, 0, 255);
    ASSERT_EQ(Draw(*stream, At(3), NewFrame(8, 6), zepmediatypes::kRenderQuality_Best, 1, c.mSpeed), 0);
    const auto calls = Video().ImageCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(RecordOf(calls[0]).mFrame, c.mFirst);
    EXPECT_EQ(RecordOf(calls[1]).mFrame, c.mSecond);
    EXPECT_EQ(RecordOf(calls[0]).mScale, c.mScale);
  }

  // Low quality or a scaled request draws in one call.
  Video().SetImage(kTestImporterImage_Pattern, 0, 255);
  ASSERT_EQ(Draw(*stream, At(3), NewFrame(8, 6), zepmediatypes::kRenderQuality_Low, 1), 0);
  EXPECT_EQ(Video().ImageCalls().size(), 1u);
}

TEST_F(VideoStreamImportTest, AFailedFirstFieldEndsTheImportAndMarksTheFrame) {
  UseContinuousTime();
  auto stream = Stream(*SmallRecord(8, 6));
  Video().SetImage(kTestImporterImage_Answer, kImpErr_FrameNotFound, 255);
  FrameRef frame = NewFrame(8, 6);
  const zepmediatypes::FieldType before = frame->GetFieldType();
  EXPECT_EQ(Draw(*stream, At(3), frame, zepmediatypes::kRenderQuality_Best, 1), zepcore::kResult_FrameNotFound);
  EXPECT_EQ(Video().ImageCalls().size(), 1u);
  EXPECT_TRUE(Kiln::InterfaceRef<PT::IVideoFrameImportFailed>(frame)->HasImportFailed());
  EXPECT_EQ(frame->GetFieldType(), before);
}

TEST_F(VideoStreamImportTest, AFileThatCannotBeMadeReadyIsNotDrawn) {
  Kiln::InterfaceRef<Ost::IImporterInstance> instance = OpenInstance();
  auto stream = StreamOn(instance, *SmallRecord(16, 8));
  ASSERT_EQ(instance->QuietIfPossible(false), zepcore::kResult_SuccessNoResult);
  instance->Invalidate();
  EXPECT_LT(Draw(*stream, At(2), NewFrame(16, 8)), 0);
  EXPECT_TRUE(Video().ImageCalls().empty());
}

TEST_F(VideoStreamImportTest, ScaledDecodeDrawsFullSizeAndScalesDown) {
  auto stream = Stream(*SmallRecord(1920, 1080));
  ASSERT_TRUE(stream->SupportsScaledDecode());
  FrameRef frame = NewFrame(960, 540);
  ASSERT_EQ(Draw(*stream, At(4), frame, zepmediatypes::kRenderQuality_Best, 0, 0.0, true), 0);
  const ImageRecord record = RecordOf(Video().ImageCalls().at(0));
  EXPECT_EQ(record.mDestWidth, 1920);
  EXPECT_EQ(record.mDestHeight, 1080);

  // The reference: the same pattern drawn at full size, reduced by the frame library at quality 4.
  FrameRef full = NewFrame(1920, 1080);
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x)
      TestImporterPatternPixel(4, x, y, 255, const_cast<std::uint8_t*>(PixelAt(full, x, y)));
  FrameRef reference = NewFrame(960, 540);
  ASSERT_GE(PT::VideoFrameManipulators::CopyRect(full, full->GetBounds(), reference, reference->GetBounds(),
                                                 zepmediatypes::kRenderQuality_Best),
            0);
  int worst = 0;
  for (int y = 0; y < 540; ++y)
    for (int x = 0; x < 960; ++x)
      for (int c = 0; c < 4; ++c)
        worst = std::max(worst, std::abs(PixelAt(frame, x, y)[c] - PixelAt(reference, x, y)[c]));
  EXPECT_LE(worst, 1);

  // A stream under 640 x 480 is drawn straight into the caller's frame at its own size.
  auto small = Stream(*SmallRecord(600, 480));
  EXPECT_FALSE(small->SupportsScaledDecode());
  Video().SetImage(kTestImporterImage_Pattern, 0, 255);
  FrameRef half = NewFrame(300, 240);
  ASSERT_EQ(Draw(*small, At(4), half, zepmediatypes::kRenderQuality_Best, 0, 0.0, true), 0);
  EXPECT_EQ(RecordOf(Video().ImageCalls().at(0)).mDestWidth, 300);
  EXPECT_EQ(RecordOf(Video().ImageCalls().at(0)).mPixels, Access(half)->GetPixels());
}

TEST_F(VideoStreamImportTest, PulldownMergesASplitFrameAndClampsAtFrameZero) {
  struct Case {
    Kiln::SInt32 mCadence;
    std::int64_t mFilmFrame;
    std::vector<std::int32_t> mFrames;  // the video frames drawn, in order
  };
  // WSSWW: film frame 1 lies in video frames 1 (lower field) and 2 (upper). SWWWS: film frame 0 is
  // split at video frame 0, whose frame before is none: frame 0 is drawn twice. WWWWS: whole.
  for (const Case& c : {Case{1, 1, {2, 1}}, Case{3, 0, {0, 0}}, Case{10, 1, {1}}}) {
    SCOPED_TRACE(c.mCadence);
    auto info = SmallRecord(8, 6);
    info->mVideoTimeScale = 30000;
    info->mVideoSampleSize = 1001;
    info->mVideoDuration = 100 * 1001;
    info->mHasPulldown = 1;
    info->mPulldownCadence = c.mCadence;
    auto stream = Stream(*info);
    ASSERT_TRUE(stream->HasPulldown());
    Video().SetImage(kTestImporterImage_Pattern, 0, 255);
    FrameRef frame = NewFrame(8, 6);
    const zepmediatypes::TickTime film(c.mFilmFrame, zepmediatypes::kFrameRate_23976);
    ASSERT_EQ(Draw(*stream, film, frame, zepmediatypes::kRenderQuality_Best, 0, 0.0, false, true), 0);
    const auto calls = Video().ImageCalls();
    ASSERT_EQ(calls.size(), c.mFrames.size());
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(RecordOf(calls[i]).mFrame, c.mFrames[i] * 1001);
    // Even rows from the later frame, odd rows from the one before.
    const std::vector<std::int64_t> rows = RowPatterns(frame, {c.mFrames.front() * 1001, c.mFrames.back() * 1001});
    for (int y = 0; y < 6; ++y) EXPECT_EQ(rows[static_cast<size_t>(y)], (y % 2 ? c.mFrames.back() : c.mFrames.front()) * 1001);
  }

  // Into a smaller frame: drawn at full size, then copied down.
  auto info = SmallRecord(8, 6);
  info->mVideoTimeScale = 30000;
  info->mVideoSampleSize = 1001;
  info->mVideoDuration = 100 * 1001;
  info->mHasPulldown = 1;
  info->mPulldownCadence = 10;
  auto stream = Stream(*info);
  Video().SetImage(kTestImporterImage_Pattern, 0, 255);
  FrameRef small = NewFrame(4, 3);
  ASSERT_EQ(Draw(*stream, kNoTime, small, zepmediatypes::kRenderQuality_Best, 0, 0.0, false, true), 0);
  EXPECT_EQ(RecordOf(Video().ImageCalls().at(0)).mDestWidth, 8);
}

TEST_F(VideoStreamImportTest, TheSourceVideoPathFirstAndAFailedCopyIsAFailure) {
  auto info = SmallRecord(16, 8);
  info->mCanSourceVideo = 1;
  auto stream = Stream(*info);
  const std::int64_t ticks = zepmediatypes::kFrameRate_VideoPAL.GetTicksPerFrame();

  // Selector 47 delivers; its frame is copied into the caller's, and 5 is never asked.
  Video().SetFrames(kTestImporterFrames_Pattern, kTestImporterFrames_Off, 0, ticks, 255);
  FrameRef frame = NewFrame(16, 8);
  ASSERT_GE(Draw(*stream, At(6), frame), 0);
  EXPECT_EQ(Video().FrameCalls().size(), 1u);
  EXPECT_TRUE(Video().ImageCalls().empty());
  EXPECT_EQ(RowPatterns(frame, {6}), std::vector<std::int64_t>(8, 6));

  // A frame the source-video path cannot copy into (the destination is held by the frame cache) is
  // no success that leaves the caller's pixels as they were.
  FrameRef kept = NewFrame(16, 8);
  ASSERT_GE(stream->AddFrameToCache(kept, 40, CL::BinaryData(), zepmediatypes::ColorProfile()), 0);
  const std::vector<std::int64_t> before = RowPatterns(kept, {6, 7});
  EXPECT_LT(Draw(*stream, At(7), kept), 0);
  EXPECT_EQ(RowPatterns(kept, {6, 7}), before);
}

}  // namespace
