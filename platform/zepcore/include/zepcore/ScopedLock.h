#pragma once
// Scoped lock that carries the name of the operation holding it, for debugging hangs.
#include <mutex>

namespace zepcore {

class ScopedLock {
 public:
  ScopedLock(std::mutex& mutex, const char* operation) : mLock(mutex), mOperation(operation) {}
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  std::unique_lock<std::mutex>& Native() { return mLock; }  // for condition waits
  const char* Operation() const { return mOperation; }

 private:
  std::unique_lock<std::mutex> mLock;
  const char* mOperation;
};

}  // namespace zepcore
