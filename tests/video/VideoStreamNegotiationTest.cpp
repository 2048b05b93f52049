// Pixel formats and preferred frame sizes as the plug-in lists them (selectors 27 and 45), and a frame
// request made into a format the stream serves.
#include <algorithm>
#include <cstring>
#include <limits>

#include "VideoStreamFixture.h"
#include "pictor/PixelFormats.h"
#include "zepcore/Contract.h"
#include "zepcore/ResultCodes.h"

namespace wftest {
namespace {

using zepmediatypes::PixelFormat;

// Runs a video stream from the fixture against a scripted importer and checks four things: the
// formats and sizes it collects, the records it sends to get them, what its list queries return,
// and how a frame request is turned into a format it serves. A test scripts the answers through
// Video() before it calls Stream, since the importer is asked while the stream is being made. The
// recorded calls then tell what was asked and how often, and the stream's own queries tell what it
// kept. Tests with several cases reset the script in between, so that call counts start again.
constexpr uint32_t kSdkBGRA = kKsPixelFormat_BGRA_4444_8u;
constexpr uint32_t kSdkVUYA = kKsPixelFormat_VUYA_4444_8u;

using VideoStreamNegotiationTest = VideoStreamFixture;

// Joins the two lists into one. It relies on both getters appending to the vector they are given,
// so formats of the second list stand behind those of the first, whatever order the plug-in named
// them in.
std::vector<PixelFormat> Formats(Ost::VideoImporterStream& stream) {
  std::vector<PixelFormat> formats;
  stream.GetNonCustomPixelFormats(formats);
  stream.GetNonStandardPixelFormats(formats);
  return formats;
}

// Reads each rectangle by index, staying below the count. An index at the count is reported as a
// broken contract, as ListQueriesAppendAndReportUnknownFormats shows.
std::vector<HW::FrameRect> Rects(Ost::VideoImporterStream& stream, const PixelFormat& format) {
  std::vector<HW::FrameRect> rects;
  for (Kiln::UInt64 i = 0; i < stream.GetPreferredFrameRectCount(format); ++i)
    rects.push_back(stream.GetPreferredFrameRect(format, i));
  return rects;
}

TEST_F(VideoStreamNegotiationTest, FormatsAndSizesAsThePluginListsThem) {
  // One scripted conversation and what the stream should make of it. A row of mFormats or mSizes
  // is one answer: the result code, the pixel format, the width and the height.
  struct Case {
    const char* mWhat;
    std::vector<TestImporterVideoAnswer> mFormats;
    // How the script goes on after its last row: stop, give a different answer on each call, or
    // repeat the same one.
    int32_t mFormatEnd;
    std::vector<TestImporterVideoAnswer> mSizes;  // of the first format asked
    int32_t mSizeEnd;
    size_t mFormatCount;
    // Counts the call that ended the list too: a format followed by none is two calls for one
    // format.
    size_t mFormatCalls;
    // An empty vector here stands for a list that runs to the cap. A vector holding kEmpty is
    // something else: a list of exactly one empty rectangle.
    std::vector<HW::FrameRect> mFirstRects;
  };
  const HW::FrameRect kEmpty{};
  // The cases show when asking ends. A failure or a "none" at the first index ends it after one
  // call and leaves the fallback format, so the VUYA row behind the 'badf' row is not reached. A
  // repeated answer ends it as well: BGRA, then BGRA again, is two calls and one format, and
  // 100x50 twice is one rectangle. Answers that keep differing are cut off at kImpMaxPixelFormats
  // and kImpMaxFrameSizes.
  const Case cases[] = {
      {"a format, then none", {{0, kSdkBGRA, 0, 0}, {0, kKsPixelFormat_None, 0, 0}}, kTestImporterVideoEnd_Stop,
       {{kImpResult_MoreFrameSizes, 0, 1920, 1080}, {kImpResult_MoreFrameSizes, 0, 960, 540}, {0, 0, 480, 270}},
       kTestImporterVideoEnd_Stop, 1, 2, {{0, 0, 1920, 1080}, {0, 0, 960, 540}, {0, 0, 480, 270}}},
      {"a failure first", {{kImpErr_Unsupported, kSdkVUYA, 0, 0}}, kTestImporterVideoEnd_Stop,
       {{7, 0, 640, 480}}, kTestImporterVideoEnd_Stop, 1, 1, {kEmpty}},
      {"'badf' first", {{0, kKsPixelFormat_None, 0, 0}, {0, kSdkVUYA, 0, 0}}, kTestImporterVideoEnd_Stop,
       {{0, 0, 320, 240}}, kTestImporterVideoEnd_Stop, 1, 1, {{0, 0, 320, 240}}},
      {"a failure at the first size", {{0, kSdkBGRA, 0, 0}}, kTestImporterVideoEnd_Stop, {{7, 0, 640, 480}},
       kTestImporterVideoEnd_Stop, 1, 2, {kEmpty}},
      {"a list without an end", {{0, kSdkBGRA, 0, 0}}, kTestImporterVideoEnd_Distinct,
       {{kImpResult_MoreFrameSizes, 0, 100, 50}}, kTestImporterVideoEnd_Distinct, kImpMaxPixelFormats,
       kImpMaxPixelFormats, {}},
      {"the same answer for ever", {{0, kSdkBGRA, 0, 0}}, kTestImporterVideoEnd_Repeat,
       {{kImpResult_MoreFrameSizes, 0, 100, 50}}, kTestImporterVideoEnd_Repeat, 1, 2, {{0, 0, 100, 50}}},
  };
  for (const Case& c : cases) {
    // Must come before the script is set. It also drops the calls of the case before, which would
    // otherwise be added to this one's count.
    Video().Reset();
    Video().SetPixelFormats(c.mFormats, c.mFormatEnd);
    // The sizes are scripted per format, so they have to be filed under the format the stream will
    // ask about first. For "a failure first" that is BGRA, although the failing row names VUYA.
    const uint32_t first = c.mFormats.front().mAnswer == 0 && c.mFormats.front().mPixelFormat != kKsPixelFormat_None
                               ? c.mFormats.front().mPixelFormat
                               : kSdkBGRA;  // the format the stream falls back to
    Video().SetFrameSizes(first, c.mSizes, c.mSizeEnd);
    auto stream = Stream(*VideoRecord());
    const std::vector<PixelFormat> formats = Formats(*stream);
    // An assertion that ends the test, because front() below needs at least one format.
    ASSERT_EQ(formats.size(), c.mFormatCount) << c.mWhat;
    EXPECT_EQ(formats.front(), PT::SDKToHWPixelFormat(first)) << c.mWhat;
    EXPECT_EQ(Video().Calls(kImpSel_GetIndPixelFormat).size(), c.mFormatCalls) << c.mWhat;
    const std::vector<HW::FrameRect> rects = Rects(*stream, formats.front());
    if (c.mFirstRects.empty()) {
      EXPECT_EQ(rects.size(), size_t{kImpMaxFrameSizes}) << c.mWhat;  // capped
    } else {
      EXPECT_EQ(rects, c.mFirstRects) << c.mWhat;
    }
    // Every format has its list, one empty rectangle at least.
    for (const PixelFormat& format : formats) EXPECT_GE(stream->GetPreferredFrameRectCount(format), 1u) << c.mWhat;
  }
}

// Checks the records as they stood when the plug-in was called. The scripted answers are VUYA and
// BGRA, yet the format seen in each record is still "none", so what is compared is the state
// before the answer.
TEST_F(VideoStreamNegotiationTest, TheRecordsThePluginReceives) {
  // Sizes are scripted for the second format alone, which shows how the stream asks about a format
  // that has none.
  Video().SetPixelFormats({{0, kSdkVUYA, 0, 0}, {0, kSdkBGRA, 0, 0}});
  Video().SetFrameSizes(kSdkBGRA, {{kImpResult_MoreFrameSizes, 0, 64, 48}, {0, 0, 32, 24}});
  const uint8_t bytes[] = {1, 2, 3};
  const CL::BinaryData privateData(bytes, sizeof bytes);
  auto stream = Stream(*VideoRecord(), 0, 0, kFileType, privateData);

  const auto formatCalls = Video().Calls(kImpSel_GetIndPixelFormat);
  // Two calls for the two formats and a third that finds the end of the list, with indexes 0, 1
  // and 2 in the first parameter.
  ASSERT_EQ(formatCalls.size(), 3u);
  for (size_t i = 0; i < formatCalls.size(); ++i) {
    ksPixelFormatRecord record;
    std::memcpy(&record, formatCalls[i].mRecord, sizeof record);
    EXPECT_EQ(formatCalls[i].mParam1, static_cast<intptr_t>(i));
    EXPECT_NE(record.mPrivateData, nullptr);  // the open file's handle
    EXPECT_EQ(record.mPixelFormat, kKsPixelFormat_None);
  }
  const auto sizeCalls = Video().Calls(kImpSel_GetPreferredFrameSize);
  // VUYA: one call without a table; BGRA: two.
  ASSERT_EQ(sizeCalls.size(), 3u);
  for (size_t i = 0; i < sizeCalls.size(); ++i) {
    ksFrameSizeRecord record;
    std::memcpy(&record, sizeCalls[i].mRecord, sizeof record);
    EXPECT_EQ(sizeCalls[i].mParam2, 0);
    // Compares addresses, not bytes: the plug-in is handed the very buffer of privateData.
    EXPECT_EQ(record.mInstanceData, privateData.GetData());
    EXPECT_EQ(record.mPixelFormat, i == 0 ? kSdkVUYA : kSdkBGRA);
    // The count starts again for each format. Call 0 is VUYA with 0 sizes so far, call 1 is BGRA
    // with 0, and call 2 is BGRA with 1.
    EXPECT_EQ(record.mSizesSoFar, i == 0 ? 0u : static_cast<uint32_t>(i - 1));
    // Holds for the last call too, so the 64 answered just before it is not carried over into the
    // next question.
    EXPECT_EQ(record.mWidth, 0);
  }
  EXPECT_EQ(Formats(*stream), (std::vector<PixelFormat>{CL::kPixelFormat_VUYA_4444_8u, CL::kPixelFormat_BGRA_4444_8u}));

  // Without private data the plug-in gets no address.
  Video().Reset();
  // No pixel format is scripted here, so the stream falls back to BGRA and asks for the sizes of
  // that one.
  Video().SetFrameSizes(kSdkBGRA, {{0, 0, 8, 8}});
  // The stream is dropped at once; its calls stay recorded in Video().
  Stream(*VideoRecord());
  ksFrameSizeRecord record;
  std::memcpy(&record, Video().Calls(kImpSel_GetPreferredFrameSize).at(0).mRecord, sizeof record);
  EXPECT_EQ(record.mInstanceData, nullptr);
}

TEST_F(VideoStreamNegotiationTest, ListQueriesAppendAndReportUnknownFormats) {
  Video().SetPixelFormats({{0, kSdkBGRA, 0, 0}, {0, WF_SDK_FOURCC('z', 'z', 'z', 'z'), 0, 0}});
  auto stream = Stream(*VideoRecord());
  // Starts with an entry already in the vector, to show that the query adds behind it and does not
  // clear it.
  std::vector<PixelFormat> formats{CL::kPixelFormat_VUYA_4444_32f};
  stream->GetNonCustomPixelFormats(formats);
  EXPECT_EQ(formats, (std::vector<PixelFormat>{CL::kPixelFormat_VUYA_4444_32f, CL::kPixelFormat_BGRA_4444_8u}));
  std::vector<PixelFormat> custom;
  stream->GetNonStandardPixelFormats(custom);
  ASSERT_EQ(custom.size(), 1u);
  // The unknown code comes back unchanged after the way into the host's format and out again.
  EXPECT_EQ(PT::HWToSDKPixelFormat(custom[0]), WF_SDK_FOURCC('z', 'z', 'z', 'z'));

  // Created after the valid queries, so that the three reports counted below come from the three
  // bad queries alone.
  zepcore::contract::ScopedRecordingSink contracts;
  EXPECT_EQ(stream->GetPreferredFrameRectCount(CL::kPixelFormat_VUYA_4444_32f), 0u);
  EXPECT_EQ(stream->GetPreferredFrameRect(CL::kPixelFormat_VUYA_4444_32f, 0), HW::FrameRect{});
  // No sizes were scripted for BGRA, so its list is one empty rectangle and index 1 is the first
  // one past its end.
  EXPECT_EQ(stream->GetPreferredFrameRect(CL::kPixelFormat_BGRA_4444_8u, 1), HW::FrameRect{});
  ASSERT_EQ(contracts.Count(), 3u);
  // Compares the source text of the failed condition. Renaming the variable or the member inside
  // the stream breaks this line.
  EXPECT_EQ(contracts.Reports()[0].mCondition, "iter != mPreferredFrameRects.end()");
  EXPECT_EQ(contracts.Reports()[2].mCondition, "inIndex < iter->second.size()");
}

// Each case asks for a frame and checks the size, quality and ratio that come back. The full frame
// and the reduced sizes are the same throughout; file type, stream ratio and request vary.
TEST_F(VideoStreamNegotiationTest, SelectPixelFormat) {
  struct Case {
    const char* mWhat;
    Kiln::SInt32 mFileType;
    zepmediatypes::PixelAspectRatio mStreamRatio;
    HW::FrameFormat mAsked;
    HW::FrameRect mRect;
    zepmediatypes::RenderQuality mQuality;
  };
  using zepmediatypes::PixelAspectRatio;
  const HW::FrameRect kFull{0, 0, 1920, 1080};
  const HW::FrameRect kNarrow{0, 0, 1440, 1080};
  const HW::FrameRect kHalf{0, 0, 960, 540};
  const PixelAspectRatio kSquare = zepmediatypes::kPixelAspectRatio_Square;
  // For this file type a request at high quality may get a reduced size too, and the result is
  // then marked best, not draft.
  constexpr Kiln::SInt32 kR3D = Ost::VideoImporterStream::kHQScaledDecodeFileType;
  auto Asked = [](HW::FrameRect rect, PixelAspectRatio ratio, zepmediatypes::RenderQuality quality) {
    HW::FrameFormat format;
    format.mPixelFormat = CL::kPixelFormat_BGRA_4444_8u;
    format.mFrameRect = rect;
    format.mPixelAspectRatio = ratio;
    // Deliberately the opposite of the order expected back, so the check shows that the stream
    // puts its own field type in.
    format.mFieldType = zepmediatypes::kFieldType_LowerFirst;
    format.mRenderQuality = quality;
    return format;
  };
  // Height alone picks the reduced size: 480 rows fit in 540, so 960x540 is taken and 480x270 is
  // too low; 600 rows need 1440x1080, the smaller of the two sizes with 1080 rows. Width counts
  // when the request is compared with the full frame after scaling by the ratios. That is why
  // 3840x1080 at the stream's own ratio still gives 1440x1080.
  const Case cases[] = {
      {"640x480 in draft: the smallest size that holds the height", kFileType, kSquare,
       Asked({0, 0, 640, 480}, kSquare, zepmediatypes::kRenderQuality_Draft), kHalf, zepmediatypes::kRenderQuality_Draft},
      {"low quality counts as draft", kFileType, kSquare,
       Asked({0, 0, 640, 480}, kSquare, zepmediatypes::kRenderQuality_Low), kHalf, zepmediatypes::kRenderQuality_Draft},
      {"640x480 at best: the full frame", kFileType, kSquare,
       Asked({0, 0, 640, 480}, kSquare, zepmediatypes::kRenderQuality_Best), kFull, zepmediatypes::kRenderQuality_Best},
      {"high-quality scaled decodes", kR3D, kSquare,
       Asked({0, 0, 640, 480}, kSquare, zepmediatypes::kRenderQuality_High), kHalf, zepmediatypes::kRenderQuality_Best},
      {"max never reduces", kR3D, kSquare,
       Asked({0, 0, 640, 480}, kSquare, zepmediatypes::kRenderQuality_Max), kFull, zepmediatypes::kRenderQuality_Best},
      {"taller than the half size", kFileType, kSquare,
       Asked({0, 0, 640, 600}, kSquare, zepmediatypes::kRenderQuality_Draft), kNarrow,
       zepmediatypes::kRenderQuality_Draft},
      {"taller than every reduced size", kFileType, kSquare,
       Asked({0, 0, 640, 1200}, kSquare, zepmediatypes::kRenderQuality_Draft), kFull, zepmediatypes::kRenderQuality_Best},
      {"the full frame asked", kFileType, kSquare, Asked(kFull, kSquare, zepmediatypes::kRenderQuality_Draft), kFull,
       zepmediatypes::kRenderQuality_Best},
      // Width 3840 at ratio 1 against the stream's 2 is 1920: the full frame, so best quality.
      {"ratio 1.0 against 2.0 halves the width", kFileType, PixelAspectRatio(2, 1),
       Asked({0, 0, 3840, 1080}, kSquare, zepmediatypes::kRenderQuality_Draft), kFull, zepmediatypes::kRenderQuality_Best},
      {"the same request at the stream's ratio", kFileType, PixelAspectRatio(2, 1),
       Asked({0, 0, 3840, 1080}, PixelAspectRatio(2, 1), zepmediatypes::kRenderQuality_Draft), kNarrow,
       zepmediatypes::kRenderQuality_Draft},
      // Ratios that are not finite and positive do not scale; huge ones stay in range.
      {"a stream of unknown ratio", kFileType, zepmediatypes::kPixelAspectRatio_Unknown,
       Asked({0, 0, 3840, 540}, kSquare, zepmediatypes::kRenderQuality_Draft), kHalf, zepmediatypes::kRenderQuality_Draft},
      {"a stream of empty ratio", kFileType, PixelAspectRatio(),
       Asked({0, 0, 3840, 540}, kSquare, zepmediatypes::kRenderQuality_Draft), kHalf, zepmediatypes::kRenderQuality_Draft},
      {"a huge ratio", kFileType, PixelAspectRatio(1, 0xFFFFFFFFu),
       Asked({100, 0, 3840, 540}, PixelAspectRatio(0xFFFFFFFFu, 1), zepmediatypes::kRenderQuality_Draft), kHalf,
       zepmediatypes::kRenderQuality_Draft},
      {"a tiny ratio", kFileType, PixelAspectRatio(0xFFFFFFFFu, 1),
       Asked({0, 0, 3840, 540}, PixelAspectRatio(1, 0xFFFFFFFFu), zepmediatypes::kRenderQuality_Draft), kHalf,
       zepmediatypes::kRenderQuality_Draft},
  };
  for (const Case& c : cases) {
    Video().Reset();
    Video().SetPixelFormats({{0, kSdkBGRA, 0, 0}, {0, kSdkVUYA, 0, 0}});
    Video().SetFrameSizes(kSdkBGRA, {{kImpResult_MoreFrameSizes, 0, 1920, 1080},
                                     {kImpResult_MoreFrameSizes, 0, 1440, 1080},
                                     {kImpResult_MoreFrameSizes, 0, 960, 540},
                                     {0, 0, 480, 270}});
    auto record = VideoRecord();
    // Sets the full frame to the first size in the script; the fixture's record has another size,
    // 720x576, as the next test shows.
    record->mFrameWidth = 1920;
    record->mFrameHeight = 1080;
    auto stream = Stream(*record, 0, 0, c.mFileType, CL::BinaryData(), c.mStreamRatio);
    // A copy, because SelectPixelFormat rewrites the format it is given.
    HW::FrameFormat format = c.mAsked;
    EXPECT_EQ(stream->SelectPixelFormat(zepmediatypes::kTime_Zero, format, CL::BinaryData()),
              zepcore::kResult_SuccessNoResult);
    EXPECT_EQ(format.mFrameRect, c.mRect) << c.mWhat;
    EXPECT_EQ(format.mRenderQuality, c.mQuality) << c.mWhat;
    // The stream's ratio comes back as it is, even where it is unknown or empty and was left out
    // of the scaling.
    EXPECT_EQ(format.mPixelAspectRatio, c.mStreamRatio) << c.mWhat;
    EXPECT_EQ(format.mFieldType, zepmediatypes::kFieldType_UpperFirst) << c.mWhat;
    EXPECT_EQ(format.mPixelFormat, CL::kPixelFormat_BGRA_4444_8u) << c.mWhat;
  }
}

// An empty rectangle means the full frame, so the draft request comes back as best quality with
// the size and ratio the fixture gives the stream.
TEST_F(VideoStreamNegotiationTest, SelectPixelFormatOfAnEmptyRequestOrAFormatNotOffered) {
  Video().SetPixelFormats({{0, kSdkVUYA, 0, 0}});
  auto stream = Stream(*VideoRecord());
  HW::FrameFormat format;
  format.mFrameRect = HW::FrameRect{};
  format.mPixelAspectRatio = zepmediatypes::kPixelAspectRatio_Square;
  format.mRenderQuality = zepmediatypes::kRenderQuality_Draft;
  stream->SelectPixelFormat(zepmediatypes::kTime_Zero, format, CL::BinaryData());
  EXPECT_EQ(format.mPixelFormat, CL::kPixelFormat_VUYA_4444_8u);
  EXPECT_EQ(format.mFrameRect, (HW::FrameRect{0, 0, 720, 576}));
  EXPECT_EQ(format.mPixelAspectRatio, zepmediatypes::PixelAspectRatio(59, 54));
  EXPECT_EQ(format.mRenderQuality, zepmediatypes::kRenderQuality_Best);

  // A format the plug-in does not offer becomes one it does.
  format.mPixelFormat = CL::kPixelFormat_BGRA_4444_32f;
  stream->SelectPixelFormat(zepmediatypes::kTime_Zero, format, CL::BinaryData());
  EXPECT_EQ(format.mPixelFormat, CL::kPixelFormat_VUYA_4444_8u);
}

}  // namespace
}  // namespace wftest
