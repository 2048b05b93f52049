/*
 * Checks the map that gives objects numeric callback IDs and finds them again by number. Objects
 * capable of weak references may die while registered, whereas others are held by the map until
 * their number is removed. The test classes count their living instances in a shared Counter, so
 * lifetime can be read from outside after the last visible reference is gone.
 */
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kiln/WeakReference.h"
#include "trellis/CallbackInstanceID.h"

namespace {

// Atomic because the threaded test creates and destroys objects on eight threads at once. It must
// outlive the objects that refer to it.
struct Counter {
  std::atomic<int> mLive{0};
};

class PlainObject final : public Kiln::KilnUnknown {
  KILN_IMPLEMENT_UNKNOWN(Kiln::KilnUnknown)

 public:
  explicit PlainObject(Counter& counter) : mCounter(counter) { ++mCounter.mLive; }
  ~PlainObject() override { --mCounter.mLive; }

 private:
  Counter& mCounter;
};

// Drops its number in its destructor, as importers do; only possible when the map does not hold it.
class WeakObject final : public Kiln::IWeakReferenceCapable {
  KILN_IMPLEMENT_WEAK_UNKNOWN(Kiln::IWeakReferenceCapable)

 public:
  explicit WeakObject(Counter& counter) : mCounter(counter) { ++mCounter.mLive; }
  ~WeakObject() override {
    // Runs while the object is being destroyed. mID is 0 until the test stores the real number.
    Ost::RemoveIDFromInstanceIDMap(mID);
    --mCounter.mLive;
  }
  Kiln::SInt32 mID = 0;

 private:
  Counter& mCounter;
};

TEST(CallbackInstanceID, WeakCapableObjectsAreNotKeptAlive) {
  Counter counter;
  auto* object = new WeakObject(counter);
  Kiln::InterfaceRef<Kiln::KilnUnknown> ref(static_cast<Kiln::KilnUnknown*>(object));
  object->mID = Ost::CreateUniqueCallbackInstanceID(ref);
  const Kiln::SInt32 id = object->mID;
  ASSERT_NE(id, 0);
  EXPECT_EQ(Ost::GetRefFromCallbackInstanceID(id).Get(), ref.Get());
  // Drops the test's only reference. If the map held another, the destructor would not run and the
  // count would stay at 1.
  ref = nullptr;
  EXPECT_EQ(counter.mLive, 0) << "the map kept the object alive";
  EXPECT_FALSE(Ost::GetRefFromCallbackInstanceID(id));
}

TEST(CallbackInstanceID, OtherObjectsAreHeldUntilTheirNumberIsRemoved) {
  Counter counter;
  Kiln::SInt32 id = 0;
  {
    // The local reference ends with this block, so the count of 1 checked afterwards can only come
    // from the map.
    auto ref = Kiln::MakeRef<Kiln::KilnUnknown, PlainObject>(counter);
    id = Ost::CreateUniqueCallbackInstanceID(ref);
  }
  ASSERT_NE(id, 0);
  EXPECT_EQ(counter.mLive, 1);
  EXPECT_TRUE(Ost::GetRefFromCallbackInstanceID(id));
  Ost::RemoveIDFromInstanceIDMap(id);
  EXPECT_EQ(counter.mLive, 0);
  EXPECT_FALSE(Ost::GetRefFromCallbackInstanceID(id));
  Ost::RemoveIDFromInstanceIDMap(id);  // unknown: nothing happens
  // A null object gets 0, and looking up 0 finds nothing, so 0 can stand for having no number.
  EXPECT_EQ(Ost::CreateUniqueCallbackInstanceID(nullptr), 0);
  EXPECT_FALSE(Ost::GetRefFromCallbackInstanceID(0));
}

TEST(CallbackInstanceID, NumbersAreUniqueAcrossThreads) {
  Counter counter;
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::vector<Kiln::SInt32>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto ref = Kiln::MakeRef<Kiln::KilnUnknown, PlainObject>(counter);
        ids[t].push_back(Ost::CreateUniqueCallbackInstanceID(ref));
        // Odd rounds give their number back at once while other threads are still drawing. The set
        // of 4000 distinct values therefore also shows that removed numbers are not handed out
        // again.
        if (i % 2) Ost::RemoveIDFromInstanceIDMap(ids[t].back());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<Kiln::SInt32> all;
  for (const auto& list : ids) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(all.count(0), 0u);
  // The set is sorted, so checking its first element shows that all numbers are positive.
  EXPECT_GT(*all.begin(), 0);
  // Half of these were removed already and are ignored. The rest release the 2000 objects the map
  // still holds, which brings the count to 0.
  for (Kiln::SInt32 id : all) Ost::RemoveIDFromInstanceIDMap(id);
  EXPECT_EQ(counter.mLive, 0);
}

}  // namespace
