#pragma once
// A call that must wait for something: it runs on a thread of its own, is still waiting after a
// while, and gets through once the test lets it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace wftest {

// Runs inWaiting on a new thread, expects it still inside after inWhile, then runs inRelease and
// expects the thread to have got through.
template <class Waiting, class Release>
void ExpectWaitsUntilReleased(Waiting&& inWaiting, Release&& inRelease,
                              std::chrono::milliseconds inWhile = std::chrono::milliseconds(50)) {
  std::atomic<bool> through{false};
  std::thread waiter([&] {
    inWaiting();
    through = true;
  });
  std::this_thread::sleep_for(inWhile);
  EXPECT_FALSE(through);
  inRelease();
  waiter.join();
  EXPECT_TRUE(through);
}

}  // namespace wftest
