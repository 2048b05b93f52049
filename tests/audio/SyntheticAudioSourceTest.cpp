// The synthetic source over a generating stream of the test's: its block cache (what the stream is
// asked for, what the cached reads answer), its peaks passed through, and its waveform.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <string>

#include "audio/AudioWaveform.h"
#include "audio/SyntheticAudioSource.h"
#include "audio/WaveformPoint.h"
#include "sonnet/AudioWaveformQueue.h"
#include "support/TimeScale.h"
#include "zepcore/ResultCodes.h"

namespace {

using zepmediatypes::FrameRate;
using zepmediatypes::TickTime;

constexpr Kiln::SInt64 kBlock = Ost::SyntheticAudioSource::kBlockFrames;
const FrameRate kRate = zepmediatypes::kFrameRate_Audio48000;

// Sample value of frame f of channel c: distinct for every frame and channel of the first blocks.
float Sample(Kiln::UInt32 inChannel, Kiln::SInt64 inFrame) {
  return std::sin(float(inFrame) * 0.001f) * 0.8f + (inChannel == 0 ? 0.0f : 0.1f);
}

// A generated stereo stream: counts the blocks it was asked for, can fail a read, answers peaks and
// notes the media data each call brought.
class GeneratingStream final : public SN::IAudioSource, public CL::ISource, public SN::IPeakAudioSource {
  KILN_IMPLEMENT_UNKNOWN(SN::IAudioSource, CL::ISource, SN::IPeakAudioSource)

 public:
  explicit GeneratingStream(double inSeconds) : mDuration(TickTime::TicksToTime(Kiln::SInt64(inSeconds * zepmediatypes::kTicksPerSecond))) {}

  zepmediatypes::FrameRate GetFrameRate() override { return kRate; }
  Kiln::UInt32 GetChannelType() override { return 1; }
  Kiln::UInt32 GetSampleType() override { return 6; }
  Kiln::SInt32 GetAudio(const CL::BinaryData& inMediaData, SN::AudioBuffer& ioBuffer, TickTime inStart, bool) override {
    const Kiln::SInt64 first = inStart.ToFrame64(kRate);
    {
      std::lock_guard<std::mutex> lock(mMutex);
      ++mReads[first];
      mMediaData = inMediaData;
    }
    if (mFailNext.exchange(false)) return zepcore::kResult_Failure;
    for (Kiln::UInt32 c = 0; c < ioBuffer.GetNumChannels(); ++c)
      for (Kiln::SInt64 f = 0; f < ioBuffer.GetNumFrames(); ++f) ioBuffer.GetChannel(c)[f] = Sample(c, first + f);
    return zepcore::kResult_Success;
  }

  TickTime GetDuration() override { return mDuration; }
  Kiln::UInt32 GetDurationType() override { return 0; }
  Kiln::InterfaceRef<CL::ISource> GetSelfRef() override { return Kiln::InterfaceRef<CL::ISource>(this); }

  // One record per 256 frames of the signal, from inStart.
  Kiln::InterfaceRef<SN::IAudioWaveformBuffer> GetPeakAudio(const CL::BinaryData& inMediaData, TickTime inStart,
                                                            const FrameRate& inPeakRate, Kiln::UInt32 inCount) override {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mMediaData = inMediaData;
      ++mPeakCalls;
    }
    EXPECT_EQ(inPeakRate.GetTicksPerFrame(), kRate.GetTicksPerFrame() * 256);
    auto buffer = SN::AudioWaveformQueue::CreateAudioWaveformBuffer();
    buffer->GetChannelPoints().assign(2, std::vector<Kiln::UInt32>(inCount));
    const Kiln::SInt64 first = inStart.ToFrame64(inPeakRate);
    for (Kiln::UInt32 c = 0; c < 2; ++c)
      for (Kiln::UInt32 r = 0; r < inCount; ++r) {
        float high = -1, low = 1;
        for (Kiln::SInt64 f = (first + r) * 256; f < (first + r + 1) * 256; ++f) {
          high = std::max(high, Sample(c, f));
          low = std::min(low, Sample(c, f));
        }
        buffer->GetChannelPoints()[c][r] = Ost::MakeWaveformPoint(high, low);
      }
    return buffer;
  }

  int ReadsOf(Kiln::SInt64 inFirstFrame) {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReads[inFirstFrame];
  }
  int TotalReads() {
    std::lock_guard<std::mutex> lock(mMutex);
    int total = 0;
    for (const auto& [frame, count] : mReads) total += count;
    return total;
  }
  CL::BinaryData LastMediaData() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mMediaData;
  }
  int PeakCalls() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPeakCalls;
  }
  void FailNextRead() { mFailNext = true; }

 private:
  TickTime mDuration;
  std::mutex mMutex;
  std::map<Kiln::SInt64, int> mReads;
  CL::BinaryData mMediaData;
  int mPeakCalls = 0;
  std::atomic<bool> mFailNext{false};
};

struct Fixture {
  explicit Fixture(double inSeconds = 10.0) : mStream(new GeneratingStream(inSeconds)) {
    const char text[] = "own media data";
    mMediaData = CL::BinaryData(text, sizeof text);
    mSource = Kiln::QueryConcrete<Ost::SyntheticAudioSource>(
        Ost::SyntheticAudioSource::Create(Kiln::InterfaceRef<SN::IAudioSource>(mStream.Get()), mMediaData, kRate));
  }
  Kiln::InterfaceRef<GeneratingStream> mStream;
  CL::BinaryData mMediaData;
  Kiln::InterfaceRef<Ost::SyntheticAudioSource> mSource;
};

void ExpectFrames(const SN::AudioBuffer& inBuffer, Kiln::SInt64 inFirstFrame, Kiln::SInt64 inFrom, Kiln::SInt64 inTo) {
  for (Kiln::UInt32 c = 0; c < inBuffer.GetNumChannels(); ++c)
    for (Kiln::SInt64 f = inFrom; f < inTo; ++f)
      ASSERT_EQ(inBuffer.GetChannel(c)[f], Sample(c, inFirstFrame + f)) << "channel " << c << " frame " << f;
}

TEST(SyntheticAudioSourceTest, BlocksAreGeneratedOnceAndServedFromTheCache) {
  Fixture fixture;
  Ost::SyntheticAudioSource& source = *fixture.mSource;
  SN::AudioBuffer buffer(16, true);
  buffer.Init(2, 100);

  // 36 frames before the end of block 0: 36 from block 0, 64 from block 1.
  EXPECT_EQ(source.GetAudio(CL::BinaryData(), buffer, TickTime(kBlock - 36, kRate), false), zepcore::kResult_SuccessNoResult);
  ExpectFrames(buffer, kBlock - 36, 0, 100);
  EXPECT_EQ(fixture.mStream->ReadsOf(0), 1);
  EXPECT_EQ(fixture.mStream->ReadsOf(kBlock), 1);
  EXPECT_EQ(buffer.GetChangeCount(), 1u);

  // Again from the cache; a start before 0 reads from frame 0.
  EXPECT_EQ(source.GetAudio(CL::BinaryData(), buffer, TickTime(-500, kRate), false), zepcore::kResult_SuccessNoResult);
  ExpectFrames(buffer, 0, 0, 100);
  EXPECT_EQ(fixture.mStream->TotalReads(), 2);
  EXPECT_EQ(source.GetBlockCache()->GetSize(), 2u);

  // Cached reads: block 1 cached, block 2 not: the cached part copied, the rest silent.
  for (bool reentrant : {false, true}) {
    SCOPED_TRACE(reentrant);
    const TickTime start(2 * kBlock - 36, kRate);
    const Kiln::SInt32 result =
        reentrant ? source.ReadCachedAudioReentrant(start, buffer) : source.ReadCachedAudio(start, buffer);
    EXPECT_EQ(result, zepcore::kResult_AudioNotCached);
    ExpectFrames(buffer, 2 * kBlock - 36, 0, 36);
    for (Kiln::SInt64 f = 36; f < 100; ++f) ASSERT_EQ(buffer.GetChannel(1)[f], 0.0f);
  }
  EXPECT_EQ(fixture.mStream->TotalReads(), 2);

  // Prefetch of no frames still makes the block of its start; then the cached read is whole.
  source.Prefetch(TickTime(2 * kBlock + 5, kRate), 0);
  EXPECT_EQ(fixture.mStream->ReadsOf(2 * kBlock), 1);
  EXPECT_EQ(source.ReadCachedAudio(TickTime(2 * kBlock - 36, kRate), buffer), 0);
  ExpectFrames(buffer, 2 * kBlock - 36, 0, 100);

  // The media manager purges a block: the next read generates it again.
  Kiln::InterfaceRef<CL::MediaManager> manager = CL::GetMediaManager();
  manager->PurgeAll();
  EXPECT_EQ(source.GetBlockCache()->GetSize(), 0u);
  EXPECT_EQ(source.ReadCachedAudio(zepmediatypes::kTime_Zero, buffer), zepcore::kResult_AudioNotCached);
  source.GetAudio(CL::BinaryData(), buffer, zepmediatypes::kTime_Zero, false);
  EXPECT_EQ(fixture.mStream->ReadsOf(0), 2);
}

