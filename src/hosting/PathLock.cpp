#include "hosting/PathLock.h"

#include <map>

#include "kiln/CriticalSection.h"

namespace Wrenfold {
namespace {

struct PathTable {
  Kiln::CriticalSection mLock;
  // Plain code-unit order: paths differing in case or separator spelling are different keys.
  std::map<UTF16String, Kiln::ObjectPtr<ManualResetEvent>> mHolders;
};

// Never destroyed, so a release during process exit still finds it.
PathTable& Table() {
  static PathTable* sTable = new PathTable();
  return *sTable;
}

}  // namespace

void PathLock::Acquire(PathLock& lock, const UTF16String& path) {
  lock.mEvent.Reset();
  lock.mPath = path;
  PathTable& table = Table();
  for (;;) {
    Kiln::ObjectPtr<ManualResetEvent> holderEvent;
    {
      Kiln::CriticalSectionLock guard(table.mLock, "PathLock::Acquire");
      auto it = table.mHolders.find(path);
      if (it == table.mHolders.end()) {
        lock.mEvent = Kiln::ObjectPtr<ManualResetEvent>(new ManualResetEvent());
        lock.mEvent->Reset();
        table.mHolders.emplace(path, lock.mEvent);
        return;
      }
      holderEvent = it->second;  // keeps the holder's event alive while we wait on it
    }
    if (!holderEvent->IsSet()) holderEvent->Wait(-1);
  }
}

void PathLock::Release(PathLock& lock) {
  PathTable& table = Table();
  {
    Kiln::CriticalSectionLock guard(table.mLock, "PathLock::Release");
    auto it = table.mHolders.find(lock.mPath);
    // Only our own entry: a lock object that never acquired must not free another holder's path.
    if (it != table.mHolders.end() && it->second == lock.mEvent) table.mHolders.erase(it);
    if (lock.mEvent) lock.mEvent->Set();
  }
  lock.mPath.clear();
  lock.mEvent.Reset();
}

}  // namespace Wrenfold
