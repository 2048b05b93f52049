#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "audio/AudioSourceFactory.h"
#include "audio/AudioSourcePool.h"
#include "audio/AudioMessages.h"
#include "audio/AudioSourceQueue.h"
#include "audio/AudioStations.h"
#include "audio/ScriptedAudioSource.h"
#include "kiln/Listener.h"
#include "kiln/StationRegistry.h"
#include "support/MainThreadDrain.h"
#include "sonnet/AudioWaveformQueue.h"
#include "support/WrenfoldProbeAudio.h"
#include "support/FreshProcess.h"
#include "support/TimeScale.h"

namespace {

using namespace std::chrono_literals;
using Wrenfold::StaticSingleton;

// Runs f on another thread and answers whether it finished in time, so a hang fails instead of
// blocking the run.
template <class F>
bool FinishesSoon(F f) {
  auto done = std::async(std::launch::async, f);
  return done.wait_for(wftest::Scaled(5s)) == std::future_status::ready;
}

TEST(AudioSourceQueueTest, StopAndWaitOnAnEmptyQueueReturnsAtOnce) {
  // The final stop is for good, so the case runs in a process that has not stopped the queue yet.
  wftest::InFreshProcess([] {
    Kiln::InterfaceRef<Ost::IAudioSourceQueue> queue(Wrenfold::GetAudioSourceQueue());
    ASSERT_TRUE(queue);

    // Clearing keeps waveform work going; paused or not, an idle queue does not wait.
    EXPECT_TRUE(FinishesSoon([&] { queue->StopAndWait(false); }));
    EXPECT_FALSE(SN::AudioWaveformQueue::IsAborted());
    queue->Pause(true);
    EXPECT_TRUE(FinishesSoon([&] { queue->StopAndWait(false); }));
    queue->Pause(false);

    // The final stop ends waveform work for good.
    EXPECT_TRUE(FinishesSoon([&] { queue->StopAndWait(true); }));
    EXPECT_TRUE(SN::AudioWaveformQueue::IsAborted());

    queue.Reset();
    EXPECT_EQ(StaticSingleton<Ost::AudioSourceQueue>::GetCount(), -10000000);
  });
}

TEST(AudioSourceQueueTest, AbortAllIsProcessWide) {
  Kiln::InterfaceRef<Ost::IAudioSourceQueue> queue(Wrenfold::GetAudioSourceQueue());
  queue->SetAbortAll(true);
  queue.Reset();  // the flag outlives the queue
  EXPECT_TRUE(Ost::AudioSourceQueue::IsAbortAll());
  Wrenfold::GetAudioSourceQueue()->SetAbortAll(false);
  EXPECT_FALSE(Ost::AudioSourceQueue::IsAbortAll());
}

// Each audio singleton answers its own identity and KilnUnknown with the same object, and nothing
// else; the last reference destroys it.
TEST(AudioSourceQueueTest, AudioSingletonsAnswerTheirIdentities) {
  const Kiln::Guid unknownID{std::string_view("{00000000-0000-0000-0000-000000000002}")};
  {
    Kiln::InterfaceRef<Ost::AudioSourceQueue> queue = Wrenfold::GetAudioSourceQueue();
    Kiln::InterfaceRef<Kiln::KilnUnknown> unknown(queue);
    EXPECT_EQ(Kiln::InterfaceRef<Ost::AudioSourceQueue>(unknown).Get(), queue.Get());
    EXPECT_TRUE(Kiln::InterfaceRef<Ost::IAudioSourceQueue>(unknown) == queue);
    EXPECT_TRUE(queue->GetSelfRef() == queue);
    void* answer = &answer;
    EXPECT_EQ(queue->QueryInterface(unknownID, &answer), zepcore::kResult_InterfaceNotFound);
    EXPECT_EQ(answer, nullptr);
  }
  {
    Kiln::InterfaceRef<Ost::AudioSourcePool> pool = Wrenfold::GetAudioSourcePool();
    Kiln::InterfaceRef<Kiln::KilnUnknown> unknown(pool);
    EXPECT_EQ(Kiln::InterfaceRef<Ost::AudioSourcePool>(unknown).Get(), pool.Get());
    EXPECT_FALSE(Kiln::InterfaceRef<Ost::IAudioSourceQueue>(unknown));
  }
  {
    Kiln::InterfaceRef<Ost::AudioSourceFactory> factory = Wrenfold::GetAudioSourceFactory();
    Kiln::InterfaceRef<Kiln::KilnUnknown> unknown(factory);
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown == factory->GetSelfRef());
    EXPECT_FALSE(Kiln::InterfaceRef<Ost::IAudioSourceQueue>(unknown));
  }
  EXPECT_EQ(StaticSingleton<Ost::AudioSourceQueue>::GetCount(), -10000000);
  EXPECT_EQ(StaticSingleton<Ost::AudioSourcePool>::GetCount(), -10000000);
  EXPECT_EQ(StaticSingleton<Ost::AudioSourceFactory>::GetCount(), -10000000);
}

