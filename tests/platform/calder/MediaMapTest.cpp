// The purgeable keyed cache against its media manager: which item an equal key keeps, which serial a
// purge takes, and what a clear leaves registered.
#include <gtest/gtest.h>

#include "calder/MediaMap.h"

namespace {

struct Key {
  int mValue = 0;
  Kiln::UInt64 mSerial = 0;
  bool operator<(const Key& inOther) const { return mValue < inOther.mValue; }
};
struct Searcher {};
using Map = CL::MediaMap<Key, int, Searcher>;

TEST(MediaMapTest, KeepsTheFirstItemAndPurgesOnlyItsOwnSerial) {
  Kiln::InterfaceRef<CL::MediaManager> manager(new CL::MediaManager(1u << 20));
  Kiln::InterfaceRef<Map> map = Map::Create(manager);

  EXPECT_TRUE(map->Insert({1}, 10, 100, 0, 0));   // serial 1
  EXPECT_FALSE(map->Insert({1}, 11, 100, 0, 0));  // serial 2 used up, item dropped
  EXPECT_TRUE(map->Insert({2}, 20, 50, 3, 0));    // serial 3
  int found = 0;
  ASSERT_TRUE(map->Find({1}, found));
  EXPECT_EQ(found, 10);
  EXPECT_EQ(manager->GetRegisteredBytes(), 150u);

  map->Purge(2);  // the dropped item's serial names no entry
  EXPECT_EQ(map->GetSize(), 2u);
  map->Purge(1);
  EXPECT_FALSE(map->Find({1}, found));
  EXPECT_TRUE(map->Find({2}, found));

  // A clear withdraws what is left from the manager.
  Kiln::InterfaceRef<CL::MediaManager> own(new CL::MediaManager(1u << 20));
  Kiln::InterfaceRef<Map> cleared = Map::Create(own);
  cleared->Insert({1}, 1, 100, 0, 0);
  cleared->Insert({2}, 2, 100, 0, 0);
  cleared->Clear();
  EXPECT_EQ(cleared->GetSize(), 0u);
  EXPECT_EQ(own->GetRegisteredBytes(), 0u);
  manager->PurgeAll();  // the manager's references to the map go with its entries
}

TEST(MediaMapTest, TheManagerPurgesTheLeastRecentlyUsedOverBudget) {
  Kiln::InterfaceRef<CL::MediaManager> manager(new CL::MediaManager(250));
  Kiln::InterfaceRef<Map> map = Map::Create(manager);
  map->Insert({1}, 1, 100, 0, 0);
  map->Insert({2}, 2, 100, 0, 0);
  int found = 0;
  ASSERT_TRUE(map->Find({1}, found));  // 2 is now the older use
  map->Insert({3}, 3, 100, 0, 0);
  EXPECT_TRUE(map->Find({1}, found));
  EXPECT_FALSE(map->Find({2}, found));
  EXPECT_TRUE(map->Find({3}, found));
  EXPECT_EQ(manager->GetRegisteredBytes(), 200u);
  manager->PurgeAll();
  EXPECT_EQ(map->GetSize(), 0u);
}

}  // namespace
