// What the back end may do to a published stream from several threads at once: change the field type
// while others read it and select formats, and key frames into the shared cache.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

#include "pictor/SharedVideoFrameCache.h"
#include "video/VideoImporterStream.h"
#include "zepmarshal/Marshal.h"

namespace {

constexpr int kSteps = 8;

Kiln::InterfaceRef<Ost::VideoImporterStream> RestoredStream() {
  Kiln::InterfaceRef<Ost::VideoImporterStream> stream = Ost::VideoImporterStream::Create();
  stream->Unmarshal(zepmarshal::JSONParse(
      uR"({"mFrameRect":{"mRight":64,"mBottom":48},"mPixelAspectRatio":{"numerator":1,"denominator":1},)"
      uR"("mFieldType":1,"mPixelTypes":[{"fourcc":1111970369}],)"
      uR"("mPreferredFrameRects":[[{"fourcc":1111970369},[{"mRight":32,"mBottom":24}]]]})"));
  return stream;
}

// Both threads run each step between the same two barrier phases, so their accesses of a step are
// unordered: a field that is not safe to share shows as a race.
template <class Writer, class Reader>
void InLockstep(Writer writer, Reader reader) {
  std::barrier gate(2);
  std::thread other([&] {
    for (int step = 0; step < kSteps; ++step) {
      gate.arrive_and_wait();
      writer(step);
    }
  });
  for (int step = 0; step < kSteps; ++step) {
    gate.arrive_and_wait();
    reader(step);
  }
  other.join();
}

TEST(VideoStreamConcurrency, TheFieldTypeChangesWhileOthersReadIt) {
  auto stream = RestoredStream();
  InLockstep(
      [&](int step) {
        stream->SetFieldType(step % 2 ? zepmediatypes::kFieldType_LowerFirst : zepmediatypes::kFieldType_UpperFirst);
      },
      [&](int) {
        const zepmediatypes::FieldType seen = stream->GetFieldType();
        EXPECT_TRUE(seen == zepmediatypes::kFieldType_UpperFirst || seen == zepmediatypes::kFieldType_LowerFirst);
        HW::FrameFormat format;
        format.mFrameRect = HW::FrameRect{};
        stream->SelectPixelFormat(zepmediatypes::kTime_Zero, format, CL::BinaryData());
        EXPECT_TRUE(format.mFieldType == zepmediatypes::kFieldType_UpperFirst ||
                    format.mFieldType == zepmediatypes::kFieldType_LowerFirst);
      });
}

TEST(VideoStreamConcurrency, FramesAreKeyedFromSeveralThreads) {
  auto stream = RestoredStream();
  const Kiln::InterfaceRef<Ost::VideoSourceFrameCache> cache = stream->GetFrameCache();
  const zepcore::utility::Guid source = zepcore::utility::Guid::CreateUnique();
  std::vector<Kiln::InterfaceRef<CL::IVideoFrame>> frames(kSteps);
  for (auto& frame : frames)
    ASSERT_GE(PT::CreateVideoFrame(frame, CL::kPixelFormat_BGRA_4444_8u, 64, 48, zepmediatypes::kPixelAspectRatio_Square,
                                   true, false),
              0);
  HW::FrameFormat format;
  format.mPixelFormat = CL::kPixelFormat_BGRA_4444_8u;
  format.mFrameRect = HW::FrameRect{0, 0, 64, 48};
  format.mPixelAspectRatio = zepmediatypes::kPixelAspectRatio_Square;
  format.mFieldType = zepmediatypes::kFieldType_Progressive;
  const zepmediatypes::ColorProfile profile("p", {1});
  std::vector<bool> found(kSteps, false);
  InLockstep(
      [&](int step) {
        cache->CacheFrame(static_cast<Kiln::UInt64>(step), frames[static_cast<size_t>(step)], CL::BinaryData(), profile,
                          zepmediatypes::kRenderQuality_Best, source);
      },
      [&](int step) {
        // The frame of the step before is in by now; this step's may or may not be.
        if (step > 0)
          found[static_cast<size_t>(step - 1)] =
              cache->FindFrame(static_cast<Kiln::UInt64>(step - 1), format, CL::BinaryData(), profile, source).Get() ==
              frames[static_cast<size_t>(step - 1)].Get();
        cache->GetIdentifierForFrame(static_cast<Kiln::UInt64>(step), format, CL::BinaryData(), profile, source);
      });
  for (int step = 0; step + 1 < kSteps; ++step) EXPECT_TRUE(found[static_cast<size_t>(step)]) << step;
}

}  // namespace
