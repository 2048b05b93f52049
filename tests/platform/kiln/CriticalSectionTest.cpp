/*
 * Checks a re-entrant lock and its scoped holders: whom it shuts out, which label it reports, when
 * AssertHeld throws and how a wait lets go of it. The owner may enter again, so exclusion is
 * probed from a second thread. In the two tests that complete a wait, the waiter raises a flag
 * from its predicate while it holds the section, and the notifier gets in only once Wait has
 * released it.
 */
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

// Takes the section again on this thread and runs body inside. The analysis knows no re-entrant
// locks, so the second take is hidden from it here.
template <class Body>
void HoldAgain(CriticalSection& cs, const char* label, Body body) WF_NO_THREAD_SAFETY_ANALYSIS {
  CriticalSectionLock again(cs, label);
  body(again);
}

// The attempt needs a new thread because the caller could succeed by re-entry. The join makes the
// plain bool readable here, and by then the lock object is gone, so a successful attempt leaves no
// holder behind.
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
    HoldAgain(cs, "test::Inner", [&](CriticalSectionLock&) {
      CriticalSectionTryLock sameThread(cs, "test::SameThreadTry");
      EXPECT_TRUE(sameThread);
      // The label stays that of the outermost take; neither of the two inner ones changes it.
      EXPECT_STREQ(cs.HolderLabel(), "test::Outer");
      EXPECT_FALSE(TryFromOtherThread(cs));
    });
    // One release is not enough: the inner takes are gone, but the outer one still shuts other
    // threads out.
    EXPECT_FALSE(TryFromOtherThread(cs));
    EXPECT_STREQ(cs.HolderLabel(), "test::Outer");
  }
  EXPECT_EQ(cs.HolderLabel(), nullptr);
  EXPECT_TRUE(TryFromOtherThread(cs));
}

// AssertHeld passes exactly while the calling thread holds the section, at any depth, however taken.
TEST(CriticalSectionTest, AssertHeldPassesOnlyForTheHoldingThread) {
  CriticalSection cs;
  const auto heldHereAndNotThere = [&cs] {
    EXPECT_NO_THROW(cs.AssertHeld());
    bool threwThere = false;
    std::thread([&] {
      // The exception has to be caught inside the thread, because one that leaves a std::thread
      // function ends the program.
      try {
        cs.AssertHeld();
      } catch (const Kiln::Exception&) {
        threwThere = true;
      }
    }).join();
    EXPECT_TRUE(threwThere) << "another thread does not hold it";
  };
  EXPECT_THROW(cs.AssertHeld(), Kiln::Exception) << "free";
  {
    CriticalSectionLock outer(cs, "test::Outer");
    heldHereAndNotThere();
    {
      CriticalSectionTryLock inner(cs, "test::Inner");
      ASSERT_TRUE(inner);
      heldHereAndNotThere();
    }
    heldHereAndNotThere();
  }
  EXPECT_THROW(cs.AssertHeld(), Kiln::Exception) << "released";
  {
    CriticalSectionTryLock tried(cs, "test::Tried");
    ASSERT_TRUE(tried);
    heldHereAndNotThere();
  }
  std::thread([&] {
    CriticalSectionLock there(cs, "test::There");
    EXPECT_NO_THROW(cs.AssertHeld());
  }).join();
  EXPECT_THROW(cs.AssertHeld(), Kiln::Exception) << "a holder that left is no holder";
}

TEST(CriticalSectionTest, WaitKeepsTheHolderForAssertHeld) {
  CriticalSection cs;
  std::condition_variable_any cv;
  std::atomic<bool> waiting{false};
  std::atomic<bool> ready{false};
  std::thread waiter([&] {
    CriticalSectionLock lock(cs, "test::Waiter");
    lock.Wait(cv, [&] {
      waiting = true;
      return ready.load();
    });
    EXPECT_NO_THROW(cs.AssertHeld());
  });
  while (!waiting) std::this_thread::yield();
  {
    CriticalSectionLock lock(cs, "test::Notifier");
    EXPECT_NO_THROW(cs.AssertHeld());
    // Changed while the section is held, so it cannot fall between the waiter's check and its
    // sleep. The notification after the release is therefore not lost.
    ready = true;
  }
  cv.notify_all();
  waiter.join();
  EXPECT_THROW(cs.AssertHeld(), Kiln::Exception);
}

TEST(CriticalSectionTest, SerialisesThreads) {
  CriticalSection cs;
  // A plain long, so increments that overlapped could be lost and leave the total below 160000.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        CriticalSectionLock lock(cs, "test::Increment");
        HoldAgain(cs, "test::IncrementAgain", [&](CriticalSectionLock&) { ++counter; });
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8 * 20000);
}

TEST(CriticalSectionTest, WaitReleasesTheSectionAndRestoresTheLabel) {
  CriticalSection cs;
  std::condition_variable_any cv;
  std::atomic<bool> waiting{false};
  // Needs no atomic, unlike waiting: both threads touch it only inside the section, whereas
  // waiting is polled from outside.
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
  HoldAgain(cs, "test::Inner", [&](CriticalSectionLock& inner) {
    // Giving up one of two levels would leave the section held, and no notifier could enter. The
    // predicate stays false, so a wait that went ahead would not end; it has to throw instead.
    EXPECT_THROW(inner.Wait(cv, [] { return false; }), Kiln::Exception);
  });
}

}  // namespace
