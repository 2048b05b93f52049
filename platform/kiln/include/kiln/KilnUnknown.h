#pragma once
// The base of every interface, counted references to interfaces, and the helpers that implement them.
#include <atomic>
#include <type_traits>
#include <utility>

#include "kiln/Exceptions.h"
#include "kiln/Types.h"

// Gives an interface class its identity: T::GetInterfaceID().
#define KILN_INTERFACE_ID(text)                                         \
  static const ::zepcore::utility::Guid& GetInterfaceID() {            \
    static const ::zepcore::utility::Guid sID{std::string_view(text)}; \
    return sID;                                                          \
  }

namespace Kiln {

class KilnUnknown {
 public:
  KILN_INTERFACE_ID("{4F9CB3F7-C5DF-4F33-B5A5-784CDF9C3FB9}")

  // Slot order: AddRef, Release, the deleting destructor, QueryInterface.
  virtual UInt32 AddRef() = 0;
  virtual UInt32 Release() = 0;
  virtual ~KilnUnknown() = default;
  // On success *outInterface holds the interface, already counted, and the answer is 0.
  // An unknown id answers 0xA00A0001 with a null *outInterface.
  virtual SInt32 QueryInterface(const Guid& id, void** outInterface) = 0;
};

template <class T>
class InterfaceRef {
 public:
  using InterfaceType = T;

  InterfaceRef() = default;
  InterfaceRef(std::nullptr_t) {}
  // Takes a new reference to p.
  explicit InterfaceRef(T* p) : mPtr(p) {
    if (mPtr) mPtr->AddRef();
  }
  InterfaceRef(const InterfaceRef& other) : mPtr(other.mPtr) {
    if (mPtr) mPtr->AddRef();
  }
  InterfaceRef(InterfaceRef&& other) noexcept : mPtr(std::exchange(other.mPtr, nullptr)) {}
  // From a reference to another interface: asks the object for T; empty when it does not answer.
  template <class U, class = std::enable_if_t<!std::is_same_v<U, T>>>
  InterfaceRef(const InterfaceRef<U>& other) {
    if (other.Get()) QueryFrom(other.Get());
  }
  ~InterfaceRef() { Reset(); }

  InterfaceRef& operator=(const InterfaceRef& other) {
    InterfaceRef copy(other);
    Swap(copy);
    return *this;
  }
  InterfaceRef& operator=(InterfaceRef&& other) noexcept {
    InterfaceRef moved(std::move(other));
    Swap(moved);
    return *this;
  }
  InterfaceRef& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  // Adopts a reference that is already counted.
  static InterfaceRef Attach(T* p) {
    InterfaceRef r;
    r.mPtr = p;
    return r;
  }
  T* Detach() { return std::exchange(mPtr, nullptr); }

  void Reset() {
    if (T* p = std::exchange(mPtr, nullptr)) p->Release();
  }
  void Swap(InterfaceRef& other) noexcept { std::swap(mPtr, other.mPtr); }

  T* Get() const { return mPtr; }
  T* operator->() const {
    if (!mPtr) throw NullInterfaceException();
    return mPtr;
  }
  T& operator*() const {
    if (!mPtr) throw NullInterfaceException();
    return *mPtr;
  }
  explicit operator bool() const { return mPtr != nullptr; }
  bool IsEmpty() const { return mPtr == nullptr; }

  // Identity of the object behind the reference: its KilnUnknown, or null when empty.
  // Throws IllegalComparisonException when the object does not answer KilnUnknown.
  const void* Identity() const {
    if (!mPtr) return nullptr;
    void* unknown = nullptr;
    if (mPtr->QueryInterface(KilnUnknown::GetInterfaceID(), &unknown) < 0 || !unknown)
      throw IllegalComparisonException();
    static_cast<KilnUnknown*>(unknown)->Release();
    return unknown;
  }

 private:
  template <class U>
  void QueryFrom(U* source) {
    void* out = nullptr;
    if (source->QueryInterface(T::GetInterfaceID(), &out) >= 0 && out) mPtr = static_cast<T*>(out);
  }

  T* mPtr = nullptr;
};

// Two references are equal when they reach the same object, whatever interface each holds.
template <class T, class U>
bool operator==(const InterfaceRef<T>& a, const InterfaceRef<U>& b) {
  return a.Identity() == b.Identity();
}
template <class T>
bool operator==(const InterfaceRef<T>& a, std::nullptr_t) {
  return a.Get() == nullptr;
}

// Answers id for each listed interface (and KilnUnknown through the first).
template <class Self, class First, class... Rest>
SInt32 QueryInterfaceHelper(Self* self, const Guid& id, void** out) {
  if (!out) return zepcore::kResult_Failure;
  *out = nullptr;
  if (id == KilnUnknown::GetInterfaceID()) {
    *out = static_cast<KilnUnknown*>(static_cast<First*>(self));
  } else if (id == First::GetInterfaceID()) {
    *out = static_cast<First*>(self);
  } else {
    ((id == Rest::GetInterfaceID() && !*out ? (void)(*out = static_cast<Rest*>(self)) : (void)0), ...);
  }
  if (!*out) return zepcore::kResult_InterfaceNotFound;
  self->AddRef();
  return 0;
}

// The concrete class behind an interface: for a class T that answers its own id (KILN_INTERFACE_ID in
// T, T among the interfaces it answers) with itself. Empty when source is empty or of another class.
template <class T, class U>
InterfaceRef<T> QueryConcrete(U* source) {
  void* answer = nullptr;
  if (!source || source->QueryInterface(T::GetInterfaceID(), &answer) < 0 || !answer) return {};
  return InterfaceRef<T>::Attach(static_cast<T*>(answer));
}
template <class T, class U>
InterfaceRef<T> QueryConcrete(const InterfaceRef<U>& source) {
  return QueryConcrete<T>(source.Get());
}

// Counted heap object: place KILN_IMPLEMENT_UNKNOWN(IFirst, IOther...) in the class body of a class
// that derives from the listed interfaces. The first one gives the object's KilnUnknown identity; the
// last release deletes the object.
#define KILN_IMPLEMENT_UNKNOWN(...)                                                     \
 public:                                                                               \
  ::Kiln::UInt32 AddRef() override {                                                   \
    return mKilnRefCount.fetch_add(1, std::memory_order_relaxed) + 1;                  \
  }                                                                                    \
  ::Kiln::UInt32 Release() override {                                                  \
    ::Kiln::UInt32 left = mKilnRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;   \
    if (left == 0) delete this;                                                        \
    return left;                                                                       \
  }                                                                                    \
  ::Kiln::SInt32 QueryInterface(const ::Kiln::Guid& id, void** out) override {         \
    return ::Kiln::QueryInterfaceHelper<std::remove_pointer_t<decltype(this)>, __VA_ARGS__>(this, id, out); \
  }                                                                                    \
                                                                                       \
 private:                                                                              \
  std::atomic<::Kiln::UInt32> mKilnRefCount{0};                                        \
                                                                                       \
 public:

// Shorthand for the counted reference of a new object.
template <class I, class Impl, class... Args>
InterfaceRef<I> MakeRef(Args&&... args) {
  return InterfaceRef<I>(static_cast<I*>(new Impl(std::forward<Args>(args)...)));
}

// A counted reference to the object itself, for classes whose interface ends with GetSelfRef.
template <class T>
InterfaceRef<T> GetSelfRef(T* self) {
  return InterfaceRef<T>(self);
}

}  // namespace Kiln
