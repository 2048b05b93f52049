/*
 * Checks the alpha, field and copy operations on frames by writing known values into small frames
 * and reading them back. AlphaAt, SetAlpha and FirstByte reach single pixels whatever the
 * component width, so one test body runs over the whole of kAllFormats. RowFrame and RowValues
 * turn a frame into a list with one number per row, which lets the field test state input and
 * result as plain vectors. The last test puts a frame in the shared cache and expects the
 * operations to refuse it until its entry is expired.
 */
#include "FrameTestUtil.h"
#include "pictor/SharedVideoFrameCache.h"
#include "pictor/VideoFrameManipulators.h"

namespace PT::test {
namespace {

using namespace zepmediatypes;
namespace M = VideoFrameManipulators;

// Alpha of pixel (x, y) in any of the formats, as 0-1.
double AlphaAt(const FrameRef& f, int x, int y) {
  const char* row = PixelsOf(f) + ptrdiff_t(y) * RowBytesOf(f);
  // The pixel size gives the component width: 4, 8 or 16 bytes for 8-bit, 16-bit or float. Alpha
  // is the fourth component in BGRA and VUYA alike, hence 4 * x + 3.
  switch (BytesPerPixelOf(f)) {
    case 4: return reinterpret_cast<const uint8_t*>(row)[4 * x + 3] / 255.0;
    case 8: return reinterpret_cast<const uint16_t*>(row)[4 * x + 3] / 65535.0;
    default: return reinterpret_cast<const float*>(row)[4 * x + 3];
  }
}
void SetAlpha(const FrameRef& f, int x, int y, double a) {
  char* row = PixelsOf(f) + ptrdiff_t(y) * RowBytesOf(f);
  switch (BytesPerPixelOf(f)) {
    // Adding 0.5 rounds to nearest: 0.25 becomes 64.25 and is stored as 64. The value must lie in
    // 0-1 to fit the integer formats.
    case 4: reinterpret_cast<uint8_t*>(row)[4 * x + 3] = uint8_t(a * 255 + 0.5); break;
    case 8: reinterpret_cast<uint16_t*>(row)[4 * x + 3] = uint16_t(a * 65535 + 0.5); break;
    default: reinterpret_cast<float*>(row)[4 * x + 3] = float(a);
  }
}

// The first byte of a pixel belongs to a colour channel in every format.
unsigned char& FirstByte(const FrameRef& f, int x, int y) {
  return reinterpret_cast<unsigned char*>(PixelsOf(f) + ptrdiff_t(y) * RowBytesOf(f))[x * BytesPerPixelOf(f)];
}

const PixelFormat kAllFormats[] = {kPixelFormat_BGRA_4444_8u, kPixelFormat_BGRA_4444_16u, kPixelFormat_BGRA_4444_32f,
                                   kPixelFormat_VUYA_4444_8u, kPixelFormat_VUYA_4444_32f};

TEST(Manipulators, AlphaBoundsInEveryFormat) {
  const struct {
    const char* mName;
    std::vector<std::pair<int, int>> mVisible;
    FrameRect mExpected;
  } cases[] = {
      {"fully transparent", {}, {0, 0, 0, 0}},
      {"one pixel", {{4, 2}}, {4, 2, 5, 3}},
      {"corners", {{0, 0}, {10, 6}}, {0, 0, 11, 7}},
      {"scattered", {{3, 5}, {7, 1}, {5, 3}}, {3, 1, 8, 6}},
  };
  // Bounds are half open: the single pixel (4, 2) gives {4, 2, 5, 3}.
  for (const PixelFormat& format : kAllFormats)
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.mName << " " << std::hex << format.mFourCC);
      FrameRef f = MakeFrame(format, 11, 7);
      FillBytes(f, 1);
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 11; ++x) SetAlpha(f, x, y, 0.0);
      for (auto [x, y] : c.mVisible) SetAlpha(f, x, y, 0.25);
      // No case expects this value, so a call that succeeds without writing the bounds is noticed.
      FrameRect bounds{9, 9, 9, 9};
      ASSERT_GE(M::CalculateAlphaBounds(f, bounds), 0);
      EXPECT_EQ(bounds, c.mExpected);
    }
}

