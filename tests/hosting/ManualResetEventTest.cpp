#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "hosting/ManualResetEvent.h"
#include "support/TimeScale.h"
#include "support/WrenfoldProbeHosting.h"

using Wrenfold::ManualResetEvent;
using namespace std::chrono_literals;

TEST(ManualResetEventTest, ZeroTimeoutOnlyTests) {
  ManualResetEvent e;
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(-1));  // stays open until reset
  e.Reset();
  EXPECT_FALSE(e.Wait(0));
}

TEST(ManualResetEventTest, UnlimitedWaitReturnsOnlyAfterSet) {
  ManualResetEvent e;
  std::atomic<bool> released{false};
  std::thread waiter([&] {
    EXPECT_TRUE(e.Wait(-1));
    released = true;
  });
  while (e.WaiterCount() < 1) std::this_thread::yield();
  EXPECT_FALSE(released);
  e.Set();
  waiter.join();
  EXPECT_TRUE(released);
}

TEST(ManualResetEventTest, TimedWaitRunsOut) {
  ManualResetEvent e;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(e.Wait(60));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 55ms);
}

TEST(ManualResetEventTest, WaiterWokenBySetAnswersTrueEvenIfResetAtOnce) {
  // Each round: several waiters block, then Set and an immediate Reset; every waiter still answers true
  // because it watches the generation, not the flag.
  for (int round = 0; round < 20; ++round) {
    ManualResetEvent e;
    std::atomic<int> trueAnswers{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
      waiters.emplace_back([&] {
        if (e.Wait(wftest::ScaledMs(5000))) ++trueAnswers;
      });
    while (e.WaiterCount() < 4) std::this_thread::yield();
    e.Set();
    e.Reset();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(trueAnswers, 4);
  }
}

// A Set that lands after the waiter's first look and before it takes the mutex finds no waiter to
// wake: the waiter sees it only by looking again under the mutex.
TEST(ManualResetEventTest, SetBetweenTheFirstLookAndTheMutexIsNeverLost) {
  ManualResetEvent e;
  std::promise<void> looked;
  std::promise<void> setDone;
  wftest::WrenfoldProbe::SetBeforeLockHook(e, [&] {
    looked.set_value();
    setDone.get_future().wait();
  });
  std::future<bool> woken = std::async(std::launch::async, [&] { return e.Wait(wftest::ScaledMs(10'000)); });
  looked.get_future().wait();
  e.Set();
  EXPECT_EQ(e.WaiterCount(), 0);
  setDone.set_value();
  EXPECT_TRUE(woken.get());
}
