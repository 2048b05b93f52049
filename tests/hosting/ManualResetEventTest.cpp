#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "hosting/ManualResetEvent.h"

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
  std::this_thread::sleep_for(50ms);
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
        if (e.Wait(5000)) ++trueAnswers;
      });
    while (e.WaiterCount() < 4) std::this_thread::yield();
    e.Set();
    e.Reset();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(trueAnswers, 4);
  }
}

TEST(ManualResetEventTest, SetRacingWaitIsNeverLost) {
  for (int i = 0; i < 2000; ++i) {
    ManualResetEvent e;
    std::thread setter([&] { e.Set(); });
    EXPECT_TRUE(e.Wait(10000));
    setter.join();
  }
}
