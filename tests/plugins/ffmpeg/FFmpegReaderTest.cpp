// The ffmpeg importer's asynchronous reader through the real loader: reads started ahead are decoded
// on the reader's own thread into the stream's frame cache, a request that meets a read under way gets
// the frame ffmpeg decodes, and a quiet while reads are under way ends the reader without a hang, also
// when the quieting thread holds the lock the frame cache takes.
#include <optional>

#include "FFmpegImporterFixture.h"
#include "hosting/KPixCacheSuite.h"
#include "hosting/PluginSuites.h"
#include "importers/FileImporter.h"
#include "video/VideoImporterStream.h"
#include "zepcore/ResultCodes.h"

namespace wftest {
namespace {

constexpr int64_t kFrames = 16;
constexpr size_t kFrameBytes = 64 * 48 * 4;

class FFmpegReaderTest : public FFmpegImporterFixture {
 protected:
  void SetUp() override {
    FFmpegImporterFixture::SetUp();
    Ost::InstallBasicSuite();  // the reader reaches the frame cache through the host's suite
    ASSERT_EQ(Ost::RegisterKPixCacheSuite(), 0);
    Generate("clip.mp4", TestPicture(static_cast<int>(kFrames)) + " -c:v libx264 -g 6 -bf 2 -pix_fmt yuv420p");
    mReference = ReferenceDecode(Media("clip.mp4"), "bgra", Native("ref.bgra"));
    ASSERT_EQ(mReference.size(), kFrameBytes * kFrames);
    ASSERT_GE(Open(Media("clip.mp4"), mInfo), 0);
    mVideo = VideoOf(mInfo);
    ASSERT_TRUE(mVideo);
    mStream = Kiln::QueryConcrete<Ost::VideoImporterStream>(Kiln::InterfaceRef<CL::ISource>(mVideo));
    mInstance = Kiln::QueryConcrete<Ost::FileImporter>(mInfo)->GetInstance(0);
    ASSERT_TRUE(mStream && mInstance && mStream->SupportsAsyncIO());
    mFormat = FullFrame(*mVideo, kKsPixelFormat_BGRA_4444_8u);
  }

  void TearDown() override {
    mInstance = nullptr;
    mStream = nullptr;
    mVideo = nullptr;
    mInfo = nullptr;
    FFmpegImporterFixture::TearDown();
  }

  static zepmediatypes::TickTime Time(int64_t frame) {
    return zepmediatypes::TickTime(frame, zepmediatypes::kFrameRate_VideoPAL);
  }

  void StartReads(int64_t from, int64_t to) {
    for (int64_t n = from; n < to; ++n) ASSERT_GE(mStream->InitiateAsyncRead(Time(n), mFormat, CL::BinaryData()), 0);
  }

  FrameRef Cached(int64_t n) {
    FrameRef found;
    mStream->GetFrameFromCache(found, static_cast<Kiln::SInt32>(n), mFormat, CL::BinaryData(),
                               zepmediatypes::ColorProfile());
    return found;
  }

  // Frame n as the library serves it is the one ffmpeg decodes.
  void ExpectFrame(const FrameRef& frame, int64_t n) {
    const Picture picture = PictureOf(frame);
    ASSERT_EQ(picture.mBytes.size(), kFrameBytes) << n;
    EXPECT_LE(MaxDifference(picture.mBytes.data(), mReference.data() + kFrameBytes * static_cast<size_t>(n), kFrameBytes), 1)
        << n;
  }

  void ExpectPlayback() {
    for (int64_t n = 0; n < kFrames; ++n) {
      FrameRef frame;
      ASSERT_GE(mVideo->GetSourceVideo(Time(n), mFormat, CL::BinaryData(), false, frame), 0) << n;
      ExpectFrame(frame, n);
    }
  }

  std::vector<uint8_t> mReference;
  MediaInfoRef mInfo;
  Kiln::InterfaceRef<HW::Deprecated::IVideoSource> mVideo;
  Kiln::InterfaceRef<Ost::VideoImporterStream> mStream;
  Kiln::InterfaceRef<Ost::IImporterInstance> mInstance;
  HW::FrameFormat mFormat;
};

TEST_F(FFmpegReaderTest, ReadsStartedAheadReachTheCacheAndMeetRequestsUnderWay) {
  // Requests right behind the reads: each frame is the reader's, handed over or cached, or the
  // request's own decode, and always the frame asked for.
  StartReads(0, kFrames);
  ExpectPlayback();

  // Reads left to finish are kept: the requests are hits on the frames the reader decoded.
  PT::SharedVideoFrameCache::ExpireAllFramesFromCache();
  StartReads(4, 12);
  ASSERT_TRUE(DrainUntil([&] {
    for (int64_t n = 4; n < 12; ++n)
      if (!Cached(n)) return false;
    return true;
  }));
  for (int64_t n = 4; n < 12; ++n) {
    const FrameRef cached = Cached(n);
    FrameRef frame;
    ASSERT_EQ(mVideo->GetSourceVideo(Time(n), mFormat, CL::BinaryData(), false, frame), zepcore::kResult_SuccessNoResult);
    EXPECT_EQ(frame.Get(), cached.Get()) << n;
    ExpectFrame(frame, n);
  }
}

TEST_F(FFmpegReaderTest, AQuietWithReadsUnderWayEndsTheReaderAndPlaybackGoesOn) {
  for (const bool holdLock : {false, true}) {
    SCOPED_TRACE(holdLock ? "the quieting thread holds the instance's lock" : "no lock held");
    PT::SharedVideoFrameCache::ExpireAllFramesFromCache();
    {
      // The frame cache's way from the reader's thread takes this lock too: the quiet must not wait
      // for a reader's thread that waits for it.
      std::optional<Kiln::CriticalSectionLock> lock;
      if (holdLock) lock.emplace(*mInstance->GetCriticalSection(), "FFmpegReaderTest");
      StartReads(0, kFrames);
      ASSERT_EQ(mInstance->QuietSynchronousB(false, 1000), zepcore::kResult_SuccessNoResult);
    }
    ExpectPlayback();
  }
}

}  // namespace
}  // namespace wftest