using Ost::AudioSourceImpl;
using wftest::WrenfoldProbe;
using wftest::ScriptedAudioSource;
using SourceRef = Kiln::InterfaceRef<ScriptedAudioSource>;

// Waits until inDone holds, yielding; the time limit only guards against a hang.
template <class F>
bool Eventually(F inDone) {
  const auto deadline = std::chrono::steady_clock::now() + wftest::Scaled(std::chrono::seconds(10));
  while (!inDone()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// The queue with its worker tasks in the test's hands: kept until RunTasks runs them on the test's
// thread, or, after RunTasksOnThreads, each started at once on a thread of its own (as an executor
// that runs tasks side by side would).
class AudioSourceQueueWork : public testing::Test {
 protected:
  void SetUp() override {
    mQueue = Wrenfold::GetAudioSourceQueue();
    mPrevious = WrenfoldProbe::SwapQueuePostWorker(*mQueue, [this](WrenfoldProbe::QueueTask inTask) {
      std::lock_guard<std::mutex> lock(mMutex);
      if (mOnThreads)
        mThreads.emplace_back(std::move(inTask));
      else
        mTasks.push_back(std::move(inTask));
    });
  }
  void TearDown() override {
    OpenGate();
    mQueue->Pause(false);
    RunTasks();
    JoinThreads();
    EXPECT_TRUE(WrenfoldProbe::IsQueueIdle(*mQueue));
    WrenfoldProbe::SwapQueuePostWorker(*mQueue, std::move(mPrevious));
  }

  // A step that calls WaitAtGate waits there until the test opens the gate (TearDown opens it too).
  void WaitAtGate() { mGateFuture.wait(); }
  void OpenGate() {
    std::call_once(mGateOpened, [this] { mGate.set_value(); });
  }

  // Runs the kept tasks in order, and those they post.
  void RunTasks() {
    for (;;) {
      WrenfoldProbe::QueueTask task;
      {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mTasks.empty()) return;
        task = std::move(mTasks.front());
        mTasks.erase(mTasks.begin());
      }
      task();
    }
  }
  void RunTasksOnThreads() {
    std::lock_guard<std::mutex> lock(mMutex);
    mOnThreads = true;
  }
  void JoinThreads() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      threads.swap(mThreads);
    }
    for (std::thread& thread : threads) thread.join();
  }
  size_t KeptTasks() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTasks.size();
  }
  std::vector<const void*> PendingIdentities() {
    return WrenfoldProbe::PendingQueueIdentities(*mQueue);
  }

  // A source that logs its name at every step that works and is done after inSteps.
  SourceRef Logging(const std::string& inName, int inSteps, const Kiln::Guid& inGroup = {}) {
    SourceRef source = ScriptedAudioSource::Create();
    std::vector<Kiln::SInt32> answers(inSteps - 1, AudioSourceImpl::kStepMore);
    answers.push_back(AudioSourceImpl::kStepDone);
    source->ScriptSteps(answers);
    source->SetGroupGuid(inGroup);
    source->OnStep([this, inName](int) {
      std::lock_guard<std::mutex> lock(mMutex);
      mLog += inName + " ";
    });
    return source;
  }
  std::string Log() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLog;
  }

  Kiln::InterfaceRef<Ost::AudioSourceQueue> mQueue;
  WrenfoldProbe::QueuePost mPrevious;
  std::mutex mMutex;
  std::vector<WrenfoldProbe::QueueTask> mTasks;
  std::vector<std::thread> mThreads;
  bool mOnThreads = false;
  std::string mLog;
  std::promise<void> mGate;
  std::shared_future<void> mGateFuture = mGate.get_future().share();
  std::once_flag mGateOpened;
  std::atomic<int> mTaskEnds{0};
};

