// The process-wide parts of the plug-in support library: module factories, the stress-test hook,
// the crash record and the plug-in suite record.
#include <cstring>

#include <gtest/gtest.h>

#include "trellis/ModuleStressTester.h"
#include "trellis/PluginCrashReport.h"
#include "trellis/PluginModule.h"
#include "trellis/PluginSuite.h"

namespace {

// Counts its living instances through a pointer, so a test can see when the registry lets go of a
// factory. Its module methods do nothing because no scan runs here.
class CountingFactory final : public Ost::IPluginModuleFactory {
  KILN_IMPLEMENT_UNKNOWN(Ost::IPluginModuleFactory)

 public:
  explicit CountingFactory(int* liveCount) : mLiveCount(liveCount) { ++*mLiveCount; }
  ~CountingFactory() override { --*mLiveCount; }
  void CreateModule(Kiln::InterfaceRef<Ost::IPluginModule>&, const Kiln::InterfaceRef<Ost::IPlugin>&) override {}
  void ProbeModule(Kiln::InterfaceRef<Ost::IPluginModule>&, const Kiln::InterfaceRef<Ost::IPlugin>&, const void*,
                   Kiln::UInt32& outKind) override {
    outKind = 0;
  }
  void AddModule(const Kiln::InterfaceRef<Ost::IPluginModule>&) override {}

 private:
  // Points at a local of the test, so every factory must be released before that test returns,
  // including those the registry holds.
  int* mLiveCount;
};

const Kiln::Guid kTypeA{std::string_view("{BA1058CD-0007-44E4-BF1A-0EF51307B979}")};
const Kiln::Guid kTypeB{std::string_view("{9EF6153A-444F-4CCE-A1CF-7607DE4CC93C}")};

// The size check below needs an empty registry at the start, so earlier tests in the process must
// have unregistered their factories.
TEST(PluginModuleFactories, RegisteringATypeAgainReplacesItInPlace) {
  int live = 0;
  auto a1 = Kiln::MakeRef<Ost::IPluginModuleFactory, CountingFactory>(&live);
  auto b = Kiln::MakeRef<Ost::IPluginModuleFactory, CountingFactory>(&live);
  auto a2 = Kiln::MakeRef<Ost::IPluginModuleFactory, CountingFactory>(&live);
  Ost::RegisterPluginModuleFactory(kTypeA, a1);
  Ost::RegisterPluginModuleFactory(kTypeB, b);
  // The replacement keeps the old position: a2 is expected at index 0, ahead of b, and not
  // appended behind it.
  Ost::RegisterPluginModuleFactory(kTypeA, a2);
  Ost::RegisterPluginModuleFactory(kTypeB, nullptr);  // ignored

  std::vector<Ost::PluginModuleFactoryEntry> entries = Ost::GetPluginModuleFactories();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, kTypeA);
  EXPECT_EQ(entries[0].second.Get(), a2.Get());
  EXPECT_EQ(entries[1].first, kTypeB);
  EXPECT_EQ(entries[1].second.Get(), b.Get());
  // These entries hold references too. Left alone, they would keep a2 alive after its type is
  // unregistered, and the count there would be 2 instead of 1.
  entries.clear();

  // The registry holds the factories on its own.
  a1 = nullptr, a2 = nullptr, b = nullptr;
  // Three were made and a1 has no owner left, which leaves the two in the registry.
  EXPECT_EQ(live, 2) << "the replaced factory was released";
  EXPECT_TRUE(Ost::UnregisterPluginModuleFactory(kTypeA));
  // A type that is no longer registered answers false and changes nothing.
  EXPECT_FALSE(Ost::UnregisterPluginModuleFactory(kTypeA));
  EXPECT_EQ(live, 1);
  Ost::UnregisterAllPluginModuleFactories();
  EXPECT_EQ(live, 0);
  EXPECT_TRUE(Ost::GetPluginModuleFactories().empty());
}

TEST(ModuleStressTester, AnswersZeroUnlessAHookIsInstalled) {
  EXPECT_EQ(Ost::ModuleStressTester::DoStressTest(14, 0, 0), 0);
  // The hook is process-wide, so it is taken out again below. Selector 1 also reaches it and gets
  // the hook's own 0.
  Ost::ModuleStressTester::SetHook([](Kiln::SInt32 selector, intptr_t, intptr_t) { return selector == 14 ? 7 : 0; });
  EXPECT_EQ(Ost::ModuleStressTester::DoStressTest(14, 0, 0), 7);
  EXPECT_EQ(Ost::ModuleStressTester::DoStressTest(1, 0, 0), 0);
  Ost::ModuleStressTester::SetHook(nullptr);
  EXPECT_EQ(Ost::ModuleStressTester::DoStressTest(14, 0, 0), 0);
}

TEST(PluginCrashReport, LogsOneLineAndRecordsEachReport) {
  // Reports pile up in one list for the process, so the count of two depends on starting from an
  // empty one.
  Ost::ClearPluginCrashReports();
  testing::internal::CaptureStderr();
  Ost::ShowPluginCrashReportDialog(u"Importer", u"testimporter");
  Ost::ShowPluginCrashReportDialog(u"MediaImporter", u"other");
  const std::string log = testing::internal::GetCapturedStderr();
  // Two reports give two line ends, so neither may spread over several lines.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_NE(log.find("Importer plug-in \"testimporter\""), std::string::npos) << log;

  std::vector<Ost::PluginCrashReport> reports = Ost::GetPluginCrashReports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].mKind, u"Importer");
  EXPECT_EQ(reports[0].mTitle, u"testimporter");
  EXPECT_EQ(reports[1].mKind, u"MediaImporter");
  Ost::ClearPluginCrashReports();
  EXPECT_TRUE(Ost::GetPluginCrashReports().empty());
}

TEST(PluginSuite, UtilityTableSitsAtByte28WithTheFilterSlotAtByte64) {
  Ost::PluginSuiteRecord* record = Ost::GetPluginSuitePtr();
  ASSERT_NE(record, nullptr);
  // Repeated calls hand out the same record, which is why changes made through it are visible to
  // all its users.
  EXPECT_EQ(record, Ost::GetPluginSuitePtr());
  // Read the record as a plug-in does: raw bytes at the fixed offsets.
  void* table = nullptr;
  // Byte 28 is not a multiple of eight, so the pointer may be misaligned. Copying its bytes avoids
  // reading through a misaligned pointer.
  std::memcpy(&table, reinterpret_cast<const char*>(record) + 28, sizeof table);
  ASSERT_NE(table, nullptr);

  Ost::PluginFileFilterCallback callback = [](uint32_t, char*, uint32_t) { return 3; };
  record->mUtilityFuncs->mFileFilterCallback = callback;
  Ost::PluginFileFilterCallback seen = nullptr;
  std::memcpy(&seen, static_cast<const char*>(table) + 64, sizeof seen);
  // Stops the test before the next line would call through whatever pointer was found at that
  // offset.
  ASSERT_EQ(seen, callback);
  EXPECT_EQ(seen(1, nullptr, 0), 3);
  // The table is shared by the process, so the test's filter must not stay in it.
  record->mUtilityFuncs->mFileFilterCallback = nullptr;
}

}  // namespace
