#pragma once
// Serialises work on one media path across threads. Not re-entrant: a thread never acquires a path it
// already holds.
#include "hosting/ManualResetEvent.h"
#include "kiln/ObjectPtr.h"
#include "zepcore/Strings.h"

namespace Wrenfold {

class PathLock {
 public:
  // Returns when the caller owns path.
  static void Acquire(PathLock& lock, const UTF16String& path);
  // Gives the path up and wakes every thread waiting for it.
  static void Release(PathLock& lock);

  const UTF16String& GetPath() const { return mPath; }
  bool IsHeld() const { return static_cast<bool>(mEvent); }

 private:
  Kiln::ObjectPtr<ManualResetEvent> mEvent;
  UTF16String mPath;
};

// Owns a path for its lifetime, so every way out of a scope gives it up.
class ScopedPathLock {
 public:
  explicit ScopedPathLock(const UTF16String& path) { PathLock::Acquire(mLock, path); }
  ~ScopedPathLock() { PathLock::Release(mLock); }
  ScopedPathLock(const ScopedPathLock&) = delete;
  ScopedPathLock& operator=(const ScopedPathLock&) = delete;

 private:
  PathLock mLock;
};

}  // namespace Wrenfold