TEST(Manipulators, OpaqueAndInvertTouchOnlyAlpha) {
  for (const PixelFormat& format : kAllFormats) {
    SCOPED_TRACE(testing::Message() << std::hex << format.mFourCC);
    FrameRef f = MakeFrame(format, 5, 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        FirstByte(f, x, y) = 0x11;
        // Alpha rises from 0 at the first pixel to 14/14 = 1 at the last.
        SetAlpha(f, x, y, (x + 5 * y) / 14.0);
      }
    ASSERT_GE(M::InvertAlpha(f), 0);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        // One 8-bit step of tolerance covers the rounding of the stored alpha.
        EXPECT_NEAR(AlphaAt(f, x, y), 1.0 - (x + 5 * y) / 14.0, 1.0 / 255);
        EXPECT_EQ(FirstByte(f, x, y), 0x11);
      }
    ASSERT_GE(M::OpaqueAlpha(f), 0);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(AlphaAt(f, x, y), 1.0);
  }
}

// Rows are numbered 0 (top); even rows are the upper field.
std::vector<int> RowValues(const FrameRef& f) {
  std::vector<int> v;
  // One byte stands for its row, which works because RowFrame gives a row the same value
  // throughout.
  for (int y = 0; y < f->GetBounds().Height(); ++y) v.push_back(ByteAt(f, 1, y, 0));
  return v;
}
FrameRef RowFrame(const std::vector<int>& rows) {
  FrameRef f = MakeFrame(kPixelFormat_BGRA_4444_8u, 3, int(rows.size()));
  for (size_t y = 0; y < rows.size(); ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 4; ++c) ByteAt(f, x, int(y), c) = uint8_t(rows[y]);
  return f;
}

TEST(Manipulators, DeinterlaceAndPulldownMerge) {
  FrameRef f = RowFrame({10, 99, 30, 99, 50});
  ASSERT_GE(M::DeinterlaceVideoFrame(f, M::kDeinterlace_KeepUpper), 0);
  // Rows 1 and 3 become the mean of their neighbours: (10 + 30) / 2 = 20 and (30 + 50) / 2 = 40.
  EXPECT_EQ(RowValues(f), (std::vector<int>{10, 20, 30, 40, 50}));
  f = RowFrame({99, 20, 99, 41});
  ASSERT_GE(M::DeinterlaceVideoFrame(f, M::kDeinterlace_KeepLower), 0);
  // Row 0 has no lower-field row above it and copies row 1; row 2 is (20 + 41) / 2 = 30.5, rounded
  // up to 31.
  EXPECT_EQ(RowValues(f), (std::vector<int>{20, 20, 31, 41}));
  EXPECT_LT(M::DeinterlaceVideoFrame(f, 7), 0);

  FrameRef a = RowFrame({1, 2, 3, 4, 5}), b = RowFrame({6, 7, 8, 9, 10});
  ASSERT_GE(M::MergePulldownFrames(a, b), 0);
  // The first frame keeps its even rows and takes rows 1 and 3 from the second, which must stay
  // unchanged.
  EXPECT_EQ(RowValues(a), (std::vector<int>{1, 7, 3, 9, 5}));
  EXPECT_EQ(RowValues(b), (std::vector<int>{6, 7, 8, 9, 10}));
  EXPECT_LT(M::MergePulldownFrames(a, RowFrame({1, 2, 3})), 0);
}

// Pixels of a frame in the shared cache are seen by every holder: they change only through a copy.
TEST(Manipulators, LeaveCachedFramesAlone) {
  FrameRef f = MakeFrame(kPixelFormat_BGRA_4444_8u, 4, 4);
  FillBytes(f, 9);
  const std::vector<unsigned char> before = BytesOf(f);
  const Kiln::Guid key = Kiln::Guid::CreateUnique();
  ASSERT_GE(SharedVideoFrameCache::InsertIntoCache(f, key, 10), 0);
  EXPECT_LT(M::OpaqueAlpha(f), 0);
  EXPECT_LT(M::InvertAlpha(f), 0);
  EXPECT_LT(M::DeinterlaceVideoFrame(f, 0), 0);
  // Here the cached frame is the destination.
  EXPECT_LT(M::CopyFrame(MakeFrame(kPixelFormat_BGRA_4444_8u, 4, 4), f, kRenderQuality_Best), 0);
  EXPECT_EQ(BytesOf(f), before);
  SharedVideoFrameCache::ExpireFromCache(key);
  EXPECT_GE(M::OpaqueAlpha(f), 0);
}

}  // namespace
}  // namespace PT::test
