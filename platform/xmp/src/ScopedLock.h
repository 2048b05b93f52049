#pragma once
// Scoped lock that carries the name of the operation holding it, for debugging hangs.
#include <mutex>

namespace Xmp::detail {

class ScopedLock {
 public:
  ScopedLock(std::mutex& mutex, const char* operation) : mLock(mutex), mOperation(operation) {}
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;
  const char* Operation() const { return mOperation; }

 private:
  std::lock_guard<std::mutex> mLock;
  const char* mOperation;
};

}  // namespace Xmp::detail
