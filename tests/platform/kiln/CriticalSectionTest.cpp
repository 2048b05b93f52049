#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

#include "kiln/CriticalSection.h"

namespace {

using Kiln::CriticalSection;
using Kiln::CriticalSectionLock;
using Kiln::CriticalSectionTryLock;

bool TryFromOtherThread(CriticalSection& cs) {
  bool locked = false;
  std::thread([&] {
    CriticalSectionTryLock lock(cs, "test::TryFromOtherThread");
    locked = lock.IsLocked();
  }).join();
  return locked;
}

TEST(CriticalSectionTest, IsRecursiveAndExcludesOtherThreadsUntilFullyReleased) {
  CriticalSection cs;
  {
    CriticalSectionLock outer(cs, "test::Outer");
    {
      CriticalSectionLock inner(cs, "test::Inner");
      CriticalSectionTryLock sameThread(cs, "test::SameThreadTry");
      EXPECT_TRUE(sameThread);
      EXPECT_STREQ(cs.HolderLabel(), "test::Outer");
      EXPECT_FALSE(TryFromOtherThread(cs));
    }
    EXPECT_FALSE(TryFromOtherThread(cs));
    EXPECT_STREQ(cs.HolderLabel(), "test::Outer");
  }
  EXPECT_EQ(cs.HolderLabel(), nullptr);
  EXPECT_TRUE(TryFromOtherThread(cs));
}

TEST(CriticalSectionTest, SerialisesThreads) {
  CriticalSection cs;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        CriticalSectionLock lock(cs, "test::Increment");
        CriticalSectionLock again(cs, "test::IncrementAgain");
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8 * 20000);
}

TEST(CriticalSectionTest, WaitReleasesTheSectionAndRestoresTheLabel) {
  CriticalSection cs;
  std::condition_variable_any cv;
  std::atomic<bool> waiting{false};
  bool ready = false;
  std::thread waiter([&] {
    CriticalSectionLock lock(cs, "test::Waiter");
    lock.Wait(cv, [&] {
      waiting = true;
      return ready;
    });
    EXPECT_STREQ(cs.HolderLabel(), "test::Waiter");
  });
  while (!waiting) std::this_thread::yield();
  {
    // Reachable only because the waiter released the section.
    CriticalSectionLock lock(cs, "test::Notifier");
    EXPECT_STREQ(cs.HolderLabel(), "test::Notifier");
    ready = true;
  }
  cv.notify_all();
  waiter.join();
}

TEST(CriticalSectionTest, WaitWhileHeldTwiceIsRefused) {
  CriticalSection cs;
  std::condition_variable_any cv;
  CriticalSectionLock outer(cs, "test::Outer");
  CriticalSectionLock inner(cs, "test::Inner");
  EXPECT_THROW(inner.Wait(cv, [] { return false; }), Kiln::Exception);
}

}  // namespace
