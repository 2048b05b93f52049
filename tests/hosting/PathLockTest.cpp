/*
 * Checks that a path has one owner at a time across threads, and that ownership ends exactly once.
 * `Acquire` ties a path to a `PathLock` object and `Release` gives it up through that same object,
 * while `ScopedPathLock` does both by scope. Contenders run on other threads, so a path that is
 * wrongly still held shows up as a blocked thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "hosting/PathLock.h"
#include "support/Blocking.h"

using Wrenfold::PathLock;
using Wrenfold::ScopedPathLock;
using namespace std::chrono_literals;

TEST(PathLockTest, SecondHolderWaitsForRelease) {
  PathLock first;
  PathLock::Acquire(first, u"/media/a.wav");
  wftest::ExpectWaitsUntilReleased([] { ScopedPathLock second(u"/media/a.wav"); },
                                   [&] { PathLock::Release(first); });
  EXPECT_FALSE(first.IsHeld());
}

TEST(PathLockTest, DifferentSpellingsAreDifferentPaths) {
  // Paths are compared by code units: case and separators are not folded.
  ScopedPathLock a(u"/media/A.wav");
  std::atomic<int> done{0};
  // Runs while `a` is held here. If one of these spellings matched it, the join would hang rather
  // than fail.
  std::thread t([&] {
    ScopedPathLock b(u"/media/a.wav");
    ScopedPathLock c(u"/media//A.wav");
    ScopedPathLock d(u"/other/A.wav");
    ++done;
  });
  t.join();
  EXPECT_EQ(done, 1);
}

TEST(PathLockTest, ManyWaitersNeverGetTwoOwnersAndAllGetThrough) {
  constexpr int kThreads = 12;
  constexpr int kRounds = 200;
  std::atomic<int> owners{0};
  std::atomic<int> maxOwners{0};
  std::atomic<int> entries{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        ScopedPathLock lock(u"/media/shared.mov");
        // Counted inside the lock, so it exceeds 1 only if two threads own the path.
        int now = ++owners;
        int max = maxOwners.load();
        // A failed exchange reloads `max`, so the loop ends once a value of at least `now` is
        // recorded.
        while (now > max && !maxOwners.compare_exchange_weak(max, now)) {
        }
        if (i % 50 == 0) std::this_thread::sleep_for(1ms);
        // Must come before the lock leaves scope, or the next owner could count 2.
        --owners;
        ++entries;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(maxOwners, 1);
  EXPECT_EQ(entries, kThreads * kRounds);
}

TEST(PathLockTest, ScopedLockReleasesOnException) {
  try {
    ScopedPathLock lock(u"/media/throw.wav");
    throw std::runtime_error("open failed");
  } catch (const std::runtime_error&) {
  }
  std::atomic<bool> acquired{false};
  std::thread t([&] {
    ScopedPathLock lock(u"/media/throw.wav");
    acquired = true;
  });
  t.join();
  EXPECT_TRUE(acquired);
}

TEST(PathLockTest, SecondReleaseDoesNotFreeAnotherHoldersPath) {
  PathLock first;
  PathLock::Acquire(first, u"/media/twice.wav");
  PathLock::Release(first);
  // Takes the same path, so a release that went by path alone would free it.
  PathLock second;
  PathLock::Acquire(second, u"/media/twice.wav");
  PathLock::Release(first);  // already released: must not free the second holder's path
  wftest::ExpectWaitsUntilReleased([] { ScopedPathLock third(u"/media/twice.wav"); },
                                   [&] { PathLock::Release(second); }, 30ms);
}
