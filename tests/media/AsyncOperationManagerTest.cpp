#include <gtest/gtest.h>

#include <atomic>

#include "media/AsyncOperationManager.h"

namespace {

using Wrenfold::AsyncOperationManager;

std::atomic<int> gLiveRequesters{0};

class Requester final : public Kiln::KilnUnknown {
  KILN_IMPLEMENT_UNKNOWN(Kiln::KilnUnknown)
 public:
  Requester() { ++gLiveRequesters; }
  ~Requester() override { --gLiveRequesters; }
};

Kiln::InterfaceRef<AsyncOperationManager> GetRegistry() {
  Kiln::InterfaceRef<AsyncOperationManager> registry;
  Wrenfold::GetAsyncOperationManager(registry);
  return registry;
}

TEST(AsyncOperationManagerTest, RegistersFindsAndRemovesByID) {
  Kiln::InterfaceRef<AsyncOperationManager> registry = GetRegistry();
  EXPECT_EQ(registry->AllocateOperationID(), 1);
  EXPECT_EQ(registry->AllocateOperationID(), 2);

  Kiln::InterfaceRef<Kiln::KilnUnknown> first = Kiln::MakeRef<Kiln::KilnUnknown, Requester>();
  Kiln::InterfaceRef<Kiln::KilnUnknown> second = Kiln::MakeRef<Kiln::KilnUnknown, Requester>();
  EXPECT_EQ(registry->AddOperation(2, first), 0);
  EXPECT_EQ(registry->AddOperation(2, second), zepcore::kResult_Failure);
  EXPECT_EQ(registry->FindOperation(2).Get(), first.Get());
  EXPECT_EQ(registry->FindOperation(2).Get(), first.Get());  // finding leaves the entry
  EXPECT_FALSE(registry->FindOperation(1));

  // The registration alone keeps the requester alive; removing lets it go, once.
  first.Reset();
  second.Reset();
  EXPECT_EQ(gLiveRequesters, 1);
  EXPECT_EQ(registry->RemoveOperation(2), 0);
  EXPECT_EQ(gLiveRequesters, 0);
  EXPECT_EQ(registry->RemoveOperation(2), 0);
  EXPECT_FALSE(registry->FindOperation(2));
}

TEST(AsyncOperationManagerTest, DestroyedRegistryReleasesItsObjectsAndANewOneStartsAtOne) {
  {
    Kiln::InterfaceRef<AsyncOperationManager> registry = GetRegistry();
    const Kiln::SInt64 id = registry->AllocateOperationID();
    ASSERT_EQ(registry->AddOperation(id, Kiln::MakeRef<Kiln::KilnUnknown, Requester>()), 0);
    EXPECT_EQ(gLiveRequesters, 1);
    Kiln::InterfaceRef<Kiln::KilnUnknown> unknown(registry);
    EXPECT_EQ(Kiln::InterfaceRef<AsyncOperationManager>(unknown).Get(), registry.Get());
  }
  EXPECT_EQ(Wrenfold::StaticSingleton<AsyncOperationManager>::GetCount(), -10000000);
  EXPECT_EQ(gLiveRequesters, 0);
  EXPECT_EQ(GetRegistry()->AllocateOperationID(), 1);
}

}  // namespace
