// Deferred processing on a file importer's clone, asked for by the real test importer through the
// suites from inside its own calls, and the file registration and importer file manager suites.
#include <chrono>
#include <thread>

#include "FileImporterRefreshFixture.h"
#include "calder/FileManager.h"
#include "harrow/Backend.h"
#include "hosting/ImporterSuites.h"
#include "support/FreshProcess.h"

namespace wftest {
namespace {

using namespace std::chrono_literals;
using Kinds = std::vector<std::string>;

// The top bit is set, so as signed 32-bit answers both values are negative: this one is the lowest
// SInt32 and the bad-parameter value below is one above it.
constexpr Kiln::SInt32 kSuiteFailure = static_cast<Kiln::SInt32>(0x80000000u);
constexpr Kiln::SInt32 kSuiteBadParameter = static_cast<Kiln::SInt32>(0x80000001u);

// Tests open a served importer, let it obtain a clone for deferred work and read two message logs.
// The queue, the pause gate and the test plug-in's scripted calls are shared state, so the order
// of pausing, opening, resuming and draining decides what each test sees.
class DeferredProcessingTest : public FileImporterRefreshFixture {
 protected:
  void SetUp() override {
    FileImporterRefreshFixture::SetUp();
    // Messages still posted from earlier work are delivered before the log exists, so they cannot
    // appear in this test's expectations.
    Kiln::StationUtils::FlushPostedMessagesOnUIThread();
    mIndexing = std::make_unique<MessageLog>(Ost::kIndexingStationName);
  }
  void TearDown() override {
    // A test that stops early at a failed assertion may leave the gate or the queue paused. Both
    // are released here, and the logs and the clone are let go, before the base fixture tears
    // down.
    Ost::ImporterDeferredProcessing::Pause(false);
    ResumeDeferredQueue();
    mIndexing.reset();
    mServed.reset();
    mClone = nullptr;
    FileImporterRefreshFixture::TearDown();
  }

  // The served importer opened with the plug-in asking for deferred work during its file-information
  // call, and its clone made: the clone's own open asks again, for the clone itself.
  void OpenServedAndClone() {
    // The call must be registered before the open, because the plug-in is asked for its file
    // information while the file opens.
    Deferred().AddCall(kImpSel_GetInfo, kTestImporterCall_QueueDeferredProcessing);
    // The clone is not made before the clone's call is queued.
    PauseDeferredQueue();
    mFile = OpenFile();
    ASSERT_TRUE(mFile);
    // The first scripted call was used up by the served importer's open. This second one is meant
    // for the clone's open, which cannot begin while the queue is paused.
    Deferred().AddCall(kImpSel_GetInfo, kTestImporterCall_QueueDeferredProcessing);
    ResumeDeferredQueue();
    mServed = std::make_unique<MessageLog>(StationOf(*mFile));
    DrainDeferredQueue();  // makes the clone, whose open queues its request
    DrainDeferredQueue();  // runs it
    // The clone comes back as an interface. The tests need the concrete importer to call
    // OnDeferredProcessing and to compare instances.
    mClone = Kiln::QueryConcrete<Ost::FileImporter>(mFile->GetDeferredProcessingClone());
    ASSERT_TRUE(mClone);
  }

  // Take returns what arrived since the previous Take, so a test can empty the log and then check
  // just the messages of its next step.
  std::unique_ptr<MessageLog> mIndexing;
  std::unique_ptr<MessageLog> mServed;
  Kiln::InterfaceRef<Ost::FileImporter> mClone;
};

// The first request is spent on making the clone and runs no step. A second request is needed
// before the plug-in sees deferred work.
TEST_F(DeferredProcessingTest, TheFirstRequestMakesTheCloneOnTheExecutorAndTheSecondRunsOnIt) {
  mFile = OpenFile();
  ASSERT_TRUE(mFile);
  Control().ClearCallLog();
  PauseDeferredQueue();
  mFile->QueueDeferredProcessing(0, 0);
  // Not made inside the caller's call: the plug-in is not opened again from there.
  EXPECT_FALSE(mFile->GetDeferredProcessingClone());
  EXPECT_EQ(Control().CallLog(), SelectorLog{});
  ResumeDeferredQueue();
  DrainDeferredQueue();
  const Kiln::InterfaceRef<Ost::FileImporter> clone =
      Kiln::QueryConcrete<Ost::FileImporter>(mFile->GetDeferredProcessingClone());
  ASSERT_TRUE(clone);
  EXPECT_TRUE(Deferred().Steps().empty());

  // The clone exists now, so this request goes straight to a step on it.
  mFile->QueueDeferredProcessing(0, 0);
  DrainDeferredQueue();
  const std::vector<TestImporterStepSeen> steps = Deferred().Steps();
  ASSERT_EQ(steps.size(), 1u);
  // The private data tells which importer the plug-in was called for: it must be the clone's and
  // differ from the served importer's.
  EXPECT_EQ(steps[0].mPrivateData, clone->GetInstance(0)->GetPrivateData());
  EXPECT_NE(steps[0].mPrivateData, mFile->GetInstance(0)->GetPrivateData());
  EXPECT_EQ(steps[0].mProgressIn, -1.0f);
  EXPECT_EQ(steps[0].mRefreshIn, 0);
  // The served importer itself posts nothing and has no work of its own.
  EXPECT_EQ(mFile->OnDeferredProcessing(0), zepcore::kResult_SuccessNoResult);
}

TEST_F(DeferredProcessingTest, ThreeStepsAtHalfProgressGiveStartedThreeProgressAndFinished) {
  // Three steps, each reporting progress 0.5 and leaving the refresh byte at 0. One request
  // therefore yields three progress messages between one started and one finished.
  Deferred().SetScript(3, 0.5f, 0);
  OpenServedAndClone();
  EXPECT_EQ(Deferred().Steps().size(), 3u);
  EXPECT_EQ(mIndexing->Take(), (Kinds{"started", "progress 0.5", "progress 0.5", "progress 0.5", "finished"}));
  EXPECT_EQ(mServed->Take(), Kinds{});

  // A failing step: failed with its result, then finished.
  Control().SetAnswer(kImpSel_DeferredProcessing, kImpErr_NotMyFormat);
  EXPECT_EQ(mClone->OnDeferredProcessing(0), static_cast<Kiln::SInt32>(0xA0070010u));
  EXPECT_EQ(mIndexing->Take(), (Kinds{"started", "failed 0xA0070010", "finished"}));
}

TEST_F(DeferredProcessingTest, TheRefreshByteOfStepOneRefreshesTheServedImporterOnce) {
  // Two steps with progress -1, which produces no progress message, and the refresh byte set by
  // the first step.
  Deferred().SetScript(2, -1.0f, 1);
  OpenServedAndClone();
  const std::vector<TestImporterStepSeen> steps = Deferred().Steps();
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[1].mRefreshIn, 1);  // the host leaves it set between steps
  // The byte is still set when step two begins, yet one refresh message is expected: a byte that
  // merely stays set does not ask again.
  EXPECT_EQ(mServed->Take(), Kinds{"refresh"});
  // The served importer refreshes on its own, which ends with MediaInfoChanged.
  WaitForIOWork();
  EXPECT_EQ(mServed->Take(), Kinds{"changed"});
  EXPECT_EQ(mIndexing->Take(), (Kinds{"started", "finished"}));
}

TEST_F(DeferredProcessingTest, RequestsMadeWhileTheCloneIsBeingMadeRunOnItOnceItExists) {
  mFile = OpenFile();
  ASSERT_TRUE(mFile);
  // The clone is not made before all three requests are in.
  PauseDeferredQueue();
  mFile->QueueDeferredProcessing(0, 0);
  mFile->QueueDeferredProcessing(0, 0);
  mFile->QueueDeferredProcessing(0, 0);
  EXPECT_FALSE(mFile->GetDeferredProcessingClone());
  ResumeDeferredQueue();
  DrainDeferredQueue();  // makes the clone, which queues the waiting requests
  DrainDeferredQueue();  // runs them
  const Kiln::InterfaceRef<Ost::FileImporter> clone =
      Kiln::QueryConcrete<Ost::FileImporter>(mFile->GetDeferredProcessingClone());
  ASSERT_TRUE(clone);
  const std::vector<TestImporterStepSeen> steps = Deferred().Steps();
  ASSERT_EQ(steps.size(), 2u) << "the first request made the clone, the other two run on it";
  for (const TestImporterStepSeen& step : steps) EXPECT_EQ(step.mPrivateData, clone->GetInstance(0)->GetPrivateData());
}

// The opened file has one instance, so 0 is the valid index. Indexes past the end and negative
// ones are refused on a direct call, and a queued request with index 5 ends without a step or even
// a started message.
TEST_F(DeferredProcessingTest, AnIndexNamingNoInstanceIsRefusedWithoutCallingThePlugin) {
  OpenServedAndClone();
  const size_t stepsBefore = Deferred().Steps().size();
  // Drops the started and finished messages of the helper's own run, so the later empty check
  // covers the refused requests alone.
  mIndexing->Take();
  for (Kiln::SInt32 index : {1, 7, -1}) EXPECT_EQ(mClone->OnDeferredProcessing(index), zepcore::kResult_Failure);
  mFile->QueueDeferredProcessing(5, 0);
  DrainDeferredQueue();
  EXPECT_EQ(Deferred().Steps().size(), stepsBefore);
  EXPECT_EQ(mIndexing->Take(), Kinds{});
}

TEST_F(DeferredProcessingTest, APausedGateHoldsTheStepUntilResumed) {
  OpenServedAndClone();
  const size_t stepsBefore = Deferred().Steps().size();
  Ost::ImporterDeferredProcessing::Pause(true);
  mFile->QueueDeferredProcessing(0, 0);
  // There is no event to wait for when nothing should happen, so the executor gets 200 ms in which
  // a step that ignored the gate would show up.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Deferred().Steps().size(), stepsBefore);
  Ost::ImporterDeferredProcessing::Pause(false);
  DrainDeferredQueue();
  EXPECT_EQ(Deferred().Steps().size(), stepsBefore + 1);
}

TEST_F(DeferredProcessingTest, AfterShutdownAQueuedRequestEndsWithoutTouchingItsImporter) {
  // Nothing here undoes Shutdown, so it runs in a process of its own and leaves deferred
  // processing working for other tests.
  InFreshProcess([this] {
    OpenServedAndClone();
    const size_t stepsBefore = Deferred().Steps().size();
    mIndexing->Take();
    // Holding the queue keeps the request waiting until Shutdown has happened. Otherwise it could
    // run first and add a step.
    PauseDeferredQueue();
    mFile->QueueDeferredProcessing(0, 0);
    Ost::ImporterDeferredProcessing::Shutdown();
    ResumeDeferredQueue();
    DrainDeferredQueue();
    EXPECT_EQ(Deferred().Steps().size(), stepsBefore);
    EXPECT_EQ(mIndexing->Take(), Kinds{});
    EXPECT_EQ(mClone->OnDeferredProcessing(0), zepcore::kResult_Cancelled);
  });
}

// AddCall returns a handle, and CallResult later gives the answer for that handle. The calls are
// scripted first, made by the plug-in during the one OpenFile, and checked afterwards.
TEST_F(DeferredProcessingTest, APluginRecordsDependenciesAndFileCountsDuringItsCalls) {
  TestImporterDeferredSymbols& calls = Deferred();
  constexpr int32_t kUnknownID = 0x7FFFFFF0;
  const int32_t set =
      calls.AddCall(kImpSel_GetInfo, kTestImporterCall_SetDependency, 0, 0, "proxy", "/media/proxy.mov");
  const int32_t got = calls.AddCall(kImpSel_GetInfo, kTestImporterCall_GetDependency, 0, 0, "proxy", "", 64);
  // "/media/proxy.mov" has 16 characters and needs 17 bytes with its terminator, so a 16-byte
  // buffer is one short and the call fails, while 64 bytes suffice.
  const int32_t tooSmall = calls.AddCall(kImpSel_GetInfo, kTestImporterCall_GetDependency, 0, 0, "proxy", "", 16);
  const int32_t never = calls.AddCall(kImpSel_GetInfo, kTestImporterCall_GetDependency, 0, 0, "never", "", 64);
  const int32_t count = calls.AddCall(kImpSel_GetInfo, kTestImporterCall_SetStreamFileCount, 0, 3);
  const int32_t noStream = calls.AddCall(kImpSel_GetInfo, kTestImporterCall_SetStreamFileCount, 7, 1);
  const int32_t unknown =
      calls.AddCall(kImpSel_OpenFile, kTestImporterCall_SetStreamFileCount, 0, 1, "", "", 0, kUnknownID);
  // An unknown importer ID is no error for SetIsPending, which answers 0, whereas
  // SetStreamFileCount answers bad parameter for the same ID.
  const int32_t pending = calls.AddCall(kImpSel_OpenFile, kTestImporterCall_SetIsPending, 0, 1, "", "", 0, kUnknownID);
  const int32_t notify =
      calls.AddCall(kImpSel_OpenFile, kTestImporterCall_NotifyFilePath, 0, 0, "", "/media/notified.mov");
  // The count is taken before the open so that the check below measures what this importer alone
  // registers.
  const Kiln::UInt64 filesBefore = CL::FileManager::GetOpenFileCount();
  Ost::MetadataMap metadata;
  mFile = OpenFile({}, &metadata);
  ASSERT_TRUE(mFile);

  EXPECT_EQ(Deferred().CallResult(set).mAnswer, 0);
  const TestImporterSuiteCallResult read = Deferred().CallResult(got);
  EXPECT_EQ(read.mAnswer, 0);
  EXPECT_STREQ(read.mText, "/media/proxy.mov");
  EXPECT_EQ(Deferred().CallResult(tooSmall).mAnswer, kSuiteFailure);
  EXPECT_EQ(Deferred().CallResult(tooSmall).mText[0], 'x');  // left untouched
  EXPECT_EQ(Deferred().CallResult(never).mAnswer, kSuiteFailure);
  EXPECT_EQ(metadata[u"proxy"], u"/media/proxy.mov");

  // The stream's instance is registered again with its three files.
  EXPECT_EQ(Deferred().CallResult(count).mAnswer, 0);
  EXPECT_EQ(CL::FileManager::GetOpenFileCount(), filesBefore + 3);
  EXPECT_EQ(Deferred().CallResult(noStream).mAnswer, kSuiteFailure);
  EXPECT_EQ(Deferred().CallResult(unknown).mAnswer, kSuiteBadParameter);
  EXPECT_EQ(Deferred().CallResult(pending).mAnswer, 0);
  EXPECT_FALSE(mFile->IsPending());

  EXPECT_EQ(Deferred().CallResult(notify).mAnswer, 0);
  const Kiln::InterfaceRef<HW::IFileNotificationService> service = HW::GetBackend()->GetFileNotificationService();
  WaitForIOWork();  // the path is delivered there
  const std::vector<UTF16String> paths = service->GetRecentPaths();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.back(), u"/media/notified.mov");
}

