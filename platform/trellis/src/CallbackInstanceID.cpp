#include <limits>
#include <unordered_map>

#include "kiln/CriticalSection.h"
#include "kiln/WeakReference.h"
#include "trellis/CallbackInstanceID.h"

namespace Ost {
namespace {

struct Entry {
  Kiln::WeakReference<Kiln::KilnUnknown> mWeak;
  Kiln::InterfaceRef<Kiln::KilnUnknown> mStrong;  // only for objects without weak references
};

struct InstanceIDMap {
  Kiln::CriticalSection mLock;
  std::unordered_map<Kiln::SInt32, Entry> mEntries;
  Kiln::SInt32 mLastID = 0;
};

InstanceIDMap& Map() {
  static InstanceIDMap* sMap = new InstanceIDMap();  // never destroyed: used until the process ends
  return *sMap;
}

}  // namespace

Kiln::SInt32 CreateUniqueCallbackInstanceID(const Kiln::InterfaceRef<Kiln::KilnUnknown>& inObject) {
  if (!inObject) return 0;
  Entry entry;
  entry.mWeak = Kiln::MakeWeakReference<Kiln::KilnUnknown>(inObject);
  if (entry.mWeak.IsEmpty()) entry.mStrong = inObject;

  InstanceIDMap& map = Map();
  Kiln::CriticalSectionLock lock(map.mLock, "CreateUniqueCallbackInstanceID");
  // Positive numbers only; after the last one start again at 1, skipping numbers still in use.
  Kiln::SInt32 id = map.mLastID;
  do {
    id = id == std::numeric_limits<Kiln::SInt32>::max() ? 1 : id + 1;
  } while (map.mEntries.count(id) != 0);
  map.mLastID = id;
  map.mEntries.emplace(id, std::move(entry));
  return id;
}

Kiln::InterfaceRef<Kiln::KilnUnknown> GetRefFromCallbackInstanceID(Kiln::SInt32 inID) {
  InstanceIDMap& map = Map();
  Kiln::CriticalSectionLock lock(map.mLock, "GetRefFromCallbackInstanceID");
  auto it = map.mEntries.find(inID);
  if (it == map.mEntries.end()) return {};
  if (it->second.mStrong) return it->second.mStrong;
  return it->second.mWeak.GetStrongRef();
}

void RemoveIDFromInstanceIDMap(Kiln::SInt32 inID) {
  InstanceIDMap& map = Map();
  Entry removed;  // released after the lock: it may hold the last reference
  Kiln::CriticalSectionLock lock(map.mLock, "RemoveIDFromInstanceIDMap");
  auto it = map.mEntries.find(inID);
  if (it == map.mEntries.end()) return;
  removed = std::move(it->second);
  map.mEntries.erase(it);
}

}  // namespace Ost
