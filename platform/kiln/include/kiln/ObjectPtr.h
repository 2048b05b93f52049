#pragma once
// The foundation allocator and a counted pointer whose 4-byte atomic count is allocated apart.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "kiln/Exceptions.h"

namespace Kiln {

struct Allocator {
  // Never returns null: throws std::bad_alloc.
  static void* Allocate(size_t size);
  static void Dispose(void* p);
};

// The count policy of ObjectPtr: an atomic count, safe to share across threads (the only one).
struct AtomicValue {};

template <class T, class CountPolicy = AtomicValue>
class ObjectPtr {
 public:
  ObjectPtr() = default;
  // Adopts p; the last release deletes it.
  explicit ObjectPtr(T* p) {
    if (!p) return;
    void* block;
    try {
      block = Allocator::Allocate(sizeof(std::atomic<int32_t>));
    } catch (...) {
      delete p;
      throw;
    }
    mCount = new (block) std::atomic<int32_t>(1);
    mPtr = p;
  }
  ObjectPtr(const ObjectPtr& o) : mPtr(o.mPtr), mCount(o.mCount) {
    if (mCount) mCount->fetch_add(1, std::memory_order_relaxed);
  }
  ObjectPtr(ObjectPtr&& o) noexcept
      : mPtr(std::exchange(o.mPtr, nullptr)), mCount(std::exchange(o.mCount, nullptr)) {}
  ~ObjectPtr() { Reset(); }
  ObjectPtr& operator=(ObjectPtr o) noexcept {
    Swap(o);
    return *this;
  }

  void Reset() {
    T* p = std::exchange(mPtr, nullptr);
    std::atomic<int32_t>* c = std::exchange(mCount, nullptr);
    if (c && c->fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete p;
      c->~atomic();
      Allocator::Dispose(c);
    }
  }
  void Swap(ObjectPtr& o) noexcept {
    std::swap(mPtr, o.mPtr);
    std::swap(mCount, o.mCount);
  }

  T* Get() const { return mPtr; }
  T* operator->() const {
    if (!mPtr) throw NullInterfaceException();
    return mPtr;
  }
  T& operator*() const { return *operator->(); }
  explicit operator bool() const { return mPtr != nullptr; }
  int32_t UseCount() const { return mCount ? mCount->load(std::memory_order_relaxed) : 0; }
  friend bool operator==(const ObjectPtr& a, const ObjectPtr& b) { return a.mPtr == b.mPtr; }

 private:
  T* mPtr = nullptr;
  std::atomic<int32_t>* mCount = nullptr;
};

}  // namespace Kiln
