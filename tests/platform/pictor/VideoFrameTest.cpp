/*
 * Pins down how pixel formats translate to and from SDK codes, and how frames are created,
 * described, recycled and made writeable. The format test runs tables through HWToSDKPixelFormat
 * and SDKToHWPixelFormat and compares both directions. The frame tests then ask new frames for
 * their properties, interfaces and scratch frames. The last test brings a frame into different
 * states of sharing and checks when MakeWriteableVideoFrame returns the same frame and when it
 * returns a copy.
 */
#include <wrenfold/plugin/WrenfoldImporter.h>

#include "FrameTestUtil.h"
#include "pictor/PixelFormats.h"
#include "pictor/SharedVideoFrameCache.h"

namespace PT::test {
namespace {

using namespace zepmediatypes;

TEST(PixelFormats, SDKCodesBothWays) {
  // The literal codes keep the first character in the lowest byte: 'b', 'g', 'r', 'a' are 0x62,
  // 0x67, 0x72, 0x61 and form 0x61726762.
  const struct {
    PixelFormat mFormat;
    Kiln::UInt32 mSDK;
  } cases[] = {
      {kPixelFormat_BGRA_4444_8u, 0x61726762u},  // "bgra" in memory order
      {kPixelFormat_BGRA_4444_16u, kKsPixelFormat_BGRA_4444_16u},
      {kPixelFormat_BGRA_4444_32f, kKsPixelFormat_BGRA_4444_32f},
      {kPixelFormat_VUYA_4444_8u, 0x61797576u},  // "vuya"
      {kPixelFormat_VUYA_4444_32f, kKsPixelFormat_VUYA_4444_32f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mSDK);
    EXPECT_EQ(HWToSDKPixelFormat(c.mFormat), c.mSDK);
    EXPECT_EQ(SDKToHWPixelFormat(c.mSDK), c.mFormat);
    EXPECT_TRUE(IsStandardHWPixelFormat(c.mFormat));
    EXPECT_FALSE(IsCustomHWPixelFormat(c.mFormat));
  }
  // No counterpart: "badf".
  EXPECT_EQ(kKsPixelFormat_None, 0x66646162u);
  for (const PixelFormat& f : {kPixelFormat_Any, kPixelFormat_Invalid, PixelFormat{FourCC("ABCD"), kPixelFormatProperties_Default}})
    EXPECT_EQ(HWToSDKPixelFormat(f), kKsPixelFormat_None);
  // Properties other than the default: only the matrix of a YUV format changes the code.
  const struct {
    PixelFormat mFormat;
    Kiln::UInt32 mSDK;
  } properties[] = {
      {{FourCC("BGRA"), kPixelFormatProperty_BT709}, kKsPixelFormat_BGRA_4444_8u},
      {{FourCC("BGRF"), kPixelFormatProperty_BT601}, kKsPixelFormat_BGRA_4444_32f},
      {{FourCC("BG16"), 0x10000}, kKsPixelFormat_BGRA_4444_16u},
      {{FourCC("VUYA"), kPixelFormatProperty_BT601}, kKsPixelFormat_VUYA_4444_8u},
      {{FourCC("VUYA"), kPixelFormatProperty_BT709}, kKsPixelFormat_VUYA_4444_8u_709},
      {{FourCC("VUYA"), kPixelFormatProperties_Default & ~kPixelFormatProperty_BT601}, kKsPixelFormat_VUYA_4444_8u_709},
      {{FourCC("VUYF"), kPixelFormatProperty_BT709}, kKsPixelFormat_VUYA_4444_32f_709},
  };
  for (const auto& c : properties) {
    SCOPED_TRACE(c.mFormat.mProperties);
    EXPECT_EQ(HWToSDKPixelFormat(c.mFormat), c.mSDK);
    const PixelFormat back = SDKToHWPixelFormat(c.mSDK);
    EXPECT_EQ(back.mFourCC, c.mFormat.mFourCC);
    // The matrix survives the round trip for YUV formats alone: BGRA marked BT.709 comes back
    // without it, VUYA marked BT.709 comes back with it.
    EXPECT_EQ(UsesBT709(back), UsesBT709(c.mFormat) && GetPixelFormatTraits(back).mModel == ColorModel::kYUV);
  }
  // The none code and 0 become the invalid format, not a custom one.
  EXPECT_EQ(SDKToHWPixelFormat(kKsPixelFormat_None), kPixelFormat_Invalid);
  EXPECT_EQ(SDKToHWPixelFormat(0), kPixelFormat_Invalid);
  // A plug-in's own code is a custom format that maps back.
  const PixelFormat custom = SDKToHWPixelFormat(WF_SDK_FOURCC('r', 'a', 'w', '1'));
  EXPECT_TRUE(IsCustomHWPixelFormat(custom));
  EXPECT_FALSE(IsStandardHWPixelFormat(custom));
  EXPECT_EQ(HWToSDKPixelFormat(custom), WF_SDK_FOURCC('r', 'a', 'w', '1'));
  // The two predicates are not opposites: a format can be neither standard nor custom.
  EXPECT_FALSE(IsStandardHWPixelFormat(kPixelFormat_Any));
  EXPECT_FALSE(IsCustomHWPixelFormat(kPixelFormat_Any));
  // One constant under both names.
  EXPECT_EQ(&CL::kPixelFormat_Any, &zepmediatypes::kPixelFormat_Any);
}

TEST(VideoFrame, CreateRejectsWhatCannotBeAFrame) {
  // In the huge case a row would take 0x80000000 * 4 = 2^33 bytes, which wraps to 0 in 32-bit
  // arithmetic.
  const struct {
    const char* mName;
    PixelFormat mFormat;
    Kiln::UInt32 mWidth, mHeight;
  } cases[] = {
      {"zero width", kPixelFormat_BGRA_4444_8u, 0, 4},
      {"zero height", kPixelFormat_BGRA_4444_8u, 4, 0},
      {"huge", kPixelFormat_BGRA_4444_8u, 0x80000000u, 2},
      {"any", kPixelFormat_Any, 4, 4},
      {"invalid", kPixelFormat_Invalid, 4, 4},
      {"custom", SDKToHWPixelFormat(WF_SDK_FOURCC('r', 'a', 'w', '1')), 4, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mName);
    // The reference starts out holding a frame, so the check below proves that a failed creation
    // clears it.
    FrameRef frame = MakeFrame(kPixelFormat_BGRA_4444_8u, 1, 1);
    EXPECT_LT(CreateVideoFrame(frame, c.mFormat, c.mWidth, c.mHeight, kPixelAspectRatio_Square, false, false), 0);
    EXPECT_FALSE(frame);
  }
}

TEST(VideoFrame, DescribesItselfAndAnswersItsInterfaces) {
  FrameRef frame;
  ASSERT_GE(CreateVideoFrame(frame, kPixelFormat_VUYA_4444_32f, 7, 3, PixelAspectRatio{10, 11}, false, false), 0);
  EXPECT_EQ(frame->GetBounds(), (FrameRect{0, 0, 7, 3}));
  EXPECT_EQ(frame->GetPixelFormat(), kPixelFormat_VUYA_4444_32f);
  EXPECT_EQ(frame->GetPixelAspectRatio(), (PixelAspectRatio{10, 11}));
  EXPECT_FALSE(frame->IsFinished());
  EXPECT_TRUE(frame->HasAlpha());
  FrameRect bounds;
  // A new frame has no alpha bounds and says so by returning false, so callers must test the
  // result before using the rectangle.
  EXPECT_FALSE(frame->GetAlphaBounds(bounds));
  // The rectangle is stored as given, not clipped to the frame: even negative edges come back
  // unchanged.
  frame->SetAlphaBounds({-1, -1, -1, -1});
  ASSERT_TRUE(frame->GetAlphaBounds(bounds));
  EXPECT_EQ(bounds, (FrameRect{-1, -1, -1, -1}));

  EXPECT_EQ(BytesPerPixelOf(frame), 16);
  // Rows may be padded, so code that walks the pixels has to step by the row bytes and not by
  // width times pixel size.
  EXPECT_GE(RowBytesOf(frame), 7 * 16);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(PixelsOf(frame)) % 16, 0u);
  Kiln::InterfaceRef<IVideoFrameImportFailed> failed(frame);
  ASSERT_TRUE(failed);
  failed->NotifyImportFailed();
  EXPECT_TRUE(failed->HasImportFailed());

