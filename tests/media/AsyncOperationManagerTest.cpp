/*
 * Checks the registry that keeps reference-counted requesters under operation ids, from plain add,
 * find and remove up to deliveries and takes racing on threads. Each test holds a registry
 * reference while it works, because the entries go when the last reference does.
 * DeliverOperationCompletion is given only an id and a handler, so it has to reach that same
 * shared registry by itself. Live requesters are counted in a global, which shows when the
 * registry has let go of one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "media/AsyncOperationManager.h"

namespace {

using Wrenfold::AsyncOperationManager;

// Tests compare this with absolute values, so a requester leaked by one test would upset later
// ones. It is atomic because the last reference can be dropped on a worker thread.
std::atomic<int> gLiveRequesters{0};

class Requester final : public Kiln::KilnUnknown {
  // Lists only KilnUnknown, so a completion meant for a Waiter finds no match in this object.
  KILN_IMPLEMENT_UNKNOWN(Kiln::KilnUnknown)
 public:
  Requester() { ++gLiveRequesters; }
  ~Requester() override { --gLiveRequesters; }
};

// A requester of its own kind, as a document or a clip is: it answers its implementation id.
class Waiter final : public Kiln::KilnUnknown {
  KILN_IMPLEMENT_UNKNOWN(Kiln::KilnUnknown, Waiter)
 public:
  KILN_INTERFACE_ID("{5D0B7C11-2E8F-4D0A-9B56-0C3F8E1A7B21}")
  std::atomic<int> mCompletions{0};
};

// The caller must keep the result for as long as its entries matter: dropping the last reference
// destroys the registry and releases what it holds.
Kiln::InterfaceRef<AsyncOperationManager> GetRegistry() {
  Kiln::InterfaceRef<AsyncOperationManager> registry;
  Wrenfold::GetAsyncOperationManager(registry);
  return registry;
}

TEST(AsyncOperationManagerTest, RegistersFindsAndRemovesByID) {
  Kiln::InterfaceRef<AsyncOperationManager> registry = GetRegistry();
  const Kiln::SInt64 firstID = registry->AllocateOperationID();
  // Only the sign and the step are checked, since numbering carries on from registries used
  // earlier in the process.
  EXPECT_GT(firstID, 0);
  EXPECT_EQ(registry->AllocateOperationID(), firstID + 1);

  Kiln::InterfaceRef<Kiln::KilnUnknown> first = Kiln::MakeRef<Kiln::KilnUnknown, Requester>();
  Kiln::InterfaceRef<Kiln::KilnUnknown> second = Kiln::MakeRef<Kiln::KilnUnknown, Requester>();
  EXPECT_EQ(registry->AddOperation(2, first), 0);
  // An id already in use is refused and the first entry stays, as the next lookup shows.
  EXPECT_EQ(registry->AddOperation(2, second), zepcore::kResult_Failure);
  EXPECT_EQ(registry->FindOperation(2).Get(), first.Get());
  EXPECT_EQ(registry->FindOperation(2).Get(), first.Get());  // finding leaves the entry
  EXPECT_FALSE(registry->FindOperation(1));

  // The registration alone keeps the requester alive; removing lets it go, once.
  first.Reset();
  // The refused object was never stored, so this reset destroys it and the count falls from 2 to
  // 1.
  second.Reset();
  EXPECT_EQ(gLiveRequesters, 1);
  EXPECT_EQ(registry->RemoveOperation(2), 0);
  EXPECT_EQ(gLiveRequesters, 0);
  // Removing an absent id also returns 0, so the result does not tell whether anything was
  // removed.
  EXPECT_EQ(registry->RemoveOperation(2), 0);
  EXPECT_FALSE(registry->FindOperation(2));
}

// A new registry goes on numbering: a late answer from before carries no id of its requests.
TEST(AsyncOperationManagerTest, DestroyedRegistryReleasesItsObjectsAndANewOneGoesOnNumbering) {
  Kiln::SInt64 id = 0;
  {
    Kiln::InterfaceRef<AsyncOperationManager> registry = GetRegistry();
    id = registry->AllocateOperationID();
    ASSERT_EQ(registry->AddOperation(id, Kiln::MakeRef<Kiln::KilnUnknown, Requester>()), 0);
    EXPECT_EQ(gLiveRequesters, 1);
    // A second reference to the registry, taken through its base interface; it ends with the scope
    // too, so the registry still dies at the brace.
    Kiln::InterfaceRef<Kiln::KilnUnknown> unknown(registry);
    EXPECT_EQ(Kiln::InterfaceRef<AsyncOperationManager>(unknown).Get(), registry.Get());
  }
  EXPECT_EQ(Wrenfold::StaticSingleton<AsyncOperationManager>::GetCount(), -10000000);
  EXPECT_EQ(gLiveRequesters, 0);
  EXPECT_EQ(GetRegistry()->AllocateOperationID(), id + 1);
}

TEST(AsyncOperationManagerTest, ACompletionReachesOnlyARegisteredRequesterOfItsKind) {
  Kiln::InterfaceRef<AsyncOperationManager> registry = GetRegistry();
  auto waiter = Kiln::MakeRef<Waiter, Waiter>();
  const Kiln::SInt64 id = registry->AllocateOperationID();
  const Kiln::SInt64 other = registry->AllocateOperationID();
  ASSERT_EQ(registry->AddOperation(id, Kiln::InterfaceRef<Kiln::KilnUnknown>(waiter)), 0);
  ASSERT_EQ(registry->AddOperation(other, Kiln::MakeRef<Kiln::KilnUnknown, Requester>()), 0);
  const auto count = [](Waiter& w) { ++w.mCompletions; };

  // The newest id plus one: if the two ids were 5 and 6, this asks for 7, which has no entry.
  EXPECT_FALSE(Wrenfold::DeliverOperationCompletion<Waiter>(other + 1, count)) << "never registered";
  EXPECT_FALSE(Wrenfold::DeliverOperationCompletion<Waiter>(other, count)) << "another kind";
  // Delivery takes the entry out before it checks the kind, so a mismatch still uses up the
  // registration and releases the requester.
  EXPECT_FALSE(registry->FindOperation(other)) << "taken all the same";
  EXPECT_EQ(gLiveRequesters, 0);
  EXPECT_TRUE(Wrenfold::DeliverOperationCompletion<Waiter>(id, count));
  EXPECT_FALSE(Wrenfold::DeliverOperationCompletion<Waiter>(id, count)) << "delivered again";
  EXPECT_EQ(waiter->mCompletions, 1);
  EXPECT_FALSE(registry->TakeOperation(id));
}

// One completion delivered twice at once: the second delivery runs while the first one's handler is
// held, and finds nothing.
TEST(AsyncOperationManagerTest, ACompletionDeliveredTwiceAtOnceReachesItsRequesterOnce) {
  Kiln::InterfaceRef<AsyncOperationManager> registry = GetRegistry();
  auto waiter = Kiln::MakeRef<Waiter, Waiter>();
  const Kiln::SInt64 id = registry->AllocateOperationID();
  ASSERT_EQ(registry->AddOperation(id, Kiln::InterfaceRef<Kiln::KilnUnknown>(waiter)), 0);
  std::mutex mutex;
  std::condition_variable changed;
  bool inHandler = false, secondDone = false;
  std::thread first([&] {
    Wrenfold::DeliverOperationCompletion<Waiter>(id, [&](Waiter& w) {
      ++w.mCompletions;
      std::unique_lock<std::mutex> lock(mutex);
      inHandler = true;
      changed.notify_all();
      // Waiting gives up the mutex, so the second thread can set its flag. The handler stays
      // unfinished until then, so a registry holding the lock its lookup needs across the handler
      // would hang here.
      changed.wait(lock, [&] { return secondDone; });
    });
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Starts the second delivery only once the first is inside its handler, which makes the
    // overlap certain.
    changed.wait(lock, [&] { return inHandler; });
  }
  std::thread second([&] {
    const bool delivered = Wrenfold::DeliverOperationCompletion<Waiter>(id, [](Waiter& w) { ++w.mCompletions; });
    EXPECT_FALSE(delivered);
    std::lock_guard<std::mutex> lock(mutex);
    secondDone = true;
    changed.notify_all();
  });
  second.join();
  first.join();
  EXPECT_EQ(waiter->mCompletions, 1);
}

// Takes racing from several threads, released together: exactly one gets the object.
TEST(AsyncOperationManagerTest, RacingTakesOfOneIdGiveItToOneTaker) {
  constexpr int kThreads = 8;
  Kiln::InterfaceRef<AsyncOperationManager> registry = GetRegistry();
  const Kiln::SInt64 id = registry->AllocateOperationID();
  ASSERT_EQ(registry->AddOperation(id, Kiln::MakeRef<Kiln::KilnUnknown, Requester>()), 0);
  std::mutex mutex;
  std::condition_variable changed;
  int ready = 0;
  bool go = false;
  std::atomic<int> takers{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        ++ready;
        // Workers and the main thread wait on the same variable with different conditions, so
        // waking just one could pick a worker that still has to wait.
        changed.notify_all();
        changed.wait(lock, [&] { return go; });
      }
      // The taken reference is a temporary that dies with the condition, so the winning thread
      // destroys the requester and the count is 0 after the joins.
      if (registry->TakeOperation(id)) ++takers;
    });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Holds the start until all 8 threads are at the gate, so that their takes really compete.
    changed.wait(lock, [&] { return ready == kThreads; });
    go = true;
  }
  changed.notify_all();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(takers, 1);
  EXPECT_EQ(gLiveRequesters, 0);
}

}  // namespace
