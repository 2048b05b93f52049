#pragma once
// A copy-on-write holder of a record, bound to a critical section the caller chooses. Holders that
// share a record share one tag; a write lock on a shared record first gives the writer a copy of its
// own, so the other holders keep what they had. Readers and writers lock the tag under a label; the
// record is read or changed only while its lock is held.
#include <atomic>
#include <cstddef>
#include <utility>

#include "kiln/CriticalSection.h"
#include "kiln/ThreadAnnotations.h"
#include "kiln/Types.h"
#include "zepcore/Contract.h"

namespace Kiln {

class SharedObjectBase {
 public:
  // Locks one critical section under a label. Several tags may use the same section. The section is
  // drawn from a pool at run time and a write may move the holder to a new tag, so the analysis
  // cannot follow it; the read and write lock objects pair every Lock with its Unlock.
  class TagBase {
   public:
    explicit TagBase(CriticalSection& inSection) : mSection(&inSection) {}
    void Lock(const char* inLabel) WF_NO_THREAD_SAFETY_ANALYSIS { mSection->Enter(inLabel); }
    void Unlock() WF_NO_THREAD_SAFETY_ANALYSIS {
      mSection->AssertHeld();
      mSection->Leave();
    }
    CriticalSection& GetCriticalSection() const { return *mSection; }

   private:
    CriticalSection* mSection;
  };
};

template <class T>
class SharedObject : public SharedObjectBase {
 public:
  SharedObject() = default;
  // Shares the other holder's record (one more share of its tag).
  SharedObject(const SharedObject& inOther) : mTag(inOther.mTag) {
    if (mTag) mTag->mShareCount.fetch_add(1, std::memory_order_relaxed);
  }
  SharedObject& operator=(const SharedObject&) = delete;
  ~SharedObject() { Release(); }

  // A new record, default-constructed, bound to the section.
  void Create(CriticalSection& inSection) {
    if (!ZEP_INPUT_CONTRACT(mTag == NULL)) return;
    mTag = new Tag(inSection);
  }

  void ReadLock(const char* inLabel) const { Held().Lock(inLabel); }
  // Locks; a record shared with another holder is first copied into a tag of this holder's own, on the
  // same section, and the old tag loses this holder's share.
  void WriteLock(const char* inLabel) {
    Tag& tag = Held();
    tag.Lock(inLabel);
    if (tag.mShareCount.load(std::memory_order_acquire) <= 1) return;
    Tag* copy = new Tag(tag.GetCriticalSection(), tag.mData);
    copy->Lock(inLabel);
    mTag = copy;
    tag.Unlock();
    Drop(&tag);
  }
  void Unlock() const { Held().Unlock(); }

  const T& GetConst() const { return Held().mData; }
  T& GetMutable() { return Held().mData; }

  // Drops this holder's share; the last share destroys the record.
  void Release() {
    if (Tag* tag = std::exchange(mTag, nullptr)) Drop(tag);
  }

  bool IsCreated() const { return mTag != nullptr; }
  CriticalSection* GetCriticalSection() const { return mTag ? &mTag->GetCriticalSection() : nullptr; }
  UInt32 GetShareCount() const { return mTag ? mTag->mShareCount.load(std::memory_order_acquire) : 0; }

 private:
  struct Tag : TagBase {
    explicit Tag(CriticalSection& inSection) : TagBase(inSection) {}
    Tag(CriticalSection& inSection, const T& inData) : TagBase(inSection), mData(inData) {}
    T mData{};
    std::atomic<UInt32> mShareCount{1};
  };

  // A holder without a record has nothing to lock or give: the violation is reported, then refused.
  Tag& Held() const {
    if (!ZEP_INPUT_CONTRACT(mTag != NULL)) throw NullInterfaceException();
    return *mTag;
  }
  static void Drop(Tag* inTag) {
    if (inTag->mShareCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete inTag;
  }

  Tag* mTag = nullptr;
};

// Scoped read and write locks of a holder, each under the operation's label.
template <class T>
class SharedObjectReadLock {
 public:
  SharedObjectReadLock(const SharedObject<T>& inHolder, const char* inLabel) : mHolder(inHolder) {
    mHolder.ReadLock(inLabel);
  }
  ~SharedObjectReadLock() { mHolder.Unlock(); }
  SharedObjectReadLock(const SharedObjectReadLock&) = delete;
  SharedObjectReadLock& operator=(const SharedObjectReadLock&) = delete;
  const T& operator*() const { return mHolder.GetConst(); }
  const T* operator->() const { return &mHolder.GetConst(); }

 private:
  const SharedObject<T>& mHolder;
};

template <class T>
class SharedObjectWriteLock {
 public:
  SharedObjectWriteLock(SharedObject<T>& inHolder, const char* inLabel) : mHolder(inHolder) {
    mHolder.WriteLock(inLabel);
  }
  ~SharedObjectWriteLock() { mHolder.Unlock(); }
  SharedObjectWriteLock(const SharedObjectWriteLock&) = delete;
  SharedObjectWriteLock& operator=(const SharedObjectWriteLock&) = delete;
  T& operator*() const { return mHolder.GetMutable(); }
  T* operator->() const { return &mHolder.GetMutable(); }

 private:
  SharedObject<T>& mHolder;
};

}  // namespace Kiln
