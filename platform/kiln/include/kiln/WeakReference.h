#pragma once
// Weak references. A weak-capable object keeps its strong count in a shared broker block
// {object pointer, strong count, weak count}; weak references share the block and can be turned into
// counted references for as long as the object lives.
#include <atomic>
#include <type_traits>
#include <utility>

#include "kiln/Backoff.h"
#include "kiln/KilnUnknown.h"

namespace Kiln {

class ReferenceBroker {
 public:
  // The new block's one weak count belongs to the object's holder.
  static ReferenceBroker* Create() { return new ReferenceBroker(); }

  ReferenceBroker(const ReferenceBroker&) = delete;
  ReferenceBroker& operator=(const ReferenceBroker&) = delete;

  void AddWeak() { mWeakCount.fetch_add(1, std::memory_order_relaxed); }
  void ReleaseWeak() {
    if (mWeakCount.fetch_sub(1, std::memory_order_acq_rel) == 1) Destroy(this);
  }

  // Owner side: the caller holds a counted reference, or has just made the object.
  UInt32 AddStrong(KilnUnknown* identity) {
    if (mStrongCount.load(std::memory_order_relaxed) == 0) mObject.store(identity, std::memory_order_relaxed);
    return mStrongCount.fetch_add(1, std::memory_order_acq_rel) + 1;
  }
  // At zero the object pointer is cleared; the caller then deletes the object.
  UInt32 ReleaseStrong() {
    UInt32 left = mStrongCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) mObject.store(nullptr, std::memory_order_release);
    return left;
  }

  // Weak side: raises the strong count unless it is 0 and answers the counted identity, or null when
  // the object is gone (or was never counted).
  KilnUnknown* TryAcquireStrong() {
    Backoff backoff;
    UInt32 current = mStrongCount.load(std::memory_order_acquire);
    while (current != 0) {
      if (mStrongCount.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel,
                                             std::memory_order_acquire))
        return mObject.load(std::memory_order_acquire);
      backoff.Pause();
      current = mStrongCount.load(std::memory_order_acquire);
    }
    return nullptr;
  }

  UInt32 GetStrongCount() const { return mStrongCount.load(std::memory_order_acquire); }
  UInt32 GetWeakCount() const { return mWeakCount.load(std::memory_order_acquire); }

 private:
  ReferenceBroker() = default;
  ~ReferenceBroker() = default;
  // Out of line, so that inlined weak releases do not look like uses after a delete to the compiler.
  static void Destroy(ReferenceBroker* broker);

  std::atomic<KilnUnknown*> mObject{nullptr};
  std::atomic<UInt32> mStrongCount{0};
  std::atomic<UInt32> mWeakCount{1};
};

// A weak reference to an object seen as T. It never keeps the object alive.
template <class T = KilnUnknown>
class WeakReference {
 public:
  WeakReference() = default;
  // Shares the broker (one more weak count).
  explicit WeakReference(ReferenceBroker* broker) : mBroker(broker) {
    if (mBroker) mBroker->AddWeak();
  }
  WeakReference(const WeakReference& other) : WeakReference(other.mBroker) {}
  WeakReference(WeakReference&& other) noexcept : mBroker(std::exchange(other.mBroker, nullptr)) {}
  template <class U, class = std::enable_if_t<!std::is_same_v<U, T>>>
  WeakReference(const WeakReference<U>& other) : WeakReference(other.GetBroker()) {}
  ~WeakReference() { Reset(); }

  WeakReference& operator=(const WeakReference& other) {
    WeakReference copy(other);
    std::swap(mBroker, copy.mBroker);
    return *this;
  }
  WeakReference& operator=(WeakReference&& other) noexcept {
    WeakReference moved(std::move(other));
    std::swap(mBroker, moved.mBroker);
    return *this;
  }

  void Reset() {
    if (ReferenceBroker* b = std::exchange(mBroker, nullptr)) b->ReleaseWeak();
  }

  // A counted reference while the object lives and answers T; empty otherwise.
  InterfaceRef<T> GetStrongRef() const {
    if (!mBroker) return {};
    KilnUnknown* object = mBroker->TryAcquireStrong();
    if (!object) return {};
    InterfaceRef<KilnUnknown> unknown = InterfaceRef<KilnUnknown>::Attach(object);
    if constexpr (std::is_same_v<T, KilnUnknown>)
      return unknown;
    else
      return InterfaceRef<T>(unknown);
  }

