// The memory-resource cache: items, their order of use, and releasing them under pressure.
#include <gtest/gtest.h>

#include <vector>

#include "tundra/MemoryResourceCache.h"
#include "support/TimeScale.h"

namespace {

using Ost::TundraSupport::MemoryResourceCache;

// Each test has a cache of its own instead of the process-wide one, so totals and counts start at
// zero.
class MemoryResourceCacheTest : public testing::Test {
 protected:
  Kiln::InterfaceRef<MemoryResourceCache> mCache{new MemoryResourceCache()};
  std::vector<std::pair<Kiln::UInt32, Kiln::UInt64>> mReleased;  // (item, user data)

  MemoryResourceCache::ItemCallback Recorder() {
    return [this](Kiln::UInt32 id, Kiln::UInt64 userData) { mReleased.emplace_back(id, userData); };
  }
};

TEST_F(MemoryResourceCacheTest, ReleasesLeastRecentlyTouchedItemsUntilTheRestFit) {
  const Kiln::UInt32 a = mCache->AddItem(100, Recorder(), 1);
  const Kiln::UInt32 b = mCache->AddItem(200, Recorder(), 2);
  const Kiln::UInt32 c = mCache->AddItem(300, Recorder(), 3);
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(mCache->GetTotalSize(), 600u);
  // Moves a behind b and c in the order of release, which is now b, c, a.
  mCache->TouchItem(a);
  mCache->TouchItem(12345);  // unknown: ignored

  // From 600, dropping b leaves 400, still above 350; dropping c leaves 100, so a stays.
  mCache->ReleaseMemory(350);
  EXPECT_EQ(mReleased, (std::vector<std::pair<Kiln::UInt32, Kiln::UInt64>>{{b, 2}, {c, 3}}));
  EXPECT_TRUE(mCache->HasItem(a));
  EXPECT_FALSE(mCache->HasItem(b));
  EXPECT_EQ(mCache->GetTotalSize(), 100u);

  mCache->RemoveItem(a);
  // Removing an item twice is harmless and must not lower the total again.
  mCache->RemoveItem(a);
  EXPECT_EQ(mCache->GetItemCount(), 0u);
  mCache->ReleaseMemory(0);
  EXPECT_EQ(mReleased.size(), 2u) << "a removed item is not called";
}

TEST_F(MemoryResourceCacheTest, ItemAddedAgainByItsCallbackWaitsForTheNextPass) {
  int calls = 0;
  std::function<void(Kiln::UInt32, Kiln::UInt64)> stubborn;
  // Captures itself by reference, so the variable has to outlive the items that use it.
  stubborn = [&](Kiln::UInt32, Kiln::UInt64) {
    ++calls;
    mCache->AddItem(500, stubborn, 0);  // cannot shed it: adds it back, from inside the callback
  };
  mCache->AddItem(500, stubborn, 0);
  // The target of 0 can't be reached while the callback adds its item back. A pass that also took
  // in new items would never end, so one call per pass is expected.
  mCache->ReleaseMemory(0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(mCache->GetItemCount(), 1u);
  mCache->ReleaseMemory(0);
  EXPECT_EQ(calls, 2);
}

TEST_F(MemoryResourceCacheTest, GoingOverTheBudgetReleasesOnTheWorker) {
  mCache->SetBudget(1000);
  // Atomic because the callback runs on the worker thread.
  std::atomic<int> released{0};
  const auto count = [&](Kiln::UInt32, Kiln::UInt64) { ++released; };
  const Kiln::UInt32 first = mCache->AddItem(600, count, 0);
  // 1200 exceeds the budget of 1000; releasing the older item leaves 600, so one callback is
  // enough.
  mCache->AddItem(600, count, 0);
  ASSERT_TRUE(mCache->WaitForPendingRelease(wftest::ScaledMs(5000)));
  EXPECT_EQ(released.load(), 1);
  EXPECT_FALSE(mCache->HasItem(first));
  EXPECT_EQ(mCache->GetTotalSize(), 600u);
}

TEST(MemoryResourceCacheProcess, OneCacheForTheProcess) {
  auto a = MemoryResourceCache::GetMemoryResourceCache();
  auto b = MemoryResourceCache::GetMemoryResourceCache();
  ASSERT_TRUE(a);
  EXPECT_EQ(a.Get(), b.Get());
  // The default budget is given in megabytes and the cache answers in bytes.
  EXPECT_EQ(a->GetBudget(), MemoryResourceCache::kDefaultBudgetInMB * 1024 * 1024);
}

}  // namespace
