// Opening 1,000 unchanged media files: restored from their importer-state files in the media cache,
// against read through the plug-in (the scriptable test importer, files opened for real). Each
// iteration opens every file once with a new importer.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <algorithm>
#include <cstring>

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
#include "trellis/Plugin.h"
#include "trellis/PluginLoader.h"
#include "trellis/PluginModule.h"
#include "xmp/TXMPMeta.h"
#include "zepcore/DebugDatabase.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 1000;
constexpr Kiln::SInt32 kFileType = 0x544D4F56;  // 'TMOV'

// The plug-in scanned into a fresh factory, with a media cache and the files in a temporary folder.
class OpenSetup {
 public:
  OpenSetup() {
    char pattern[] = "/tmp/wf-bench-open-XXXXXX";
    mRoot = mkdtemp(pattern);
    fs::create_directories(mRoot / "plugins");
    fs::copy_file(fs::path(WRENFOLD_TEST_PLUGIN_DIR_DEFAULT) / "testimporter.so", mRoot / "plugins" / "testimporter.so");
    for (int i = 0; i < kFiles; ++i) {
      mFiles.push_back(zepcore::UTF8ToUTF16((mRoot / ("clip" + std::to_string(i) + ".mov")).string()));
      std::ofstream(mRoot / ("clip" + std::to_string(i) + ".mov")) << "bench media";
    }
    zepcore::debug::DebugDatabase::Instance().SetEntry("MEDIA_CACHE_DIR", (mRoot / "cache").string());
    Ost::MediaAcceleratorDatabase::RegisterDatabaseClass();
    TXMPMeta<std::string>::Initialize();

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

    Wrenfold::GetImporterFactory(mFactory);
    Ost::RegisterPluginModuleFactory(Ost::ImporterFactory::GetInterfaceID(),
                                     Kiln::InterfaceRef<Ost::IPluginModuleFactory>(mFactory));
    Ost::PluginLoader::Options options;
    options.mFolders = {(mRoot / "plugins").string()};
    options.mRegistryPath = (mRoot / "registry.sqlite3").string();
    Ost::PluginLoader::LoadPlugins(options);
    Ost::MediaModuleList modules;
    mFactory->GetImporterModules(modules);
    mModule = Kiln::InterfaceRef<Ost::IImporterModulePrivate>(modules.at(0));
  }
  ~OpenSetup() {
    mModule = nullptr;
    Ost::UnregisterAllPluginModuleFactories();
    mFactory = nullptr;
    mControl.reset();
    mRecord = nullptr;
    fs::remove_all(mRoot);
  }

  // Opens every file with a new importer; false when one fails.
  bool OpenAll() {
    for (const UTF16String& file : mFiles) {
      Kiln::InterfaceRef<Ost::FileImporter> importer = Ost::FileImporter::Create(
          mModule, kFileType, zepmediatypes::kFrameRate_VideoPAL, zepmediatypes::kFrameRate_Audio48000,
          Ost::FrameRect{0, 0, 1920, 1080}, zepmediatypes::kPixelAspectRatio_Square, nullptr, false);
      bool poolFlag = false;
      CL::BinaryData prefs;
      Ost::MetadataMap metadata;
      if (importer->Open(file, poolFlag, prefs, metadata, false) < 0) return false;
      if (importer->GetStreamCount(CL::kMediaType_Video) != 1) return false;
    }
    return true;
  }

  int PluginOpens() {
    const wftest::SelectorLog log = mControl->Main().CallLog();
    mControl->Main().ClearCallLog();
    return static_cast<int>(std::count(log.begin(), log.end(), kImpSel_OpenFile));
  }

 private:
  fs::path mRoot;
  std::vector<UTF16String> mFiles;
  Kiln::InterfaceRef<Ost::IPlugin> mRecord;
  std::unique_ptr<wftest::TestImporterPlugin> mControl;
  Kiln::InterfaceRef<Ost::ImporterFactory> mFactory;
  Kiln::InterfaceRef<Ost::IImporterModulePrivate> mModule;
};

void SetApplicationType(std::int32_t inType) {
  Keel::ApplicationInfo app = Keel::GetApplicationInfo();
  app.mType = inType;
  Keel::SetApplicationInfoForTesting(app);
}

void BM_Open1000ThroughThePlugin(benchmark::State& state) {
  OpenSetup setup;
  SetApplicationType(1);  // an application that keeps no importer states
  for (auto _ : state)
    if (!setup.OpenAll()) state.SkipWithError("an open failed");
  Keel::ResetApplicationInfoForTesting();
}
BENCHMARK(BM_Open1000ThroughThePlugin)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Open1000FromStateFiles(benchmark::State& state) {
  OpenSetup setup;
  SetApplicationType(Keel::kApplicationType_VideoEditing);
  if (!setup.OpenAll()) state.SkipWithError("the first opens failed");  // writes the states
  setup.PluginOpens();
  for (auto _ : state)
    if (!setup.OpenAll()) state.SkipWithError("an open failed");
  // The plug-in's log keeps its first calls: none of them may be an open.
  if (setup.PluginOpens() != 0) state.SkipWithError("a file was opened through the plug-in");
  Keel::ResetApplicationInfoForTesting();
}
BENCHMARK(BM_Open1000FromStateFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
