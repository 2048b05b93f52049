// Opening 1,000 unchanged media files: restored from their importer-state files in the media cache,
// against read through the plug-in. Two plug-ins: the sndfile importer on real WAV files (small
// stereo 48 kHz sounds written here with libsndfile), and the scriptable test importer, whose reads
// cost next to nothing and so show the host's own part. Each iteration opens every file once with a
// new importer.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "calder/FileManager.h"
#include "calder/MediaTypes.h"
#include "hosting/ImporterFactory.h"
#include "hosting/ImporterInstance.h"
#include "hosting/LocalImporterModule.h"
#include "importers/FileImporter.h"
#include "keel/Keel.h"
#include "ostfoundation/MediaAcceleratorDatabase.h"
#include "support/TestImporterControls.h"
#include "support/TestImporterStreams.h"
#include "support/WrenfoldProbeKeel.h"
#include "trellis/Plugin.h"
#include "trellis/PluginLoader.h"
#include "trellis/PluginModule.h"
#include "xmp/TXMPMeta.h"
#include "zepcore/DebugDatabase.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 1000;

constexpr Kiln::SInt32 FileType(const char (&code)[5]) {
  return static_cast<Kiln::SInt32>(static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
                                   static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
                                   static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
                                   static_cast<uint32_t>(static_cast<unsigned char>(code[3])));
}

