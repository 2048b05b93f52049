// Many threads calling one plug-in through many instances while quieting closes them from every side:
// the quieting pass, the file manager's budget and the memory-resource cache. Runs under
// ThreadSanitizer as well.
#include <chrono>
#include <string>
#include <thread>

#include "InstanceTestFixture.h"
#include "support/TimeScale.h"
#include "support/WrenfoldProbeHosting.h"

namespace wftest {
namespace {

using Ost::ImporterInstance;
using Ref = Kiln::InterfaceRef<Ost::IImporterInstance>;

constexpr Kiln::SInt32 kSuccessNoResult = zepcore::kResult_SuccessNoResult;

using InstanceQuietingConcurrencyTest = InstanceFixture;

TEST_F(InstanceQuietingConcurrencyTest, CallersOverManyInstancesStayWithinTheOpenFileBudget) {
  constexpr int kInstances = 64;
  constexpr int kCallers = 8;
  constexpr int kBudget = 16;
  // The file manager asks the least recently used owners to close when a file is registered; the
  // ones busy then (one per caller, one each being closed by the pass thread and the cache's worker)
  // stay open, and meanwhile each caller may be opening one more.
  constexpr int kBusyAtMost = 2 * kCallers + 2;
  constexpr Kiln::UInt64 kExtraMemory = 64 * 1024;
  constexpr auto kRunTime = std::chrono::milliseconds(1200);

  auto& database = zepcore::debug::DebugDatabase::Instance();
  database.SetEntry("MAX_OPEN_FILES", std::to_string(kBudget));
  // A pass whenever one is asked for, keeping the four least idle instances open.
  database.SetEntry("MinimumDelayBetweenFlushesInSeconds", "0");
  database.SetEntry("CloseIfContentionTimeoutInSeconds", "0");
  database.SetEntry("NumberOfInstancesBeforeContention", "4");
  AttachModule();
  Files().SetExtraMemory(kExtraMemory);
  ksDateTimeRecord day{};
  day.mDay = 2;
  day.mMonth = 3;
  day.mYear = 2020;
  Files().SetDateTime(&day);

  auto cache = Ost::TundraSupport::MemoryResourceCache::GetMemoryResourceCache();
  const Kiln::UInt64 cacheBudget = cache->GetBudget();
  const size_t cacheItems = cache->GetItemCount();
  const size_t registered = WrenfoldProbe::InstanceRegistrySize();
  // Room for a few instances' memory: the cache sheds the rest on its worker.
  cache->SetBudget(cache->GetTotalSize() + 6 * kExtraMemory);

  std::vector<Ref> refs;
  for (int i = 0; i < kInstances; ++i) refs.push_back(MakeInstance("s" + std::to_string(i) + ".wav"));

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::atomic<int> calls{0};
  std::thread pass([&] {
    while (!stop.load()) {
      ImporterInstance::FlushIdleInstances(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<std::thread> callers;
  const auto deadline = std::chrono::steady_clock::now() + kRunTime;
  for (int t = 0; t < kCallers; ++t)
    callers.emplace_back([&, t] {
      std::vector<uint8_t> request(128, 0);
      uint32_t seed = 2654435761u * static_cast<uint32_t>(t + 1);
      for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const Ref& ref = refs[(seed >> 8) % kInstances];
        bool ok = true;
        switch (i % 4) {
          case 0:
            ok = ref->UnquietAndCallImportModuleInstance(kImpSel_GetFrame, 0, 0, true, false) == 0;
            break;
          case 1:
            ok = ref->CallCalcSizeSelector(CL::BinaryData(), 0) == 0;
            break;
          case 2:
            ok = ref->CallAsyncModule(kImpAsyncMode_StartRead, request.data(), CL::BinaryData(), {}, 0) == 0;
            break;
          default: {
            if (ref->UnquietPeriodBegin(false, false, false) != kSuccessNoResult) {
              ok = false;
              break;
            }
            Kiln::SInt64 date = 0;
            zepmediatypes::TickTime time;
            ok = ref->GetMediaDateTime(CL::BinaryData(), date, time) == 0 &&
                 ref->CallImportModule(CL::BinaryData(), kImpSel_GetFrame, 0, {}, 0) == 0;
            ref->UnquietPeriodEnd();
          }
        }
        if (!ok) ++failures;
        ++calls;
      }
    });
  for (std::thread& caller : callers) caller.join();
  stop.store(true);
  pass.join();
  cache->SetBudget(cacheBudget);
  EXPECT_TRUE(cache->WaitForPendingRelease(wftest::ScaledMs(5000)));

  EXPECT_GT(calls.load(), kInstances);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Files().GetUnopenedFileCallCount(), 0);
  EXPECT_EQ(Files().GetBadPrivateDataCount(), 0);
  EXPECT_LE(Files().GetMostOpenFileCount() - mBaseOpenFiles, kBudget + kBusyAtMost);
  EXPECT_TRUE(Ost::GetPluginCrashReports().empty());
  for (const Ref& ref : refs) {
    const Kiln::SInt64 usage = WrenfoldProbe::Usage(*Concrete(ref));
    EXPECT_TRUE(usage == 0 || usage == Ost::InstanceUsage::kQuiet) << usage;
    EXPECT_EQ(Ost::MetadataService::GetFileUseCount(WrenfoldProbe::NormalizedFilePath(*Concrete(ref))), 0u);
  }

  refs.clear();
  mInstances.clear();
  EXPECT_EQ(OpenFiles(), 0);
  EXPECT_EQ(LivePrivateData(), 0);
  EXPECT_EQ(CL::FileManager::GetOpenFileCount(), 0u);
  EXPECT_EQ(WrenfoldProbe::InstanceRegistrySize(), registered);
  EXPECT_EQ(cache->GetItemCount(), cacheItems);
  EXPECT_EQ(Files().GetUnopenedFileCallCount(), 0);
}

}  // namespace
}  // namespace wftest