  bool IsEmpty() const { return mBroker == nullptr; }
  bool IsExpired() const { return !mBroker || mBroker->GetStrongCount() == 0; }
  ReferenceBroker* GetBroker() const { return mBroker; }

 private:
  ReferenceBroker* mBroker = nullptr;
};

class IWeakReferenceCapable : public KilnUnknown {
 public:
  KILN_INTERFACE_ID("{F30494F3-AFD0-4490-94B8-0ED6670526FF}")
  virtual WeakReference<KilnUnknown> GetWeakReference() = 0;
};

// The weak-reference part of a weak-capable object: owns one weak count of the broker.
class WeakReferenceHolder {
 public:
  WeakReferenceHolder() : mBroker(ReferenceBroker::Create()) {}
  ~WeakReferenceHolder() { mBroker->ReleaseWeak(); }
  WeakReferenceHolder(const WeakReferenceHolder&) = delete;
  WeakReferenceHolder& operator=(const WeakReferenceHolder&) = delete;

  UInt32 AddRef(KilnUnknown* identity) { return mBroker->AddStrong(identity); }
  // 0 means the last strong reference went: the caller deletes the object.
  UInt32 Release() { return mBroker->ReleaseStrong(); }
  template <class T = KilnUnknown>
  WeakReference<T> GetWeakReference() const {
    return WeakReference<T>(mBroker);
  }
  UInt32 GetStrongCount() const { return mBroker->GetStrongCount(); }
  ReferenceBroker* GetBroker() const { return mBroker; }

 private:
  ReferenceBroker* mBroker;
};

template <class First, class... Rest, class Self>
KilnUnknown* IdentityOf(Self* self) {
  return static_cast<KilnUnknown*>(static_cast<First*>(self));
}

// A weak reference to the object behind ref; empty when it does not answer IWeakReferenceCapable.
template <class T = KilnUnknown, class U>
WeakReference<T> MakeWeakReference(const InterfaceRef<U>& ref) {
  InterfaceRef<IWeakReferenceCapable> capable(ref);
  if (!capable) return {};
  return WeakReference<T>(capable->GetWeakReference());
}

// The concrete class behind a weak reference while the object lives (see QueryConcrete above).
template <class T, class U>
InterfaceRef<T> QueryConcrete(const WeakReference<U>& weak) {
  return QueryConcrete<T>(weak.GetStrongRef());
}

}  // namespace Kiln

// The counting half of KILN_IMPLEMENT_WEAK_UNKNOWN, for a class that answers QueryInterface itself:
// the strong count lives in the broker block, the last release clears the block's object pointer and
// deletes the object, and the block goes with the last weak reference. The first listed interface
// gives the object's KilnUnknown identity.
#define KILN_IMPLEMENT_WEAK_REFERENCE_COUNT(...)                                                    \
 public:                                                                                            \
  ::Kiln::UInt32 AddRef() override {                                                                \
    return mKilnWeakHolder.AddRef(::Kiln::IdentityOf<__VA_ARGS__>(this));                           \
  }                                                                                                 \
  ::Kiln::UInt32 Release() override {                                                               \
    ::Kiln::UInt32 left = mKilnWeakHolder.Release();                                                \
    if (left == 0) delete this;                                                                     \
    return left;                                                                                    \
  }                                                                                                 \
  ::Kiln::WeakReference<::Kiln::KilnUnknown> GetWeakReference() override {                          \
    return mKilnWeakHolder.GetWeakReference<>();                                                    \
  }                                                                                                 \
                                                                                                    \
 private:                                                                                           \
  ::Kiln::WeakReferenceHolder mKilnWeakHolder;                                                      \
                                                                                                    \
 public:

// Like KILN_IMPLEMENT_UNKNOWN for a class that also derives from Kiln::IWeakReferenceCapable (list it
// among the interfaces), counted as KILN_IMPLEMENT_WEAK_REFERENCE_COUNT says.
#define KILN_IMPLEMENT_WEAK_UNKNOWN(...)                                                            \
  KILN_IMPLEMENT_WEAK_REFERENCE_COUNT(__VA_ARGS__)                                                  \
  ::Kiln::SInt32 QueryInterface(const ::Kiln::Guid& id, void** out) override {                      \
    return ::Kiln::QueryInterfaceHelper<std::remove_pointer_t<decltype(this)>, __VA_ARGS__>(this, id, \
                                                                                             out);  \
  }
