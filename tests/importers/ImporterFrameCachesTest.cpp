// The importer's frame caches: frames of a stream group's video stream, and raw frames under the
// plug-in's keys, purged by the media manager and cleared with the importer's file.
#include <gtest/gtest.h>

#include "ImporterTestFixture.h"
#include "calder/MediaManager.h"
#include "pictor/PixelFormats.h"
#include "video/VideoImporterStream.h"

namespace wftest {
namespace {

constexpr Kiln::SInt32 kNotInCaches = static_cast<Kiln::SInt32>(0xA0070015u);
using Access = Kiln::InterfaceRef<PT::IVideoFrameMemoryAccess>;

Kiln::InterfaceRef<CL::IVideoFrame> NewFrame(Kiln::UInt32 width, Kiln::UInt32 height) {
  Kiln::InterfaceRef<CL::IVideoFrame> frame;
  EXPECT_GE(PT::CreateVideoFrame(frame, PT::SDKToHWPixelFormat(kKsPixelFormat_BGRA_4444_8u), width, height,
                                 zepmediatypes::kPixelAspectRatio_Square, true, false), 0);
  return frame;
}

using ImporterFrameCachesTest = ImporterFixture;

TEST_F(ImporterFrameCachesTest, RawFramesKeepTheFirstOfAKeyUntilPurgedOrCleared) {
  ASSERT_GE(Open({VideoStream()}), 0);
  const Access first(NewFrame(4, 4)), second(NewFrame(4, 4)), other(NewFrame(2, 2));
  EXPECT_EQ(mImporter->AddRawFrameToCache(first, 7), 0x20070000);
  EXPECT_EQ(mImporter->AddRawFrameToCache(second, 7), 0x20070000);
  Access found;
  ASSERT_EQ(mImporter->GetRawFrameFromCache(found, 7), 0x20070000);
  EXPECT_EQ(found.Get(), first.Get());
  Access untouched = other;
  EXPECT_EQ(mImporter->GetRawFrameFromCache(untouched, 8), kNotInCaches);
  EXPECT_EQ(untouched.Get(), other.Get());

  // Purged by the media manager: gone, and a later key still works.
  CL::GetMediaManager()->PurgeAll();
  EXPECT_EQ(mImporter->GetRawFrameFromCache(found, 7), kNotInCaches);
  mImporter->AddRawFrameToCache(other, 9);
  const Kiln::UInt64 registered = CL::GetMediaManager()->GetRegisteredBytes();
  EXPECT_GE(registered, 16u);
  mImporter->ClearRawDataCache();
  EXPECT_EQ(mImporter->GetRawFrameFromCache(found, 9), kNotInCaches);
  EXPECT_LE(CL::GetMediaManager()->GetRegisteredBytes(), registered - 16u);
}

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
  EXPECT_EQ(mImporter->GetFrameFromCache(found, 0, 4, format, CL::BinaryData(), zepmediatypes::ColorProfile()),
            static_cast<Kiln::SInt32>(0xA0070075u));
  EXPECT_EQ(mImporter->GetFrameFromCache(found, 5, 3, format, CL::BinaryData(), zepmediatypes::ColorProfile()),
            kNotInCaches);
}

}  // namespace
}  // namespace wftest
