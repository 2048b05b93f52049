// The importer's frame caches: frames of a stream group's video stream, and raw frames under the
// plug-in's keys, purged by the media manager and cleared with the importer's file.
#include <gtest/gtest.h>

#include "ImporterTestFixture.h"
#include "calder/MediaManager.h"
#include "hosting/KPixCacheSuite.h"
#include "hosting/PluginSuites.h"
#include "pictor/KPix.h"
#include "pictor/SharedVideoFrameCache.h"
#include "pictor/PixelFormats.h"
#include "video/VideoImporterStream.h"

namespace wftest {
namespace {

// The answer when a key is not cached, and also when the stream group asked for does not exist.
// The cast is needed because the value lies above the signed 32-bit range.
constexpr Kiln::SInt32 kNotInCaches = static_cast<Kiln::SInt32>(0xA0070015u);
using Access = Kiln::InterfaceRef<PT::IVideoFrameMemoryAccess>;

// A failed creation is reported with EXPECT, since ASSERT cannot be used in a function that
// returns a value; the test then goes on with whatever reference came out.
Kiln::InterfaceRef<CL::IVideoFrame> NewFrame(Kiln::UInt32 width, Kiln::UInt32 height) {
  Kiln::InterfaceRef<CL::IVideoFrame> frame;
  EXPECT_GE(PT::CreateVideoFrame(frame, PT::SDKToHWPixelFormat(kKsPixelFormat_BGRA_4444_8u), width, height,
                                 zepmediatypes::kPixelAspectRatio_Square, true, false), 0);
  return frame;
}

using ImporterFrameCachesTest = ImporterFixture;

// The first frame stored under a key wins. Adding a second one under key 7 still answers success,
// but the look-up keeps returning the first, so a caller cannot tell from the result whether its
// own frame was kept.
TEST_F(ImporterFrameCachesTest, RawFramesKeepTheFirstOfAKeyUntilPurgedOrCleared) {
  ASSERT_GE(Open({VideoStream()}), 0);
  const Access first(NewFrame(4, 4)), second(NewFrame(4, 4)), other(NewFrame(2, 2));
  EXPECT_EQ(mImporter->AddRawFrameToCache(first, 7), 0x20070000);
  EXPECT_EQ(mImporter->AddRawFrameToCache(second, 7), 0x20070000);
  Access found;
  ASSERT_EQ(mImporter->GetRawFrameFromCache(found, 7), 0x20070000);
  EXPECT_EQ(found.Get(), first.Get());
  // The reference is filled beforehand to show that a miss leaves the caller's value in place
  // instead of clearing it.
  Access untouched = other;
  EXPECT_EQ(mImporter->GetRawFrameFromCache(untouched, 8), kNotInCaches);
  EXPECT_EQ(untouched.Get(), other.Get());

  // Purged by the media manager: gone, and a later key still works.
  CL::GetMediaManager()->PurgeAll();
  EXPECT_EQ(mImporter->GetRawFrameFromCache(found, 7), kNotInCaches);
  mImporter->AddRawFrameToCache(other, 9);
  // The frame under key 9 has 2 x 2 pixels of four bytes, so it accounts for at least 16
  // registered bytes. The limits are inequalities because the media manager's total may include
  // other memory; clearing the raw cache has to lower it by at least those 16.
  const Kiln::UInt64 registered = CL::GetMediaManager()->GetRegisteredBytes();
  EXPECT_GE(registered, 16u);
  mImporter->ClearRawDataCache();
  EXPECT_EQ(mImporter->GetRawFrameFromCache(found, 9), kNotInCaches);
  EXPECT_LE(CL::GetMediaManager()->GetRegisteredBytes(), registered - 16u);
}

// The file has one stream, so group 0 is the only one. Adding to group 1 is refused, while the
// same frame goes into group 0, where its 640 x 480 size is also the size requested below.
TEST_F(ImporterFrameCachesTest, StreamFramesGoThroughTheGroupsVideoStream) {
  ASSERT_GE(Open({VideoStream()}), 0);
  Kiln::InterfaceRef<CL::IVideoFrame> frame = NewFrame(640, 480);
  EXPECT_EQ(mImporter->AddFrameToCache(frame, 1, 3, CL::BinaryData(), zepmediatypes::ColorProfile()), kNotInCaches);
  ASSERT_EQ(mImporter->AddFrameToCache(frame, 0, 3, CL::BinaryData(), zepmediatypes::ColorProfile()), 0x20070000);

  // Any request of the stream's full size finds it: the format is settled as for a read.
  HW::FrameFormat format;
  format.mPixelFormat = PT::SDKToHWPixelFormat(kKsPixelFormat_BGRA_4444_8u);
  format.mFrameRect = HW::FrameRect{0, 0, 640, 480};
  Kiln::InterfaceRef<CL::IVideoFrame> found;
  EXPECT_EQ(mImporter->GetFrameFromCache(found, 0, 3, format, CL::BinaryData(), zepmediatypes::ColorProfile()),
            0x20070000);
  ASSERT_TRUE(found);
  // Kept as the stream's finished frame: a copy stamped with the stream's description.
  EXPECT_TRUE(found->IsFinished());
  EXPECT_FALSE(frame->IsFinished());
  // The two misses differ: a group that exists but lacks frame 4 answers 0xA0070075, while group
  // 5, which does not exist, answers kNotInCaches.
  EXPECT_EQ(mImporter->GetFrameFromCache(found, 0, 4, format, CL::BinaryData(), zepmediatypes::ColorProfile()),
            static_cast<Kiln::SInt32>(0xA0070075u));
  EXPECT_EQ(mImporter->GetFrameFromCache(found, 5, 3, format, CL::BinaryData(), zepmediatypes::ColorProfile()),
            kNotInCaches);
}

// The suite as a plug-in acquires it, through the basic suite of the plug-in runtime.
class KPixCacheSuiteTest : public ImporterFixture {
 protected:
  // The order matters: the basic suite must be installed before anything can be acquired through
  // it, and the cache suite must be registered before it is asked for by name and version.
  void SetUp() override {
    ImporterFixture::SetUp();
    Ost::InstallBasicSuite();
    ASSERT_EQ(Ost::RegisterKPixCacheSuite(), 0);
    const void* table = nullptr;
    ASSERT_EQ(KsGetBasicSuite()->AcquireSuite(kKsKPixCacheSuiteName, 5, &table), 0);
    mSuite = static_cast<const ksKPixCacheSuite2*>(table);
    ASSERT_TRUE(mSuite);
  }
  void TearDown() override {
    // TearDown also runs when an ASSERT ended SetUp early, so the suite is released only if it was
    // really acquired.
    if (mSuite) KsGetBasicSuite()->ReleaseSuite(kKsKPixCacheSuiteName, 5);
    ImporterFixture::TearDown();
  }