TEST_F(AudioSourceQueueWork, ASourceIsAddedOnceWhilePendingOrStepped) {
  SourceRef source = Logging("a", 1);
  EXPECT_TRUE(source->Enqueue());
  EXPECT_FALSE(source->Enqueue());
  EXPECT_FALSE(source->EnqueueFront());
  EXPECT_EQ(KeptTasks(), 1u) << "every successful add posts one worker task";
  bool addedWhileStepped = true;
  source->OnStep([&](int) { addedWhileStepped = source->EnqueueFront(); });
  RunTasks();
  EXPECT_FALSE(addedWhileStepped);
  EXPECT_EQ(source->GetStepCount(), 1);
  EXPECT_TRUE(source->EnqueueFront()) << "a finished source is off the queue";
  RunTasks();
}

// A step that throws ends the task, not the queue: the worker is idle afterwards and the next
// source is stepped.
TEST_F(AudioSourceQueueWork, AStepThatThrowsLeavesTheQueueWorking) {
  SourceRef thrower = Logging("t", 1), next = Logging("n", 1);
  thrower->OnStep([](int) { throw Kiln::NullInterfaceException(); });
  ASSERT_TRUE(thrower->Enqueue());
  EXPECT_THROW(RunTasks(), Kiln::NullInterfaceException);
  EXPECT_TRUE(WrenfoldProbe::IsQueueIdle(*mQueue));
  ASSERT_TRUE(next->Enqueue());
  RunTasks();
  EXPECT_EQ(Log(), "n ");
}

// One worker steps the sources of one content round-robin, taking in those queued meanwhile; sources
// of other content, or of none, wait until the group is done and are never grouped.
TEST_F(AudioSourceQueueWork, TheWorkerStepsOneContentGroupAtATimeRoundRobin) {
  const Kiln::Guid first = Kiln::Guid::CreateUnique();
  const Kiln::Guid second = Kiln::Guid::CreateUnique();
  SourceRef a1 = Logging("a1", 3, first), b = Logging("b", 2, second), a2 = Logging("a2", 2, first);
  SourceRef c = Logging("c", 2), d = Logging("d", 2);
  SourceRef a3 = Logging("a3", 1, first);
  a1->OnStep([&](int inNumber) {
    if (inNumber == 0) {
      EXPECT_TRUE(a3->Enqueue());
    }
    std::lock_guard<std::mutex> lock(mMutex);
    mLog += "a1 ";
  });
  for (const SourceRef& source : {a1, b, a2, c, d}) ASSERT_TRUE(source->Enqueue());
  RunTasks();
  EXPECT_EQ(Log(), "a1 a2 a1 a2 a3 a1 b b c c d d ");
}

