// Many threads reading frames of several streams at once while the frame cache's budget keeps
// evicting and the streams' files are quieted between rounds: every frame read is the plug-in's.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

#include "pictor/PixelFormats.h"
#include "pictor/SharedVideoFrameCache.h"
#include "video/VideoStreamFixture.h"
#include "zepcore/Guid.h"

namespace {

constexpr int kThreads = 8;
constexpr int kStreams = 4;
constexpr int kRounds = 12;

using VideoFramesStressTest = wftest::VideoStreamFixture;

TEST_F(VideoFramesStressTest, EightThreadsFourStreamsEvictionAndQuieting) {
  auto record = wftest::VideoRecord();
  record->mFrameWidth = 16;
  record->mFrameHeight = 8;
  record->mFieldType = kImpField_Progressive;
  record->mCanSourceVideo = 1;
  std::vector<Kiln::InterfaceRef<Ost::VideoImporterStream>> streams;
  std::vector<HW::FrameFormat> formats;
  std::vector<Kiln::InterfaceRef<Ost::IImporterInstance>> instances;
  for (int i = 0; i < kStreams; ++i) {
    instances.push_back(OpenInstance());
    streams.push_back(Ost::VideoImporterStream::Create());
    streams.back()->Initialize(*record, zepmediatypes::kPixelAspectRatio_Square, zepmediatypes::kFrameRate_VideoPAL,
                               zepmediatypes::kFrameRate_Audio48000, Ost::FrameRect{0, 0, 1920, 1080},
                               zepmediatypes::kPixelAspectRatio_Square, instances.back(), CL::BinaryData(), 0, false,
                               0, nullptr);
    streams.back()->SetContentStateID(zepcore::utility::Guid::CreateUnique());
    HW::FrameFormat format;
    format.mPixelFormat = PT::SDKToHWPixelFormat(kKsPixelFormat_BGRA_4444_8u);
    format.mFrameRect = HW::FrameRect{0, 0, 16, 8};
    ASSERT_GE(streams.back()->SelectPixelFormat(zepmediatypes::kTime_Zero, format, CL::BinaryData()), 0);
    formats.push_back(format);
  }
  const std::int64_t ticksPerFrame = zepmediatypes::kFrameRate_VideoPAL.GetTicksPerFrame();
  Video().SetFrames(kTestImporterFrames_Pattern, kTestImporterFrames_Off, 0, ticksPerFrame, 255);
  const Kiln::UInt64 budget = PT::SharedVideoFrameCache::GetByteBudget();
  PT::SharedVideoFrameCache::ResetCounters();
  PT::SharedVideoFrameCache::SetByteBudget(16 * 8 * 4 * 3);  // room for about three frames

  std::atomic<int> wrong{0}, failed{0};
  std::barrier gate(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        gate.arrive_and_wait();
        const int s = (t + round) % kStreams;
        const int frameNumber = (t * 3 + round) % 10;
        Kiln::InterfaceRef<CL::IVideoFrame> frame;
        if (streams[s]->GetSourceVideo(zepmediatypes::TickTime(frameNumber, zepmediatypes::kFrameRate_VideoPAL),
                                       formats[s], CL::BinaryData(), false, frame) < 0 ||
            !frame) {
          failed.fetch_add(1);
          continue;
        }
        // The cache may have kept a frame that another thread put in: it must still be this one's.
        Kiln::InterfaceRef<PT::IVideoFrameMemoryAccess> access(frame);
        std::uint8_t expected[4];
        TestImporterPatternPixel(frameNumber, 5, 3, 255, expected);
        Kiln::InterfaceRef<PT::IVideoFrameMemoryLayout> layout(frame);
        if (!access || !layout ||
            std::memcmp(access->GetPixels() + 3 * layout->GetRowBytes() + 5 * 4, expected, 4) != 0)
          wrong.fetch_add(1);
        // Kept as a plug-in keeps what it decoded; the small budget evicts others' frames meanwhile.
        streams[s]->AddFrameToCache(frame, frameNumber, CL::BinaryData(), zepmediatypes::ColorProfile());
        // One thread quiets a file while the others read from the next round on.
        if (t == 0) instances[round % kStreams]->QuietIfPossible(false);
      }
    });
  for (std::thread& thread : threads) thread.join();
  PT::SharedVideoFrameCache::SetByteBudget(budget);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_GT(PT::SharedVideoFrameCache::GetCounters().mEvictions, 0u);
}

}  // namespace