  // The caller owns the returned KPix and has to give it back with kpixDispose.
  static KPix* NewPix(int32_t width, int32_t height) {
    KPix* pix = nullptr;
    EXPECT_EQ(kpixNew(width, height, kKsPixelFormat_BGRA_4444_8u, &pix), kKsPixErr_None);
    return pix;
  }

  const ksKPixCacheSuite2* mSuite = nullptr;
};

TEST_F(KPixCacheSuiteTest, NamedFramesInsertFindExpireAndDependencies) {
  const char* name = "{6B1D2E47-0C0A-4E37-9D35-6E9F0A1B2C3D}";
  KPix* pix = NewPix(8, 4);
  ASSERT_EQ(mSuite->AddNamedFrameToCache(name, &pix), 0);
  KPix* found = nullptr;
  ASSERT_EQ(mSuite->GetNamedFrameFromCache(name, &found), 0);
  ASSERT_TRUE(found);
  // The two KPix handles may differ, so the video frames beneath them are compared.
  EXPECT_EQ(PT::GetVideoFrameFromKPix(found).Get(), PT::GetVideoFrameFromKPix(pix).Get());

  // Expired: gone for every next look-up, pinned or not, while the KPix held stays good.
  ASSERT_EQ(mSuite->RegisterDependencyOnFrame(name), 0);
  ASSERT_EQ(mSuite->ExpireNamedFrame(name), 0);
  KPix* after = reinterpret_cast<KPix*>(1);
  ASSERT_EQ(mSuite->GetNamedFrameFromCache(name, &after), 0);
  EXPECT_EQ(after, nullptr);
  EXPECT_TRUE(kpixGetPixels(found));
  // Writing to the pixels shows that the KPix still held keeps its memory alive after the cache
  // has let go of the frame.
  kpixGetPixels(found)[0] = 1;
  EXPECT_EQ(mSuite->UnregisterDependencyOnFrame(name), 0);

  // A pinned frame outlives a budget that evicts everything else.
  ASSERT_EQ(mSuite->AddNamedFrameToCache(name, &pix), 0);
  ASSERT_EQ(mSuite->RegisterDependencyOnFrame(name), 0);
  // The budget belongs to the shared cache, not to this test, so the old value is kept and put
  // back. The dependency is registered before the budget drops to one byte; a frame without one
  // would be evicted.
  const Kiln::UInt64 budget = PT::SharedVideoFrameCache::GetByteBudget();
  PT::SharedVideoFrameCache::SetByteBudget(1);
  ASSERT_EQ(mSuite->GetNamedFrameFromCache(name, &after), 0);
  EXPECT_NE(after, nullptr);
  PT::SharedVideoFrameCache::SetByteBudget(budget);
  EXPECT_EQ(mSuite->UnregisterDependencyOnFrame(name), 0);
  EXPECT_EQ(mSuite->ExpireAllFrames(), 0);

  const char* nullName = "{00000000-0000-0000-0000-000000000000}";
  EXPECT_EQ(mSuite->RegisterDependencyOnFrame(nullName), kKsSuiteErr_BadParameter);
  EXPECT_EQ(mSuite->AddNamedFrameToCache(nullptr, &pix), kKsSuiteErr_BadParameter);
  KPix* none = nullptr;
  EXPECT_EQ(mSuite->AddNamedFrameToCache(name, &none), kKsSuiteErr_BadParameter);
  // Each successful look-up handed out a KPix of its own, so all three are disposed, not just the
  // one created here.
  for (KPix* held : {pix, found, after}) kpixDispose(held);
}

// The same suite called by the plug-in from inside its own open calls.
TEST_F(KPixCacheSuiteTest, NamedFramesFromInsideThePluginsCalls) {
  const TestImporterDeferredSymbols& plugin = mControl->Deferred();
  const char* name = "{1C0FFEE0-0000-4000-8000-000000000001}";
  const char* pinned = "{1C0FFEE0-0000-4000-8000-000000000002}";
  const char* loose = "{1C0FFEE0-0000-4000-8000-000000000003}";
  const int32_t open = kImpSel_OpenFile;
  const int32_t add = plugin.AddCall(open, kTestImporterCall_AddNamedFrame, 0, 7, name);
  // The 1 makes the plug-in keep the frame it finds, so that the held-frame call further down can
  // read it after the expiry. The later look-up passes 0 and keeps nothing.
  const int32_t kept = plugin.AddCall(open, kTestImporterCall_FindNamedFrame, 0, 1, name);
  const int32_t pin = plugin.AddCall(open, kTestImporterCall_RegisterDependency, 0, 0, name);
  const int32_t expire = plugin.AddCall(open, kTestImporterCall_ExpireNamedFrame, 0, 0, name);
  const int32_t after = plugin.AddCall(open, kTestImporterCall_FindNamedFrame, 0, 0, name);
  const int32_t held = plugin.AddCall(open, kTestImporterCall_ReadHeldFrame);
  const int32_t unpin = plugin.AddCall(open, kTestImporterCall_UnregisterDependency, 0, 0, name);
  const int32_t addPinned = plugin.AddCall(open, kTestImporterCall_AddNamedFrame, 0, 9, pinned);
  const int32_t pinPinned = plugin.AddCall(open, kTestImporterCall_RegisterDependency, 0, 0, pinned);
  const int32_t addLoose = plugin.AddCall(open, kTestImporterCall_AddNamedFrame, 0, 5, loose);
  ASSERT_GE(Open({VideoStream()}), 0);

  for (int32_t call : {add, kept, pin, expire, after, held, unpin, addPinned, pinPinned, addLoose}) {
    const TestImporterSuiteCallResult result = plugin.CallResult(call);
    EXPECT_EQ(result.mRan, 1) << call;
    EXPECT_EQ(result.mAnswer, 0) << call;
  }
  // For a look-up, the first entry tells whether a frame was found and the second gives the value
  // it was filled with: 7 for this name, and 9 for the pinned frame below.
  EXPECT_EQ(plugin.CallResult(kept).mText[0], 1);
  EXPECT_EQ(plugin.CallResult(kept).mText[1], 7);
  // Expired although pinned: gone for the plug-in's next look-up and for the host's, while the
  // reference the plug-in kept still reads its pixels.
  EXPECT_EQ(plugin.CallResult(after).mText[0], 0);
  KPix* host = reinterpret_cast<KPix*>(1);
  ASSERT_EQ(mSuite->GetNamedFrameFromCache(name, &host), 0);
  EXPECT_EQ(host, nullptr);
  EXPECT_EQ(plugin.CallResult(held).mText[0], 1);
  EXPECT_EQ(plugin.CallResult(held).mText[1], 7);

  // A budget that evicts everything keeps only the frame the plug-in depends on.
  const Kiln::UInt64 budget = PT::SharedVideoFrameCache::GetByteBudget();
  PT::SharedVideoFrameCache::SetByteBudget(1);
  const int32_t findPinned = plugin.AddCall(open, kTestImporterCall_FindNamedFrame, 0, 0, pinned);
  const int32_t findLoose = plugin.AddCall(open, kTestImporterCall_FindNamedFrame, 0, 0, loose);
  const int32_t unpinPinned = plugin.AddCall(open, kTestImporterCall_UnregisterDependency, 0, 0, pinned);
  // A new importer opens the file again, so the plug-in receives the open selector once more and
  // runs the look-ups just added.
  mImporter = TestMediaImporter::Make();
  const Kiln::SInt32 reopened = OpenAgain();
  // The budget is restored before the ASSERT, because a failing ASSERT leaves the function at once
  // and would leave the one-byte budget to later tests.
  PT::SharedVideoFrameCache::SetByteBudget(budget);
  ASSERT_GE(reopened, 0);
  EXPECT_EQ(plugin.CallResult(findPinned).mText[0], 1);
  EXPECT_EQ(plugin.CallResult(findPinned).mText[1], 9);
  EXPECT_EQ(plugin.CallResult(findLoose).mText[0], 0);
  EXPECT_EQ(plugin.CallResult(unpinPinned).mAnswer, 0);
  EXPECT_EQ(mSuite->ExpireAllFrames(), 0);
}

TEST_F(KPixCacheSuiteTest, StreamAndRawFramesOfAnImporter) {
  ASSERT_GE(Open({VideoStream()}), 0);
  // The suite identifies an importer by its callback ID. An ID that belongs to no importer is a
  // bad parameter, whereas a good ID with a missing stream group is a plain failure.
  const int32_t id = static_cast<int32_t>(mImporter->GetCallbackInstanceID());
  KPix* pix = NewPix(640, 480);
  ASSERT_EQ(mSuite->AddFrameToCache(id, 0, &pix, 12, nullptr, 0), 0);
  EXPECT_EQ(mSuite->AddFrameToCache(id, 2, &pix, 12, nullptr, 0), kKsSuiteErr_Failure);
  EXPECT_EQ(mSuite->AddFrameToCache(-5, 0, &pix, 12, nullptr, 0), kKsSuiteErr_BadParameter);

  // The first format misses, the second finds the frame.
  const ksKPixCacheFormat formats[] = {{320, 240, 0}, {640, 480, kKsPixelFormat_BGRA_4444_8u}};
  KPix* found = nullptr;
  EXPECT_EQ(mSuite->GetFrameFromCache(id, 0, 12, 0, formats, &found, nullptr, 0), kKsSuiteErr_BadParameter);
  ASSERT_EQ(mSuite->GetFrameFromCache(id, 0, 12, 2, formats, &found, nullptr, 0), 0);
  ASSERT_TRUE(found);
  EXPECT_EQ(kpixGetPixelFormat(found), kKsPixelFormat_BGRA_4444_8u);
  KPix* missing = nullptr;
  EXPECT_EQ(mSuite->GetFrameFromCache(id, 0, 13, 2, formats, &missing, nullptr, 0), kKsSuiteErr_Failure);
  EXPECT_EQ(missing, nullptr);

  ASSERT_EQ(mSuite->AddRawFrameToCache(id, &pix, 3), 0);
  KPix* raw = nullptr;
  ASSERT_EQ(mSuite->GetRawFrameFromCache(id, 3, &raw), 0);
  ASSERT_TRUE(raw);
  // Equal pixel addresses show that the raw cache hands back the very frame it was given, unlike
  // the stream cache, which keeps a copy.
  EXPECT_EQ(kpixGetPixels(raw), kpixGetPixels(pix));
  EXPECT_EQ(mSuite->GetRawFrameFromCache(id, 4, &raw), kKsSuiteErr_Failure);
  for (KPix* held : {pix, found, raw}) kpixDispose(held);
}

}  // namespace
}  // namespace wftest
