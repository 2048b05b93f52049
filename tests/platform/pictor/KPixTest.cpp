#include "pictor/KPix.h"

#include <dlfcn.h>

#include "FrameTestUtil.h"
#include "pictor/VideoFrameManipulators.h"

namespace PT::test {
namespace {

using namespace zepmediatypes;

TEST(KPix, DescribesTheFrameAndKeepsItAlive) {
  FrameRef frame = MakeFrame(kPixelFormat_VUYA_4444_8u, 12, 5);
  KPix* pix = NewKPixFromVideoFrame(frame);
  ASSERT_NE(pix, nullptr);
  EXPECT_EQ(kpixGetPixels(pix), PixelsOf(frame));
  EXPECT_EQ(kpixGetRowbytes(pix), RowBytesOf(frame));
  EXPECT_EQ(kpixGetPixelFormat(pix), kKsPixelFormat_VUYA_4444_8u);
  ksPixRect bounds;
  kpixGetBounds(pix, &bounds);
  EXPECT_EQ(bounds.mRight, 12);
  EXPECT_EQ(bounds.mBottom, 5);

  FrameRef behind = GetVideoFrameFromKPix(pix);
  EXPECT_EQ(behind.Get(), frame.Get());
  EXPECT_TRUE(GetKPixHandFrameMapping(pix));
  // The KPix holds the frame: the caller's reference can go first.
  CL::IVideoFrame* raw = frame.Get();
  frame = nullptr;
  behind = nullptr;
  EXPECT_EQ(GetVideoFrameFromKPix(pix).Get(), raw);
  std::memset(kpixGetPixels(pix), 0x42, 12 * 4);  // still the frame's memory

  FrameRef kept = GetVideoFrameFromKPix(pix);
  kpixDispose(pix);
  EXPECT_EQ(kept->GetBounds(), (FrameRect{0, 0, 12, 5}));
  EXPECT_EQ(ByteAt(kept, 11, 0, 3), 0x42);

  EXPECT_EQ(NewKPixFromVideoFrame(FrameRef()), nullptr);
  EXPECT_FALSE(GetVideoFrameFromKPix(nullptr));
  kpixDispose(nullptr);
  EXPECT_EQ(kpixGetPixels(nullptr), nullptr);
  EXPECT_EQ(kpixGetPixelFormat(nullptr), kKsPixelFormat_None);
}

TEST(KPix, LocksNestAndUnlockOnlyWhatWasLocked) {
  FrameRef frame = MakeFrame(kPixelFormat_BGRA_4444_8u, 2, 2);
  KPix* pix = NewKPixFromVideoFrame(frame);
  EXPECT_EQ(kpixUnlockPixels(pix), kKsPixErr_NotLocked);
  EXPECT_EQ(kpixLockPixels(pix), kKsPixErr_None);
  EXPECT_EQ(kpixLockPixels(pix), kKsPixErr_None);
  EXPECT_EQ(kpixUnlockPixels(pix), kKsPixErr_None);
  EXPECT_EQ(kpixUnlockPixels(pix), kKsPixErr_None);
  EXPECT_EQ(kpixUnlockPixels(pix), kKsPixErr_NotLocked);
  EXPECT_EQ(kpixLockPixels(nullptr), kKsPixErr_BadParameter);
  DisposeKPixFromVideoFrame(pix);
}

// A real plug-in makes the buffer with kpixNew and fills it; the host takes the frame and frees the
// plug-in's handle, as after a source-video call.
TEST(KPix, PluginMadeBuffersBecomeFrames) {
  void* plugin = dlopen(WF_KPIX_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(plugin, nullptr) << dlerror();
  using DecodeFunc = int32_t (*)(int32_t, int32_t, uint8_t, KPix**);
  auto decode = reinterpret_cast<DecodeFunc>(dlsym(plugin, "TestPluginDecode"));
  ASSERT_NE(decode, nullptr);

  KPix* pix = nullptr;
  ASSERT_EQ(decode(33, 7, 0x77, &pix), 0);
  FrameRef frame = GetVideoFrameFromKPix(pix);
  kpixDispose(pix);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->GetPixelFormat(), kPixelFormat_BGRA_4444_8u);
  EXPECT_EQ(frame->GetBounds(), (FrameRect{0, 0, 33, 7}));
  EXPECT_EQ(ByteAt(frame, 32, 6, 0), 32);
  EXPECT_EQ(ByteAt(frame, 32, 6, 1), 6);
  EXPECT_EQ(ByteAt(frame, 32, 6, 2), 0x77);
  // The frame is the host's like any other: it converts.
  FrameRef wide = MakeFrame(kPixelFormat_BGRA_4444_32f, 33, 7);
  EXPECT_GE(VideoFrameManipulators::CopyFrame(frame, wide, kRenderQuality_Best), 0);
  dlclose(plugin);

  // A size no frame can have is a bad parameter, not a lack of memory.
  const struct {
    int32_t mWidth, mHeight;
    uint32_t mFormat;
  } bad[] = {{0, 4, kKsPixelFormat_BGRA_4444_8u},     {4, -1, kKsPixelFormat_BGRA_4444_8u},
             {65537, 4, kKsPixelFormat_BGRA_4444_8u}, {4, 65537, kKsPixelFormat_VUYA_4444_8u},
             {4, 4, kKsPixelFormat_None},             {4, 4, WF_SDK_FOURCC('r', 'a', 'w', '1')}};
  for (const auto& b : bad) {
    SCOPED_TRACE(testing::Message() << b.mWidth << " x " << b.mHeight);
    KPix* none = reinterpret_cast<KPix*>(1);
    EXPECT_EQ(kpixNew(b.mWidth, b.mHeight, b.mFormat, &none), kKsPixErr_BadParameter);
    EXPECT_EQ(none, nullptr);
  }
}

// A frame with the BT.709 matrix tells the plug-in so, and a plug-in's BT.709 buffer becomes a BT.709 frame.
TEST(KPix, TheMatrixReachesThePluginAndComesBack) {
  FrameRef frame = MakeFrame(PixelFormat{FourCC("VUYA"), kPixelFormatProperty_BT709}, 4, 4);
  KPix* pix = NewKPixFromVideoFrame(frame);
  ASSERT_NE(pix, nullptr);
  EXPECT_EQ(kpixGetPixelFormat(pix), kKsPixelFormat_VUYA_4444_8u_709);
  kpixDispose(pix);

  ASSERT_EQ(kpixNew(4, 4, kKsPixelFormat_VUYA_4444_32f_709, &pix), kKsPixErr_None);
  FrameRef made = GetVideoFrameFromKPix(pix);
  kpixDispose(pix);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->GetPixelFormat().mFourCC, kPixelFormat_VUYA_4444_32f.mFourCC);
  EXPECT_TRUE(UsesBT709(made->GetPixelFormat()));
}

// A handle already disposed, and a wrapper whose buffer is gone, name nothing: every call answers
// as for null and the frame behind is released once.
TEST(KPix, StaleHandlesNameNothing) {
  FrameRef frame = MakeFrame(kPixelFormat_BGRA_4444_8u, 8, 4);
  KPix* stale = NewKPixFromVideoFrame(frame);
  ASSERT_NE(stale, nullptr);
  const ksPixRect whole{0, 0, 8, 4};
  ksPixWrapper wrapper = kKsPixWrapper_None;
  ASSERT_EQ(pwNew(&wrapper, &whole, stale, 0), kKsPixErr_None);
  kpixDispose(stale);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "after the dispose" : "after a second dispose");
    EXPECT_EQ(kpixGetPixels(stale), nullptr);
    EXPECT_EQ(kpixGetRowbytes(stale), 0);
    ksPixRect bounds{1, 1, 1, 1};
    kpixGetBounds(stale, &bounds);
    EXPECT_EQ(bounds.mRight, 0);
    EXPECT_EQ(bounds.mBottom, 0);
    EXPECT_EQ(kpixGetPixelFormat(stale), kKsPixelFormat_None);
    EXPECT_EQ(kpixLockPixels(stale), kKsPixErr_BadParameter);
    EXPECT_EQ(kpixUnlockPixels(stale), kKsPixErr_BadParameter);
    EXPECT_FALSE(GetVideoFrameFromKPix(stale));
    EXPECT_FALSE(GetKPixHandFrameMapping(stale));
    ksPixWrapper none = 77;
    EXPECT_EQ(pwNew(&none, &whole, stale, 0), kKsPixErr_BadParameter);
    EXPECT_EQ(none, kKsPixWrapper_None);
    EXPECT_EQ(pwGetKPix(wrapper), nullptr);
    ksPixRect rect{1, 1, 1, 1};
    pwGetRect(wrapper, &rect);
    EXPECT_EQ(rect.mRight, 0);
    kpixDispose(stale);
  }
  pwDispose(wrapper, kKsPixWrapper_Dispose);

  // The frame lost the KPix's reference once: the test's is the only one left.
  EXPECT_EQ(MakeWriteableVideoFrame(frame, kRenderQuality_Draft).Get(), frame.Get());
  EXPECT_EQ(ByteAt(frame, 7, 3, 0), 0);
  // A later buffer never answers to the stale handle.
  KPix* next = NewKPixFromVideoFrame(frame);
  EXPECT_NE(next, stale);
  EXPECT_EQ(kpixGetPixels(stale), nullptr);
  kpixDispose(next);
  // Numbers nobody was given, small or wild, name nothing either.
  for (uintptr_t wild : {uintptr_t{1}, uintptr_t{0x1000}, ~uintptr_t{0}})
    EXPECT_EQ(kpixGetPixels(reinterpret_cast<KPix*>(wild)), nullptr);
}

