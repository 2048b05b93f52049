/*
 * Checks the first start-up and the last shut-down of the library: the order of their steps, the
 * counting of nested starts, what is held in between, and how both cope with a step that throws.
 * The tests compare singleton counts, registries and start counters; ExpectHeldByTheRunningLibrary
 * and ExpectStopped describe the running and the stopped state for all of them. WrenfoldProbe
 * names the steps, makes a chosen one fail and counts the starts of the XMP library. The last
 * tests cover the separate-process setting and the replaceable metadata reader.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "audio/AudioSourceFactory.h"
#include "audio/AudioSourcePool.h"
#include "audio/AudioSourceQueue.h"
#include "hosting/ImporterDeferredProcessing.h"
#include "hosting/ImporterFactory.h"
#include "hosting/ImporterPool.h"
#include "importers/FileImporter.h"
#include "keel/Keel.h"
#include "kiln/ClassFactory.h"
#include "kiln/StationRegistry.h"
#include "media/AsyncOperationManager.h"
#include "media/MediaImporterFactory.h"
#include "osprey/Osprey.h"
#include "ostfoundation/OstFoundation.h"
#include "sonnet/AudioWaveformQueue.h"
#include "trellis/PluginModule.h"
#include "trellis/PluginSuite.h"
#include "tundra/TundraSupport.h"
#include "wrenfold/Wrenfold.h"
#include "xmp/TXMPDocOps.h"
#include "xmp/TXMPMeta.h"
#include "zepcore/Console.h"
#include "zepcore/Contract.h"
#include "wrenfold/plugin/WrenfoldImporter.h"
#include "support/FreshProcess.h"
#include "support/TimeScale.h"
#include "support/WrenfoldProbeKeel.h"
#include "support/WrenfoldProbeLibrary.h"
#include "support/WrenfoldProbeXmp.h"

namespace {

using namespace std::chrono_literals;
using Wrenfold::StaticSingleton;

// The count a StaticSingleton reports while it has no instance. It lies far below zero, so it
// cannot be taken for a number of references.
constexpr int32_t kNoInstance = -10000000;

// A snapshot: the initialisers read the counts when an object is made, so a later state needs a
// new object.
struct SingletonCounts {
  int32_t mImporterFactory = StaticSingleton<Ost::ImporterFactory>::GetCount();
  int32_t mImporterPool = StaticSingleton<Ost::ImporterPool>::GetCount();
  int32_t mMediaImporterFactory = StaticSingleton<Wrenfold::MediaImporterFactory>::GetCount();
  int32_t mAudioSourceFactory = StaticSingleton<Ost::AudioSourceFactory>::GetCount();
  int32_t mAudioSourceQueue = StaticSingleton<Ost::AudioSourceQueue>::GetCount();
  int32_t mAudioSourcePool = StaticSingleton<Ost::AudioSourcePool>::GetCount();
  int32_t mAsyncOperationManager = StaticSingleton<Wrenfold::AsyncOperationManager>::GetCount();
};

bool StationRegistered(const char* name) { return Kiln::StationRegistry::IsRegistered(Kiln::ImmutableString(name)); }

// How often each of the two module-factory types is registered with the plug-in support library.
std::pair<int, int> ModuleFactoryRegistrations() {
  // Counted and not just looked up, so that a factory registered a second time shows as 2.
  int importer = 0, media = 0;
  for (const Ost::PluginModuleFactoryEntry& entry : Ost::GetPluginModuleFactories()) {
    if (entry.first == Ost::ImporterFactory::GetInterfaceID()) ++importer;
    if (entry.first == Wrenfold::MediaImporterFactory::GetInterfaceID()) ++media;
  }
  return {importer, media};
}

// Reads the record anew on each call, because start-up writes the callback into it and a test
// clears it in between.
Ost::PluginFileFilterCallback InstalledFileFilterCallback() {
  return Ost::GetPluginSuitePtr()->mUtilityFuncs->mFileFilterCallback;
}

// What the running library holds: the pools, the queue, the media-importer factory and the operation
// registry; the two module factories by the plug-in support library.
void ExpectHeldByTheRunningLibrary() {
  // References held by the calling test would be counted too, so a caller drops its own before it
  // comes here.
  SingletonCounts counts;
  EXPECT_EQ(counts.mImporterPool, 1);
  EXPECT_EQ(counts.mAudioSourcePool, 1);
  EXPECT_EQ(counts.mAudioSourceQueue, 1);
  EXPECT_EQ(counts.mAsyncOperationManager, 1);
  // Two holders, the library itself and the registration with the plug-in support library. The
  // importer factory below has the registration alone and so counts 1.
  EXPECT_EQ(counts.mMediaImporterFactory, 2);
  EXPECT_EQ(counts.mImporterFactory, 1);
  EXPECT_TRUE(Ost::FileImporter::HasMetadataTables());
  EXPECT_EQ(Ost::OstFoundation::GetRegisteredGetDocumentIDAndContentStateFromPathFunction(),
            &Ost::FileImporter::GetXMPStateIDsForPath);
}

// Everything the last shut-down releases is gone.
void ExpectStopped() {
  SingletonCounts counts;
  EXPECT_EQ(counts.mImporterFactory, kNoInstance);
  EXPECT_EQ(counts.mImporterPool, kNoInstance);
  EXPECT_EQ(counts.mMediaImporterFactory, kNoInstance);
  EXPECT_EQ(counts.mAudioSourceFactory, kNoInstance);
  EXPECT_EQ(counts.mAudioSourceQueue, kNoInstance);
  EXPECT_EQ(counts.mAudioSourcePool, kNoInstance);
  EXPECT_EQ(counts.mAsyncOperationManager, kNoInstance);
  EXPECT_FALSE(StationRegistered("Ost.Station.ConformedAudio"));
  EXPECT_FALSE(StationRegistered("Ost.Station.RenderedAudioSource"));
  EXPECT_EQ(ModuleFactoryRegistrations(), std::make_pair(0, 0));
  EXPECT_FALSE(wftest::WrenfoldProbe::IsExempiStarted());
  EXPECT_FALSE(Ost::FileImporter::HasMetadataTables());
}

// The order of the first start-up and of the last shut-down. Later work inserts its steps here.
TEST(WrenfoldStartupTest, StepsRunInTheirOrder) {
  // The whole list is compared, so a step that is added, dropped or moved has to be entered here
  // as well. The failure tests below loop over the same names and take in a new step by
  // themselves.
  EXPECT_EQ(wftest::WrenfoldProbe::FirstStartupStepNames(),
            (std::vector<std::string>{"RegisterClasses", "HoldSingletons", "InitializeMetadataTables", "RegisterSuites",
                                      "RegisterPluginModuleFactories", "RegisterDocumentIDFunction",
                                      "RegisterPauseConformationCommand",
                                      "RegisterStations", "StartDeferredProcessing", "StartXmp", "StartMetadataService",
                                      "InstallFileFilterCallback", "RegisterDumpImporterListCommand"}));
  // This is not the start-up in reverse. Peak files, metadata service and deferred processing end
  // first, the importer modules are released before their factories are unregistered, and the
  // stations go last although they are registered before XMP starts.
  EXPECT_EQ(wftest::WrenfoldProbe::LastShutdownStepNames(),
            (std::vector<std::string>{"ShutdownKnownPeakFiles", "ShutdownMetadataService", "ShutdownDeferredProcessing",
                                      "ReleasePools", "StopAudioSourceQueue", "ReleaseAcceleratorHandlers",
                                      "ReleaseImporterModules", "UnregisterPluginModuleFactories",
                                      "ReleaseMediaServices", "ShutdownMetadataTables", "TerminateXmp",
                                      "DisposeStations"}));
}

TEST(WrenfoldStartupTest, OnlyTheLastShutdownReleases) {
  // The last shut-down stops the waveform queue and the deferred gate for good: a fresh process.
  wftest::InFreshProcess([] {
    ASSERT_EQ(Wrenfold::Initialize(), 0);
    // A second start only raises the count. The support libraries go from 2 to 1 with the first
    // shut-down and to 0 with the second, and just the second one releases anything.
    ASSERT_EQ(Wrenfold::Initialize(), 0);
    EXPECT_EQ(Ost::TundraSupport::GetStartCount(), 2u);
    EXPECT_EQ(Ost::Osprey::GetStartCount(), 2u);
    EXPECT_EQ(Wrenfold::Shutdown(), 0);
    EXPECT_EQ(Ost::TundraSupport::GetStartCount(), 1u);
    EXPECT_EQ(Ost::Osprey::GetStartCount(), 1u);

    // Still started: the three classes make their singletons, the same objects the getters hand out.
    struct ClassCase {
      const Kiln::Guid& mID;
      const char* mIDName;
      const char* mClassName;
    };
    for (const ClassCase& c : {ClassCase{Ost::kImporterFactoryClassID, "kImporterFactoryClassID", "Ost::ImporterFactory"},
                               ClassCase{Ost::kAudioSourceFactoryClassID, "kAudioSourceFactoryClassID",
                                         "Ost::AudioSourceFactory"},
                               ClassCase{Ost::kAudioSourceQueueClassID, "kAudioSourceQueueClassID",
                                         "Ost::AudioSourceQueue"}}) {
      SCOPED_TRACE(c.mClassName);
      EXPECT_EQ(Kiln::ClassFactory::GetIDNameText(c.mID), c.mIDName);
      EXPECT_EQ(Kiln::ClassFactory::GetClassName(c.mID), c.mClassName);
      // The reference is a temporary that ends with the statement, so the loop leaves nothing
      // behind that would raise the counts checked later.
      EXPECT_TRUE(Kiln::CreateClassInstanceRef(c.mID));
    }
    Kiln::InterfaceRef<Ost::IImporterFactory> importerFactory(Kiln::CreateClassInstanceRef(Ost::kImporterFactoryClassID));
    Kiln::InterfaceRef<Ost::ImporterFactory> gotFactory;
    Wrenfold::GetImporterFactory(gotFactory);
    EXPECT_TRUE(importerFactory == gotFactory);
    Kiln::InterfaceRef<Ost::IAudioSourceQueue> queue(Kiln::CreateClassInstanceRef(Ost::kAudioSourceQueueClassID));
    EXPECT_TRUE(queue == Wrenfold::GetAudioSourceQueue());
    // Both temporaries live to the end of the statement, so the getter finds the instance the
    // class ID has just made. Nothing else holds this factory, so it is gone afterwards, as the
    // count below confirms.
    EXPECT_TRUE(Kiln::CreateClassInstanceRef(Ost::kAudioSourceFactoryClassID) == Wrenfold::GetAudioSourceFactory());
    // Dropped before the counts are read: with these two still alive, the importer factory would
    // count 3 instead of 1.
    importerFactory.Reset();
    gotFactory.Reset();
    queue.Reset();

    ExpectHeldByTheRunningLibrary();
    EXPECT_EQ(SingletonCounts().mAudioSourceFactory, kNoInstance);
    EXPECT_EQ(ModuleFactoryRegistrations(), std::make_pair(1, 1));
    {
      // The block ends the copied list before the shut-down, so whatever its entries hold is let
      // go by then. The importer factory has to stand first in it.
      std::vector<Ost::PluginModuleFactoryEntry> factories = Ost::GetPluginModuleFactories();
      ASSERT_EQ(factories.size(), 2u);
      EXPECT_EQ(factories[0].first, Ost::ImporterFactory::GetInterfaceID());
    }
    EXPECT_TRUE(StationRegistered("Ost.Station.ConformedAudio"));
    EXPECT_TRUE(StationRegistered("Ost.Station.RenderedAudioSource"));
    EXPECT_EQ(InstalledFileFilterCallback(), &Wrenfold::FileFilterCallback);
    // The commands with their help texts, the suites and the basic suite plug-ins reach them through.
    EXPECT_EQ(zepcore::console::CommandRegistry::GetCommandNames(),
              (std::vector<UTF16String>{u"Ost.PauseConformation", u"Ost.DumpImporterList"}));
    EXPECT_EQ(zepcore::console::CommandRegistry::GetHelp(u"Ost.DumpImporterList"),
              u"Ost.DumpImporterList [x = dump just extensions]  - Lists HV Importer info for all loaded importer plug-ins");
    EXPECT_EQ(zepcore::console::CommandRegistry::GetHelp(u"Ost.PauseConformation"),
              u"Ost.PauseConformation <true/false> - true pauses audio conformation, false resumes it.");
    ASSERT_NE(KsGetBasicSuite(), nullptr);
    for (int32_t version : {1, 2}) {
      // Starts as null, so a table afterwards shows that AcquireSuite filled it in.
      const void* table = nullptr;
      EXPECT_EQ(KsGetBasicSuite()->AcquireSuite("Kestrel File Suite", version, &table), 0);
      EXPECT_NE(table, nullptr);
    }
    // The deferred processing, file registration and importer file manager suites.
    for (const auto& [name, version] : {std::pair<const char*, int32_t>{"Kestrel Deferred Processing Suite", 1},
                                        {"Kestrel File Registration Suite", 1}, {"Importer File Manager Suite", 2}}) {
      const void* table = nullptr;
      EXPECT_EQ(KsGetBasicSuite()->AcquireSuite(name, version, &table), 0) << name;
      EXPECT_NE(table, nullptr) << name;
    }
    // The deferred-processing gate is open.
    auto passed = std::async(std::launch::async, [] { Ost::ImporterDeferredProcessing::BlockWhilePaused(); });
    // The call runs on a thread of its own, where a closed gate shows as a timeout of this wait.
    EXPECT_EQ(passed.wait_for(wftest::Scaled(5s)), std::future_status::ready);

    // Read on both sides of the shut-down: the earlier one, which was not the last, has left the
    // waveform queue running.
    EXPECT_FALSE(SN::AudioWaveformQueue::IsAborted());
    EXPECT_EQ(Wrenfold::Shutdown(), 0);
    ExpectStopped();
    EXPECT_TRUE(SN::AudioWaveformQueue::IsAborted());  // the queue was stopped for good
    EXPECT_TRUE(Ost::ImporterDeferredProcessing::IsShutdown());
    EXPECT_EQ(Ost::TundraSupport::GetStartCount(), 0u);
    EXPECT_EQ(Ost::Osprey::GetStartCount(), 0u);

    // The classes stay registered: a use after shut-down makes a fresh singleton and lets it go again.
    EXPECT_TRUE(Kiln::CreateClassInstanceRef(Ost::kAudioSourceQueueClassID));
    EXPECT_EQ(StaticSingleton<Ost::AudioSourceQueue>::GetCount(), kNoInstance);

    // A shut-down without a start-up does not wrap the count: the next start-up still starts.
    EXPECT_EQ(Wrenfold::Shutdown(), 0);
    // If the surplus shut-down had taken the count below zero, this start would no longer be seen
    // as the first, and the station would be missing.
    ASSERT_EQ(Wrenfold::Initialize(), 0);
    EXPECT_TRUE(StationRegistered("Ost.Station.ConformedAudio"));
    Wrenfold::Shutdown();
    ExpectStopped();
  });
}

// Three starts in one process; during the second the XMP core refuses to start while another user
// of the XMP library holds it started. The library must neither start nor end that user's start.
TEST(WrenfoldStartupTest, XmpStartsAndStopsBalanced) {
  wftest::WrenfoldProbe::SetApplicationInfo({Keel::kApplicationType_VideoEditing, "Probe", "2.5.1", false});
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    // The failing cycle is the middle one, so the third shows that a refused XMP start does not
    // spoil the next.
    const bool xmpFails = cycle == 1;
    // Earlier cycles and tests have already moved these counters, so only the difference is
    // compared.
    const uint32_t initsBefore = wftest::WrenfoldProbe::ExempiInitCount();
    const uint32_t terminatesBefore = wftest::WrenfoldProbe::ExempiTerminateCount();
    if (xmpFails) {
      ASSERT_TRUE(TXMPMeta<std::string>::Initialize());  // the other user
      // Armed after the other user's start, which would otherwise be the one to fail.
      wftest::WrenfoldProbe::FailNextMetaInitialize();
      // Removes the name set in the cycle before, so that an empty name later shows that the
      // refused start did not set it.
      TXMPDocOps<std::string>::SetAppName(nullptr);
    }
    // The callback and the command are taken away before each start, so finding them afterwards
    // proves that this start put them there and not an earlier one.
    Ost::GetPluginSuitePtr()->mUtilityFuncs->mFileFilterCallback = nullptr;
    zepcore::console::CommandRegistry::UnregisterCommand(u"Ost.DumpImporterList");

    // A refused XMP start does not fail the start-up; the result is 0 in the middle cycle too.
    ASSERT_EQ(Wrenfold::Initialize(), 0);
    EXPECT_TRUE(wftest::WrenfoldProbe::IsExempiStarted());
    // The name is made of the vendor text, the application's name and its version, and so ends in
    // "Probe 2.5.1".
    EXPECT_EQ(TXMPDocOps<std::string>::GetAppName(), xmpFails ? "" : WRENFOLD_XMP_VENDOR " Probe 2.5.1");
    EXPECT_EQ(InstalledFileFilterCallback(), &Wrenfold::FileFilterCallback);
    EXPECT_TRUE(zepcore::console::CommandRegistry::IsRegistered(u"Ost.DumpImporterList"));
    EXPECT_EQ(Wrenfold::Shutdown(), 0);

    if (xmpFails) {
      EXPECT_TRUE(wftest::WrenfoldProbe::IsExempiStarted());  // still the other user's
      // Has to come before ExpectStopped, which demands that nobody holds the XMP library started
      // any more.
      TXMPMeta<std::string>::Terminate();
    }
    ExpectStopped();
    // One start and one end in each cycle. In the middle one both belong to the other user: the
    // library's own start was refused, so it has nothing to end.
    EXPECT_EQ(wftest::WrenfoldProbe::ExempiInitCount() - initsBefore, 1u);
    EXPECT_EQ(wftest::WrenfoldProbe::ExempiTerminateCount() - terminatesBefore, 1u);
  }
  wftest::WrenfoldProbe::ResetApplicationInfo();
}

// A first start-up that throws after any of its steps, followed by one that succeeds: nothing is
// registered, held or started twice, and the last shut-down releases everything.
TEST(WrenfoldStartupTest, ThrowingStartupThenGoodStartupRegistersNothingTwice) {
  for (const std::string& step : wftest::WrenfoldProbe::FirstStartupStepNames()) {
    SCOPED_TRACE(step);
    const uint32_t initsBefore = wftest::WrenfoldProbe::ExempiInitCount();
    const uint32_t terminatesBefore = wftest::WrenfoldProbe::ExempiTerminateCount();

    wftest::WrenfoldProbe::FailFirstStartupAfterStep(step);
    // The arranged failure is used up by this start, so the next Initialize succeeds without being
    // told to.
    EXPECT_THROW(Wrenfold::Initialize(), std::runtime_error);
    // The failed start has taken back its starts of both support libraries. A 1 left here would
    // keep the later shut-down from bringing them to 0.
    EXPECT_EQ(Ost::TundraSupport::GetStartCount(), 0u);
    EXPECT_EQ(Ost::Osprey::GetStartCount(), 0u);

    ASSERT_EQ(Wrenfold::Initialize(), 0);
    // This holds as well when the throw came after RegisterPluginModuleFactories; the second start
    // must then not register the two again.
    EXPECT_EQ(ModuleFactoryRegistrations(), std::make_pair(1, 1));
    ExpectHeldByTheRunningLibrary();
    EXPECT_TRUE(StationRegistered("Ost.Station.ConformedAudio"));
    // The two starts together initialise the XMP library once. If the throw came after StartXmp,
    // the first one has already done it and the second must not repeat it; if it came earlier, the
    // second does it.
    EXPECT_EQ(wftest::WrenfoldProbe::ExempiInitCount() - initsBefore, 1u);

    EXPECT_EQ(Wrenfold::Shutdown(), 0);
    ExpectStopped();
    EXPECT_EQ(wftest::WrenfoldProbe::ExempiTerminateCount() - terminatesBefore, 1u);
    EXPECT_EQ(Ost::TundraSupport::GetStartCount(), 0u);
  }
}

// A step of the last shut-down that throws is reported, and everything after it still runs, the two
// support libraries' shut-downs included.
TEST(WrenfoldStartupTest, ThrowingShutdownStepIsReportedAndTheRestStillRuns) {
  for (const std::string& step : wftest::WrenfoldProbe::LastShutdownStepNames()) {
    SCOPED_TRACE(step);
    ASSERT_EQ(Wrenfold::Initialize(), 0);
    wftest::WrenfoldProbe::FailLastShutdownAfterStep(step);
    // Made anew for each step, so the count covers one shut-down and has to be exactly 1: the
    // failing step reports, the later ones add nothing.
    zepcore::contract::ScopedRecordingSink reports;
    // The result stays 0 although a step threw, so the report is the only sign of the failure.
    EXPECT_EQ(Wrenfold::Shutdown(), 0);
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_NE(reports.Reports()[0].mCondition.find(step + " threw: failing after the step"), std::string::npos)
        << reports.Reports()[0].mCondition;
    // The failure comes after the step's own work, so the stopped state can be demanded in full
    // even for the step that threw.
    ExpectStopped();
    EXPECT_EQ(Ost::TundraSupport::GetStartCount(), 0u);
    EXPECT_EQ(Ost::Osprey::GetStartCount(), 0u);
  }
}

TEST(WrenfoldStartupTest, ImportersNeverLoadInASeparateProcess) {
  // The setter changes nothing: the getter answers false even after it.
  Wrenfold::SetLoadImportersInSeparateProcess();
  EXPECT_FALSE(Wrenfold::GetLoadImportersInSeparateProcess());
}

struct ReaderCall {
  UTF16String mPath;
  bool mFlag = false;
  int mCalls = 0;
};
// A plain function pointer cannot carry captured state, so ReplacementReader leaves what it was
// given in this global. The test resets it before use.
ReaderCall gReaderCall;

int32_t ReplacementReader(const UTF16String& path, bool flag, CL::BinaryData&, bool& outFlag1, bool& outFlag2) {
  gReaderCall.mPath = path;
  gReaderCall.mFlag = flag;
  ++gReaderCall.mCalls;
  // The two flags get different values, so passing them back in the wrong order would show.
  outFlag1 = true;
  outFlag2 = false;
  return zepcore::kResult_SuccessNoResult;
}

TEST(WrenfoldStartupTest, ReplacementMetadataReaderGetsTheCall) {
  gReaderCall = {};
  // The packet is only handed through, never touched by the library.
  alignas(std::max_align_t) unsigned char storage[64] = {};
  CL::BinaryData& packet = *reinterpret_cast<CL::BinaryData*>(storage);
  // Each starts as the opposite of what the reader writes, so both writes can be seen.
  bool flag1 = false, flag2 = true;

  Wrenfold::SetReadMetadataFromPathFunction(&ReplacementReader);
  EXPECT_EQ(Wrenfold::ReadMetadataFromPath(u"/media/a.wav", true, packet, flag1, flag2), zepcore::kResult_SuccessNoResult);
  EXPECT_EQ(gReaderCall.mCalls, 1);
  EXPECT_EQ(gReaderCall.mPath, u"/media/a.wav");
  EXPECT_TRUE(gReaderCall.mFlag);
  EXPECT_TRUE(flag1);
  EXPECT_FALSE(flag2);

  // Null takes the replacement away, which also keeps it out of later tests. The call then gives a
  // negative result, and the call count staying at 1 shows that the reader is no longer reached.
  Wrenfold::SetReadMetadataFromPathFunction(nullptr);
  EXPECT_LT(Wrenfold::ReadMetadataFromPath(u"/media/a.wav", true, packet, flag1, flag2), 0);
  EXPECT_EQ(gReaderCall.mCalls, 1);
}

}  // namespace
