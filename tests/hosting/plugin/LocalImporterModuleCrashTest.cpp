// Plug-in calls under the crash guard: a fault or an escaping exception costs one call and one crash
// report, and the module goes on.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LocalImporterModuleTestFixture.h"

namespace wftest {
namespace {

// Each test arms the test plug-in to fault on one selector, calls it through the module, then
// checks the returned code, the plug-in's own call log and the recorded crash reports. The
// parameter is the fault kind, so each TEST_P body runs once with a null write and once with a
// thrown exception. Reports pile up across the calls of a test and SetUp clears them, so
// ExpectReports takes a running total, not an increment.
class LocalImporterModuleCrash : public LocalImporterModuleFixture,
                                 public testing::WithParamInterface<int32_t> {};

// The ASSERT leaves only this helper when the count is wrong; the calling test carries on.
void ExpectReports(size_t count) {
  const std::vector<Ost::PluginCrashReport> reports = Ost::GetPluginCrashReports();
  ASSERT_EQ(reports.size(), count);
  for (const Ost::PluginCrashReport& report : reports) {
    EXPECT_EQ(report.mKind, u"Importer");
    EXPECT_EQ(report.mTitle, u"testimporter");
  }
}

TEST_P(LocalImporterModuleCrash, FaultInACallAnswersFiveAndTheNextCallReachesThePlugin) {
  AttachModule("testimporter");
  // The fault stays armed until it is set to None, so the second call below faults as well and
  // brings the total to two.
  Control().SetFault(kImpSel_GetIndFormat, GetParam());
  EXPECT_EQ(mModule->CallImportModule(kImpSel_GetIndFormat, 0, 0), kImpResult_Crashed);
  ExpectReports(1);
  EXPECT_EQ(mModule->CallImportModule(kImpSel_GetIndFormat, 0, 0), kImpResult_Crashed);
  ExpectReports(2);

  Control().SetFault(kImpSel_GetIndFormat, kTestImporterFault_None);
  EXPECT_EQ(mModule->CallImportModule(kImpSel_GetIndFormat, 0, 0), kImpResult_EndOfList);
  // The two faulting calls are logged like the good one, which gives three 14s after a single
  // start (0) and version probe (36).
  EXPECT_EQ(CallLog(), Log({0, 36, 14, 14, 14})) << "started once, every call reached the plug-in";
  ExpectReports(2);
}

TEST_P(LocalImporterModuleCrash, FaultInTheStartLeavesTheModuleNotStarted) {
  AttachModule("testimporter");
  Control().SetFault(kImpSel_Startup, GetParam());
  EXPECT_EQ(mModule->CallImportModule(kImpSel_GetIndFormat, 0, 0), kImpResult_Crashed);
  EXPECT_EQ(CallLog(), Log({0}));
  ExpectReports(1);
  mModule->ShutdownModule();
  EXPECT_EQ(CallLog(), Log({0})) << "not started: no shutdown";

  Control().SetFault(kImpSel_Startup, kTestImporterFault_None);
  EXPECT_EQ(mModule->CallImportModule(kImpSel_GetIndFormat, 0, 0), kImpResult_EndOfList);
  // The second 0 is the start tried again. The 36 appears only now because the probe follows a
  // start that succeeded.
  EXPECT_EQ(CallLog(), Log({0, 0, 36, 14}));
  EXPECT_TRUE(mModule->GetSupportsVersion8());
}

TEST_P(LocalImporterModuleCrash, FaultInAVersionProbeCountsAsNoAnswer) {
  AttachModule("testimporter");
  Control().SetFault(kImpSel_GetVersion8, GetParam());
  EXPECT_EQ(mModule->CallImportModule(kImpSel_GetIndFormat, 0, 0), kImpResult_EndOfList);
  // The faulting 36 is logged but gives no answer, so the module goes on to ask 28, and that
  // answer alone sets version 7.
  EXPECT_EQ(CallLog(), Log({0, 36, 28, 14}));
  EXPECT_TRUE(mModule->GetSupportsVersion7());
  EXPECT_FALSE(mModule->GetSupportsVersion8());
  ExpectReports(1);
}

INSTANTIATE_TEST_SUITE_P(Faults, LocalImporterModuleCrash,
                         testing::Values(kTestImporterFault_NullWrite, kTestImporterFault_Throw),
                         [](const testing::TestParamInfo<int32_t>& info) {
                           return info.param == kTestImporterFault_NullWrite ? "NullWrite" : "Throw";
                         });

using LocalImporterModuleCrashThreads = LocalImporterModuleFixture;

TEST_F(LocalImporterModuleCrashThreads, ThreadsFaultingTogetherEachGetFive) {
  AttachModule("testimporter");
  // Starting the plug-in beforehand keeps the start out of the threads' calls, so the only faults
  // are those in GetInfo.
  ASSERT_EQ(mModule->CallImportModule(kImpSel_GetIndFormat, 0, 0), kImpResult_EndOfList);
  constexpr int kThreads = 4;
  Control().SetFault(kImpSel_GetInfo, kTestImporterFault_NullWrite);
  Control().SetFaultRendezvous(kThreads);  // every thread is inside the plug-in before any faults

  std::vector<Kiln::SInt32> answers(kThreads, -1);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop changes it. Each thread writes its own
  // element, and the answers are read only after the joins.
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] { answers[i] = mModule->CallImportModule(kImpSel_GetInfo, 0, 0); });
  for (std::thread& thread : threads) thread.join();

  for (Kiln::SInt32 answer : answers) EXPECT_EQ(answer, kImpResult_Crashed);
  ExpectReports(kThreads);
  Control().SetFault(kImpSel_GetInfo, kTestImporterFault_None);
  EXPECT_EQ(mModule->CallImportModule(kImpSel_GetInfo, 0, 0), 0);
}

using LocalImporterModuleCrashDeathTest = LocalImporterModuleFixture;

TEST_F(LocalImporterModuleCrashDeathTest, FaultOutsideAGuardedCallEndsTheProcess) {
  // This style runs the test binary again for the child process instead of continuing from a bare
  // fork, which matters in a program that also starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  AttachModule("testimporter");
  EXPECT_DEATH(
      {
        // The guard's handlers are in place after a guarded call; a fault elsewhere is not theirs.
        mModule->CallImportModule(kImpSel_GetIndFormat, 0, 0);
        Control().CrashNow();
      },
      "");
}

}  // namespace
}  // namespace wftest
