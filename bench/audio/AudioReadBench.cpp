// Ten minutes of stereo 48 kHz 16-bit WAV read from start to end: through the library (the factory's
// open, the audio stream's GetAudio, the sndfile importer) in 64- and 65536-frame calls, and with a
// bare libsndfile sf_readf_float loop of the same file, the limit of what the importer can do. Each
// iteration reads the whole file; items are sample frames.
#include <benchmark/benchmark.h>

#include "SndfileStreamSetup.h"

namespace {

using wfbench::kFrames;
using ReadSetup = wfbench::SndfileStreamSetup;

void ThroughTheLibrary(benchmark::State& state) {
  ReadSetup& setup = ReadSetup::Instance();
  if (!setup.Ready()) {
    state.SkipWithError("the setup failed");
    return;
  }
  const int64_t frames = state.range(0);
  SN::AudioBuffer buffer(16, true);
  buffer.Init(2, frames);
  Ost::AudioImporterStream& stream = setup.Stream();
  const zepmediatypes::FrameRate rate = stream.GetFrameRate();
  for (auto _ : state) {
    for (int64_t at = 0; at < kFrames; at += frames) {
      if (stream.GetAudio(CL::BinaryData(), buffer, zepmediatypes::TickTime(at, rate), false) < 0) {
        state.SkipWithError("a read failed");
        return;
      }
      benchmark::DoNotOptimize(buffer.GetChannel(0)[0]);
    }
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(ThroughTheLibrary)->Arg(64)->Arg(65536)->Unit(benchmark::kMillisecond);

void BareLibsndfile(benchmark::State& state) {
  ReadSetup& setup = ReadSetup::Instance();
  const int64_t frames = state.range(0);
  std::vector<float> interleaved(static_cast<size_t>(frames) * 2);
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* sound = sf_open(setup.Path().c_str(), SFM_READ, &info);
    if (!sound) {
      state.SkipWithError("cannot open the file");
      return;
    }
    while (sf_readf_float(sound, interleaved.data(), frames) > 0) benchmark::DoNotOptimize(interleaved[0]);
    sf_close(sound);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BareLibsndfile)->Arg(64)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace
