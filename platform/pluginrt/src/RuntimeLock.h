#pragma once
// The runtime stays free of the host's libraries, so it carries its own labelled lock.
#include <mutex>

namespace pluginrt {

class ScopedLock {
 public:
  ScopedLock(std::mutex& mutex, const char* label) : mLock(mutex), mLabel(label) {}
  const char* Label() const { return mLabel; }

 private:
  std::lock_guard<std::mutex> mLock;
  const char* mLabel;
};

}  // namespace pluginrt
