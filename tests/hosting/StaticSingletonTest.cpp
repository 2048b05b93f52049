#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "hosting/StaticSingleton.h"

namespace {

class ITestService : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{6B0E0A52-2B3C-4E4B-9B8E-0C1D2E3F4A5B}")
};

std::atomic<int> gLive{0};
std::atomic<int> gMaxLive{0};
std::atomic<int> gConstructions{0};

// Records how many instances exist at once and whether each one starts from zeroed storage.
class CountedService : public ITestService {
  WRENFOLD_STATIC_SINGLETON(CountedService, ITestService)
 public:
  CountedService() {
    // mScratch has no initialiser, so its bytes are whatever the storage held before construction.
    const volatile unsigned char* raw = mScratch;
    mStartedZeroed = true;
    for (size_t i = 0; i < sizeof(mScratch); ++i) mStartedZeroed = mStartedZeroed && raw[i] == 0;
    std::memset(mScratch, 0xA5, sizeof(mScratch));
    int now = ++gLive;
    int max = gMaxLive.load();
    while (now > max && !gMaxLive.compare_exchange_weak(max, now)) {
    }
    ++gConstructions;
  }
  ~CountedService() override { --gLive; }
  bool StartedZeroed() const { return mStartedZeroed; }

 private:
  unsigned char mScratch[32];
  bool mStartedZeroed = false;
};

using Singleton = Wrenfold::StaticSingleton<CountedService>;

TEST(StaticSingletonTest, ConstructsOnceAndDestroysAtLastRelease) {
  EXPECT_EQ(Singleton::GetCount(), Singleton::kNoInstance);
  int before = gConstructions;
  {
    Kiln::InterfaceRef<CountedService> a, b;
    Singleton::Get(a);
    Singleton::Get(b);
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(Singleton::GetCount(), 2);
    EXPECT_EQ(gConstructions - before, 1);
    EXPECT_TRUE(a->StartedZeroed());
  }
  EXPECT_EQ(Singleton::GetCount(), Singleton::kNoInstance);
  EXPECT_EQ(gLive, 0);
  for (unsigned char byte : std::vector<unsigned char>(Singleton::StorageBytes(),
                                                       Singleton::StorageBytes() + sizeof(CountedService)))
    ASSERT_EQ(byte, 0);

  // A new request builds again, in the same storage, from zeroed memory.
  Kiln::InterfaceRef<CountedService> c;
  Singleton::Get(c);
  EXPECT_EQ(static_cast<const void*>(c.Get()), static_cast<const void*>(Singleton::StorageBytes()));
  EXPECT_TRUE(c->StartedZeroed());
  EXPECT_EQ(gConstructions - before, 2);
}

TEST(StaticSingletonTest, SixteenThreadsNeverSeeTwoLiveObjects) {
  gMaxLive = 0;
  std::atomic<bool> go{false};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 2000; ++i) {
        Kiln::InterfaceRef<CountedService> ref;
        Singleton::Get(ref);
        if (static_cast<const void*>(ref.Get()) != static_cast<const void*>(Singleton::StorageBytes()) ||
            !ref->StartedZeroed())
          ++mismatches;
        // Another interface reference taken and dropped through QueryInterface.
        Kiln::InterfaceRef<Kiln::KilnUnknown> unknown(ref);
        if (!unknown) ++mismatches;
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_LE(gMaxLive, 1);
  EXPECT_EQ(gLive, 0);
  EXPECT_EQ(Singleton::GetCount(), Singleton::kNoInstance);
}

class ThrowingService : public ITestService {
  WRENFOLD_STATIC_SINGLETON(ThrowingService, ITestService)
 public:
  static inline bool sFail = true;
  ThrowingService() {
    if (sFail) throw std::runtime_error("construction failed");
  }
};

TEST(StaticSingletonTest, FailedConstructionLeavesNoPinBehind) {
  using S = Wrenfold::StaticSingleton<ThrowingService>;
  ThrowingService::sFail = true;  // a repeated run starts failing again
  Kiln::InterfaceRef<ThrowingService> ref;
  EXPECT_THROW(S::Get(ref), std::runtime_error);
  EXPECT_FALSE(ref);
  EXPECT_EQ(S::GetCount(), S::kNoInstance);
  ThrowingService::sFail = false;
  S::Get(ref);
  EXPECT_TRUE(ref);
  EXPECT_EQ(S::GetCount(), 1);
  ref.Reset();
  EXPECT_EQ(S::GetCount(), S::kNoInstance);
}

// Its destructor asks for the singleton again, as a plug-in told to shut down by a dying object may.
class ReenteringService : public ITestService {
  WRENFOLD_STATIC_SINGLETON(ReenteringService, ITestService)
 public:
  static inline int sConstructions = 0;
  static inline int sAnswersInDestructor = 0;  // non-empty answers the destructor got
  static inline int sDestructorCalls = 0;
  static inline bool sInside = false;
  ReenteringService() { ++sConstructions; }
  ~ReenteringService() override {
    ++sDestructorCalls;
    if (sInside) return;  // an object wrongly built here must not ask again when it goes
    sInside = true;
    Kiln::InterfaceRef<ReenteringService> again;
    Wrenfold::StaticSingleton<ReenteringService>::Get(again);
    if (again) ++sAnswersInDestructor;
    again.Reset();
    sInside = false;
  }
};

TEST(StaticSingletonTest, GetterOnTheDestroyingThreadAnswersEmpty) {
  using S = Wrenfold::StaticSingleton<ReenteringService>;
  const int built = ReenteringService::sConstructions;
  const int destroyed = ReenteringService::sDestructorCalls;
  const int answered = ReenteringService::sAnswersInDestructor;
  Kiln::InterfaceRef<ReenteringService> ref;
  S::Get(ref);
  ref.Reset();
  EXPECT_EQ(ReenteringService::sDestructorCalls - destroyed, 1);
  EXPECT_EQ(ReenteringService::sAnswersInDestructor - answered, 0);
  EXPECT_EQ(ReenteringService::sConstructions - built, 1);  // nothing was built into the dying storage
  EXPECT_EQ(S::GetCount(), S::kNoInstance);
  for (size_t i = 0; i < sizeof(ReenteringService); ++i) ASSERT_EQ(S::StorageBytes()[i], 0);

  // Only that thread, only while it destroys: a later request builds again, also from another thread.
  std::thread([] {
    Kiln::InterfaceRef<ReenteringService> other;
    S::Get(other);
    EXPECT_TRUE(other);
  }).join();
  S::Get(ref);
  EXPECT_TRUE(ref);
  ref.Reset();
  EXPECT_EQ(ReenteringService::sConstructions - built, 3);
  EXPECT_EQ(ReenteringService::sAnswersInDestructor - answered, 0);
  EXPECT_EQ(S::GetCount(), S::kNoInstance);
}

TEST(StaticSingletonTest, SingletonLockIsOnePerClass) {
  EXPECT_EQ(&Wrenfold::GetSingletonLock<CountedService>(), &Wrenfold::GetSingletonLock<CountedService>());
  EXPECT_NE(&Wrenfold::GetSingletonLock<CountedService>(), &Wrenfold::GetSingletonLock<ThrowingService>());
}

}  // namespace