// ID 0, null text and a zero buffer size are bad parameters. With well-formed arguments and an
// unknown ID the answer changes to a plain failure, which shows that the look-up was reached.
TEST(ImporterSuitesTest, BadParametersAreRefusedBeforeAnyLookUp) {
  using namespace Ost;
  char buffer[8] = {};
  EXPECT_EQ(DeferredProcessingSuite::QueueDeferredProcessing(0, 0, 0), kSuiteBadParameter);
  EXPECT_EQ(DeferredProcessingSuite::SetIsPending(0, 1), kSuiteBadParameter);
  EXPECT_EQ(DeferredProcessingSuite::QueueDeferredProcessing(0x7FFFFFF0, 0, 0), 0);  // unknown ID: nothing done
  EXPECT_EQ(FileRegistrationSuite::SetDependency(1, nullptr, "p"), kSuiteBadParameter);
  EXPECT_EQ(FileRegistrationSuite::SetDependency(1, "n", nullptr), kSuiteBadParameter);
  EXPECT_EQ(FileRegistrationSuite::GetDependency(1, "n", buffer, 0), kSuiteBadParameter);
  EXPECT_EQ(FileRegistrationSuite::GetDependency(0x7FFFFFF0, "n", buffer, sizeof buffer), kSuiteFailure);
  EXPECT_EQ(FileRegistrationSuite::DeleteDependency(0, "n"), kSuiteBadParameter);
  EXPECT_EQ(ImporterFileManagerSuite::SetStreamFileCount(0, 0, 1), kSuiteBadParameter);
  EXPECT_EQ(ImporterFileManagerSuite::NotifyFilePath(nullptr), kSuiteBadParameter);
}

}  // namespace
}  // namespace wftest