TEST(PixWrapper, WrapsRectanglesInsideTheBuffer) {
  FrameRef frame = MakeFrame(kPixelFormat_BGRA_4444_8u, 10, 8);
  KPix* pix = NewKPixFromVideoFrame(frame);
  ksPixWrapper w = 0;
  const ksPixRect whole{0, 0, 10, 8};
  ASSERT_EQ(pwNew(&w, &whole, pix, 0), kKsPixErr_None);
  EXPECT_NE(w, kKsPixWrapper_None);
  EXPECT_EQ(pwGetKPix(w), pix);
  ksPixRect r;
  pwGetRect(w, &r);
  EXPECT_EQ(r.mRight, 10);
  pwDispose(w, kKsPixWrapper_Dispose);
  EXPECT_EQ(pwGetKPix(w), nullptr);

  const ksPixRect bad[] = {{-1, 0, 5, 5}, {0, 0, 11, 8}, {0, 0, 10, 9}, {3, 3, 3, 5}, {4, 4, 2, 6}};
  for (const ksPixRect& b : bad) {
    ksPixWrapper none = 77;
    EXPECT_LT(pwNew(&none, &b, pix, 0), 0);
    EXPECT_EQ(none, kKsPixWrapper_None);
  }
  ksPixWrapper none = 77;
  EXPECT_LT(pwNew(&none, &whole, nullptr, 0), 0);
  EXPECT_EQ(none, kKsPixWrapper_None);
  EXPECT_EQ(pwGetKPix(kKsPixWrapper_None), nullptr);
  pwDispose(0xFFFF, kKsPixWrapper_Dispose);  // names none: ignored
  DisposeKPixFromVideoFrame(pix);
}

