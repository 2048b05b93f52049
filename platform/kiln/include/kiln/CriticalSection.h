#pragma once
// Re-entrant critical sections with scoped locks that carry the name of the operation that takes them.
// A critical section is a capability of clang's thread-safety analysis (kiln/ThreadAnnotations.h):
// members marked WF_GUARDED_BY(section) are checked to be touched only inside a lock of it.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kiln/Exceptions.h"
#include "kiln/ThreadAnnotations.h"

namespace Kiln {

class WF_CAPABILITY("mutex") CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter(const char* label = nullptr) WF_ACQUIRE() {
    mMutex.lock();
    if (mDepth++ == 0) TakeOwnership(label);
  }
  bool TryEnter(const char* label = nullptr) WF_TRY_ACQUIRE(true) {
    if (!mMutex.try_lock()) return false;
    if (mDepth++ == 0) TakeOwnership(label);
    return true;
  }
  void Leave() WF_RELEASE() {
    if (--mDepth == 0) {
      mLabel.store(nullptr, std::memory_order_relaxed);
      mOwner.store(std::thread::id(), std::memory_order_relaxed);
    }
    mMutex.unlock();
  }

  // Throws Kiln::Exception unless the calling thread holds the section. For code the analysis cannot
  // follow (a lock chosen at run time, a try-lock's success): after the call it counts as held.
  void AssertHeld() const WF_ASSERT_CAPABILITY(this) {
    // Only the holder stores its own id here, so another thread never reads its own.
    if (mOwner.load(std::memory_order_relaxed) != std::this_thread::get_id())
      throw Exception("Kiln::CriticalSection::AssertHeld: not held by this thread");
  }

  // The label of the outermost holder, for diagnostics; null when free.
  const char* HolderLabel() const { return mLabel.load(std::memory_order_relaxed); }
  // How often the calling thread holds the section; meaningful to the holder only.
  int HolderDepth() const { return mDepth; }

 private:
  void TakeOwnership(const char* label) {
    mLabel.store(label, std::memory_order_relaxed);
    mOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }

  std::recursive_mutex mMutex;
  int mDepth = 0;  // changed only by the holder
  std::atomic<const char*> mLabel{nullptr};
  std::atomic<std::thread::id> mOwner{};  // the holder; no thread while free
};

class WF_SCOPED_CAPABILITY CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CriticalSection& cs, const char* label = nullptr) WF_ACQUIRE(cs)
      : mCS(cs), mLabel(label) {
    mCS.Enter(label);
  }
  ~CriticalSectionLock() WF_RELEASE() { mCS.Leave(); }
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
    void lock() WF_ACQUIRE(mCS) { mCS.Enter(mLabel); }
    void unlock() WF_RELEASE(mCS) { mCS.Leave(); }
  };

  CriticalSection& mCS;
  const char* mLabel;
};

// Takes the section only when it is free or already the caller's. The analysis of this clang cannot
// see that the section is held inside `if (lock)`: call AssertHeld there before touching what it guards.
class WF_SCOPED_CAPABILITY CriticalSectionTryLock {
 public:
  explicit CriticalSectionTryLock(CriticalSection& cs, const char* label = nullptr) WF_TRY_ACQUIRE(true, cs)
      : mCS(cs), mLocked(cs.TryEnter(label)) {}
  ~CriticalSectionTryLock() WF_RELEASE() {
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