TEST_F(AudioSourceQueueWork, EnqueueDequeueFrontAndPrioritizeKeepTheQueueOrder) {
  SourceRef unchanged = Logging("u", 1);
  unchanged->SetContentStateChanged(false);
  unchanged->Dequeue();
  EXPECT_TRUE(unchanged->IsFinished());
  EXPECT_FALSE(unchanged->Enqueue()) << "content that has not changed is not queued";
  EXPECT_FALSE(unchanged->IsFinished()) << "but the source is no longer dequeued";

  SourceRef a = Logging("a", 1), b = Logging("b", 1), c = Logging("c", 1);
  ASSERT_TRUE(a->Enqueue());
  ASSERT_TRUE(b->Enqueue());
  ASSERT_TRUE(c->EnqueueFront());
  EXPECT_EQ(PendingIdentities(), (std::vector<const void*>{c.Identity(), a.Identity(), b.Identity()}));

  b->SetPublishedConformedDuration(zepmediatypes::TickTime(1, zepmediatypes::kFrameRate_Audio48000));
  b->Prioritize();
  EXPECT_EQ(PendingIdentities(), (std::vector<const void*>{c.Identity(), a.Identity(), b.Identity()}))
      << "a source with audio conformed keeps its place";
  a->Prioritize();
  EXPECT_EQ(PendingIdentities(), (std::vector<const void*>{a.Identity(), c.Identity(), b.Identity()}));

  c->Dequeue();
  EXPECT_TRUE(c->IsFinished());
  EXPECT_EQ(PendingIdentities(), (std::vector<const void*>{a.Identity(), b.Identity()}));
  c->Prioritize();
  EXPECT_EQ(PendingIdentities(), (std::vector<const void*>{a.Identity(), b.Identity()}));
  RunTasks();
  EXPECT_EQ(Log(), "a b ");
}

TEST_F(AudioSourceQueueWork, PauseHoldsTheWorkerBeforeItsNextStep) {
  SourceRef source = Logging("s", 2);
  std::promise<void> inside;
  source->OnStep([&](int inNumber) {
    if (inNumber != 0) return;
    inside.set_value();
    WaitAtGate();
  });
  RunTasksOnThreads();
  ASSERT_TRUE(source->Enqueue());
  inside.get_future().wait();
  mQueue->Pause(true);  // returns at once: the step under way goes on
  OpenGate();
  ASSERT_TRUE(Eventually([&] { return WrenfoldProbe::PausedQueueWorkers(*mQueue) == 1; }));
  EXPECT_EQ(source->GetStepCount(), 1);
  mQueue->Pause(false);
  JoinThreads();
  EXPECT_EQ(source->GetStepCount(), 2);
}

TEST_F(AudioSourceQueueWork, StopAndWaitCancelsWhatIsPendingAndKeepsCancellingUntilPause) {
  SourceRef a = Logging("a", 1), b = Logging("b", 1), c = Logging("c", 1);
  for (const SourceRef& source : {a, b, c}) ASSERT_TRUE(source->Enqueue());
  mQueue->StopAndWait(false);  // no worker has started: it returns at once
  for (const SourceRef& source : {a, b, c}) EXPECT_EQ(source->GetReleaseCount(), 1);
  EXPECT_TRUE(PendingIdentities().empty());
  EXPECT_FALSE(SN::AudioWaveformQueue::IsAborted());

  SourceRef late = Logging("late", 1);
  ASSERT_TRUE(late->Enqueue());
  RunTasks();
  EXPECT_EQ(late->GetReleaseCount(), 1) << "added after the stop: cancelled by the worker";
  EXPECT_EQ(Log(), "");

  mQueue->Pause(false);
  ASSERT_TRUE(late->Enqueue());
  RunTasks();
  EXPECT_EQ(Log(), "late ");
}

// A worker held by a pause is before a step, not in one: the stop does not wait for the pause to end,
// and the queue stays paused.
TEST_F(AudioSourceQueueWork, StopAndWaitReleasesAWorkerHeldByThePause) {
  SourceRef source = Logging("s", 1);
  mQueue->Pause(true);
  RunTasksOnThreads();
  ASSERT_TRUE(source->Enqueue());
  ASSERT_TRUE(Eventually([&] { return WrenfoldProbe::PausedQueueWorkers(*mQueue) == 1; }));
  EXPECT_TRUE(FinishesSoon([&] { mQueue->StopAndWait(false); }));
  EXPECT_EQ(source->GetStepCount(), 0);
  EXPECT_EQ(source->GetReleaseCount(), 1);
  EXPECT_TRUE(mQueue->IsPaused());
}