  // The scratch frame is a separate frame with the same size, format and row layout, so one row
  // offset serves both.
  FrameRef scratch = frame->GetScratchFrame();
  ASSERT_TRUE(scratch);
  EXPECT_NE(scratch.Get(), frame.Get());
  EXPECT_EQ(scratch->GetBounds(), frame->GetBounds());
  EXPECT_EQ(scratch->GetPixelFormat(), frame->GetPixelFormat());
  EXPECT_EQ(RowBytesOf(scratch), RowBytesOf(frame));
}

TEST(VideoFrame, FreedPixelBlocksAreUsedAgain) {
  char* first;
  {
    FrameRef frame = MakeFrame(kPixelFormat_BGRA_4444_8u, 333, 17);
    // Only the address is kept past the frame's life; it is compared later, never read through.
    first = PixelsOf(frame);
  }
  FrameRef again = MakeFrame(kPixelFormat_BGRA_4444_8u, 333, 17);
  EXPECT_EQ(PixelsOf(again), first);
}

// Each row says who holds the frame; the copy must leave the original's pixels as they were.
TEST(MakeWriteableVideoFrame, CopiesWhateverOthersMaySee) {
  enum Holder { kOnlyCaller, kFinished, kSecondHolder, kSharedCache };
  const struct {
    const char* mName;
    Holder mHolder;
    bool mCopied;
  } cases[] = {
      {"only the caller", kOnlyCaller, false},
      {"finished", kFinished, true},
      {"second holder", kSecondHolder, true},
      {"in the shared cache", kSharedCache, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mName);
    FrameRef frame = MakeFrame(kPixelFormat_BGRA_4444_8u, 9, 5);
    FillBytes(frame, 7);
    frame->SetFieldType(kFieldType_UpperFirst);
    frame->SetAlphaType(2);
    frame->SetAlphaBounds({1, 1, 3, 3});
    frame->SetPixelAspectRatio({4, 3});
    const std::vector<unsigned char> before = BytesOf(frame);
    FrameRef other;
    const Kiln::Guid key = Kiln::Guid::CreateUnique();
    // A finished frame is copied even when the caller is its sole holder.
    if (c.mHolder == kFinished) frame->SetFinished(true);
    if (c.mHolder == kSecondHolder) other = frame;
    if (c.mHolder == kSharedCache) {
      ASSERT_GE(SharedVideoFrameCache::InsertIntoCache(frame, key, 10), 0);
      // The caller's reference now comes from the cache, whose own hold on the frame is what
      // forces the copy.
      frame = SharedVideoFrameCache::RetrieveFromCache(key);  // handed out by the cache
    }
    // The count runs on across calls, so the test looks at the difference and not at the total.
    const Kiln::UInt64 copiesBefore = GetWriteableCopyCount();

    FrameRef writeable = MakeWriteableVideoFrame(frame, kRenderQuality_Best);
    ASSERT_TRUE(writeable);
    EXPECT_EQ(writeable.Get() != frame.Get(), c.mCopied);
    EXPECT_EQ(GetWriteableCopyCount() - copiesBefore, c.mCopied ? 1u : 0u);
    // The copy of a finished frame starts unfinished, while the other properties checked below
    // carry over.
    EXPECT_FALSE(writeable->IsFinished());
    EXPECT_EQ(BytesOf(writeable), before);
    EXPECT_EQ(writeable->GetFieldType(), kFieldType_UpperFirst);
    EXPECT_EQ(writeable->GetAlphaType(), 2);
    EXPECT_EQ(writeable->GetPixelAspectRatio(), (PixelAspectRatio{4, 3}));
    FrameRect bounds;
    ASSERT_TRUE(writeable->GetAlphaBounds(bounds));
    EXPECT_EQ(bounds, (FrameRect{1, 1, 3, 3}));

    if (c.mCopied) {
      // Sixteen bytes are the first four of the nine pixels in row 0. If the copy shared memory
      // with the original, the comparison below would fail.
      std::memset(PixelsOf(writeable), 0x5C, 16);
      writeable->SetFieldType(kFieldType_LowerFirst);
      EXPECT_EQ(BytesOf(frame), before);
      EXPECT_EQ(frame->GetFieldType(), kFieldType_UpperFirst);
    }
    if (c.mHolder == kSharedCache) {
      EXPECT_EQ(BytesOf(SharedVideoFrameCache::RetrieveFromCache(key)), before);
      // The cache outlives this case, so the entry is removed here and does not stay behind for
      // later tests.
      SharedVideoFrameCache::ExpireFromCache(key);
    }
  }
}

}  // namespace
}  // namespace PT::test
