// Costs on the hot paths every plug-in call and path walks through.
#include <benchmark/benchmark.h>

#include <string>

#include "hosting/PathLock.h"
#include "hosting/StaticSingleton.h"
#include "os/CrashGuard.h"
#include "zepcore/Strings.h"

namespace {

class IBenchService : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{0C6A1D8E-5A8B-4E61-9C3E-1B7A2F4D8E90}")
};

class BenchService : public IBenchService {
  WRENFOLD_STATIC_SINGLETON_REFCOUNT(BenchService)
 public:
  Kiln::SInt32 QueryInterface(const Kiln::Guid& id, void** out) override {
    return Kiln::QueryInterfaceHelper<BenchService, IBenchService>(this, id, out);
  }
};

void BM_SingletonGetWhileHeld(benchmark::State& state) {
  Kiln::InterfaceRef<BenchService> held;
  // This reference lasts through the loop, so the release of ref at the end of a pass is never the
  // last one and the instance stays alive between passes. Each thread holds its own.
  Wrenfold::StaticSingleton<BenchService>::Get(held);
  for (auto _ : state) {
    Kiln::InterfaceRef<BenchService> ref;
    Wrenfold::StaticSingleton<BenchService>::Get(ref);
    benchmark::DoNotOptimize(ref.Get());
  }
}
BENCHMARK(BM_SingletonGetWhileHeld)->Threads(1)->Threads(8);

void BM_PathLockUncontended(benchmark::State& state) {
  const UTF16String path = u"/media/project/footage/clip_0001.mov";
  for (auto _ : state) {
    // The lock is dropped at the end of each pass, so an iteration times both the taking and the
    // release, with one thread and thus no waiting.
    Wrenfold::ScopedPathLock lock(path);
  }
}
BENCHMARK(BM_PathLockUncontended);

void BM_UTF8ToUTF16Path(benchmark::State& state) {
  // Covers more than ASCII: the two bytes C3 A9 become one UTF-16 unit, 00E9, and the four bytes
  // F0 9F 8E AC become the surrogate pair D83C DFAC.
  const std::string path = "/media/project/footage/Caf\xC3\xA9 \xF0\x9F\x8E\xAC clip_0001.mov";
  for (auto _ : state) benchmark::DoNotOptimize(zepcore::UTF8ToUTF16(path));
}
BENCHMARK(BM_UTF8ToUTF16Path);

// Every plug-in call runs under the crash guard, so its cost is paid on each one.
void BM_GuardedEmptyCall(benchmark::State& state) {
  // Local to each thread, so the run with eight threads does not measure contention on a shared
  // counter.
  int calls = 0;
  for (auto _ : state) {
    wfos::GuardReport report = wfos::GuardedCall([&] { benchmark::DoNotOptimize(++calls); });
    benchmark::DoNotOptimize(report.mCrashed);
  }
}
BENCHMARK(BM_GuardedEmptyCall)->Threads(1)->Threads(8);

}  // namespace
