// Ten minutes of stereo 48 kHz 16-bit WAV read from start to end: through the library (the factory's
// open, the audio stream's GetAudio, the sndfile importer) in 64- and 65536-frame calls, and with a
// bare libsndfile sf_readf_float loop of the same file, the limit of what the importer can do. Each
// iteration reads the whole file; items are sample frames.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioImporterStream.h"
#include "calder/MediaTypes.h"
#include "hosting/ImporterFactory.h"
#include "ostfoundation/MediaAcceleratorDatabase.h"
#include "trellis/PluginLoader.h"
#include "trellis/PluginModule.h"
#include "xmp/TXMPMeta.h"
#include "zepcore/DebugDatabase.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRate = 48000;
constexpr sf_count_t kFrames = 600LL * kRate;

// The file, the library's open of it and its audio stream, made once for all benchmarks.
class ReadSetup {
 public:
  static ReadSetup& Instance() {
    static ReadSetup sSetup;
    return sSetup;
  }
  ~ReadSetup() {
    mStream = nullptr;
    mInfo = nullptr;
    Ost::UnregisterAllPluginModuleFactories();
    mFactory = nullptr;
    fs::remove_all(mRoot);
  }

  bool Ready() const { return static_cast<bool>(mStream); }
  const std::string& Path() const { return mPath; }
  Ost::AudioImporterStream& Stream() { return *mStream; }

 private:
  ReadSetup() {
    char pattern[] = "/tmp/wf-bench-audio-XXXXXX";
    mRoot = mkdtemp(pattern);
    mPath = (mRoot / "ten-minutes.wav").string();
    zepcore::debug::DebugDatabase::Instance().SetEntry("MEDIA_CACHE_DIR", (mRoot / "cache").string());
    Ost::MediaAcceleratorDatabase::RegisterDatabaseClass();
    TXMPMeta<std::string>::Initialize();
    if (!WriteWAV()) return;
    Wrenfold::GetImporterFactory(mFactory);
    Ost::RegisterPluginModuleFactory(Ost::ImporterFactory::GetInterfaceID(),
                                     Kiln::InterfaceRef<Ost::IPluginModuleFactory>(mFactory));
    Ost::PluginLoader::Options options;
    options.mFolders = {WRENFOLD_SNDFILE_PLUGIN_DIR};
    options.mRegistryPath = (mRoot / "registry.sqlite3").string();
    Ost::PluginLoader::LoadPlugins(options);
    bool poolFlag = false;
    CL::BinaryData prefs;
    Ost::MetadataMap metadata;
    if (mFactory->CreateMediaInfo(zepcore::UTF8ToUTF16(mPath), zepmediatypes::kFrameRate_VideoPAL,
                                  zepmediatypes::kFrameRate_Audio48000, Ost::FrameRect{0, 0, 1920, 1080},
                                  zepmediatypes::kPixelAspectRatio_Square, false, poolFlag, mInfo, prefs, metadata,
                                  false, false) < 0 ||
        !mInfo)
      return;
    Kiln::InterfaceRef<CL::ISource> source;
    mInfo->GetStreams(source, CL::kMediaType_Audio, 0);
    mStream = Kiln::QueryConcrete<Ost::AudioImporterStream>(source);
  }

  bool WriteWAV() const {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sound = sf_open(mPath.c_str(), SFM_WRITE, &info);
    if (!sound) return false;
    std::vector<short> block(static_cast<size_t>(kRate) * 2);
    uint32_t noise = 1;
    bool written = true;
    for (sf_count_t at = 0; at < kFrames && written; at += kRate) {
      for (short& sample : block) sample = static_cast<short>((noise = noise * 1103515245u + 12345u) >> 16);
      written = sf_writef_short(sound, block.data(), kRate) == kRate;
    }
    return sf_close(sound) == 0 && written;
  }

  fs::path mRoot;
  std::string mPath;
  Kiln::InterfaceRef<Ost::ImporterFactory> mFactory;
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> mInfo;
  Kiln::InterfaceRef<Ost::AudioImporterStream> mStream;
};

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
