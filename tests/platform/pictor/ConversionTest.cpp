/*
 * Tests the copying of video frames: format conversion, scaling, copies of rectangles, overlap
 * within one frame, odd float values, foreign frames and memory use. Most tests build frames with
 * the helpers of FrameTestUtil.h, pass them through CopyFrame or CopyRect, and compare the pixels
 * with a table, with a reference computed here, or with a second route to the same result.
 * Negative return values mean failure, so success is checked as >= 0. The last test lowers a limit
 * of its whole process and therefore runs in a process of its own.
 */
#include <sys/resource.h>
#include <wrenfold/plugin/WrenfoldImporter.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "FrameTestUtil.h"
#include "pictor/PixelFormats.h"
#include "pictor/VideoFrameManipulators.h"
#include "support/FreshProcess.h"

namespace PT::test {
namespace {

using namespace zepmediatypes;
namespace M = VideoFrameManipulators;

constexpr PixelFormat kVUYA8_709{FourCC("VUYA"), kPixelFormatProperty_BT709};
constexpr PixelFormat kVUYA32_709{FourCC("VUYF"), kPixelFormatProperty_BT709};

// Every 8-bit BGRA colour on a grid of every seventh level and 255, with varied alpha, in one frame.
FrameRef ColourGrid() {
  constexpr int kLevels = 38;  // 0, 7, ... 252, 255
  // Index 36 gives 252, and index 37 gives 259, which is cut to 255, so the grid includes the full
  // level.
  auto level = [](int i) { return static_cast<unsigned char>(std::min(255, i * 7)); };
  FrameRef frame = MakeFrame(kPixelFormat_BGRA_4444_8u, kLevels * kLevels, kLevels);
  for (int r = 0; r < kLevels; ++r)
    for (int g = 0; g < kLevels; ++g)
      for (int b = 0; b < kLevels; ++b) {
        // Red picks the row, while green and blue share the column: g = 2, b = 3 lands in column
        // 79 of 1444.
        const int x = g * kLevels + b, y = r;
        ByteAt(frame, x, y, 0) = level(b);
        ByteAt(frame, x, y, 1) = level(g);
        ByteAt(frame, x, y, 2) = level(r);
        // Alpha changes from pixel to pixel and wraps at 256: x = 40, y = 5 gives 285, stored as
        // 29.
        ByteAt(frame, x, y, 3) = static_cast<unsigned char>((x * 7 + y) & 0xFF);
      }
  return frame;
}

// Largest distance between two bytes at the same index. The loop runs to the length of a, so b
// must be at least as long.
int MaxDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

// Source -> intermediate -> source format, through CopyFrame, at the same size.
TEST(Conversion, RoundTripsStayWithinTheirBounds) {
  // mMaxError counts byte levels. Going through a float or 16-bit format must give back the same
  // bytes, while an 8-bit step between RGB and YUV, or between the two YUV matrices, rounds and
  // may be off by 2 or 3.
  const struct {
    PixelFormat mStart, mVia;
    int mMaxError;
  } cases[] = {
      {kPixelFormat_BGRA_4444_8u, kPixelFormat_VUYA_4444_8u, 2},
      {kPixelFormat_BGRA_4444_8u, kVUYA8_709, 2},
      {kPixelFormat_BGRA_4444_8u, kPixelFormat_BGRA_4444_32f, 0},
      {kPixelFormat_BGRA_4444_8u, kPixelFormat_BGRA_4444_16u, 0},
      {kPixelFormat_BGRA_4444_8u, kPixelFormat_VUYA_4444_32f, 0},
      {kPixelFormat_BGRA_4444_8u, kVUYA32_709, 0},
      {kPixelFormat_VUYA_4444_8u, kPixelFormat_VUYA_4444_32f, 0},
      {kPixelFormat_VUYA_4444_8u, kPixelFormat_BGRA_4444_32f, 0},
      {kPixelFormat_VUYA_4444_8u, kVUYA8_709, 3},
  };
  const FrameRef grid = ColourGrid();
  const FrameRect b = grid->GetBounds();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mStart.mFourCC << " via " << c.mVia.mFourCC << "/" << c.mVia.mProperties);
    // The grid is first brought into the start format, and the comparison begins from there. For
    // the VUYA cases the loss of that first conversion is thus not counted as an error of the
    // round trip.
    FrameRef start = MakeFrame(c.mStart, b.Width(), b.Height());
    ASSERT_GE(M::CopyFrame(grid, start, kRenderQuality_Best), 0);
    FrameRef via = MakeFrame(c.mVia, b.Width(), b.Height());
    FrameRef back = MakeFrame(c.mStart, b.Width(), b.Height());
    ASSERT_GE(M::CopyFrame(start, via, kRenderQuality_Best), 0);
    ASSERT_GE(M::CopyFrame(via, back, kRenderQuality_Best), 0);
    EXPECT_LE(MaxDifference(BytesOf(start), BytesOf(back)), c.mMaxError);
  }
}

