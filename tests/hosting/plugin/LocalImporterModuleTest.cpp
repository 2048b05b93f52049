// The call protocol of the local importer module with the real test plug-ins: start, version probes,
// selector 0 and shutdown, the stress hook, contracts and parameter order.
#include <algorithm>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "LocalImporterModuleTestFixture.h"
#include "trellis/PluginSuite.h"
#include "zepcore/Contract.h"

namespace wftest {
namespace {

using LocalImporterModuleProtocol = LocalImporterModuleFixture;

// One plug-in variant with what its first call must produce: the selectors the plug-in sees, in
// order, and the two version flags the module keeps afterwards.
struct StartCase {
  const char* mVariant;
  Log mFirstCall;
  bool mVersion7;
  bool mVersion8;
};

TEST_F(LocalImporterModuleProtocol, FirstCallStartsThePluginAndProbesItsVersions) {
  // Selector 36 asks for version 8 and 28 for version 7. A plug-in that answers 36 is not asked
  // 28, yet counts as supporting both; the other two variants leave 36 unanswered, so 28 follows.
  const StartCase cases[] = {
      {"testimporter", {0, 36, 14}, true, true},
      {"testimporter_v7", {0, 36, 28, 14}, true, false},
      {"testimporter_noversion", {0, 36, 28, 14}, false, false},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.mVariant);
    AttachModule(c.mVariant);
    EXPECT_EQ(mModule->CallImportModule(kImpSel_GetIndFormat, 0, 0), kImpResult_EndOfList);
    EXPECT_EQ(CallLog(), c.mFirstCall);
    EXPECT_EQ(mModule->GetSupportsVersion7(), c.mVersion7);
    EXPECT_EQ(mModule->GetSupportsVersion8(), c.mVersion8);

    Control().ClearCallLog();
    // The plug-in now answers 0 instead of the end of the list, so the next check shows that the
    // module hands back the plug-in's own answer.
    Control().SetAnswer(kImpSel_GetIndFormat, 0);
    EXPECT_EQ(mModule->CallImportModule(kImpSel_GetIndFormat, 3, 0), 0);
    EXPECT_EQ(CallLog(), Log({14})) << "started once";
    EXPECT_TRUE(Ost::GetPluginCrashReports().empty());
    // Called by hand so that each variant's module, control and record are released before the
    // next is attached. The framework calls it once more after the test, when the pointers are
    // already null.
    TearDown();
  }
}

TEST_F(LocalImporterModuleProtocol, ThreadsMakingTheFirstCallTogetherStartThePluginOnce) {
  AttachModule("testimporter");
  constexpr int kThreads = 8;
  // The latch opens only when all eight threads have arrived, so that their first calls overlap as
  // far as possible.
  std::latch go(kThreads);
  std::vector<Kiln::SInt32> answers(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      go.arrive_and_wait();
      answers[i] = mModule->CallImportModule(kImpSel_GetIndFormat, i, 0);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (Kiln::SInt32 answer : answers) EXPECT_EQ(answer, kImpResult_EndOfList);
  const Log log = CallLog();
  // Two entries for the start and its probe, plus one 14 per thread, make ten.
  ASSERT_EQ(log.size(), 2u + kThreads);
  // Both start entries come before any 14, so no thread's call got through while another was still
  // starting the plug-in.
  EXPECT_EQ(Log(log.begin(), log.begin() + 2), Log({0, 36}));
  EXPECT_EQ(std::count(log.begin(), log.end(), 14), kThreads);
}

TEST_F(LocalImporterModuleProtocol, VersionQuestionOnANeverCalledModuleStartsIt) {
  AttachModule("testimporter");
  EXPECT_TRUE(mModule->GetSupportsVersion7());
  // The question is itself sent as a 36. The start that has to come first adds its own 0 and 36,
  // hence the repeat.
  EXPECT_EQ(CallLog(), Log({0, 36, 36}));
  EXPECT_TRUE(mModule->GetSupportsVersion8());
  EXPECT_EQ(CallLog(), Log({0, 36, 36})) << "already started: no call";
  TearDown();

  AttachModule("testimporter_v7");
  EXPECT_FALSE(mModule->GetSupportsVersion8());
  // The same pattern with the version 7 plug-in: the start probes 36 and then 28, and the
  // question's own 36 comes last.
  EXPECT_EQ(CallLog(), Log({0, 36, 28, 36}));
}

TEST_F(LocalImporterModuleProtocol, ShutdownOfANeverStartedModuleLoadsNothing) {
  // MakeModule is used here because AttachModule would load the library itself and spoil the
  // check.
  MakeModule("testimporter");
  EXPECT_EQ(mModule->CallImportModule(kImpSel_Shutdown, 0, 0), 0);
  mModule->ShutdownModule();
  EXPECT_FALSE(static_cast<Ost::PluginImpl*>(mPlugin.Get())->IsLoaded());
  EXPECT_FALSE(IsInProcess(mPath));
  mModule = nullptr;  // the destructor's shutdown does not load it either
  EXPECT_FALSE(IsInProcess(mPath));
}

TEST_F(LocalImporterModuleProtocol, SelectorZeroReachesThePluginOnce) {
  AttachModule("testimporter");
  Control().SetAnswer(kImpSel_Startup, kImpResult_StartupCacheable);
  // This call is what starts the plug-in, and the answer of that start is returned as it is.
  // Selector 0 is not sent a second time for the call itself.
  EXPECT_EQ(mModule->CallImportModule(kImpSel_Startup, 0, 0), kImpResult_StartupCacheable);
  EXPECT_EQ(CallLog(), Log({0, 36}));
  // Once started, selector 0 is answered with 0 by the module; the final log has no second 0.
  EXPECT_EQ(mModule->CallImportModule(kImpSel_Startup, 0, 0), 0);
  EXPECT_EQ(mModule->CallImportModule(kImpSel_GetIndFormat, 0, 0), kImpResult_EndOfList);
  EXPECT_EQ(CallLog(), Log({0, 36, 14}));
}

TEST_F(LocalImporterModuleProtocol, RefusedStartIsReturnedAndTriedAgain) {
  AttachModule("testimporter");
  // An answer of 7 refuses the start, whereas the cacheable answer in the test above is accepted.
  // The refusal is returned in place of the call's result.
  Control().SetAnswer(kImpSel_Startup, 7);
  EXPECT_EQ(mModule->CallImportModule(kImpSel_GetIndFormat, 0, 0), 7);
  EXPECT_EQ(mModule->CallImportModule(kImpSel_Startup, 0, 0), 7);
  // Each call tried the start afresh, and neither went on to a version probe or to selector 14.
  EXPECT_EQ(CallLog(), Log({0, 0}));
  mModule->ShutdownModule();  // not started: nothing is sent

  Control().SetAnswer(kImpSel_Startup, 0);
  EXPECT_EQ(mModule->CallImportModule(kImpSel_GetIndFormat, 0, 0), kImpResult_EndOfList);
  EXPECT_EQ(CallLog(), Log({0, 0, 0, 36, 14}));
  EXPECT_TRUE(mModule->GetSupportsVersion8());
}

TEST_F(LocalImporterModuleProtocol, AfterShutdownCallsGoStraightToThePlugin) {
  AttachModule("testimporter");
  mModule->CallImportModule(kImpSel_GetIndFormat, 0, 0);
  mModule->ShutdownModule();
  EXPECT_EQ(mModule->CallImportModule(kImpSel_GetIndFormat, 0, 0), kImpResult_EndOfList);
  // Selector 1 is the shutdown. The 14 after it has no new 0 or 36 in front, so a shutdown does
  // not put the module back to its unstarted state.
  EXPECT_EQ(CallLog(), Log({0, 36, 14, 1, 14}));

  // The destructor shuts the plug-in down once more; the test's own record keeps the library.
  Kiln::InterfaceRef<Ost::IPlugin> keep = mPlugin;
  mModule = nullptr;
  EXPECT_EQ(CallLog(), Log({0, 36, 14, 1, 14, 1}));
}

TEST_F(LocalImporterModuleProtocol, StressHookAnswersInsteadOfThePlugin) {
  AttachModule("testimporter");
  // A hook answer other than 0 replaces the plug-in's, and 0 lets the call through. So 14 returns
  // 9 without being logged, while 37 reaches the plug-in.
  Ost::ModuleStressTester::SetHook([](Kiln::SInt32 selector, intptr_t, intptr_t) { return selector == 14 ? 9 : 0; });
  EXPECT_EQ(mModule->CallImportModule(kImpSel_GetIndFormat, 0, 0), 9);
  EXPECT_EQ(CallLog(), Log({0, 36})) << "the start is not subject to the hook";
  EXPECT_EQ(mModule->CallImportModule(kImpSel_GetInfo, 0, 0), 0);
  EXPECT_EQ(CallLog(), Log({0, 36, 37}));

  // This hook refuses every selector, shutdown included. TearDown removes it before it releases
  // the module, so the destructor's shutdown runs without it.
  Ost::ModuleStressTester::SetHook([](Kiln::SInt32, intptr_t, intptr_t) { return 2; });
  mModule->ShutdownModule();
  EXPECT_EQ(CallLog(), Log({0, 36, 37})) << "a refused shutdown is not sent";
}

TEST_F(LocalImporterModuleProtocol, LibraryWithoutEntryPointAnswersFourAndIsNeverCalled) {
  // The library does load, and its control functions are found, or AttachModule would have failed.
  // What makes the module answer as if nothing were loaded is the absent entry point.
  AttachModule("testimporter_noentry");
  EXPECT_EQ(mModule->CallImportModule(kImpSel_GetIndFormat, 0, 0), kImpResult_LibraryNotLoaded);
  EXPECT_EQ(mModule->CallImportModule(kImpSel_Startup, 0, 0), kImpResult_LibraryNotLoaded);
  EXPECT_FALSE(mModule->GetSupportsVersion7());
  EXPECT_TRUE(CallLog().empty());
  EXPECT_TRUE(Ost::GetPluginCrashReports().empty());

  // AttachModule asserts that the load succeeds, so a path with no library needs MakeModule.
  MakeModule("no-such-plugin");
  EXPECT_EQ(mModule->CallImportModule(kImpSel_GetIndFormat, 0, 0), kImpResult_LibraryNotLoaded);
  EXPECT_EQ(mModule->CallImportModule(kImpSel_GetIndFormat, 0, 0), kImpResult_LibraryNotLoaded);
}

TEST_F(LocalImporterModuleProtocol, ModuleWithoutPluginRecordThrows) {
  Kiln::InterfaceRef<Ost::LocalImporterModule> module(new Ost::LocalImporterModule());
  // With no plug-in record set, a normal call throws instead of returning an error code.
  EXPECT_THROW(module->CallImportModule(kImpSel_GetIndFormat, 0, 0), Kiln::NullInterfaceException);
  EXPECT_EQ(module->CallImportModule(kImpSel_Shutdown, 0, 0), 0) << "shutdown needs no plug-in";
  EXPECT_THROW(module->SetPlugin(nullptr), Kiln::NullInterfaceException);
  // An object that is no plug-in record.
  EXPECT_THROW(module->SetPlugin(Kiln::InterfaceRef<Kiln::KilnUnknown>(module)), Kiln::NullInterfaceException);
}

TEST_F(LocalImporterModuleProtocol, ContractsAreReportedAndTheCallIsMadeAllTheSame) {
  AttachModule("testimporter");
  // The start is made and cleared from the log first, so that the log below holds just the four
  // calls under test.
  mModule->CallImportModule(kImpSel_GetIndFormat, 0, 0);
  Control().ClearCallLog();
  // Instance data is not read by this module; the type has no definition in this build.
  alignas(16) static const unsigned char sNoInstanceData[16] = {};
  const auto& instanceData = *reinterpret_cast<const CL::BinaryData*>(sNoInstanceData);

  zepcore::contract::ScopedRecordingSink sink;
  // The first two calls break the contract: 39 is not a static selector and 14 is. The last two
  // use the matching function for each, so four calls reach the plug-in but only two reports are
  // made.
  mModule->CallImportModuleStatic(kImpSel_OpenFile, 0, 0);
  mModule->CallImportModuleInstance(instanceData, kImpSel_GetIndFormat, 0, 0, Kiln::Guid(), 0);
  mModule->CallImportModuleStatic(kImpSel_GetIndFormat, 0, 0);
  mModule->CallImportModuleInstance(instanceData, kImpSel_OpenFile, 0, 0, Kiln::Guid(), 0);
  EXPECT_EQ(CallLog(), Log({39, 14, 14, 39}));

  const std::vector<zepcore::contract::Report> reports = sink.Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].mKind, zepcore::contract::Kind::Input);
  EXPECT_EQ(reports[0].mCondition, "SelectorIsStatic(inSelector)");
  EXPECT_EQ(reports[1].mKind, zepcore::contract::Kind::Input);
  EXPECT_EQ(reports[1].mCondition, "!SelectorIsStatic(inSelector)");
}