// Wrapper numbers fit the 16-bit record field: the table holds 65535 at most and reuses numbers.
TEST(PixWrapper, NumbersStayWithinSixteenBitsAndAreReused) {
  FrameRef frame = MakeFrame(kPixelFormat_BGRA_4444_8u, 2, 2);
  KPix* pix = NewKPixFromVideoFrame(frame);
  const ksPixRect rect{0, 0, 2, 2};
  std::vector<ksPixWrapper> all;
  ksPixWrapper w;
  while (pwNew(&w, &rect, pix, 0) == kKsPixErr_None) {
    ASSERT_NE(w, kKsPixWrapper_None);
    all.push_back(w);
    ASSERT_LE(all.size(), 0xFFFFu);
  }
  EXPECT_EQ(w, kKsPixWrapper_None);
  EXPECT_EQ(all.size(), 0xFFFFu);  // this test holds every wrapper there is
  std::vector<bool> seen(0x10000);
  for (ksPixWrapper n : all) {
    EXPECT_FALSE(seen[n]);
    seen[n] = true;
  }
  const ksPixWrapper freed = all[1234];
  pwDispose(freed, kKsPixWrapper_Dispose);
  ASSERT_EQ(pwNew(&w, &rect, pix, 0), kKsPixErr_None);
  EXPECT_EQ(w, freed);
  for (ksPixWrapper n : all) pwDispose(n, kKsPixWrapper_Dispose);
  DisposeKPixFromVideoFrame(pix);
}

}  // namespace
}  // namespace PT::test