// Known colours pin the matrices and the 8-bit video range (B, G, R in; V, U, Y out).
TEST(Conversion, MatricesGiveTheKnownValues) {
  // The two matrices part on saturated colours: red has luma 16 + 219 * 0.299 = 81 under BT.601,
  // but 16 + 219 * 0.2126 = 63 under BT.709. Grey carries no chroma, so V and U sit at 128 for
  // black and white.
  const struct {
    PixelFormat mFormat;
    unsigned char mB, mG, mR, mV, mU, mY;
  } cases[] = {
      {kPixelFormat_VUYA_4444_8u, 255, 255, 255, 128, 128, 235}, {kPixelFormat_VUYA_4444_8u, 0, 0, 0, 128, 128, 16},
      {kPixelFormat_VUYA_4444_8u, 0, 0, 255, 240, 90, 81},       {kPixelFormat_VUYA_4444_8u, 255, 0, 0, 110, 240, 41},
      {kVUYA8_709, 0, 0, 255, 240, 102, 63},                     {kVUYA8_709, 0, 255, 0, 26, 42, 173},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.mR) << "," << int(c.mG) << "," << int(c.mB) << " 709 " << UsesBT709(c.mFormat));
    FrameRef rgb = MakeFrame(kPixelFormat_BGRA_4444_8u, 1, 1);
    ByteAt(rgb, 0, 0, 0) = c.mB, ByteAt(rgb, 0, 0, 1) = c.mG, ByteAt(rgb, 0, 0, 2) = c.mR, ByteAt(rgb, 0, 0, 3) = 255;
    // The 8-bit kernel and the float path (a 32-bit detour) must agree with the table.
    FrameRef yuv = MakeFrame(c.mFormat, 1, 1);
    ASSERT_GE(M::CopyFrame(rgb, yuv, kRenderQuality_Best), 0);
    FrameRef wide = MakeFrame(kPixelFormat_BGRA_4444_32f, 1, 1), yuv2 = MakeFrame(c.mFormat, 1, 1);
    ASSERT_GE(M::CopyFrame(rgb, wide, kRenderQuality_Best), 0);
    ASSERT_GE(M::CopyFrame(wide, yuv2, kRenderQuality_Best), 0);
    for (const FrameRef& f : {yuv, yuv2}) {
      // One level of rounding is allowed on the colour channels. Alpha takes no part in the matrix
      // and must stay exact.
      EXPECT_NEAR(ByteAt(f, 0, 0, 0), c.mV, 1);
      EXPECT_NEAR(ByteAt(f, 0, 0, 1), c.mU, 1);
      EXPECT_NEAR(ByteAt(f, 0, 0, 2), c.mY, 1);
      EXPECT_EQ(ByteAt(f, 0, 0, 3), 255);
    }
  }
}