TEST_F(LocalImporterModuleProtocol, FileCallsPassTheirWordsInTheProtocolOrder) {
  AttachModule("testimporter");
  intptr_t p1 = 0, p2 = 0;
  // The two words differ so that a swap shows. CallOpenFile passes its second argument as the
  // first parameter, while CallSelector37 below keeps the order given.
  mModule->CallOpenFile(0x1111, 0x2222);
  ASSERT_TRUE(Control().GetLastParams(kImpSel_OpenFile, &p1, &p2));
  EXPECT_EQ(p1, 0x2222);
  EXPECT_EQ(p2, 0x1111);
  mModule->CallSelector37(0x3333, 0x4444);
  ASSERT_TRUE(Control().GetLastParams(kImpSel_GetInfo, &p1, &p2));
  EXPECT_EQ(p1, 0x3333);
  EXPECT_EQ(p2, 0x4444);
  EXPECT_EQ(CallLog(), Log({0, 36, 39, 37}));
}

TEST_F(LocalImporterModuleProtocol, PluginsSeeTheHostRecord) {
  AttachModule("testimporter");
  // Any call will do here: the host record is read back from the plug-in, so the checks cover what
  // it received.
  mModule->CallImportModule(kImpSel_GetIndFormat, 0, 0);
  ksImportHostRecord host{};
  Control().GetLastHostRecord(&host);
  // Packed fields are copied out before the checks bind references to them.
  const int32_t version = host.mInterfaceVersion;
  const ksImportHostCallbacks* callbacks = host.mCallbacks;
  const void* suites = host.mPluginSuites;
  EXPECT_EQ(version, 11);
  ASSERT_NE(callbacks, nullptr);
  const ksClassDataFuncs* classData = callbacks->mClassDataFuncs;
  const void* reserved = callbacks->mReserved;
  ASSERT_NE(classData, nullptr);
  const ksSetClassDataFunc setClassData = classData->mSetClassData;
  const ksGetClassDataFunc getClassData = classData->mGetClassData;
  // The callbacks must be the host's own functions, compared by address.
  EXPECT_EQ(setClassData, &SetClassData);
  EXPECT_EQ(getClassData, &GetClassData);
  EXPECT_EQ(reserved, nullptr);
  EXPECT_EQ(suites, Ost::GetPluginSuitePtr());

  // The start record: the module's own, with its name buffer attached.
  intptr_t p1 = 0, p2 = -1;
  // The first parameter carries the address of the start record. The starting values, 0 and -1,
  // would fail the two checks below if nothing were written.
  ASSERT_TRUE(Control().GetLastParams(kImpSel_Startup, &p1, &p2));
  EXPECT_NE(p1, 0);
  EXPECT_EQ(p2, 0);
  ksImportInfoRecord start{};
  Control().GetLastStartRecord(&start);
  const ksUTF16Char* nameBuffer = start.mAcceleratorHandlerName;
  EXPECT_NE(nameBuffer, nullptr);
}

