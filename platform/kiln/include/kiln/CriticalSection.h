#pragma once
// Re-entrant critical sections with scoped locks that carry the name of the operation that takes them.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "kiln/Exceptions.h"

namespace Kiln {

class CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter(const char* label = nullptr) {
    mMutex.lock();
    if (mDepth++ == 0) mLabel.store(label, std::memory_order_relaxed);
  }
  bool TryEnter(const char* label = nullptr) {
    if (!mMutex.try_lock()) return false;
    if (mDepth++ == 0) mLabel.store(label, std::memory_order_relaxed);
    return true;
  }
  void Leave() {
    if (--mDepth == 0) mLabel.store(nullptr, std::memory_order_relaxed);
    mMutex.unlock();
  }
  // The label of the outermost holder, for diagnostics; null when free.
  const char* HolderLabel() const { return mLabel.load(std::memory_order_relaxed); }
  // How often the calling thread holds the section; meaningful to the holder only.
  int HolderDepth() const { return mDepth; }

 private:
  std::recursive_mutex mMutex;
  int mDepth = 0;  // changed only by the holder
  std::atomic<const char*> mLabel{nullptr};
};

class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CriticalSection& cs, const char* label = nullptr) : mCS(cs), mLabel(label) {
    mCS.Enter(label);
  }
  ~CriticalSectionLock() { mCS.Leave(); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

  // Waits on cv until pred holds, the section released meanwhile. A section held more than once
  // would stay locked during the wait and deadlock, so that is refused.
  template <class Pred>
  void Wait(std::condition_variable_any& cv, Pred pred) {
    if (mCS.HolderDepth() != 1) throw Exception("Kiln::CriticalSectionLock::Wait: section held more than once");
    Relocker relocker{mCS, mLabel};
    cv.wait(relocker, pred);
  }

 private:
  struct Relocker {
    CriticalSection& mCS;
    const char* mLabel;
    void lock() { mCS.Enter(mLabel); }
    void unlock() { mCS.Leave(); }
  };

  CriticalSection& mCS;
  const char* mLabel;
};

class CriticalSectionTryLock {
 public:
  explicit CriticalSectionTryLock(CriticalSection& cs, const char* label = nullptr)
      : mCS(cs), mLocked(cs.TryEnter(label)) {}
  ~CriticalSectionTryLock() {
    if (mLocked) mCS.Leave();
  }
  bool IsLocked() const { return mLocked; }
  explicit operator bool() const { return mLocked; }
  CriticalSectionTryLock(const CriticalSectionTryLock&) = delete;
  CriticalSectionTryLock& operator=(const CriticalSectionTryLock&) = delete;

 private:
  CriticalSection& mCS;
  bool mLocked;
};

}  // namespace Kiln