TEST(Conversion, SameFormatCopiesAreExactAndRejectBadRectangles) {
  FrameRef source = MakeFrame(kPixelFormat_BGRA_4444_16u, 40, 30);
  FillBytes(source, 3);
  FrameRef copy = MakeFrame(kPixelFormat_BGRA_4444_16u, 40, 30);
  ASSERT_GE(M::CopyFrame(source, copy, kRenderQuality_Draft), 0);
  EXPECT_EQ(BytesOf(copy), BytesOf(source));

  // A rectangle into another place of a wider frame.
  FrameRef wide = MakeFrame(kPixelFormat_BGRA_4444_16u, 64, 40);
  ASSERT_GE(M::CopyRect(source, {10, 5, 30, 25}, wide, {1, 2, 21, 22}, kRenderQuality_Draft), 0);
  // A pixel has 8 bytes here, so source column 10 starts at byte 80 and destination column 1 at
  // byte 8. Row 0 of the rectangle is source row 5 and destination row 2.
  for (int y = 0; y < 20; ++y)
    EXPECT_EQ(std::memcmp(PixelsOf(wide) + ptrdiff_t(y + 2) * RowBytesOf(wide) + 8,
                          PixelsOf(source) + ptrdiff_t(y + 5) * RowBytesOf(source) + 80, 20 * 8), 0);

  // Against a frame of 40 x 30 these are, in order: left of the frame, one column too wide, one
  // row too tall, of zero width, and with right before left. Each is tried as the source and as
  // the destination, beside a valid partner.
  const FrameRect bad[] = {{-1, 0, 10, 10}, {0, 0, 41, 10}, {0, 0, 10, 31}, {5, 5, 5, 10}, {5, 5, 4, 10}};
  for (const FrameRect& r : bad) {
    EXPECT_LT(M::CopyRect(source, r, wide, {0, 0, 10, 10}, kRenderQuality_Draft), 0);
    EXPECT_LT(M::CopyRect(source, {0, 0, 10, 10}, copy, r, kRenderQuality_Draft), 0);
  }
  EXPECT_LT(M::CopyFrame(source, FrameRef(), kRenderQuality_Draft), 0);
}

// The filters written out per pixel, as a reference for the scaler.
double Reference(const FrameRef& src, const FrameRect& sr, const FrameRect& dr, int dx, int dy, int c, bool filter) {
  // Lists the source positions along one axis that feed destination position d, with weights that
  // add up to 1. The positions count from the edge of the source rectangle, not of the frame.
  auto axis = [&](int d, int srcLen, int dstLen, std::vector<std::pair<int, double>>& taps) {
    const double s = double(srcLen) / dstLen;
    if (srcLen == dstLen) {
      taps = {{d, 1.0}};
    } else if (!filter) {
      // Nearest takes the source pixel under the centre of the destination pixel. From 23 to 50, s
      // is 0.46, and d = 49 gives 22.77, so pixel 22.
      taps = {{std::min(srcLen - 1, int(std::floor((d + 0.5) * s))), 1.0}};
    } else if (dstLen > srcLen) {
      // Pixel centres lie at half positions, hence the 0.5 added and taken off. From 23 to 47, d =
      // 0 comes out at about -0.26, and the clamp repeats the edge pixel instead of reading before
      // it.
      const double pos = std::clamp((d + 0.5) * s - 0.5, 0.0, double(srcLen - 1));
      // Keeps i + 1 inside the source: at pos = 22 of 23 pixels the taps are 21 with weight 0 and
      // 22 with weight 1. A source of one pixel gives i = -1 with weight 0, which is still read,
      // so such a rectangle must not start at the frame's edge; the one-column case starts at
      // column 4.
      const int i = std::min(int(pos), srcLen - 2);
      taps = {{i, 1 - (pos - i)}, {i + 1, pos - i}};
    } else {
      taps.clear();
      for (int i = 0; i < srcLen; ++i) {
        // The share of source pixel i covered by destination pixel d. From 23 to 7, s is about
        // 3.29, so d = 0 takes pixels 0 to 2 whole and about 0.29 of pixel 3; dividing by s makes
        // the weights sum to 1.
        const double overlap = std::min((d + 1) * s, i + 1.0) - std::max(d * s, double(i));
        if (overlap > 0) taps.push_back({i, overlap / s});
      }
    }
  };
  std::vector<std::pair<int, double>> hx, vy;
  // The axes choose their filter separately, so a copy may interpolate across and average down at
  // the same time.
  axis(dx, sr.Width(), dr.Width(), hx);
  axis(dy, sr.Height(), dr.Height(), vy);
  double sum = 0;
  for (auto [y, wy] : vy)
    for (auto [x, wx] : hx) sum += wx * wy * FloatAt(src, sr.mLeft + x, sr.mTop + y, c);
  return sum;
}