TEST_F(LocalImporterModuleProtocol, AnswersEveryInterfaceOfTheModule) {
  AttachModule("testimporter");
  Ost::LocalImporterModule* object = mModule.Get();
  // Whichever interface a query returns, its identity must equal this one; that is how callers can
  // tell that two references mean the same object.
  const void* identity = mModule.Identity();
  const Kiln::Guid ids[] = {Ost::IMediaModule::GetInterfaceID(), Ost::IMediaAcceleratorCopy::GetInterfaceID(),
                            Ost::IImporterModulePrivate::GetInterfaceID(), Ost::IPluginModule::GetInterfaceID(),
                            Ost::LocalImporterModule::GetInterfaceID(), Kiln::KilnUnknown::GetInterfaceID()};
  for (const Kiln::Guid& id : ids) {
    void* out = nullptr;
    ASSERT_EQ(object->QueryInterface(id, &out), 0) << id.AsString();
    ASSERT_NE(out, nullptr);
    // Attach takes over the reference that QueryInterface added, so it is released at the end of
    // each round.
    Kiln::InterfaceRef<Kiln::KilnUnknown> ref = Kiln::InterfaceRef<Kiln::KilnUnknown>::Attach(static_cast<Kiln::KilnUnknown*>(out));
    EXPECT_EQ(ref.Identity(), identity) << id.AsString();
  }
  EXPECT_EQ(Kiln::QueryConcrete<Ost::LocalImporterModule>(object).Get(), object) << "the class id answers the object itself";

  // Starting from a non-null value shows that a failed query writes null and does not just leave
  // the output alone.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(object->QueryInterface(Kiln::Guid(std::string_view("{64AC1DCE-3D69-4870-987A-E7D66C5874D1}")), &none),
            zepcore::kResult_InterfaceNotFound);
  EXPECT_EQ(none, nullptr);

  EXPECT_EQ(mModule->GetModuleType(), u"Importer");
  EXPECT_EQ(mModule->GetMatchName(), u"testimporter");
  EXPECT_EQ(mModule->GetTitle(), u"testimporter");
  EXPECT_EQ(mModule->GetPluginString(), zepcore::UTF8ToUTF16(mPath));
  EXPECT_EQ(mModule->GetSelfRef().Get(), static_cast<Ost::IPluginModule*>(object));
  EXPECT_TRUE(CallLog().empty()) << "none of these calls the plug-in";
}

}  // namespace
}  // namespace wftest
