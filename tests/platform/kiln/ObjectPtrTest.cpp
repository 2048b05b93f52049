/*
 * Checks a counted pointer: copies share one count, a move passes it on, and the object is deleted
 * when the last holder lets go, even when many threads copy at once.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kiln/ObjectPtr.h"

namespace {

struct Tracked {
  explicit Tracked(int& live) : mLive(live) { ++mLive; }
  ~Tracked() { --mLive; }
  // A reference to the test's own counter, so it can still be read after the object is gone.
  int& mLive;
  int mValue = 7;
};

TEST(ObjectPtrTest, CountsCopiesAndDeletesAtTheLastRelease) {
  int live = 0;
  {
    Kiln::ObjectPtr<Tracked> a(new Tracked(live));
    EXPECT_EQ(a.UseCount(), 1);
    Kiln::ObjectPtr<Tracked> b = a;
    EXPECT_EQ(a.UseCount(), 2);
    EXPECT_TRUE(a == b);
    Kiln::ObjectPtr<Tracked> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(a.UseCount(), 2);
    Kiln::ObjectPtr<Tracked>& same = a;
    a = same;  // self-assignment keeps the object
    EXPECT_EQ(c->mValue, 7);
    a.Reset();
    EXPECT_EQ(live, 1);
    EXPECT_EQ(c.UseCount(), 1);
  }
  EXPECT_EQ(live, 0);
}

TEST(ObjectPtrTest, EmptyPointerThrowsOnUse) {
  Kiln::ObjectPtr<Tracked> empty;
  EXPECT_EQ(empty.UseCount(), 0);
  EXPECT_THROW(static_cast<void>(empty->mValue), Kiln::NullInterfaceException);
  Kiln::ObjectPtr<Tracked> fromNull(nullptr);
  EXPECT_FALSE(fromNull);
}

TEST(ObjectPtrTest, CopiesFromManyThreadsDeleteOnce) {
  // A plain int is enough: shared outlives the threads, so the object is created and deleted on
  // this thread.
  int live = 0;
  {
    Kiln::ObjectPtr<Tracked> shared(new Tracked(live));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([shared] {
        for (int i = 0; i < 10000; ++i) {
          Kiln::ObjectPtr<Tracked> copy = shared;
          (void)copy->mValue;
        }
      });
    for (auto& t : threads) t.join();
    // The copies captured by the threads are gone once they are joined, which leaves one holder.
    EXPECT_EQ(shared.UseCount(), 1);
  }
  EXPECT_EQ(live, 0);
}

}  // namespace