TEST(Conversion, CopyRectScalesLikeTheReference) {
  FrameRef src = MakeFrame(kPixelFormat_BGRA_4444_32f, 23, 19);
  // The fixed seed gives the same picture on each run, so a failure can be repeated.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int y = 0; y < 19; ++y)
    for (int x = 0; x < 23; ++x)
      for (int c = 0; c < 4; ++c) FloatAt(src, x, y, c) = unit(rng);
  const struct {
    const char* mName;
    FrameRect mSource, mDest;
    RenderQuality mQuality;
  } cases[] = {
      {"nearest up", {0, 0, 23, 19}, {0, 0, 50, 41}, kRenderQuality_Low},
      {"nearest down", {2, 3, 23, 19}, {1, 1, 8, 6}, kRenderQuality_Draft},
      {"bilinear up", {0, 0, 23, 19}, {0, 0, 47, 60}, kRenderQuality_High},
      {"box down", {0, 0, 23, 19}, {3, 2, 10, 9}, kRenderQuality_Best},
      {"up one way, down the other", {1, 1, 21, 18}, {0, 0, 45, 5}, kRenderQuality_Best},
      {"one column up", {4, 0, 5, 19}, {0, 0, 3, 40}, kRenderQuality_High},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mName);
    FrameRef dst = MakeFrame(kPixelFormat_BGRA_4444_32f, 64, 64);
    ASSERT_GE(M::CopyRect(src, c.mSource, dst, c.mDest, c.mQuality), 0);
    // Has to match the point where CopyRect itself turns from nearest to filtering: Draft and Low
    // pick single pixels, High and Best filter.
    const bool filter = c.mQuality >= kRenderQuality_High;
    double worst = 0;
    for (int y = 0; y < c.mDest.Height(); ++y)
      for (int x = 0; x < c.mDest.Width(); ++x)
        for (int ch = 0; ch < 4; ++ch)
          worst = std::max(worst, std::abs(FloatAt(dst, c.mDest.mLeft + x, c.mDest.mTop + y, ch) -
                                           Reference(src, c.mSource, c.mDest, x, y, ch, filter)));
    EXPECT_LT(worst, 1e-5);
    // mRight is exclusive, so this is the first pixel to the right of the copied row.
    EXPECT_EQ(FloatAt(dst, c.mDest.mRight, c.mDest.mTop, 0), 0.0f);  // nothing outside the rectangle
  }
}

// Scaling and a format change in one go: 8-bit VUYA scaled into BGRA float matches a conversion
// followed by the scale.
TEST(Conversion, ScalingAndFormatChangeTogether) {
  FrameRef yuv = MakeFrame(kPixelFormat_VUYA_4444_8u, 16, 12);
  FillBytes(yuv, 5);
  FrameRef rgb = MakeFrame(kPixelFormat_BGRA_4444_32f, 16, 12);
  ASSERT_GE(M::CopyFrame(yuv, rgb, kRenderQuality_Best), 0);
  // From 16 x 12 to 37 x 5 enlarges the width and reduces the height, so both filters work
  // together with the format change.
  FrameRef direct = MakeFrame(kPixelFormat_BGRA_4444_32f, 37, 5), twoStep = MakeFrame(kPixelFormat_BGRA_4444_32f, 37, 5);
  ASSERT_GE(M::CopyFrame(yuv, direct, kRenderQuality_Best), 0);
  ASSERT_GE(M::CopyFrame(rgb, twoStep, kRenderQuality_Best), 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 37; ++x)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(FloatAt(direct, x, y, c), FloatAt(twoStep, x, y, c), 1e-5);
}

