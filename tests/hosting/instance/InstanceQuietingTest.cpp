// Quieting importer instances with the real test importer: unquiet periods, quieting and reopening,
// the close requests of the file manager and the memory-resource cache, and the quieting pass driven
// by a fake clock.
#include <optional>
#include <thread>

#include "InstanceTestFixture.h"
#include "hosting/InstanceQuieting.h"
#include "support/TimeScale.h"
#include "support/WrenfoldProbeHosting.h"

namespace wftest {
namespace {

using Ost::ImporterInstance;
using zepcore::utility::HighPrecisionTime;
using Ref = Kiln::InterfaceRef<Ost::IImporterInstance>;

// Success of a quiet or period begin that did something. It differs from the plain 0 that the
// tests below expect when an instance is asked to quiet and is quiet already.
constexpr Kiln::SInt32 kSuccessNoResult = zepcore::kResult_SuccessNoResult;
constexpr Kiln::SInt32 kFailure = zepcore::kResult_Failure;
constexpr Kiln::SInt32 kInUse = zepcore::kResult_InUse;
constexpr Kiln::SInt32 kNotIdle = zepcore::kResult_NotIdle;
constexpr uint64_t kSecond = 1000ull * 1000 * 1000;

// Holds an instance lock on a thread of its own until released.
class LockHolder {
 public:
  // Returns once the other thread owns the lock, so a test can rely on finding it taken from the
  // next statement on. The lock is kept by reference and must outlive the holder.
  explicit LockHolder(Kiln::CriticalSection& lock)
      : mThread([this, &lock] {
          Kiln::CriticalSectionLock held(lock, "LockHolder");
          mHeld.store(true);
          while (!mRelease.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }) {
    while (!mHeld.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The flag has to be set before the join, since the thread sleeps in its loop until it sees it.
  ~LockHolder() {
    mRelease.store(true);
    mThread.join();
  }

 private:
  std::atomic<bool> mHeld{false};
  std::atomic<bool> mRelease{false};
  // Declared last: the thread starts while the members are being initialised and uses both flags,
  // which must exist by then.
  std::thread mThread;
};

class InstanceQuietingTest : public InstanceFixture {
 protected:
  // Open instances whose last use lies the given seconds back, 2 s after the opens (so the passes of
  // the opens are more than the minimum delay ago).
  std::vector<Ref> OpenWithIdleTimes(zepcore::utility::ScopedFakeClock& clock, const std::vector<int>& seconds) {
    std::vector<Ref> refs;
    for (size_t i = 0; i < seconds.size(); ++i) refs.push_back(MakeOpenInstance("idle" + std::to_string(i) + ".wav"));
    clock.Advance(2 * kSecond);
    // Set after the clock has moved, because the times are measured back from now. Set before, 300
    // s would have become 302 s and passed the close-always time.
    SetIdleTimes(refs, seconds);
    return refs;
  }
  // Overwrites the last use of refs[i] with seconds[i], so the second list must be at least as
  // long as the first. The clock is read once to give all instances the same reference point.
  static void SetIdleTimes(const std::vector<Ref>& refs, const std::vector<int>& seconds) {
    const uint64_t now = HighPrecisionTime::GetTickCount();
    for (size_t i = 0; i < refs.size(); ++i)
      WrenfoldProbe::SetLastUse(*Concrete(refs[i]), now - HighPrecisionTime::ConvertFromNanos(seconds[i] * kSecond));
  }
  static std::vector<bool> QuietStates(const std::vector<Ref>& refs) {
    std::vector<bool> quiet;
    for (const Ref& ref : refs) quiet.push_back(IsQuiet(ref));
    return quiet;
  }
};

// Each case opens its instances, runs one pass and compares four views of the result: usage state,
// files open in the plug-in, close calls and registrations.
TEST_F(InstanceQuietingTest, PassQuietsByIdleTimeAndContention) {
  struct Case {
    const char* mName;
    const char* mInstancesBeforeContention;  // null: the default
    std::vector<int> mIdleSeconds;
    std::vector<bool> mQuieted;
  };
  // With the defaults an instance goes when idle for more than 300 s, so 400 goes and exactly 300
  // stays. Seven instances are two more than the five allowed before contention: 17 and 16 go, and
  // five remain. In the last case the unreadable setting counts as 0, so three instances are
  // already in contention; 16 and 20 go, but 1 s is too short an idle time even then.
  const Case cases[] = {
      {"one beyond the close-always time", nullptr, {1, 2, 3, 4, 20, 400}, {0, 0, 0, 0, 0, 1}},
      {"contention beyond five", nullptr, {17, 3, 16, 1, 5, 2, 4}, {1, 0, 1, 0, 0, 0, 0}},
      {"exactly the close-always time", nullptr, {300, 1}, {0, 0}},
      {"contention setting that is no number", "abc", {1, 16, 20}, {0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    zepcore::utility::ScopedFakeClock clock;
    // Has to come before the opens: the settings are read at the first registration and kept from
    // then on.
    if (c.mInstancesBeforeContention)
      zepcore::debug::DebugDatabase::Instance().SetEntry("NumberOfInstancesBeforeContention",
                                                         c.mInstancesBeforeContention);
    AttachModule();
    const std::vector<Ref> refs = OpenWithIdleTimes(clock, c.mIdleSeconds);
    ImporterInstance::FlushIdleInstances(false);
    EXPECT_EQ(QuietStates(refs), c.mQuieted);
    const auto quieted = static_cast<int32_t>(std::count(c.mQuieted.begin(), c.mQuieted.end(), true));
    EXPECT_EQ(OpenFiles(), static_cast<int32_t>(refs.size()) - quieted);
    const Log log = CallLog();
    // The log was cleared when the module was attached, so it holds one close for each quieted
    // instance and none for the others.
    EXPECT_EQ(std::count(log.begin(), log.end(), kImpSel_CloseFile), quieted);
    for (size_t i = 0; i < refs.size(); ++i)
      EXPECT_EQ(IsRegisteredEverywhere(refs[i]), !c.mQuieted[i]) << i;
    // Run by hand between the cases to clear the settings and reset the quieting state; otherwise
    // the next case would work with the settings read for this one. The final SetUp leaves a
    // prepared fixture for the framework's own TearDown.
    TearDown();
    SetUp();
  }
}

// Three passes at 0, 0.5 and 1.1 s. The first runs and finds nothing old enough, the second comes
// too early although the instance now looks 400 s idle, and the third runs. Had the second
// recorded its time, the third would be just 0.6 s after it and would be refused too.
TEST_F(InstanceQuietingTest, PassWithinTheMinimumDelayDoesNothingAndKeepsTheLastPassTime) {
  zepcore::utility::ScopedFakeClock clock;
  AttachModule();
  const std::vector<Ref> refs = OpenWithIdleTimes(clock, {1});
  ImporterInstance::FlushIdleInstances(false);
  clock.AdvanceMillis(500);
  SetIdleTimes(refs, {400});
  ImporterInstance::FlushIdleInstances(false);
  EXPECT_FALSE(IsQuiet(refs[0]));
  clock.AdvanceMillis(600);  // 1.1 s after the last pass that ran
  ImporterInstance::FlushIdleInstances(true);
  EXPECT_TRUE(IsQuiet(refs[0]));
}

TEST_F(InstanceQuietingTest, PassSkipsBusyInstances) {
  zepcore::utility::ScopedFakeClock clock;
  AttachModule();
  const std::vector<Ref> refs = {MakeOpenInstance("locked.wav"), MakeOpenInstance("used.wav"),
                                 MakeOpenInstance("idle.wav")};
  // The period begins before the idle times are set, so this instance also looks 400 s idle and
  // its usage count is what keeps it open.
  ASSERT_EQ(refs[1]->UnquietPeriodBegin(false, false, false), kSuccessNoResult);
  clock.Advance(2 * kSecond);
  SetIdleTimes(refs, {400, 400, 400});
  {
    // The holder lets go only after the pass has returned, so a pass that waited for the lock
    // would hang here. It has to skip the instance instead.
    LockHolder holder(*refs[0]->GetCriticalSection());
    ImporterInstance::FlushIdleInstances(false);
  }
  EXPECT_EQ(QuietStates(refs), std::vector<bool>({false, false, true}));
  refs[1]->UnquietPeriodEnd();
  EXPECT_EQ(OpenFiles(), 2);
}

TEST_F(InstanceQuietingTest, QuietSettingsAreReadOnceAtTheFirstRegistration) {
  auto& database = zepcore::debug::DebugDatabase::Instance();
  database.SetEntry("CloseAlwaysTimeoutInSeconds", "120");
  database.SetEntry("MinimumDelayBetweenFlushesInSeconds", "7x");  // not a whole integer: 0
  // Beyond the 32-bit maximum of 2147483647. Such a value is read as 0 and is not cut down to the
  // maximum.
  database.SetEntry("CloseIfContentionTimeoutInSeconds", "99999999999");
  EXPECT_EQ(Ost::GetQuietSettings().mCloseAlwaysTimeoutInSeconds, 300) << "not read before";
  AttachModule();
  MakeOpenInstance("a.wav");
  Ost::QuietSettings settings = Ost::GetQuietSettings();
  EXPECT_EQ(settings.mCloseAlwaysTimeoutInSeconds, 120);
  EXPECT_EQ(settings.mCloseIfContentionTimeoutInSeconds, 0) << "too large for 32 bits";
  // An entry that was never set keeps its default of 5, unlike an unreadable one, which becomes 0.
  EXPECT_EQ(settings.mNumberOfInstancesBeforeContention, 5);
  EXPECT_EQ(settings.mMinimumDelayBetweenFlushesInSeconds, 0);
  // The settings were fixed when a.wav was registered, so the second open below must still see
  // 120.
  database.SetEntry("CloseAlwaysTimeoutInSeconds", "60");
  MakeOpenInstance("b.wav");
  EXPECT_EQ(Ost::GetQuietSettings().mCloseAlwaysTimeoutInSeconds, 120);
}

// The second argument forbids a reopen, and the first asks for write access. A refused period must
// leave no trace: no plug-in call, no file use and nothing to end.
TEST_F(InstanceQuietingTest, PeriodOnAQuietInstanceReopensUnlessTold) {
  AttachModule();
  Ref ref = MakeOpenInstance("a.wav");
  ASSERT_EQ(ref->QuietIfPossible(false), kSuccessNoResult);
  Control().ClearCallLog();
  EXPECT_EQ(ref->UnquietPeriodBegin(false, true, false), kFailure);
  EXPECT_EQ(CallLog(), Log());
  EXPECT_TRUE(IsQuiet(ref));
  EXPECT_EQ(Ost::MetadataService::GetFileUseCount(WrenfoldProbe::NormalizedFilePath(*Concrete(ref))), 0u);

  EXPECT_EQ(ref->UnquietPeriodBegin(true, false, false), kSuccessNoResult);
  EXPECT_EQ(CallLog(), Log({kImpSel_OpenFile, kImpSel_GetInfo}));
  ksOpenFileRecord open{};
  ASSERT_TRUE(Files().GetOpenSeen(&open));
  // The first argument of the period arrives in the plug-in's open record.
  EXPECT_EQ(static_cast<int32_t>(open.mReadWrite), 1);
  EXPECT_EQ(static_cast<void*>(open.mPrivateData), ref->GetPrivateData()) << "the private data goes back to the plug-in";
  EXPECT_EQ(Ost::MetadataService::GetFileUseCount(WrenfoldProbe::NormalizedFilePath(*Concrete(ref))), 1u);
  EXPECT_EQ(ref->UnquietPeriodBegin(false, true, false), kSuccessNoResult) << "open: no reopen needed";
  // Two ends for the two periods that began. The refused one at the start was not counted, so a
  // third end would be one too many.
  ref->UnquietPeriodEnd();
  ref->UnquietPeriodEnd();
  EXPECT_EQ(Ost::MetadataService::GetFileUseCount(WrenfoldProbe::NormalizedFilePath(*Concrete(ref))), 0u);
  EXPECT_EQ(WrenfoldProbe::Usage(*Concrete(ref)), 0);
}

// A reopen that fails must give back what it took, the registrations and the file use, and must
// not block later attempts.
TEST_F(InstanceQuietingTest, FailedReopenLeavesTheInstanceQuietAndTheNextPeriodTriesAgain) {
  AttachModule();
  Ref ref = MakeOpenInstance("a.wav");
  ASSERT_EQ(ref->QuietIfPossible(false), kSuccessNoResult);
  Control().SetAnswer(kImpSel_OpenFile, 7);
  EXPECT_EQ(ref->UnquietPeriodBegin(false, false, false), Mapped(7));
  // A failed reopen has a usage value of its own, two below the ordinary quiet one. It is negative
  // as well, so code that tests for quiet by sign, as IsQuiet does, treats both alike.
  EXPECT_EQ(WrenfoldProbe::Usage(*Concrete(ref)), Ost::InstanceUsage::kQuiet - 2);
  EXPECT_FALSE(IsRegisteredAnywhere(Concrete(ref)));
  EXPECT_EQ(Ost::MetadataService::GetFileUseCount(WrenfoldProbe::NormalizedFilePath(*Concrete(ref))), 0u);
  EXPECT_EQ(ref->QuietIfPossible(false), 0) << "counts as quiet";

  Control().SetAnswer(kImpSel_OpenFile, 0);
  Control().ClearCallLog();
  EXPECT_EQ(ref->UnquietPeriodBegin(false, false, false), kSuccessNoResult);
  EXPECT_EQ(CallLog(), Log({kImpSel_OpenFile, kImpSel_GetInfo}));
  // The count starts afresh at 1 for this period; nothing of the failed attempt's negative value
  // remains in it.
  EXPECT_EQ(WrenfoldProbe::Usage(*Concrete(ref)), 1);
  ref->UnquietPeriodEnd();
}

TEST_F(InstanceQuietingTest, PeriodThatMayNotWaitForAReopenFails) {
  AttachModule();
  Ref ref = MakeOpenInstance("a.wav");
  ASSERT_EQ(ref->QuietIfPossible(false), kSuccessNoResult);
  const UTF16String path = WrenfoldProbe::NormalizedFilePath(*Concrete(ref));
  Kiln::SInt32 reopened = 0;
  // Optional, so that the lock can be given up in the middle of the test. The reopener needs it to
  // finish, and joining that thread while still holding the lock would never return.
  std::optional<Kiln::CriticalSectionLock> lock;
  lock.emplace(*ref->GetCriticalSection(), "test");
  std::thread reopener([&] { reopened = ref->UnquietPeriodBegin(false, false, false); });
  // The reopener has claimed the reopen and waits for the lock once it uses the file.
  while (Ost::MetadataService::GetFileUseCount(path) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The third argument forbids waiting. A period that waited here would wait for the reopener,
  // which itself waits for the lock held by this thread.
  EXPECT_EQ(ref->UnquietPeriodBegin(false, false, true), kFailure);
  lock.reset();
  reopener.join();
  // Written by the other thread and read after the join, so the plain integer needs no further
  // synchronisation.
  EXPECT_EQ(reopened, kSuccessNoResult);
  // Ends the period begun by the reopener. The refused call has none to end.
  ref->UnquietPeriodEnd();
  EXPECT_EQ(Ost::MetadataService::GetFileUseCount(path), 0u);
}

// QuietIfPossible answers at once that the instance is in use, while QuietSynchronousB waits up to
// the given time and then reports that it did not become idle. Neither may change the usage count
// when it gives up.
TEST_F(InstanceQuietingTest, QuietWaitsForIdleAndAnswersByState) {
  AttachModule();
  Ref ref = MakeOpenInstance("a.wav");
  ASSERT_EQ(ref->UnquietPeriodBegin(false, false, false), kSuccessNoResult);
  EXPECT_EQ(ref->QuietIfPossible(false), kInUse);
  EXPECT_EQ(ref->QuietSynchronousB(false, 20), kNotIdle);
  EXPECT_EQ(WrenfoldProbe::Usage(*Concrete(ref)), 1);

  // A period that ends while the quiet waits lets it close the file.
  std::thread ender([&] {
    // Gives the quiet time to start waiting. Should the period end first all the same, the quiet
    // finds the instance idle and the result is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ref->UnquietPeriodEnd();
  });
  // The long limit is for slow machines; the call comes back as soon as the file is closed.
  EXPECT_EQ(ref->QuietSynchronousB(false, wftest::ScaledMs(5000)), kSuccessNoResult);
  ender.join();
  EXPECT_EQ(ref->QuietSynchronousB(false, 0), 0);
  EXPECT_EQ(OpenFiles(), 0);
}

// The usage must return to 0 and the registrations must stay, because the plug-in still has the
// file open. Dropping them would hide an open file from the file manager and the quieting pass.
TEST_F(InstanceQuietingTest, FailedCloseLeavesTheInstanceOpenAndIdle) {
  AttachModule();
  Ref ref = MakeOpenInstance("a.wav");
  Control().SetAnswer(kImpSel_CloseFile, 7);
  EXPECT_EQ(ref->QuietIfPossible(false), Mapped(7));
  EXPECT_EQ(WrenfoldProbe::Usage(*Concrete(ref)), 0);
  EXPECT_TRUE(IsRegisteredEverywhere(ref));
  EXPECT_EQ(OpenFiles(), 1);

  ExpectStillOpenUntilACloseWorks(ref);
  EXPECT_EQ(OpenFiles(), 0);
  EXPECT_FALSE(IsRegisteredAnywhere(Concrete(ref)));
}

TEST_F(InstanceQuietingTest, CloseRequestQuietsOnlyWithFlagZeroAndAFreeLock) {
  AttachModule();
  Ref ref = MakeOpenInstance("a.wav");
  CL::IOpenFileOwner* owner = Concrete(ref);
  // Any flag but 0 would do for a refusal only if the code says so; this test covers 1, with the
  // lock free and the instance idle, so the flag alone causes the -1.
  EXPECT_EQ(owner->CloseOpenFile(1), -1);
  {
    // The request must answer without waiting, since the lock is freed at the end of this scope
    // and not before.
    LockHolder holder(*ref->GetCriticalSection());
    EXPECT_EQ(owner->CloseOpenFile(0), -1);
  }
  EXPECT_FALSE(IsQuiet(ref));
  EXPECT_EQ(owner->CloseOpenFile(0), kSuccessNoResult);
  EXPECT_TRUE(IsQuiet(ref));
}

// With a budget of two, opening c closes a, the oldest. Unquiet then moves b ahead of c, so
// opening d closes c although b was opened earlier.
TEST_F(InstanceQuietingTest, FileManagerClosesTheLeastRecentlyTouchedFilesBeyondItsBudget) {
  zepcore::debug::DebugDatabase::Instance().SetEntry("MAX_OPEN_FILES", "2");
  AttachModule();
  Ref a = MakeOpenInstance("a.wav");
  Ref b = MakeOpenInstance("b.wav");
  Ref c = MakeOpenInstance("c.wav");
  EXPECT_EQ(QuietStates({a, b, c}), std::vector<bool>({true, false, false}));
  EXPECT_EQ(OpenFiles(), 2);

  ASSERT_EQ(b->Unquiet(false, false, false), kSuccessNoResult);  // b is now used more recently than c
  Ref d = MakeOpenInstance("d.wav");
  EXPECT_EQ(QuietStates({a, b, c, d}), std::vector<bool>({true, false, true, false}));
  EXPECT_EQ(OpenFiles(), 2);
  EXPECT_EQ(CL::FileManager::GetOpenFileCount(), 2u);
}

TEST_F(InstanceQuietingTest, ExtraMemoryIsAnItemOfTheMemoryCacheWhileTheFileIsOpen) {
  AttachModule();
  // Set before the open, after which the instance is expected to have an item in the cache.
  Files().SetExtraMemory(1000);
  auto cache = Ost::TundraSupport::MemoryResourceCache::GetMemoryResourceCache();
  Ref ref = MakeOpenInstance("a.wav");
  ImporterInstance* instance = Concrete(ref);
  const Kiln::UInt32 first = WrenfoldProbe::MemoryItemID(*instance);
  EXPECT_TRUE(cache->HasItem(first));

  ASSERT_EQ(ref->QuietIfPossible(false), kSuccessNoResult);
  EXPECT_FALSE(cache->HasItem(first));
  // An item ID of 0 means that the instance has no item.
  EXPECT_EQ(WrenfoldProbe::MemoryItemID(*instance), 0u);
  EXPECT_EQ(WrenfoldProbe::ExtraMemorySize(*instance), 0u);

  ASSERT_EQ(ref->UnquietPeriodBegin(false, false, false), kSuccessNoResult);
  const Kiln::UInt32 second = WrenfoldProbe::MemoryItemID(*instance);
  EXPECT_TRUE(cache->HasItem(second));
  // Under pressure while used: the instance stays open and is an item again.
  cache->ReleaseMemory(0);
  EXPECT_FALSE(IsQuiet(ref));
  const Kiln::UInt32 third = WrenfoldProbe::MemoryItemID(*instance);
  // The cache has already taken the item out when it calls back, so an instance that cannot close
  // must add its memory again and gets a new ID. Without that, its 1000 bytes would no longer be
  // counted.
  EXPECT_NE(third, second);
  EXPECT_TRUE(cache->HasItem(third));
  EXPECT_EQ(WrenfoldProbe::ExtraMemorySize(*instance), 1000u);
  ref->UnquietPeriodEnd();

  // Idle: the cache's request quiets it.
  Control().ClearCallLog();
  // A target of 0 asks for all items to go; now that no period is running, the instance can
  // comply.
  cache->ReleaseMemory(0);
  EXPECT_TRUE(IsQuiet(ref));
  EXPECT_EQ(CallLog(), Log({kImpSel_CloseFile}));
  EXPECT_FALSE(cache->HasItem(third));
  EXPECT_EQ(WrenfoldProbe::MemoryItemID(*instance), 0u);
}

// The cache takes an item out before it calls back; by then a quiet and a reopen may have given the
// instance a new item.
TEST_F(InstanceQuietingTest, MemoryCacheCallbackForAReplacedItemChangesNothing) {
  AttachModule();
  Files().SetExtraMemory(1000);
  auto cache = Ost::TundraSupport::MemoryResourceCache::GetMemoryResourceCache();
  Ref ref = MakeOpenInstance("a.wav");
  ImporterInstance* instance = Concrete(ref);
  // Keeps the ID of the item that the quiet below removes, to play a callback that arrives late.
  const Kiln::UInt32 replaced = WrenfoldProbe::MemoryItemID(*instance);
  ASSERT_EQ(ref->QuietIfPossible(false), kSuccessNoResult);
  ASSERT_EQ(ref->Unquiet(false, false, false), kSuccessNoResult);
  const Kiln::UInt32 current = WrenfoldProbe::MemoryItemID(*instance);
  ASSERT_NE(current, replaced);
  const size_t items = cache->GetItemCount();

  for (bool used : {false, true}) {
    SCOPED_TRACE(used ? "in use" : "idle");
    if (used) {
      ASSERT_EQ(ref->UnquietPeriodBegin(false, false, false), kSuccessNoResult);
    }
    Control().ClearCallLog();
    // Calls the instance directly with the old ID, as the cache would after losing that race. An
    // idle instance must not be closed for it, and one in use must not add a second item, which
    // would count its 1000 bytes twice.
    instance->QuietExtraMemoryItem(replaced, 0);
    EXPECT_FALSE(IsQuiet(ref));
    EXPECT_EQ(CallLog(), Log());
    EXPECT_EQ(WrenfoldProbe::MemoryItemID(*instance), current);
    EXPECT_EQ(WrenfoldProbe::ExtraMemorySize(*instance), 1000u);
    EXPECT_TRUE(cache->HasItem(current));
    EXPECT_EQ(cache->GetItemCount(), items) << "one item for the memory";
    if (used) ref->UnquietPeriodEnd();
  }
}

TEST_F(InstanceQuietingTest, MemoryCacheOverItsBudgetQuietsTheLeastRecentlyUsedInstance) {
  AttachModule();
  Files().SetExtraMemory(1000);
  auto cache = Ost::TundraSupport::MemoryResourceCache::GetMemoryResourceCache();
  // The cache is shared by the whole process, so the budget is put back for the tests that follow.
  const Kiln::UInt64 budget = cache->GetBudget();
  // Leaves room for 1500 bytes more: the first 1000 fit, the second bring it to 2000, and letting
  // a go brings it back to 1000.
  cache->SetBudget(cache->GetTotalSize() + 1500);
  Ref a = MakeOpenInstance("a.wav");
  Ref b = MakeOpenInstance("b.wav");
  // The release runs on the cache's worker, so the states can be checked only after it is done.
  // EXPECT rather than ASSERT, so that a timeout still reaches the line that restores the budget.
  EXPECT_TRUE(cache->WaitForPendingRelease(wftest::ScaledMs(5000)));
  cache->SetBudget(budget);
  EXPECT_EQ(QuietStates({a, b}), std::vector<bool>({true, false}));
  EXPECT_EQ(OpenFiles(), 1);
}

TEST_F(InstanceQuietingTest, RegistryEntryGoesWithTheInstance) {
  AttachModule();
  const size_t before = WrenfoldProbe::InstanceRegistrySize();
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    Ref ref = MakeOpenInstance("a" + std::to_string(round) + ".wav");
    EXPECT_TRUE(WrenfoldProbe::IsInInstanceRegistry(*Concrete(ref)));
    EXPECT_EQ(WrenfoldProbe::InstanceRegistrySize(), before + 1);
    // The fixture holds a reference too; both must go before the instance is destroyed.
    Forget(ref);
    ref = nullptr;  // destroyed open: no quiet took it out
    EXPECT_EQ(WrenfoldProbe::InstanceRegistrySize(), before);
  }
}

// Four threads begin and end periods while a fifth keeps trying to quiet the same instance. A
// period must reopen the file whenever the quieter got in first, so no call may fail.
TEST_F(InstanceQuietingTest, ConcurrentPeriodsAndQuietsKeepThePluginConsistent) {
  AttachModule();
  Ref ref = MakeOpenInstance("a.wav");
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> users;
  for (int t = 0; t < 4; ++t)
    users.emplace_back([&] {
      std::vector<uint8_t> request(128, 0);
      for (int i = 0; i < 300; ++i) {
        if (ref->UnquietPeriodBegin(false, false, false) != kSuccessNoResult) {
          ++failures;
          continue;
        }
        if (ref->CallAsyncModule(kImpAsyncMode_StartRead, request.data(), CL::BinaryData(), {}, 0) != 0) ++failures;
        ref->UnquietPeriodEnd();
        // Made outside the period on purpose: the instance may be quiet at this moment, and the
        // call has to succeed even so.
        if (ref->CallCalcSizeSelector(CL::BinaryData(), 0) != 0) ++failures;
      }
    });
  std::thread quieter([&] {
    while (!stop.load()) {
      // The answer is ignored, as both a refusal and an instance that is already quiet are normal
      // here.
      ref->QuietIfPossible(false);
      std::this_thread::yield();
    }
  });
  for (std::thread& t : users) t.join();
  // Set after the users are done, so that they have competition to the end.
  stop.store(true);
  quieter.join();
  EXPECT_EQ(failures.load(), 0);
  const Kiln::SInt64 usage = WrenfoldProbe::Usage(*Concrete(ref));
  // With no period left the usage is exactly one of these two values; a begin without its end, or
  // the reverse, would show as another number.
  EXPECT_TRUE(usage == 0 || usage == Ost::InstanceUsage::kQuiet) << usage;
  EXPECT_EQ(OpenFiles(), IsQuiet(ref) ? 0 : 1);
  EXPECT_EQ(Files().GetBadPrivateDataCount(), 0);
  EXPECT_EQ(Ost::MetadataService::GetFileUseCount(WrenfoldProbe::NormalizedFilePath(*Concrete(ref))), 0u);
  EXPECT_EQ(IsRegisteredEverywhere(ref), !IsQuiet(ref));
}

}  // namespace
}  // namespace wftest
