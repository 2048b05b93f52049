// 60 s of stereo 44.1 kHz 16-bit WAV conformed to 48 kHz: through the library as a host does it (the
// file opened through the sndfile importer, every block resampled, written and summarised, the pair
// committed and recorded), beside "sox in.wav -r 48000 out.wav rate -v" and a bare libsndfile read of
// the file with a write of its samples as 32-bit floats (no conversion: the floor of the I/O).
// "x_realtime" is seconds of audio per second of wall time. The input is written once, outside the
// timing; every run of the library starts from an empty media cache, so that it conforms.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "wrenfold/Hosting.h"
#include "wrenfold/Media.h"
#include "wrenfold/Wrenfold.h"

namespace {

namespace fs = std::filesystem;

constexpr double kSeconds = 60.0;
constexpr int kRate = 44100;
constexpr int kChannels = 2;

const fs::path& Folder() {
  static const fs::path folder = [] {
    const fs::path made = fs::temp_directory_path() / ("wf-bench-conform-" + std::to_string(::getpid()));
    fs::create_directories(made);
    return made;
  }();
  return folder;
}

// The input, written on first use: a tone a channel with a little noise.
const std::string& Input() {
  static const std::string path = [] {
    const std::string file = (Folder() / "in.wav").string();
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sound = sf_open(file.c_str(), SFM_WRITE, &info);
    const sf_count_t frames = static_cast<sf_count_t>(kSeconds * kRate);
    std::vector<float> samples(static_cast<size_t>(frames) * kChannels);
    uint32_t noise = 1;
    for (sf_count_t f = 0; f < frames; ++f)
      for (int c = 0; c < kChannels; ++c) {
        noise = noise * 1103515245u + 12345u;
        samples[static_cast<size_t>(f) * kChannels + c] = static_cast<float>(
            0.7 * std::sin(2 * M_PI * 440.0 * (c + 1) * static_cast<double>(f) / kRate) + 0.05 * ((noise >> 16) / 32768.0 - 1.0));
      }
    if (!sound || sf_writef_float(sound, samples.data(), frames) != frames || sf_close(sound) != 0) std::abort();
    return file;
  }();
  return path;
}

void Report(benchmark::State& state) {
  state.counters["x_realtime"] = benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_LibraryConform(benchmark::State& state) {
  const std::string input = Input();
  const fs::path cache = Folder() / "cache";
  ::setenv("WRENFOLD_MEDIA_CACHE_DIR", cache.c_str(), 1);
  ::setenv("WRENFOLD_REGISTRY_PATH", (Folder() / "registry.sqlite3").c_str(), 1);
  Wrenfold::Initialize();
  {
    Wrenfold::PluginScan scan;
    scan.Run({WRENFOLD_SNDFILE_PLUGIN_DIR});
  }
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(cache);
    state.ResumeTiming();
    Wrenfold::AudioConformResult result;
    const Wrenfold::MediaOpenResult opened = Wrenfold::ConformAudio(input, 48000, result);
    if (!opened.Succeeded() || !result.mConformed) {
      state.SkipWithError(("the conform failed: " + opened.mReason).c_str());
      break;
    }
  }
  Wrenfold::Shutdown();
  Report(state);
}
BENCHMARK(BM_LibraryConform)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_SoxRateVeryHigh(benchmark::State& state) {
  const std::string command = "sox '" + Input() + "' -r 48000 '" + (Folder() / "sox.wav").string() + "' rate -v";
  for (auto _ : state) {
    const int status = std::system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("sox did not run");
      break;
    }
  }
  Report(state);
}
BENCHMARK(BM_SoxRateVeryHigh)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_LibsndfileReadAndWrite(benchmark::State& state) {
  const std::string input = Input(), output = (Folder() / "copy.wav").string();
  std::vector<float> chunk(65536 * kChannels);
  for (auto _ : state) {
    SF_INFO in{};
    SNDFILE* from = sf_open(input.c_str(), SFM_READ, &in);
    SF_INFO out{};
    out.samplerate = in.samplerate;
    out.channels = in.channels;
    out.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* to = sf_open(output.c_str(), SFM_WRITE, &out);
    if (!from || !to) {
      state.SkipWithError("libsndfile cannot open the files");
      break;
    }
    for (sf_count_t read; (read = sf_readf_float(from, chunk.data(), 65536)) > 0;) sf_writef_float(to, chunk.data(), read);
    sf_close(to);
    sf_close(from);
  }
  Report(state);
}
BENCHMARK(BM_LibsndfileReadAndWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The folder goes with the process.
const struct Cleanup {
  Cleanup() { Folder(); }  // made first, so that it outlives this
  ~Cleanup() {
    std::error_code ignored;
    fs::remove_all(Folder(), ignored);
  }
} sCleanup;

}  // namespace