// A rectangle of a frame into an overlapping one of the same frame gives what a copy from an
// untouched twin gives, in every direction, scaled or not.
TEST(Conversion, CopyRectWithinOneFrameReadsEverySourcePixelFirst) {
  const struct {
    const char* mName;
    PixelFormat mFormat;
    FrameRect mSource, mDest;
    RenderQuality mQuality;
  } cases[] = {
      {"down", kPixelFormat_BGRA_4444_8u, {0, 0, 40, 20}, {0, 5, 40, 25}, kRenderQuality_Draft},
      {"up", kPixelFormat_BGRA_4444_8u, {0, 5, 40, 25}, {0, 0, 40, 20}, kRenderQuality_Draft},
      {"down and right, part of the rows", kPixelFormat_BGRA_4444_16u, {2, 1, 30, 20}, {9, 4, 37, 23}, kRenderQuality_Draft},
      {"up and left, part of the rows", kPixelFormat_BGRA_4444_32f, {9, 4, 37, 23}, {2, 1, 30, 20}, kRenderQuality_Draft},
      {"right along the rows", kPixelFormat_VUYA_4444_8u, {0, 3, 30, 9}, {7, 3, 37, 9}, kRenderQuality_Draft},
      {"enlarged over itself", kPixelFormat_BGRA_4444_8u, {0, 0, 20, 15}, {3, 2, 40, 30}, kRenderQuality_High},
      {"reduced over itself", kPixelFormat_BGRA_4444_32f, {0, 0, 40, 30}, {10, 10, 30, 25}, kRenderQuality_Best},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mName);
    FrameRef frame = MakeFrame(c.mFormat, 40, 30);
    FillBytes(frame, 17);
    // Random bytes could read as NaN or infinity in a float frame. This pattern stays within 0 to
    // 1 in steps of a tenth; x = 1, y = 1, ch = 0 gives 10 % 11, so 1.0.
    if (c.mFormat == kPixelFormat_BGRA_4444_32f)
      for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
          for (int ch = 0; ch < 4; ++ch) FloatAt(frame, x, y, ch) = float((x * 7 + y * 3 + ch) % 11) / 10.0f;
    FrameRef twin = MakeFrame(c.mFormat, 40, 30), expected = MakeFrame(c.mFormat, 40, 30);
    ASSERT_GE(M::CopyFrame(frame, twin, kRenderQuality_Draft), 0);
    // expected starts with the same pixels as frame, so the final comparison also covers what lies
    // outside the destination rectangle. The result must agree bit for bit, even for floats.
    ASSERT_GE(M::CopyFrame(frame, expected, kRenderQuality_Draft), 0);
    ASSERT_GE(M::CopyRect(twin, c.mSource, expected, c.mDest, c.mQuality), 0);
    ASSERT_GE(M::CopyRect(frame, c.mSource, frame, c.mDest, c.mQuality), 0);
    EXPECT_EQ(BytesOf(frame), BytesOf(expected));
  }
}

// Float pixels that no integer holds: NaN becomes 0, infinities and huge values the nearest end.
TEST(Conversion, FloatsBeyondTheRangeAndNaNPackToDefinedValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  FrameRef source = MakeFrame(kPixelFormat_BGRA_4444_32f, 2, 1);
  // Two pixels in B, G, R, A order. 0.5 scales to 127.5 in 8 bits and 32767.5 in 16 bits, and both
  // round up, to 128 and 32768.
  const float values[8] = {nan, -nan, inf, -inf, 1e30f, -1e30f, 0.5f, nan};
  std::memcpy(PixelsOf(source), values, sizeof values);
  FrameRef bytes = MakeFrame(kPixelFormat_BGRA_4444_8u, 2, 1);
  ASSERT_GE(M::CopyFrame(source, bytes, kRenderQuality_Draft), 0);
  EXPECT_EQ(BytesOf(bytes), (std::vector<unsigned char>{0, 0, 255, 0, 255, 0, 128, 0}));
  FrameRef words = MakeFrame(kPixelFormat_BGRA_4444_16u, 2, 1);
  ASSERT_GE(M::CopyFrame(source, words, kRenderQuality_Draft), 0);
  const auto* w = reinterpret_cast<const std::uint16_t*>(PixelsOf(words));
  EXPECT_EQ(std::vector<std::uint16_t>(w, w + 8), (std::vector<std::uint16_t>{0, 0, 65535, 0, 65535, 0, 32768, 0}));
  // Through the YUV matrix NaN spreads over the pixel; what it packs to is defined all the same.
  FrameRef yuv = MakeFrame(kPixelFormat_VUYA_4444_8u, 2, 1);
  ASSERT_GE(M::CopyFrame(source, yuv, kRenderQuality_Best), 0);
  // Alpha bypasses the matrix, so its value can be named here. The colour channels are left
  // unchecked.
  EXPECT_EQ(ByteAt(yuv, 0, 0, 3), 0);  // -inf
  EXPECT_EQ(ByteAt(yuv, 1, 0, 3), 0);  // NaN
}

// Rows running upwards (negative row bytes) in a custom format a plug-in made: copied row by row.
TEST(Conversion, CustomFormatsWithRowsRunningUpwardsCopyTheirRows) {
  const PixelFormat custom = SDKToHWPixelFormat(WF_SDK_FOURCC('r', 'a', 'w', '1'));
  for (const int sourceRowBytes : {-48, 48}) {
    SCOPED_TRACE(sourceRowBytes);
    // The frame reports 0 bytes per pixel, so the length of a row can come only from its row
    // bytes: 48 for each of the 6 rows.
    FrameRef source = ForeignFrame::Make(custom, 10, 6, 0, sourceRowBytes);
    FrameRef destination = ForeignFrame::Make(custom, 10, 6, 0, -48);
    // Row y is filled with one letter, 'a' for row 0 and 'f' for row 5. The signed step goes
    // backwards from the first pixel when the row bytes are negative.
    for (int y = 0; y < 6; ++y) std::memset(PixelsOf(source) + ptrdiff_t(y) * sourceRowBytes, 'a' + y, 48);
    if (sourceRowBytes < 0) {
      ASSERT_GE(M::CopyFrame(source, destination, kRenderQuality_Draft), 0);
      for (int y = 0; y < 6; ++y)
        EXPECT_EQ(std::string(PixelsOf(destination) - ptrdiff_t(y) * 48, 48), std::string(48, char('a' + y)));
    } else {
      EXPECT_LT(M::CopyFrame(source, destination, kRenderQuality_Draft), 0) << "row bytes differ";
    }
  }
}

// A reduction of 65536 rows to one keeps a few unpacked rows, not one for each source row (256 MiB
// here): it works under a limit of the address space the test leaves it.
TEST(Conversion, ExtremeReductionsNeedLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves address space beyond any limit";
#else
  // A lowered hard limit cannot be raised again by an ordinary process, so it must not be set in
  // the one that runs the other tests.
  wftest::InFreshProcess([] {
    FrameRef tall = MakeFrame(kPixelFormat_BGRA_4444_8u, 256, 65536);
    FrameRef line = MakeFrame(kPixelFormat_BGRA_4444_8u, 256, 1);
    ASSERT_TRUE(tall && line);
    // Even rows hold 0 and odd rows 200 in all four channels, 1024 bytes being 256 pixels of 4.
    // The average of the whole height is exactly 100.
    for (int y = 0; y < 65536; ++y) std::memset(PixelsOf(tall) + ptrdiff_t(y) * RowBytesOf(tall), y % 2 ? 200 : 0, 1024);
    long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    ASSERT_NE(statm, nullptr);
    // The first number in statm is the size of the process's address space in pages, here with
    // both frames already allocated.
    ASSERT_EQ(std::fscanf(statm, "%ld", &pages), 1);
    std::fclose(statm);
    // Leaves 128 MiB beyond what is in use, counting pages of 4096 bytes. Unpacking the whole
    // source to floats would take 65536 * 256 * 16 bytes, twice that, and could not be allocated.
    const rlim_t limit = rlim_t(pages) * 4096 + (rlim_t(128) << 20);
    const rlimit rl{limit, limit};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &rl), 0);
    ASSERT_GE(M::CopyRect(tall, {0, 0, 256, 65536}, line, {0, 0, 256, 1}, kRenderQuality_Best), 0);
    EXPECT_EQ(ByteAt(line, 0, 0, 0), 100);
    EXPECT_EQ(ByteAt(line, 255, 0, 3), 100);
  });
#endif
}

}  // namespace
}  // namespace PT::test
