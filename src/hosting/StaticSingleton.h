#pragma once
// Service objects that exist at most once per process: built in place in static storage on the first
// request, destroyed in place when the last reference goes, and built again by a later request.
#include <atomic>
#include <cstring>
#include <new>

#include "kiln/CriticalSection.h"
#include "kiln/KilnUnknown.h"

namespace Wrenfold {

// One critical section per singleton class, installed once by compare-exchange.
template <class T>
Kiln::CriticalSection& GetSingletonLock() {
  // Never freed: a worker thread may still release its singleton while the process ends, and it
  // must find the section alive then.
  static std::atomic<Kiln::CriticalSection*> sLock{nullptr};

  Kiln::CriticalSection* lock = sLock.load(std::memory_order_acquire);
  if (!lock) {
    auto* mine = new Kiln::CriticalSection();
    if (sLock.compare_exchange_strong(lock, mine, std::memory_order_acq_rel)) {
      lock = mine;
    } else {
      delete mine;  // lost the race; lock now holds the installed one
    }
  }
  return *lock;
}

template <class T>
class StaticSingleton {
 public:
  // While no instance exists the count is this value plus the getters inside their window.
  static constexpr int32_t kNoInstance = -10000000;

  // Fills out with the single instance, constructing it when needed. Reached from the destructor's
  // own thread (a plug-in called while the object goes) it answers empty: building into the storage
  // being destroyed would leave the destructor running over a fresh object.
  static void Get(Kiln::InterfaceRef<T>& out) {
    if (sDestroyingOnThisThread) {
      out.Reset();
      return;
    }
    int32_t pinned = sCount.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (pinned < 0) {
      Kiln::CriticalSectionLock lock(GetSingletonLock<T>(), "StaticSingleton::Get");
      if (sCount.load(std::memory_order_acquire) < 0) {
        try {
          new (Storage()) T();
        } catch (...) {
          sCount.fetch_sub(1, std::memory_order_acq_rel);  // the pin must not outlive a failed build
          throw;
        }
        sCount.fetch_add(-kNoInstance, std::memory_order_acq_rel);
      }
    }
    out = Kiln::InterfaceRef<T>(Instance());  // counts the caller's reference
    sCount.fetch_sub(1, std::memory_order_acq_rel);
  }
  static Kiln::InterfaceRef<T> Get() {
    Kiln::InterfaceRef<T> out;
    Get(out);
    return out;
  }

  static Kiln::UInt32 AddRef() {
    return static_cast<Kiln::UInt32>(sCount.fetch_add(1, std::memory_order_acq_rel) + 1);
  }

  static Kiln::UInt32 Release() {
    int32_t before = sCount.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 1) {
      Kiln::CriticalSectionLock lock(GetSingletonLock<T>(), "StaticSingleton::Release");
      int32_t expected = 0;
      // A getter that pinned in between makes this fail and keeps the object.
      if (sCount.compare_exchange_strong(expected, kNoInstance, std::memory_order_acq_rel)) {
        struct DestroyingScope {
          DestroyingScope() { sDestroyingOnThisThread = true; }
          ~DestroyingScope() { sDestroyingOnThisThread = false; }
        } destroying;
        Instance()->~T();
        std::memset(sStorage, 0, sizeof(sStorage));
      }
    }
    return static_cast<Kiln::UInt32>(before - 1);
  }

  static int32_t GetCount() { return sCount.load(std::memory_order_acquire); }
  static T* Instance() { return std::launder(reinterpret_cast<T*>(sStorage)); }
  static const unsigned char* StorageBytes() { return sStorage; }

 private:
  static void* Storage() { return sStorage; }

  alignas(T) static inline unsigned char sStorage[sizeof(T)] = {};
  static inline std::atomic<int32_t> sCount{kNoInstance};
  static inline thread_local bool sDestroyingOnThisThread = false;
};

}  // namespace Wrenfold

// AddRef and Release of a singleton class work on the static count.
#define WRENFOLD_STATIC_SINGLETON_REFCOUNT(Self)                                      \
 public:                                                                            \
  ::Kiln::UInt32 AddRef() override { return ::Wrenfold::StaticSingleton<Self>::AddRef(); } \
  ::Kiln::UInt32 Release() override { return ::Wrenfold::StaticSingleton<Self>::Release(); }

// The body of a singleton class: place WRENFOLD_STATIC_SINGLETON(Self, IFirst, IOther...) in the class.
// The static count as above, and QueryInterface answering the listed interfaces; the first gives the
// KilnUnknown identity, and a class that answers its own id lists itself.
#define WRENFOLD_STATIC_SINGLETON(Self, ...)                                                      \
  WRENFOLD_STATIC_SINGLETON_REFCOUNT(Self)                                                        \
  ::Kiln::SInt32 QueryInterface(const ::Kiln::Guid& inID, void** outInterface) override {         \
    return ::Kiln::QueryInterfaceHelper<Self, __VA_ARGS__>(this, inID, outInterface);             \
  }
