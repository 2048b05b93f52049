// Converters share kernels: a kernel is built once however many converters ask for it at the same
// time, and its build (seconds for a large ratio) holds up no converter of another kernel.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "ResamplerTestSupport.h"
#include "support/WrenfoldProbeSonnet.h"

namespace {

using SN::KernelBuildEvent;

Kiln::InterfaceRef<SN::IAudioResampler> Initialized(int64_t from, int64_t to) {
  auto r = SN::AudioResamplerFactory::CreateAudioResampler(zepmediatypes::kRenderQuality_Best);
  EXPECT_EQ(r->Initialize(sntest::Rate(from), sntest::Rate(to), 1, false), 0);
  return r;
}

TEST(ResamplerKernels, OneBuildPerKernelAndNoneHoldsUpAnother) {
  // 32 kHz to 44.1 kHz: input position step / den = 320 / 441.
  constexpr uint64_t kStep = 320, kDen = 441;
  std::promise<void> building, waiting, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> builds{0};
  wftest::WrenfoldProbe::SetKernelBuildHook([&](KernelBuildEvent event, uint64_t step, uint64_t den) {
    if (step != kStep || den != kDen) return;
    if (event == KernelBuildEvent::kWaiting) {
      waiting.set_value();
      return;
    }
    ++builds;
    building.set_value();
    released.wait();
  });

  Kiln::InterfaceRef<SN::IAudioResampler> first, second;
  std::thread builder([&] { first = Initialized(32000, 44100); });
  building.get_future().wait();
  // While that build is held, a converter of another kernel is made at once...
  auto other = Initialized(8000, 16000);
  EXPECT_TRUE(other);
  // ...and one of the same kernel waits for the build under way.
  std::thread follower([&] { second = Initialized(32000, 44100); });
  waiting.get_future().wait();
  release.set_value();
  builder.join();
  follower.join();
  wftest::WrenfoldProbe::SetKernelBuildHook({});

  EXPECT_EQ(builds.load(), 1);
  const auto signal = sntest::Noise(4000, 5);
  EXPECT_EQ(sntest::ConvertInOneCall(*first, {signal}, 3000), sntest::ConvertInOneCall(*second, {signal}, 3000));
}

}  // namespace
