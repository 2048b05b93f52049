// The peak file of ten minutes of stereo 48 kHz 16-bit WAV: made by the library (an imported audio
// source over the sndfile importer, stepped block by block to a complete .pek), beside a bare
// libsndfile read loop that takes the minimum and maximum of every 256 frames of every channel, the
// limit of what the library can do. Each iteration summarises the whole file; items are sample frames.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "audio/AudioSourcePool.h"
#include "audio/ImportedAudioSource.h"
#include "audio/SndfileStreamSetup.h"
#include "kiln/File.h"
#include "kiln/StationRegistry.h"

namespace {

using wfbench::kFrames;
using wfbench::SndfileStreamSetup;

constexpr int64_t kChunkFrames = 65536;

void LibraryPeakFile(benchmark::State& state) {
  SndfileStreamSetup& setup = SndfileStreamSetup::Instance();
  if (!setup.Ready()) {
    state.SkipWithError("the setup failed");
    return;
  }
  const Kiln::InterfaceRef<Ost::AudioSourcePool> pool = Wrenfold::GetAudioSourcePool();
  const Kiln::ImmutableString station = Kiln::StationRegistry::RegisterUniqueStation("Bench.Peaks");
  const Kiln::InterfaceRef<SN::IAudioSource> stream(&setup.Stream());
  for (auto _ : state) {
    // Content of its own each time, so that no earlier peak file is found.
    Kiln::InterfaceRef<SN::IAudioSource> made;
    if (Ost::ImportedAudioSource::Create(stream, CL::BinaryData(), zepmediatypes::kFrameRate_Audio48000, made,
                                         u"Ten minutes", zepcore::utility::Guid::CreateUnique(),
                                         zepcore::utility::Guid::CreateUnique(),
                                         zepcore::UTF8ToUTF16(setup.Path()), 0, station, false) < 0) {
      state.SkipWithError("the source could not be made");
      return;
    }
    const Kiln::InterfaceRef<Ost::ImportedAudioSource> source = Kiln::QueryConcrete<Ost::ImportedAudioSource>(made);
    Kiln::SInt32 step;
    while ((step = source->Step(false, {})) == Ost::AudioSourceImpl::kStepMore) {
    }
    if (step != Ost::AudioSourceImpl::kStepDone || !source->IsComplete(false)) {
      state.SkipWithError("the peak file was not completed");
      return;
    }
    state.PauseTiming();
    Kiln::File::Delete(source->GetPeakFilePath());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  Kiln::StationRegistry::DisposeStation(station);
}
BENCHMARK(LibraryPeakFile)->Unit(benchmark::kMillisecond);

void BareLibsndfileMinMax(benchmark::State& state) {
  SndfileStreamSetup& setup = SndfileStreamSetup::Instance();
  std::vector<float> interleaved(static_cast<size_t>(kChunkFrames) * 2);
  std::vector<float> maxima[2], minima[2];
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* sound = sf_open(setup.Path().c_str(), SFM_READ, &info);
    if (!sound) {
      state.SkipWithError("cannot open the file");
      return;
    }
    for (int c = 0; c < 2; ++c) maxima[c].clear(), minima[c].clear();
    sf_count_t got;
    while ((got = sf_readf_float(sound, interleaved.data(), kChunkFrames)) > 0)
      for (sf_count_t group = 0; group < got; group += 256)
        for (int c = 0; c < 2; ++c) {
          float max = -1.0f, min = 1.0f;
          for (sf_count_t f = group; f < std::min<sf_count_t>(group + 256, got); ++f) {
            const float sample = interleaved[static_cast<size_t>(f) * 2 + c];
            max = std::max(max, sample);
            min = std::min(min, sample);
          }
          maxima[c].push_back(max);
          minima[c].push_back(min);
        }
    sf_close(sound);
    benchmark::DoNotOptimize(maxima[0].data());
    benchmark::DoNotOptimize(minima[1].data());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BareLibsndfileMinMax)->Unit(benchmark::kMillisecond);

}  // namespace