TEST(SyntheticAudioSourceTest, ABlockTheStreamFailedToFillIsNotKept) {
  Fixture fixture;
  SN::AudioBuffer buffer(16, true);
  buffer.Init(2, 10);
  fixture.mStream->FailNextRead();
  EXPECT_EQ(fixture.mSource->GetAudio(CL::BinaryData(), buffer, zepmediatypes::kTime_Zero, false), zepcore::kResult_Failure);
  EXPECT_EQ(fixture.mSource->GetBlockCache()->GetSize(), 0u);
  EXPECT_EQ(fixture.mSource->GetAudio(CL::BinaryData(), buffer, zepmediatypes::kTime_Zero, false),
            zepcore::kResult_SuccessNoResult);
  ExpectFrames(buffer, 0, 0, 10);
  EXPECT_EQ(fixture.mStream->ReadsOf(0), 2);
}

TEST(SyntheticAudioSourceTest, PeaksComeFromTheStreamWithTheSourcesOwnMediaData) {
  Fixture fixture;
  const char other[] = "the caller's";
  const FrameRate peakRate = FrameRate::Create(kRate.GetTicksPerFrame() * 256);
  auto peaks = fixture.mSource->GetPeakAudio(CL::BinaryData(other, sizeof other), TickTime(3, peakRate), peakRate, 4);
  ASSERT_TRUE(peaks);
  EXPECT_EQ(peaks->GetChannelPoints()[0].size(), 4u);
  EXPECT_TRUE(fixture.mStream->LastMediaData() == fixture.mMediaData);
  // Block reads bring it too.
  SN::AudioBuffer buffer(16, true);
  buffer.Init(2, 10);
  fixture.mSource->GetAudio(CL::BinaryData(other, sizeof other), buffer, zepmediatypes::kTime_Zero, false);
  EXPECT_TRUE(fixture.mStream->LastMediaData() == fixture.mMediaData);
}

// The waveform of a synthetic source: from its samples up to 300 seconds, from the stream's peaks
// beyond, both against the signal.
TEST(SyntheticAudioSourceTest, ItsWaveformComesFromSamplesOrFromTheStreamsPeaks) {
  struct Case {
    double mSeconds;
    bool mPeaks;
  };
  for (const Case& c : {Case{10.0, false}, Case{400.0, true}}) {
    SCOPED_TRACE(c.mSeconds);
    Fixture fixture(c.mSeconds);
    Kiln::InterfaceRef<SN::IAudioWaveformGenerator> waveform(fixture.mSource->CreateAudioWaveform());
    ASSERT_TRUE(waveform);
    // 128 points of 512 samples over the first 65536 frames.
    const TickTime end(kBlock, kRate);
    auto buffer = waveform->CreateWaveformBuffer(128, 0);
    auto gate = SN::CreateAudioWaveformWaitableGateHolder();
    waveform->RequestWaveform(zepmediatypes::kTime_Zero, end, buffer, gate);
    ASSERT_TRUE(gate->Wait(wftest::ScaledMs(60000)));
    ASSERT_EQ(buffer->GetFilledCount(), 128u);
    EXPECT_EQ(fixture.mStream->PeakCalls() > 0, c.mPeaks);
    for (Kiln::UInt32 ch = 0; ch < 2; ++ch)
      for (Kiln::SInt64 p = 0; p < 128; ++p) {
        // Samples: the point spans from the sample of the point before to its own; peaks: 2 records.
        const Kiln::SInt64 lo = c.mPeaks ? p * 512 : std::max<Kiln::SInt64>(0, (p - 1) * 512);
        const Kiln::SInt64 hi = c.mPeaks ? (p + 1) * 512 - 1 : p * 512;
        float high = -1, low = 1;
        for (Kiln::SInt64 f = lo; f <= hi; ++f) {
          high = std::max(high, Sample(ch, f));
          low = std::min(low, Sample(ch, f));
        }
        ASSERT_EQ(buffer->GetChannelPoints()[ch][p], Ost::MakeWaveformPoint(high, low)) << "channel " << ch << " point " << p;
      }
  }
}

}  // namespace