// A tenth of a second of a stereo 48 kHz tone, 16-bit PCM.
bool WriteWAV(const fs::path& inPath, int inSeed) {
  constexpr int kRate = 48000;
  constexpr sf_count_t kFrames = kRate / 10;
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* sound = sf_open(inPath.c_str(), SFM_WRITE, &info);
  if (!sound) return false;
  std::vector<short> samples(static_cast<size_t>(kFrames) * 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<short>((i * (inSeed + 7)) % 20000 - 10000);
  const bool written = sf_writef_short(sound, samples.data(), kFrames) == kFrames;
  return sf_close(sound) == 0 && written;
}

// A plug-in folder scanned into a fresh factory, with a media cache and the files in a temporary
// folder. The derived setups make the files and say what an open must find.
class OpenSetup {
 public:
  virtual ~OpenSetup() {
    mModule = nullptr;
    Ost::UnregisterAllPluginModuleFactories();
    mFactory = nullptr;
    fs::remove_all(mRoot);
  }

  // Opens every file with a new importer; false when one fails. With inExpectRestored, an open that
  // reached the plug-in (its first instance holds the plug-in's file data) fails too.
  bool OpenAll(bool inExpectRestored) {
    for (const UTF16String& file : mFiles) {
      Kiln::InterfaceRef<Ost::FileImporter> importer = Ost::FileImporter::Create(
          mModule, mFileType, zepmediatypes::kFrameRate_VideoPAL, zepmediatypes::kFrameRate_Audio48000,
          Ost::FrameRect{0, 0, 1920, 1080}, zepmediatypes::kPixelAspectRatio_Square, nullptr, false);
      bool poolFlag = false;
      CL::BinaryData prefs;
      Ost::MetadataMap metadata;
      if (importer->Open(file, poolFlag, prefs, metadata, false) < 0) return false;
      if (importer->GetStreamCount(mMediaType) != 1) return false;
      if (inExpectRestored && importer->GetInstance(0)->GetPrivateData() != nullptr) return false;
    }
    return true;
  }

 protected:
  OpenSetup(Kiln::SInt32 inFileType, const zepcore::utility::Guid& inMediaType)
      : mFileType(inFileType), mMediaType(inMediaType) {
    char pattern[] = "/tmp/wf-bench-open-XXXXXX";
    mRoot = mkdtemp(pattern);
    zepcore::debug::DebugDatabase::Instance().SetEntry("MEDIA_CACHE_DIR", (mRoot / "cache").string());
    Ost::MediaAcceleratorDatabase::RegisterDatabaseClass();
    TXMPMeta<std::string>::Initialize();
  }

  void AddFile(const fs::path& inPath) { mFiles.push_back(zepcore::UTF8ToUTF16(inPath.string())); }

  // Scans the folder, which holds one plug-in, into a fresh factory.
  bool LoadModule(const fs::path& inFolder) {
    Wrenfold::GetImporterFactory(mFactory);
    Ost::RegisterPluginModuleFactory(Ost::ImporterFactory::GetInterfaceID(),
                                     Kiln::InterfaceRef<Ost::IPluginModuleFactory>(mFactory));
    Ost::PluginLoader::Options options;
    options.mFolders = {inFolder.string()};
    options.mRegistryPath = (mRoot / "registry.sqlite3").string();
    Ost::PluginLoader::LoadPlugins(options);
    Ost::MediaModuleList modules;
    mFactory->GetImporterModules(modules);
    if (modules.size() != 1) return false;
    mModule = Kiln::InterfaceRef<Ost::IImporterModulePrivate>(modules.front());
    return static_cast<bool>(mModule);
  }

  fs::path mRoot;

 private:
  const Kiln::SInt32 mFileType;
  const zepcore::utility::Guid mMediaType;
  std::vector<UTF16String> mFiles;
  Kiln::InterfaceRef<Ost::ImporterFactory> mFactory;
  Kiln::InterfaceRef<Ost::IImporterModulePrivate> mModule;
};

// The sndfile importer on WAV files.
class SndfileSetup : public OpenSetup {
 public:
  SndfileSetup() : OpenSetup(FileType("WAV "), CL::kMediaType_Audio) {
    for (int i = 0; i < kFiles; ++i) {
      const fs::path path = mRoot / ("tone" + std::to_string(i) + ".wav");
      mReady = WriteWAV(path, i) && mReady;
      AddFile(path);
    }
    mReady = LoadModule(WRENFOLD_SNDFILE_PLUGIN_DIR) && mReady;
  }
  bool Ready() const { return mReady; }

 private:
  bool mReady = true;
};

// The test importer, told to answer one 1080p video stream for any ".mov" file.
class TestImporterSetup : public OpenSetup {
 public:
  TestImporterSetup() : OpenSetup(kFileType, CL::kMediaType_Video) {
    fs::create_directories(mRoot / "plugins");
    fs::copy_file(fs::path(WRENFOLD_TEST_PLUGIN_DIR_DEFAULT) / "testimporter.so", mRoot / "plugins" / "testimporter.so");
    for (int i = 0; i < kFiles; ++i) {
      const fs::path path = mRoot / ("clip" + std::to_string(i) + ".mov");
      std::ofstream(path) << "bench media";
      AddFile(path);
    }
    const std::string plugin = (mRoot / "plugins" / "testimporter.so").string();
    mRecord = Ost::PluginImpl::Create(zepcore::UTF8ToUTF16(plugin));
    mRecord->Load();
    mControl = std::make_unique<wftest::TestImporterPlugin>(plugin);
    mControl->ResetWithFiles();
    mControl->Main().SetAnswer(kImpSel_Startup, kImpResult_StartupCacheable);
    ksIndFormatRecord format{};
    format.mFileType = kFileType;
    std::memcpy(format.mExtensions, "mov\0", 5);
    mControl->Main().SetFormats(&format, 1);
    TestImporterInfoStream stream = wftest::VideoStream();
    stream.mRecord.mFrameWidth = 1920;
    stream.mRecord.mFrameHeight = 1080;
    mControl->Info().SetStreams({stream});
    mReady = LoadModule(mRoot / "plugins");
  }
  ~TestImporterSetup() override {
    mControl.reset();
    mRecord = nullptr;
  }
  bool Ready() const { return mReady; }

 private:
  static constexpr Kiln::SInt32 kFileType = FileType("TMOV");
  Kiln::InterfaceRef<Ost::IPlugin> mRecord;
  std::unique_ptr<wftest::TestImporterPlugin> mControl;
  bool mReady = false;
};

void SetApplicationType(std::int32_t inType) {
  Keel::ApplicationInfo app = Keel::GetApplicationInfo();
  app.mType = inType;
  wftest::WrenfoldProbe::SetApplicationInfo(app);
}

template <class Setup>
void OpenThroughThePlugin(benchmark::State& state) {
  Setup setup;
  if (!setup.Ready()) state.SkipWithError("the setup failed");
  SetApplicationType(1);  // an application that keeps no importer states
  for (auto _ : state)
    if (!setup.OpenAll(false)) state.SkipWithError("an open failed");
  wftest::WrenfoldProbe::ResetApplicationInfo();
}

template <class Setup>
void OpenFromStateFiles(benchmark::State& state) {
  Setup setup;
  if (!setup.Ready()) state.SkipWithError("the setup failed");
  SetApplicationType(Keel::kApplicationType_VideoEditing);
  if (!setup.OpenAll(false)) state.SkipWithError("the first opens failed");  // writes the states
  for (auto _ : state)
    if (!setup.OpenAll(true)) state.SkipWithError("an open failed or was not restored");
  wftest::WrenfoldProbe::ResetApplicationInfo();
}

void BM_Open1000WAVThroughThePlugin(benchmark::State& state) { OpenThroughThePlugin<SndfileSetup>(state); }
void BM_Open1000WAVFromStateFiles(benchmark::State& state) { OpenFromStateFiles<SndfileSetup>(state); }
void BM_Open1000ThroughTheTestPlugin(benchmark::State& state) { OpenThroughThePlugin<TestImporterSetup>(state); }
void BM_Open1000FromStateFilesOfTheTestPlugin(benchmark::State& state) { OpenFromStateFiles<TestImporterSetup>(state); }
// On a busy machine the least time of the repetitions (--benchmark_repetitions=N) is the steady one.
double Least(const std::vector<double>& inTimes) { return *std::min_element(inTimes.begin(), inTimes.end()); }
#define OPEN_BENCHMARK(name) \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(5)->ComputeStatistics("min", Least)
OPEN_BENCHMARK(BM_Open1000WAVThroughThePlugin);
OPEN_BENCHMARK(BM_Open1000WAVFromStateFiles);
OPEN_BENCHMARK(BM_Open1000ThroughTheTestPlugin);
OPEN_BENCHMARK(BM_Open1000FromStateFilesOfTheTestPlugin);
#undef OPEN_BENCHMARK

}  // namespace
