// Block computations of two waveforms on two threads at once, under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "WaveformTestSource.h"

namespace {

using namespace wftest::waveform;

// Two waveforms computing blocks at once, each on its own thread: both reads land before either
// summarises, so a scratch or extremes shared between them would mix the two signals.
TEST(AudioWaveformConcurrencyTest, BlockComputationsOnTwoThreadsKeepTheirOwnSamples) {
  wftest::TempDir dir("wf-wave");
  TestSource a(dir, 1, [](Kiln::UInt32 c, Kiln::SInt64 f) { return Tone(c, f); });
  TestSource b(dir, 1, [](Kiln::UInt32 c, Kiln::SInt64 f) { return Tone(c, f, 0.25f) - 0.5f; });
  const TickTime end(6144, kRate);  // one block of 128 points, 48 samples each
  for (TestSource* source : {&a, &b}) source->mSource->Prefetch(zepmediatypes::kTime_Zero, kFrames);

  std::mutex mutex;
  std::condition_variable changed;
  int readsDone = 0;
  const auto meet = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    ++readsDone;
    changed.notify_all();
    changed.wait_for(lock, wftest::Scaled(std::chrono::seconds(30)), [&] { return readsDone >= 2; });
  };
  // Only the first chunk read of each meets the other's.
  for (TestSource* source : {&a, &b}) {
    auto once = std::make_shared<bool>(false);
    source->mSource->OnCachedRead([meet, once] {
      if (!std::exchange(*once, true)) meet();
    });
  }
  Kiln::InterfaceRef<SN::IAudioWaveformBuffer> buffers[2] = {a.mWaveform->CreateWaveformBuffer(128, 0),
                                                             b.mWaveform->CreateWaveformBuffer(128, 0)};
  Kiln::SInt32 results[2] = {-1, -1};
  std::thread other([&] {
    TickTime retry;
    results[1] = b.mWaveform->GenerateWaveform(zepmediatypes::kTime_Zero, end, 128, buffers[1], false, {}, retry);
  });
  TickTime retry;
  results[0] = a.mWaveform->GenerateWaveform(zepmediatypes::kTime_Zero, end, 128, buffers[0], false, {}, retry);
  other.join();
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], 0);
  ExpectPoints(a, buffers[0], 0, 48.0);
  ExpectPoints(b, buffers[1], 0, 48.0);
}

}  // namespace