// Worker tasks that run side by side still step one source at a time, and StopAndWait returns only
// once no step runs: a second task finds the worker running and leaves the queue to it.
TEST_F(AudioSourceQueueWork, OneWorkerStepsEvenWhenTasksRunSideBySide) {
  SourceRef first = Logging("first", 1), second = Logging("second", 1);
  std::promise<void> inside;
  first->OnStep([&](int) {
    inside.set_value();
    WaitAtGate();
  });
  // Each task on its own thread, counting the tasks that end.
  WrenfoldProbe::SwapQueuePostWorker(*mQueue, [this](WrenfoldProbe::QueueTask inTask) {
    std::lock_guard<std::mutex> lock(mMutex);
    mThreads.emplace_back([this, task = std::move(inTask)] {
      task();
      ++mTaskEnds;
    });
  });
  ASSERT_TRUE(first->Enqueue());
  inside.get_future().wait();
  ASSERT_TRUE(second->Enqueue());
  ASSERT_TRUE(Eventually([&] { return mTaskEnds.load() == 1; })) << "the second task ended";

  std::atomic<int> stepsWhenStopReturned{-1};
  std::thread stopper([&] {
    mQueue->StopAndWait(false);
    stepsWhenStopReturned = first->GetStepsInside() + second->GetStepsInside();
  });
  ASSERT_TRUE(Eventually([&] { return second->GetReleaseCount() == 1; })) << "the stop cancelled the pending source";
  EXPECT_FALSE(WrenfoldProbe::IsQueueIdle(*mQueue)) << "idle while a step runs";
  OpenGate();
  stopper.join();
  EXPECT_EQ(stepsWhenStopReturned.load(), 0);
  EXPECT_EQ(second->GetStepCount(), 0);
  JoinThreads();
}

TEST_F(AudioSourceQueueWork, AbortAllAbortsSynchronousConformsButNotTheWorker) {
  SourceRef queued = Logging("queued", 2), synchronous = Logging("sync", 2);
  mQueue->SetAbortAll(true);
  ASSERT_TRUE(queued->Enqueue());
  RunTasks();
  EXPECT_EQ(synchronous->ConformSynchronously({}, {}), zepcore::kResult_Cancelled);
  mQueue->SetAbortAll(false);
  EXPECT_EQ(Log(), "queued queued ");
  EXPECT_FALSE(queued->WasAbortSeen());
  EXPECT_TRUE(synchronous->WasAbortSeen());
}

struct InitRecorder : Kiln::Listener {
  std::vector<std::string> mMessages;
  void ReceiveMessage(const Kiln::Message& inMessage) override {
    if (Ost::AudioConformationInitStarted::FromMessage(inMessage)) mMessages.push_back("started");
    if (Ost::AudioConformationInitEnded::FromMessage(inMessage)) mMessages.push_back("ended");
  }
};

// The frame of a synchronous conform reaches the conformed-audio station's listeners later, on the
// user-interface thread.
TEST(AudioSourceQueueTest, InitStartedAndEndedGoToTheConformedAudioStation) {
  const bool registered = Kiln::StationRegistry::RegisterStation(Ost::ConformedAudioStation()) == 0;
  InitRecorder recorder;
  ASSERT_EQ(Kiln::StationUtils::AddListener(Ost::ConformedAudioStation(), &recorder), 0);
  wftest::DrainUntil([] { return true; });
  Kiln::InterfaceRef<Ost::IAudioSourceQueue> queue(Wrenfold::GetAudioSourceQueue());
  std::thread([&] {
    queue->PostInitStarted();
    queue->PostInitEnded();
  }).join();
  EXPECT_TRUE(recorder.mMessages.empty());
  ASSERT_TRUE(wftest::DrainUntil([&] { return recorder.mMessages.size() == 2; }));
  EXPECT_EQ(recorder.mMessages, (std::vector<std::string>{"started", "ended"}));
  Kiln::StationUtils::RemoveListener(Ost::ConformedAudioStation(), &recorder);
  if (registered) Kiln::StationRegistry::DisposeStation(Ost::ConformedAudioStation());
}

}  // namespace
