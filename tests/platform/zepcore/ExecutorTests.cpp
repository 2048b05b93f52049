/*
 * Checks the tick clock and the executors built on threads: shared IO and CPU pools, sub-executors
 * that limit how many tasks of a parent run at once, and manual executors that run tasks only when
 * the test asks. Tests on real threads meet through promises and latches, and their timeouts are
 * scaled for slow builds. Tests on manual executors use a fake clock instead, so their delays pass
 * without waiting. Shared pools live as long as the process, so a test that pauses or replaces one
 * has to undo that before it ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zepcore/Executor.h"
#include "zepcore/HighPrecisionTime.h"
#include "support/FreshProcess.h"
#include "support/TimeScale.h"
#include "support/WrenfoldProbeZepcore.h"

using namespace zepcore::threads;
using zepcore::utility::HighPrecisionTime;
using zepcore::utility::ScopedFakeClock;
using namespace std::chrono_literals;

namespace {

TEST(HighPrecisionTimeTest, RealClockIsMonotonicInTicksOf100ns) {
  EXPECT_EQ(HighPrecisionTime::ConvertToNanos(HighPrecisionTime::TicksPerSecond()), 1'000'000'000u);
  const uint64_t a = HighPrecisionTime::GetTickCount();
  std::this_thread::sleep_for(20ms);
  const uint64_t b = HighPrecisionTime::GetTickCount();
  // A sleep lasts at least as long as asked, so the lower bound is strict. It may last much longer
  // on a busy machine, so the upper bound is wide and scaled.
  EXPECT_GE(HighPrecisionTime::ConvertToNanos(b - a), 20'000'000u);
  EXPECT_LT(HighPrecisionTime::ConvertToNanos(b - a), 5'000'000'000u * wftest::kTimeScale);
}

TEST(HighPrecisionTimeTest, FakeClockStandsStillUntilAdvancedAndIsRemovedAfterwards) {
  const uint64_t before = HighPrecisionTime::GetTickCount();
  {
    // The starting time is given in nanoseconds, here five seconds, while GetTickCount answers in
    // ticks; hence the conversion before comparing.
    ScopedFakeClock clock(5'000'000'000);
    const uint64_t t0 = HighPrecisionTime::GetTickCount();
    EXPECT_EQ(HighPrecisionTime::ConvertToNanos(t0), 5'000'000'000u);
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(HighPrecisionTime::GetTickCount(), t0);
    clock.AdvanceMillis(1500);
    EXPECT_EQ(HighPrecisionTime::ConvertToNanos(HighPrecisionTime::GetTickCount() - t0), 1'500'000'000u);
  }
  // The fake clock is gone with its scope, so this is real time again and can't lie before the
  // first reading.
  EXPECT_GE(HighPrecisionTime::GetTickCount(), before);
}

TEST(ExecutorTest, SharedPoolsAreSharedAndRunTasksInParallel) {
  EXPECT_EQ(CreateIOBoundExecutor(), CreateIOBoundExecutor());
  EXPECT_EQ(CreateCPUBoundExecutor(), CreateCPUBoundExecutor());
  EXPECT_NE(CreateIOBoundExecutor(), CreateCPUBoundExecutor());

  // The IO pool has at least five threads: five tasks that wait for each other all finish.
  auto io = CreateIOBoundExecutor();
  // Each task blocks until all five have arrived. With four workers the fifth task would never
  // start and WaitForIdle would time out.
  std::latch all(5);
  std::atomic<int> done{0};
  for (int i = 0; i < 5; ++i) {
    io->Post([&] {
      all.arrive_and_wait();
      ++done;
    });
  }
  ASSERT_TRUE(io->WaitForIdle(wftest::ScaledMs(10'000)));
  EXPECT_EQ(done.load(), 5);

  std::promise<void> ran;
  CreateCPUBoundExecutor()->Post([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(wftest::Scaled(10s)), std::future_status::ready);
}

// A shared pool starts a worker only when work needs one: a process that posts nothing has none, one
// task gets one, and as many tasks as the pool's size that wait for each other all run at once.
TEST(ExecutorTest, APoolStartsWorkersAsWorkNeedsThemUpToItsSize) {
  // The IO pool's workers, by the name they carry (a sanitizer may run threads of its own).
  const auto threads = [] {
    // The system lists one directory per thread of the process, and its "comm" file holds the
    // thread's name.
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
      std::string name;
      std::getline(std::ifstream(entry.path() / "comm"), name);
      count += name == "zepcore-io";
    }
    return count;
  };
  // The pools are shared by the whole process, so earlier tests may already have started workers.
  // Only a new process can begin the count at zero.
  wftest::InFreshProcess([&] {
    const size_t alone = threads();
    EXPECT_EQ(alone, 0u);
    const ExecutorPtr io = CreateIOBoundExecutor();
    EXPECT_EQ(threads(), alone);

    std::promise<void> ran;
    io->Post([&] { ran.set_value(); });
    ASSERT_EQ(ran.get_future().wait_for(wftest::Scaled(10s)), std::future_status::ready);
    // The promise is set while the task is still running. Waiting for idle lets the worker finish
    // first, so that the next Post finds it free.
    ASSERT_TRUE(io->WaitForIdle(wftest::ScaledMs(10'000)));
    EXPECT_EQ(threads(), alone + 1);
    // The one worker, now waiting, takes the next task: no second one is started for it.
    std::promise<void> again;
    io->Post([&] { again.set_value(); });
    ASSERT_EQ(again.get_future().wait_for(wftest::Scaled(10s)), std::future_status::ready);
    ASSERT_TRUE(io->WaitForIdle(wftest::ScaledMs(10'000)));
    EXPECT_EQ(threads(), alone + 1);

    // This has to match the pool's own size. hardware_concurrency may return 0, which counts as 1;
    // with 8 cores the size is 12. One task more would wait forever for a worker.
    const ptrdiff_t size = std::max(1u, std::thread::hardware_concurrency()) + 4;
    std::latch all(size);
    std::atomic<ptrdiff_t> done{0};
    for (ptrdiff_t i = 0; i < size; ++i)
      io->Post([&] {
        all.arrive_and_wait();
        ++done;
      });
    ASSERT_TRUE(io->WaitForIdle(wftest::ScaledMs(10'000)));
    EXPECT_EQ(done.load(), size);
    // The first worker is reused, so the total equals the size rather than the size plus one.
    EXPECT_EQ(threads(), alone + static_cast<size_t>(size));
  });
}

TEST(ExecutorTest, DelayIsHonouredAndEqualDelaysKeepTheirOrder) {
  // One lane makes the order visible; directly on the pool, two workers could swap tasks that fall
  // due together.
  auto serial = CreateSubExecutor(CreateCPUBoundExecutor(), 1);
  std::mutex mutex;
  std::vector<int> order;
  std::promise<void> last;
  // Taken before the first Post, so the measured time can't come out shorter than the delay.
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration firstAt{};
  for (int i = 0; i < 50; ++i) {
    serial->Post(
        [&, i] {
          std::scoped_lock lock(mutex);
          if (order.empty()) firstAt = std::chrono::steady_clock::now() - start;
          order.push_back(i);
          if (i == 49) last.set_value();
        },
        60);
  }
  ASSERT_EQ(last.get_future().wait_for(wftest::Scaled(10s)), std::future_status::ready);
  // The last task sets its promise while it holds the mutex, so this lock also waits until that
  // task has let go.
  std::scoped_lock lock(mutex);
  EXPECT_GE(firstAt, 60ms);
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

TEST(ExecutorTest, SubExecutorRunsAtMostItsLanesAtOnce) {
  for (uint32_t lanes : {1u, 3u}) {
    auto sub = CreateSubExecutor(CreateIOBoundExecutor(), lanes);
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::mutex orderMutex;
    std::vector<int> order;
    for (int i = 0; i < 60; ++i) {
      sub->Post([&, i] {
        const int now = ++running;
        int seen = peak.load();
        // Raises the peak without a lock: a failed exchange reloads seen, and the loop ends once
        // the stored peak is at least as high as this task's count.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        {
          std::scoped_lock lock(orderMutex);
          order.push_back(i);
        }
        // Keeps the task alive long enough for others to overlap it; without this, three lanes
        // might never show a peak above 1.
        std::this_thread::sleep_for(1ms);
        --running;
      });
    }
    ASSERT_TRUE(sub->WaitForIdle(wftest::ScaledMs(20'000)));
    EXPECT_EQ(order.size(), 60u);
    EXPECT_LE(peak.load(), static_cast<int>(lanes));
    if (lanes == 1) {
      EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    } else {
      EXPECT_GT(peak.load(), 1);  // the lanes are really used
    }
  }
}

TEST(ExecutorTest, PauseLetsTheRunningTaskFinishAndHoldsTheRest) {
  auto sub = CreateSubExecutor(CreateIOBoundExecutor(), 1);
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> releaseFuture = release.get_future().share();
  std::atomic<int> done{0};
  sub->Post([&] {
    started.set_value();
    releaseFuture.wait();
    ++done;
  });
  for (int i = 0; i < 3; ++i) sub->Post([&] { ++done; });
  // Pausing before the first task has started could hold that one too, and done would stay at 0.
  started.get_future().wait();
  sub->Pause();
  sub->Pause();
  EXPECT_TRUE(sub->IsPaused());
  EXPECT_FALSE(sub->WaitForIdle(20));  // a task is still running
  release.set_value();
  // The three held tasks don't count as work, so a paused executor is idle as soon as its running
  // task ends.
  ASSERT_TRUE(sub->WaitForIdle(wftest::ScaledMs(10'000)));
  // Gives a task that slipped past the pause time to show up in the count.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(done.load(), 1);
  sub->Resume();  // one resume undoes both pauses
  ASSERT_TRUE(sub->WaitForIdle(wftest::ScaledMs(10'000)));
  EXPECT_EQ(done.load(), 4);
}

TEST(ExecutorTest, PausingASharedPoolHoldsItsTasks) {
  auto cpu = CreateCPUBoundExecutor();
  // Other tests use the same pool, so it's resumed however this test is left. The extra Resume
  // after the explicit one changes nothing.
  struct Resumer {
    ExecutorPtr e;
    ~Resumer() { e->Resume(); }
  } resumer{cpu};
  cpu->Pause();
  std::atomic<int> done{0};
  cpu->Post([&] { ++done; });
  // This delay runs out during the pause, and the task must still be held.
  cpu->Post([&] { ++done; }, 5);
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(done.load(), 0);
  EXPECT_TRUE(cpu->WaitForIdle(0));  // held tasks do not count
  cpu->Resume();
  const auto deadline = std::chrono::steady_clock::now() + wftest::Scaled(10s);
  while (done.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(done.load(), 2);
}

TEST(ExecutorTest, ReleasingAnExecutorDropsTasksNotStarted) {
  // A manual parent starts nothing by itself, so both tasks are certain to be waiting when the
  // sub-executor is released.
  auto manual = CreateManualExecutor();
  auto sub = CreateSubExecutor(manual, 1);
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  bool ran = false;
  // Each task holds a copy of the token. Once the local one is reset, the token lives only as long
  // as a queued task does, and watch shows when the last is destroyed.
  sub->Post([token, &ran] { ran = true; });
  sub->Post([token, &ran] { ran = true; }, 10);
  token.reset();
  sub.reset();
  EXPECT_TRUE(watch.expired());  // dropped at once, not held until their time
  // The parent may still have an entry for the released sub-executor; running it must not reach
  // the dropped tasks.
  manual->RunAll();
  EXPECT_FALSE(ran);
}

TEST(ExecutorTest, TaskMayReleaseTheLastReferenceToItsExecutor) {
  std::promise<void> done;
  auto sub = CreateSubExecutor(CreateIOBoundExecutor(), 1);
  // The pointer is needed because the capture below moves sub away, which leaves the task as the
  // only owner of its executor. Resetting it there destroys the executor on the thread that is
  // running its task, so the release must not wait for that task.
  auto* raw = sub.get();
  raw->Post([keep = std::move(sub), &done]() mutable {
    keep.reset();
    done.set_value();
  });
  EXPECT_EQ(done.get_future().wait_for(wftest::Scaled(10s)), std::future_status::ready);
}

TEST(ExecutorTest, ExceptionEndsOnlyItsTask) {
  auto serial = CreateSubExecutor(CreateCPUBoundExecutor(), 1);
  std::promise<void> after;
  ::testing::internal::CaptureStderr();
  serial->Post([] { throw std::runtime_error("boom"); });
  // With a single lane this task can only run if the lane outlived the exception before it.
  serial->Post([&] { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(wftest::Scaled(10s)), std::future_status::ready);
  serial->WaitForIdle(wftest::ScaledMs(10'000));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("boom"), std::string::npos);
}

TEST(ManualExecutorTest, RunsOnlyWhenAskedAndHonoursTheFakeClock) {
  ScopedFakeClock clock;
  auto manual = CreateManualExecutor();
  std::vector<int> order;
  manual->Post([&] {
    order.push_back(1);
    // Posted while RunPending is at work, so it's left for the next call: the first returns 2, and
    // four tasks stay pending, this one and the three delayed ones.
    manual->Post([&] { order.push_back(3); });  // waits for the next call
  });
  manual->Post([&] { order.push_back(2); });
  manual->Post([&] { order.push_back(10); }, 100);
  manual->Post([&] { order.push_back(11); }, 100);
  manual->Post([&] { order.push_back(9); }, 50);

  EXPECT_TRUE(order.empty());
  EXPECT_EQ(manual->RunPending(), 2u);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(manual->PendingCount(), 4u);
  EXPECT_EQ(manual->RunAll(), 1u);
  clock.AdvanceMillis(99);
  // At 99 ms only the task with the 50 ms delay is due, although it was posted after the two with
  // 100 ms.
  EXPECT_EQ(manual->RunAll(), 1u);
  manual->Pause();
  clock.AdvanceMillis(1);
  // The clock now stands at 100 ms and both remaining tasks are due, but the pause holds them
  // until Resume.
  EXPECT_EQ(manual->RunAll(), 0u);
  manual->Resume();
  EXPECT_EQ(manual->RunAll(), 2u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 9, 10, 11}));
  EXPECT_EQ(manual->PendingCount(), 0u);
}

TEST(ManualExecutorTest, SubExecutorOnAManualParentKeepsOrderAndDelays) {
  ScopedFakeClock clock;
  auto manual = CreateManualExecutor();
  auto serial = CreateSubExecutor(manual, 1);
  std::vector<int> order;
  // The delayed tasks are posted first to show that the time a task falls due comes before the
  // order of posting.
  serial->Post([&] { order.push_back(3); }, 20);
  serial->Post([&] { order.push_back(4); }, 20);
  serial->Post([&] { order.push_back(1); });
  serial->Post([&] { order.push_back(2); });
  manual->RunAll();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  clock.AdvanceMillis(20);
  manual->RunAll();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(ManualExecutorTest, SharedExecutorsCanBeReplacedInTests) {
  // The real pools are fetched before the swap, so the end of the test can check that the same
  // objects come back.
  const ExecutorPtr realIO = CreateIOBoundExecutor();
  const ExecutorPtr realCPU = CreateCPUBoundExecutor();
  auto io = CreateManualExecutor();
  auto cpu = CreateManualExecutor();
  wftest::WrenfoldProbe::SetSharedExecutors(io, cpu);
  EXPECT_EQ(CreateIOBoundExecutor(), io);
  EXPECT_EQ(CreateCPUBoundExecutor(), cpu);
  int ran = 0;
  CreateSubExecutor(CreateCPUBoundExecutor(), 1)->Post([&] { ++ran; });
  EXPECT_EQ(ran, 0);
  // Null brings the real pools back. Without this, later tests would post to manual executors that
  // nobody runs.
  wftest::WrenfoldProbe::SetSharedExecutors(nullptr, nullptr);
  EXPECT_EQ(CreateIOBoundExecutor(), realIO);
  EXPECT_EQ(CreateCPUBoundExecutor(), realCPU);
  cpu->RunAll();
  EXPECT_EQ(ran, 0);  // the sub-executor went at the end of its statement, so its task was dropped
}

}  // namespace
