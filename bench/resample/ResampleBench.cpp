// 60 s of stereo 44.1 kHz to 48 kHz: our high-quality streaming resampler, in the conform's 512-frame
// steps and in one call, next to libsoxr's high and very-high-quality recipes. "x_realtime" is
// seconds of audio converted per second of wall time. The input is made once, outside the timing:
// the converters read it in place.
#include <benchmark/benchmark.h>
#include <soxr.h>

#include <array>
#include <cmath>
#include <vector>

#include "sonnet/AudioResampler.h"

namespace {

constexpr double kSeconds = 60.0;
constexpr int64_t kFrom = 44100, kTo = 48000;
constexpr int64_t kInFrames = static_cast<int64_t>(kSeconds * kFrom);
constexpr int64_t kOutFrames = static_cast<int64_t>(kSeconds * kTo);

zepmediatypes::FrameRate Rate(int64_t hz) { return zepmediatypes::FrameRate::Create(zepmediatypes::kTicksPerSecond / hz); }

// Silence after the signal, for the frames the kernel reads past its end.
constexpr int64_t kPadFrames = 65536;

// The signal, then kPadFrames of silence.
std::vector<float>& Channel(int c) {
  static std::array<std::vector<float>, 2> channels = [] {
    std::array<std::vector<float>, 2> v{std::vector<float>(kInFrames + kPadFrames), std::vector<float>(kInFrames + kPadFrames)};
    for (int64_t i = 0; i < kInFrames; ++i) {
      v[0][i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * i / kFrom) + 0.3 * std::sin(2 * M_PI * 15000.0 * i / kFrom));
      v[1][i] = static_cast<float>(0.7 * std::sin(2 * M_PI * 440.0 * i / kFrom));
    }
    return v;
  }();
  return channels[c];
}

void Report(benchmark::State& state) {
  state.counters["x_realtime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The conform's pattern: ask for the input that 512 output frames need, then convert them.
// The input from frame `at` on, in place.
void Window(SN::AudioBufferShell& in, int64_t at, int64_t frames) {
  float* arrays[2] = {Channel(0).data() + at, Channel(1).data() + at};
  in.Assign(arrays, frames);
}

void ConvertIn512FrameSteps(benchmark::State& state, zepmediatypes::RenderQuality quality) {
  SN::AudioBuffer out(16, true);
  SN::AudioBufferShell in;
  in.Init(2);
  out.Init(2, 512);
  for (auto _ : state) {
    auto r = SN::AudioResamplerFactory::CreateAudioResampler(quality);
    r->Initialize(Rate(kFrom), Rate(kTo), 2, false);
    int64_t at = 0;
    for (int64_t done = 0; done < kOutFrames; done += 512) {
      const int64_t need = r->GetInputFramesNeeded(512);
      if (at + need > kInFrames + kPadFrames) state.SkipWithError("input padding too short");
      Window(in, at, need);
      at += need;
      r->Process(in, out, need, 512);
      benchmark::DoNotOptimize(out.GetChannel(0)[511]);
    }
  }
  Report(state);
}
void BM_Ours_Quality4_512FrameSteps(benchmark::State& state) { ConvertIn512FrameSteps(state, zepmediatypes::kRenderQuality_Best); }
void BM_Ours_Quality1_512FrameSteps(benchmark::State& state) { ConvertIn512FrameSteps(state, zepmediatypes::kRenderQuality_Draft); }

void BM_Ours_Quality4_OneCall(benchmark::State& state) {
  SN::AudioBuffer out(16, true);
  SN::AudioBufferShell in;
  in.Init(2);
  out.Init(2, kOutFrames);
  for (auto _ : state) {
    auto r = SN::AudioResamplerFactory::CreateAudioResampler(zepmediatypes::kRenderQuality_Best);
    r->Initialize(Rate(kFrom), Rate(kTo), 2, false);
    const int64_t need = r->GetInputFramesNeeded(kOutFrames);
    if (need > kInFrames + kPadFrames) state.SkipWithError("input padding too short");
    Window(in, 0, need);
    r->Process(in, out, need, kOutFrames);
    benchmark::DoNotOptimize(out.GetChannel(1)[kOutFrames - 1]);
  }
  Report(state);
}

// libsoxr on the same planar input, all at once (its fastest use).
void Soxr(benchmark::State& state, unsigned long recipe) {
  std::vector<float> outL(kOutFrames + 64), outR(kOutFrames + 64);
  for (auto _ : state) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t q = soxr_quality_spec(recipe, 0);
    const float* in[2] = {Channel(0).data(), Channel(1).data()};
    float* out[2] = {outL.data(), outR.data()};
    size_t done = 0;
    soxr_oneshot(kFrom, kTo, 2, in, kInFrames, nullptr, out, kOutFrames, &done, &io, &q, nullptr);
    benchmark::DoNotOptimize(outL[done - 1]);
  }
  Report(state);
}
void BM_Soxr_VHQ(benchmark::State& state) { Soxr(state, SOXR_VHQ); }
void BM_Soxr_HQ(benchmark::State& state) { Soxr(state, SOXR_HQ); }

}  // namespace

BENCHMARK(BM_Ours_Quality4_512FrameSteps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_Quality4_OneCall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_Quality1_512FrameSteps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Soxr_VHQ)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Soxr_HQ)->Unit(benchmark::kMillisecond);
