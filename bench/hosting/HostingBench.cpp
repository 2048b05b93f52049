// A warm start of the host with 20 unchanged plug-ins against a start with none (the difference is what
// the capability cache costs; the store must not be written), and an open the importer pool answers
// against one that makes a new importer.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hosting/FileDesc.h"
#include "hosting/ImporterFactory.h"
#include "hosting/ImporterPool.h"
#include "support/FakeMediaInfo.h"
#include "zepcore/ResultCodes.h"

extern char** environ;

namespace {

// One run of the probe over the folder and store: its exit status.
int RunProbe(const std::string& inPlugins, const std::string& inStore) {
  std::string pluginPath = "WRENFOLD_PLUGIN_PATH=" + inPlugins, storePath = "WRENFOLD_REGISTRY_PATH=" + inStore;
  std::vector<char*> env;
  for (char** at = environ; *at; ++at) env.push_back(*at);
  env.push_back(pluginPath.data());
  env.push_back(storePath.data());
  env.push_back(nullptr);
  char probe[] = WRENFOLD_PROBE_PATH, list[] = "--list";
  char* argv[] = {probe, list, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, probe, &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string& inPath) {
  std::ifstream in(inPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Arg 0: a start with no plug-ins; arg 20: a warm start with 20 unchanged plug-ins. The counter
// store_changed is 1 when a timed start changed the store file or its journal.
void BM_HostStart(benchmark::State& state) {
  std::string root = (std::filesystem::temp_directory_path() / "wf-bench-start-XXXXXX").string();
  if (!mkdtemp(root.data())) return state.SkipWithError("no temporary folder");
  const std::string plugins = root + "/plugins", store = root + "/registry.sqlite3";
  std::filesystem::create_directories(plugins);
  for (int i = 0; i < state.range(0); ++i) {
    std::filesystem::copy_file(WRENFOLD_SAMPLE_PLUGIN_DIR "/testimporter_sample.so",
                               plugins + "/importer" + std::to_string(i) + ".so");
  }
  if (RunProbe(plugins, store) != 0) state.SkipWithError("the cold start failed");
  const std::string stored = ReadFile(store), journaled = ReadFile(store + "-wal");
  for (auto _ : state) {
    if (RunProbe(plugins, store) != 0) state.SkipWithError("a start failed");
  }
  state.counters["store_changed"] = ReadFile(store) != stored || ReadFile(store + "-wal") != journaled;
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_HostStart)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr Kiln::SInt32 kType = 0x42454E43;  // 'BENC'

// A module that makes a new medium of the path at each open.
class BenchModule final : public Ost::IMediaModule {
  KILN_IMPLEMENT_UNKNOWN(Ost::IMediaModule)

 public:
  UTF16String GetMatchName() override { return u"bench"; }
  UTF16String GetTitle() override { return u"Bench"; }
  void GetSupportedFileTypes(std::vector<Ost::FileDesc>& ioFileTypes) override {
    Ost::FileDesc desc;
    desc.mFileType = kType;
    desc.mExtensionPatterns = u"*.bnc";
    ioFileTypes.push_back(desc);
  }
  void GetSupportedInstanceStrings(std::vector<UTF16String>&) override {}
  Kiln::SInt32 GetPriority() override { return 100; }
  bool CheckPriority(Kiln::SInt32 inPriority) override { return inPriority == 100; }
  Kiln::SInt32 GetDrawType() override { return 0; }
  bool HasSetup() override { return false; }
  bool CanValidatePrefs() override { return false; }
  bool IsNoFile() override { return false; }
  Kiln::SInt32 CreateMediaInfo(Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& out, const UTF16String& inPath,
                               Kiln::SInt32, CL::BinaryData&, Ost::MetadataMap&, const zepmediatypes::FrameRate&,
                               const zepmediatypes::FrameRate&, const Ost::FrameRect&,
                               const zepmediatypes::PixelAspectRatio&, boost::shared_ptr<CL::StillSequence>, bool&,
                               bool, bool, bool) override {
    out = wftest::FakeMediaInfo::Make(inPath);
    return zepcore::kResult_Success;
  }
  Kiln::SInt32 CreateMediaInfo(Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& out, const UTF16String& inPath,
                               Kiln::SInt32 inType, CL::BinaryData& ioPrefs, Ost::MetadataMap& ioMetadata,
                               const zepmediatypes::FrameRate& inRate, const zepmediatypes::FrameRate& inAudioRate,
                               const Ost::FrameRect& inRect, const zepmediatypes::PixelAspectRatio& inRatio,
                               boost::shared_ptr<CL::StillSequence> inStills, bool& ioPoolFlag, bool inFlag1,
                               bool inFileFlag) override {
    return CreateMediaInfo(out, inPath, inType, ioPrefs, ioMetadata, inRate, inAudioRate, inRect, inRatio, inStills,
                           ioPoolFlag, inFlag1, inFileFlag, false);
  }
};

// Arg 1: the path's importer is pooled and alive, so the pool answers; arg 0: each open makes an
// importer (the one before is gone, and its entry with it).
void BM_OpenPooledOrNot(benchmark::State& state) {
  Kiln::InterfaceRef<Ost::ImporterFactory> factory;
  Wrenfold::GetImporterFactory(factory);
  Kiln::InterfaceRef<Ost::ImporterPool> pool;
  Wrenfold::GetImporterPool(pool);
  // The factory lives while this run holds it; the next run may get a new one.
  factory->RegisterImporterModule(Kiln::InterfaceRef<Ost::IMediaModule>(new BenchModule()));
  const UTF16String path = u"/media/project/footage/clip_0001.bnc";
  const auto open = [&] {
    Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> out;
    CL::BinaryData prefs;
    Ost::MetadataMap metadata;
    bool poolFlag = false;
    if (factory->CreateMediaInfo(path, {}, {}, {}, {}, false, poolFlag, out, prefs, metadata, false, false) != 0)
      state.SkipWithError("the open failed");
    return out;
  };
  const Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> kept = state.range(0) ? open() : nullptr;
  const int made = wftest::FakeMediaInfo::sDestroyed.load();
  for (auto _ : state) benchmark::DoNotOptimize(open().Get());
  state.counters["made"] = benchmark::Counter(wftest::FakeMediaInfo::sDestroyed.load() - made, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_OpenPooledOrNot)->ArgName("pooled")->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
