// Display waveforms over a scripted source on the real source base with a real peak file: points at
// several zooms against min/max over the very samples, redraws served from the block cache, a source
// still conforming, sources of many channels, and sources without anything to draw from.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "WaveformTestSource.h"

namespace {

using namespace wftest::waveform;

struct Zoom {
  const char* mName;
  Kiln::UInt64 mCount;
  Kiln::SInt64 mFirstFrame, mEndFrame;  // the range in samples
  Kiln::SInt32 mChannel;
};

TEST(AudioWaveformTest, PointsAtEveryZoomAreTheExtremesOfTheirSamples) {
  wftest::TempDir dir("wf-wave");
  TestSource source(dir, 1, [](Kiln::UInt32 c, Kiln::SInt64 f) { return Tone(c, f); });
  const Zoom zooms[] = {
      {"samples, 48 per point", 4096, 0, kFrames, -1},
      {"samples, 1.5 per point", 2000, 0, 3000, -1},
      {"samples, 196.6 per point", 1000, 0, kFrames, -1},
      {"samples from inside a block: 300 points from point 100", 300, 4800, 19200, -1},
      {"samples, the second channel alone", 1000, 0, kFrames, 1},
      {"peaks, 768 per point", 256, 0, kFrames, -1},
      {"peaks, 3072 per point", 64, 0, kFrames, -1},
      {"peaks, 655 per point", 300, 0, kFrames, -1},
      {"peaks, the first channel alone", 256, 0, kFrames, 0},
  };
  for (const Zoom& zoom : zooms) {
    SCOPED_TRACE(zoom.mName);
    TestSource view(dir, 1, source.mSignal);
    if (zoom.mChannel != -1) Kiln::InterfaceRef<SN::IAudioWaveform>(view.mWaveform)->SetSingleChannel(zoom.mChannel);
    const TickTime start(zoom.mFirstFrame, kRate), end(zoom.mEndFrame, kRate);
    const double seconds = (end - start).ToSeconds();
    const double perPoint = SamplesPerPoint(zoom.mCount, seconds);
    const auto buffer = view.Draw(zoom.mCount, start, end);
    const Kiln::SInt64 firstPoint = start.ToFrame64(FrameRate::CreateFromValue(double(zoom.mCount) / seconds));
    ExpectPoints(view, buffer, firstPoint, perPoint, zoom.mChannel);
    EXPECT_TRUE(buffer->GetSummaryMark());
  }
}

TEST(AudioWaveformTest, ARedrawAtTheSameZoomIsServedFromTheCacheWithoutReads) {
  wftest::TempDir dir("wf-wave");
  TestSource source(dir, 1, [](Kiln::UInt32 c, Kiln::SInt64 f) { return Tone(c, f); });
  const TickTime end(kFrames, kRate);
  for (Kiln::UInt64 count : {Kiln::UInt64(4096), Kiln::UInt64(256)}) {  // samples, then peaks
    SCOPED_TRACE(count);
    source.Draw(count, zepmediatypes::kTime_Zero, end);
    const int reads = source.mSource->GetCachedReads();
    auto again = source.mWaveform->CreateWaveformBuffer(count, 0);
    source.mWaveform->RequestWaveform(zepmediatypes::kTime_Zero, end, again);
    // Filled on the caller's thread, before anything was queued: only cache lookups.
    EXPECT_EQ(again->GetFilledCount(), count);
    EXPECT_EQ(source.mSource->GetCachedReads(), reads);
    ExpectPoints(source, again, 0, SamplesPerPoint(count, end.ToSeconds()));
  }
  // Another count over the same range is another rate: nothing of it is cached.
  auto other = source.mWaveform->CreateWaveformBuffer(2048, 0);
  TickTime retry;
  EXPECT_EQ(source.mWaveform->GenerateWaveform(zepmediatypes::kTime_Zero, end, 2048, other, true, {}, retry),
            SN::kWaveform_NotCached);
  EXPECT_EQ(other->GetFilledCount(), 0u);
}

TEST(AudioWaveformTest, ACacheOnlyPassStopsAtTheFirstMissingBlock) {
  wftest::TempDir dir("wf-wave");
  TestSource source(dir, 1, [](Kiln::UInt32 c, Kiln::SInt64 f) { return Tone(c, f); });
  // 128 points over the first 6144 samples: block 0 of the rate of 4096 points over the whole.
  source.Draw(128, zepmediatypes::kTime_Zero, TickTime(6144, kRate));
  auto buffer = source.mWaveform->CreateWaveformBuffer(4096, 0);
  TickTime retry;
  EXPECT_EQ(source.mWaveform->GenerateWaveform(zepmediatypes::kTime_Zero, TickTime(kFrames, kRate), 4096, buffer,
                                               true, {}, retry),
            SN::kWaveform_NotCached);
  EXPECT_EQ(buffer->GetFilledCount(), 128u);
}

// From samples the source answers that the audio is not there, from peaks that the peaks are not.
TEST(AudioWaveformTest, ARequestAgainstASourceStillConformingRetriesUntilItCompletes) {
  wftest::TempDir dir("wf-wave");
  for (Kiln::UInt64 count : {Kiln::UInt64(4096), Kiln::UInt64(256)}) {
    SCOPED_TRACE(count);
    TestSource source(dir, 1, [](Kiln::UInt32 c, Kiln::SInt64 f) { return Tone(c, f); }, false);
    std::mutex mutex;
    std::condition_variable changed;
    bool refused = false;
    source.mSource->OnIncompleteAsked([&] {
      std::lock_guard<std::mutex> lock(mutex);
      refused = true;
      changed.notify_all();
    });
    const TickTime end(kFrames, kRate);
    auto buffer = source.mWaveform->CreateWaveformBuffer(count, 0);
    auto gate = SN::CreateAudioWaveformWaitableGateHolder();
    source.mWaveform->RequestWaveform(zepmediatypes::kTime_Zero, end, buffer, gate);
    {
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, wftest::Scaled(std::chrono::seconds(60)), [&] { return refused; }));
    }
    EXPECT_FALSE(gate->IsOpen());
    EXPECT_EQ(buffer->GetFilledCount(), 0u);
    // The conform finishes; nothing of the audio is in the source's cache yet.
    source.mSource->PurgeBlockCache();
    ASSERT_TRUE(gate->Wait(wftest::ScaledMs(60000)));
    ExpectPoints(source, buffer, 0, SamplesPerPoint(count, end.ToSeconds()));
  }
}

