#include <gtest/gtest.h>

#include <stdexcept>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioSourceQueue.h"
#include "hosting/ImporterDeferredProcessing.h"
#include "hosting/QuietablePlayerList.h"
#include "kiln/ClassFactory.h"
#include "kiln/ThreadedWorkQueue.h"
#include "library/PauseWorkerThreads.h"
#include "ostfoundation/ComponentExecutors.h"
#include "support/TimeScale.h"
#include "support/WrenfoldProbeLibrary.h"
#include "wrenfold/Wrenfold.h"

namespace {

using namespace std::chrono_literals;

std::vector<Kiln::InterfaceRef<Kiln::ThreadedWorkQueue>> SharedQueues() {
  std::vector<Kiln::InterfaceRef<Kiln::ThreadedWorkQueue>> queues;
  for (int32_t priority = 0; priority <= 2; ++priority) {
    queues.push_back(Kiln::SharedThreadedWorkQueue::Retrieve(priority));
    queues.push_back(Kiln::SharedThreadedWorkQueue::RetrieveSingleThreaded(priority));
  }
  return queues;
}

// Whether a thread of its own gets through the gate within inWait; one that stays blocked is let go
// by a later resume.
bool PassesGateWithin(std::chrono::milliseconds inWait) {
  auto passed = std::make_shared<std::promise<void>>();
  std::future<void> done = passed->get_future();
  std::thread([passed] {
    Ost::ImporterDeferredProcessing::BlockWhilePaused();
    passed->set_value();
  }).detach();
  return done.wait_for(inWait) == std::future_status::ready;
}

class PauseWorkerThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Wrenfold::Initialize(), 0);
    // The executors exist once something used them.
    Ost::sDeferredMediaProcessingQueue.Get();
    Ost::sLowPriorityRenderQueue.Get();
  }
  void TearDown() override {
    for (const zepcore::utility::Guid& id : mIDs) Ost::UnregisterPauseCallback(id);
    Ost::PauseWorkerThreads(false);
    Wrenfold::Shutdown();
  }

  // Registers a callback that logs what it is called with under its name.
  void Register(const std::string& name) {
    mIDs.push_back(Ost::RegisterPauseCallback([this, name](bool pause) { mLog.push_back(name + (pause ? "+" : "-")); }));
  }

  void ExpectEverything(bool paused) {
    EXPECT_EQ(Wrenfold::GetAudioSourceQueue()->IsPaused(), paused);
    // An open gate is waited for as long as a slow build needs; a closed one only briefly.
    EXPECT_EQ(PassesGateWithin(paused ? 200ms : wftest::Scaled(30'000ms)), !paused);
    for (const auto& queue : SharedQueues()) {
      ASSERT_TRUE(queue);
      EXPECT_EQ(queue->IsPaused(), paused);
    }
    EXPECT_EQ(Ost::sLowPriorityRenderQueue.IsPaused(), paused);
    EXPECT_EQ(Ost::sDeferredMediaProcessingQueue.IsPaused(), paused);
    EXPECT_EQ(wftest::WrenfoldProbe::WorkerThreadsPaused(), paused);
  }

  std::vector<zepcore::utility::Guid> mIDs;
  std::vector<std::string> mLog;
};

TEST_F(PauseWorkerThreadsTest, PauseAndResumeReachEveryQueueAndCallback) {
  Register("a");
  Register("b");
  EXPECT_EQ(mLog, (std::vector<std::string>{"a-", "b-"}));  // called once at registration
  mLog.clear();

  Ost::PauseWorkerThreads(true);
  Ost::PauseWorkerThreads(true);
  ExpectEverything(true);
  Register("late");  // registered while paused: sees true at once
  Ost::PauseWorkerThreads(false);  // not counted: one resume ends both pauses
  ExpectEverything(false);
  EXPECT_EQ(mLog, (std::vector<std::string>{"a+", "b+", "a+", "b+", "late+", "a-", "b-", "late-"}));

  // A paused queue holds its work back until the resume.
  Ost::PauseWorkerThreads(true);
  std::promise<void> ran;
  Ost::sDeferredMediaProcessingQueue.Post([&ran] { ran.set_value(); });
  auto done = ran.get_future();
  EXPECT_EQ(done.wait_for(200ms), std::future_status::timeout);
  Ost::PauseWorkerThreads(false);
  EXPECT_EQ(done.wait_for(wftest::Scaled(30s)), std::future_status::ready);
}

TEST_F(PauseWorkerThreadsTest, UnregisterRemovesOnlyTheOneCallback) {
  Register("a");
  Register("b");
  Register("c");
  EXPECT_TRUE(Ost::UnregisterPauseCallback(mIDs[1]));
  EXPECT_FALSE(Ost::UnregisterPauseCallback(mIDs[1]));
  EXPECT_FALSE(Ost::UnregisterPauseCallback(zepcore::utility::Guid::CreateUnique()));
  mLog.clear();
  Ost::PauseWorkerThreads(true);
  EXPECT_EQ(mLog, (std::vector<std::string>{"a+", "c+"}));
}

// A callback that registers and unregisters during the walk: the walk goes over the list as it was.
TEST_F(PauseWorkerThreadsTest, CallbackChangingTheListDoesNotBreakTheWalk) {
  Register("a");
  zepcore::utility::Guid added;
  mIDs.push_back(Ost::RegisterPauseCallback([&](bool pause) {
    mLog.push_back(pause ? "changer+" : "changer-");
    if (!pause) return;
    Ost::UnregisterPauseCallback(mIDs[0]);
    added = Ost::RegisterPauseCallback([this](bool p) { mLog.push_back(p ? "added+" : "added-"); });
    mIDs.push_back(added);
  }));
  Register("c");
  mLog.clear();
  Ost::PauseWorkerThreads(true);
  EXPECT_EQ(mLog, (std::vector<std::string>{"a+", "changer+", "added+", "c+"}));
  mLog.clear();
  Ost::PauseWorkerThreads(false);
  EXPECT_EQ(mLog, (std::vector<std::string>{"changer-", "c-", "added-"}));
}

TEST_F(PauseWorkerThreadsTest, CallbackFailingItsFirstCallIsNotKept) {
  Register("a");
  boost::function<void(bool)> empty;
  EXPECT_THROW(Ost::RegisterPauseCallback(empty), boost::bad_function_call);
  EXPECT_THROW(Ost::RegisterPauseCallback([](bool) { throw std::runtime_error("refused"); }), std::runtime_error);
  // Neither stays in the list, so pausing and resuming still reach everything.
  mLog.clear();
  EXPECT_NO_THROW(Ost::PauseWorkerThreads(true));
  ExpectEverything(true);
  EXPECT_NO_THROW(Ost::PauseWorkerThreads(false));
  ExpectEverything(false);
  EXPECT_EQ(mLog, (std::vector<std::string>{"a+", "a-"}));
}

// The failing callback registers another before it throws: only the failing one goes.
TEST_F(PauseWorkerThreadsTest, FailedCallbackIsRemovedByItsOwnID) {
  EXPECT_THROW(Ost::RegisterPauseCallback([this](bool) {
                 Register("inner");
                 throw std::runtime_error("refused");
               }),
               std::runtime_error);
  mLog.clear();
  Ost::PauseWorkerThreads(true);
  EXPECT_EQ(mLog, (std::vector<std::string>{"inner+"}));
  ASSERT_EQ(mIDs.size(), 1u);
  EXPECT_TRUE(Ost::UnregisterPauseCallback(mIDs[0]));
  mIDs.clear();
}

class CountingPlayerList final : public Ost::IQuietablePlayerList {
  KILN_IMPLEMENT_UNKNOWN(Ost::IQuietablePlayerList)
 public:
  explicit CountingPlayerList(int& calls) : mCalls(calls) {}
  void QuietAllPlayers() override { ++mCalls; }

 private:
  int& mCalls;
};

TEST(QuietablePlayerListTest, PlayersAreQuietedOnlyWhenAListIsSet) {
  Ost::StopAllPlayers();
  Ost::NotifyAllPlayersDisplayHasChanged();
  EXPECT_FALSE(Ost::GetQuietablePlayerListSingleton());

  int calls = 0;
  auto list = Kiln::MakeRef<Ost::IQuietablePlayerList, CountingPlayerList>(calls);
  Ost::SetQuietablePlayerListSingleton(list);
  EXPECT_EQ(Ost::GetQuietablePlayerListSingleton().Get(), list.Get());
  Ost::StopAllPlayers();
  Ost::NotifyAllPlayersDisplayHasChanged();
  EXPECT_EQ(calls, 2);

  Ost::SetQuietablePlayerListSingleton(nullptr);
  Ost::StopAllPlayers();
  EXPECT_EQ(calls, 2);
}

TEST(PauseWorkerThreadsWithoutLibraryTest, NoAudioSourceQueueThrowsAfterStoringTheState) {
  // The queue's class is registered by the first start-up only.
  if (Kiln::CreateClassInstanceRef(Ost::kAudioSourceQueueClassID)) GTEST_SKIP() << "queue class already registered";
  EXPECT_THROW(Ost::PauseWorkerThreads(true), Kiln::NullInterfaceException);
  EXPECT_TRUE(wftest::WrenfoldProbe::WorkerThreadsPaused());
  EXPECT_FALSE(Kiln::SharedThreadedWorkQueue::Retrieve(0)->IsPaused());  // nothing was paused
  // The stored state is process-wide; put it back so later tests register callbacks unpaused.
  EXPECT_THROW(Ost::PauseWorkerThreads(false), Kiln::NullInterfaceException);
  EXPECT_FALSE(wftest::WrenfoldProbe::WorkerThreadsPaused());
}

}  // namespace