TEST(AudioWaveformTest, SourcesOfEightAndSixteenChannelsDrawEveryChannel) {
  wftest::TempDir dir("wf-wave");
  for (Kiln::UInt32 type : {5u, 3u}) {
    TestSource source(dir, type, [](Kiln::UInt32 c, Kiln::SInt64 f) { return Tone(c, f, 0.6f); });
    SCOPED_TRACE(source.mSource->GetChannelCount());
    const TickTime end(kFrames, kRate);
    for (Kiln::UInt64 count : {Kiln::UInt64(4096), Kiln::UInt64(256)})
      ExpectPoints(source, source.Draw(count, zepmediatypes::kTime_Zero, end), 0, SamplesPerPoint(count, end.ToSeconds()));
  }
}

TEST(AudioWaveformTest, WithoutPeaksOrSourceTheLineIsFlatOrEmpty) {
  wftest::TempDir dir("wf-wave");
  // Neither peak file nor importer peaks: flat, and done.
  TestSource flat(dir, 1, [](Kiln::UInt32 c, Kiln::SInt64 f) { return Tone(c, f); }, true, false);
  auto buffer = flat.mWaveform->CreateWaveformBuffer(100, 0);
  buffer->GetChannelPoints()[1][7] = 0x12345678u;
  TickTime retry;
  EXPECT_EQ(flat.mWaveform->GenerateWaveform(zepmediatypes::kTime_Zero, TickTime(kFrames, kRate), 100, buffer, false,
                                             {}, retry),
            0);
  for (const auto& channel : buffer->GetChannelPoints())
    EXPECT_EQ(std::count(channel.begin(), channel.end(), 0u), 100);

  // Sources released: every point counts as filled, and the answer says there is no source.
  TestSource released(dir, 1, flat.mSignal);
  released.mWaveform->ReleaseSources();
  auto empty = released.mWaveform->CreateWaveformBuffer(100, 0);
  EXPECT_EQ(released.mWaveform->GenerateWaveform(zepmediatypes::kTime_Zero, TickTime(kFrames, kRate), 100, empty,
                                                 false, {}, retry),
            SN::kWaveform_NoSource);
  EXPECT_EQ(empty->GetFilledCount(), 100u);
}

}  // namespace
