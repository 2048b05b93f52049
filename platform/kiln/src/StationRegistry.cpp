/*
 * Keeps a process-wide table of named stations and hands messages posted to them to their
 * listeners on the main thread. Posting looks the station up by name and queues a copy of the
 * message; draining the main-thread queue later runs Deliver on it. One lock guards the table, the
 * stations' contents and the list of calls under way, and it is let go while a listener runs so
 * that the listener may call back in. That list lets a removal on another thread wait until the
 * listener is no longer being called.
 */
#include "kiln/StationRegistry.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiln/CriticalSection.h"
#include "kiln/MainThreadQueue.h"
#include "kiln/StationUtils.h"
#include "kiln/ThreadManager.h"

namespace Kiln {
namespace {

// Has no lock of its own: both fields are used under Registry::mLock. The flag is needed because a
// running Deliver holds a shared_ptr, so a station can outlive its entry in the table.
struct Station {
  std::vector<Listener*> mListeners;
  bool mDisposed = false;
};

struct Registry {
  CriticalSection mLock;
  std::condition_variable_any mDispatchDone;
  std::unordered_map<ImmutableString, std::shared_ptr<Station>> mStations;
  // Shared by all prefixes: asking for prefix a and then b gives a.1 and b.2.
  UInt64 mUniqueCounter = 0;
  // The prefix of each generated name in use, and the names given back, by prefix.
  std::unordered_map<ImmutableString, ImmutableString> mUniqueInUse;
  std::unordered_map<ImmutableString, std::vector<ImmutableString>> mUniqueReleased;
  // Listeners being called right now on the main thread, innermost last.
  std::vector<Listener*> mInDispatch;
};

// Never deleted, so the lock and maps stay usable while static objects are destroyed at exit.
Registry& Stations() {
  static Registry* sRegistry = new Registry();
  return *sRegistry;
}

bool Contains(const std::vector<Listener*>& v, Listener* l) { return std::find(v.begin(), v.end(), l) != v.end(); }

void Deliver(const std::weak_ptr<Station>& weakStation, const std::shared_ptr<const Message>& message) {
  // The weak pointer ties a message to the station object it was posted to. If that station was
  // disposed and its name registered again, the message is dropped, not given to the new station.
  std::shared_ptr<Station> station = weakStation.lock();
  if (!station) return;
  Registry& r = Stations();
  std::vector<Listener*> listeners;
  {
    CriticalSectionLock lock(r.mLock, "StationUtils::Deliver");
    if (station->mDisposed) return;
    // Copied because listeners may be added or removed while the lock is released below.
    listeners = station->mListeners;
  }
  for (Listener* listener : listeners) {
    {
      // A listener removed by an earlier one in this round gets nothing.
      CriticalSectionLock lock(r.mLock, "StationUtils::Deliver");
      if (station->mDisposed) return;
      if (!Contains(station->mListeners, listener)) continue;
      r.mInDispatch.push_back(listener);
    }
    // Since no exception gets past this block, the entry pushed above is taken off again. Left
    // behind, it would make RemoveListener on another thread wait forever.
    try {
      listener->DispatchMessage(*message);
    } catch (...) {
      // One failing listener does not keep the message from the others.
    }
    CriticalSectionLock lock(r.mLock, "StationUtils::Deliver");
    // Searches from the back so that a nested delivery removes its own entry, not an outer one.
    // base() points one past the match: in [A, B, A] the last A is at index 2, base() gives 3, and
    // minus 1 leads back to 2.
    r.mInDispatch.erase(std::find(r.mInDispatch.rbegin(), r.mInDispatch.rend(), listener).base() - 1);
    r.mDispatchDone.notify_all();
  }
}

// A generated name disposed without being given back is not handed out again.
bool DisposeStationLocked(Registry& r, const ImmutableString& name) WF_REQUIRES(r.mLock) {
  r.mUniqueInUse.erase(name);
  auto it = r.mStations.find(name);
  if (it == r.mStations.end()) return false;
  it->second->mDisposed = true;
  it->second->mListeners.clear();
  r.mStations.erase(it);
  return true;
}

}  // namespace

SInt32 StationRegistry::RegisterStation(const ImmutableString& name) {
  Registry& r = Stations();
  CriticalSectionLock lock(r.mLock, "StationRegistry::RegisterStation");
  // emplace leaves an existing station and its listeners untouched when the name is a duplicate.
  if (!r.mStations.emplace(name, std::make_shared<Station>()).second) return zepcore::kResult_Failure;
  return zepcore::kResult_Success;
}

ImmutableString StationRegistry::RegisterUniqueStation(const ImmutableString& prefix) {
  Registry& r = Stations();
  CriticalSectionLock lock(r.mLock, "StationRegistry::RegisterUniqueStation");
  std::vector<ImmutableString>& released = r.mUniqueReleased[prefix];
  for (;;) {
    ImmutableString name;
    if (!released.empty()) {
      name = released.back();
      released.pop_back();
    } else {
      name = ImmutableString::CreateDynamic(prefix.ToUTF8String() + "." + std::to_string(++r.mUniqueCounter));
    }
    // A name taken by hand meanwhile is skipped.
    if (r.mStations.emplace(name, std::make_shared<Station>()).second) {
      r.mUniqueInUse.emplace(name, prefix);
      return name;
    }
  }
}

bool StationRegistry::ReleaseUniqueStation(const ImmutableString& name) {
  Registry& r = Stations();
  CriticalSectionLock lock(r.mLock, "StationRegistry::ReleaseUniqueStation");
  const auto it = r.mUniqueInUse.find(name);
  // Must come before the disposal, which erases the in-use entry. A second release of the same
  // name finds no entry, so a name cannot be in the pool twice.
  if (it != r.mUniqueInUse.end()) r.mUniqueReleased[it->second].push_back(name);
  return DisposeStationLocked(r, name);
}

bool StationRegistry::DisposeStation(const ImmutableString& name) {
  Registry& r = Stations();
  CriticalSectionLock lock(r.mLock, "StationRegistry::DisposeStation");
  return DisposeStationLocked(r, name);
}

bool StationRegistry::IsRegistered(const ImmutableString& name) {
  Registry& r = Stations();
  CriticalSectionLock lock(r.mLock, "StationRegistry::IsRegistered");
  return r.mStations.count(name) != 0;
}

SInt32 StationUtils::AddListener(const ImmutableString& station, Listener* listener) {
  if (!listener) return zepcore::kResult_Failure;
  Registry& r = Stations();
  CriticalSectionLock lock(r.mLock, "StationUtils::AddListener");
  auto it = r.mStations.find(station);
  if (it == r.mStations.end()) return zepcore::kResult_Failure;
  // Adding a listener again succeeds but keeps one entry, so a single removal is enough.
  if (!Contains(it->second->mListeners, listener)) it->second->mListeners.push_back(listener);
  return zepcore::kResult_Success;
}

// Failure means the listener was not found, but the wait has still been done. The wait covers
// calls from any station, so a caller off the main thread must not hold a lock that the listener's
// DispatchMessage needs.
SInt32 StationUtils::RemoveListener(const ImmutableString& station, Listener* listener) {
  Registry& r = Stations();
  CriticalSectionLock lock(r.mLock, "StationUtils::RemoveListener");
  bool removed = false;
  auto it = r.mStations.find(station);
  if (it != r.mStations.end()) {
    auto& listeners = it->second->mListeners;
    auto found = std::find(listeners.begin(), listeners.end(), listener);
    if (found != listeners.end()) {
      listeners.erase(found);
      removed = true;
    }
  }
  // Waited for even when the station is gone already: the listener may be about to be destroyed.
  // The main thread may remove a listener from inside a delivery; waiting there would never end.
  if (!ThreadManager::CurrentThreadIsMainThread())
    lock.Wait(r.mDispatchDone, [&] { return !Contains(r.mInDispatch, listener); });
  return removed ? zepcore::kResult_Success : zepcore::kResult_Failure;
}

SInt32 StationUtils::PostMessageToUIThread(const ImmutableString& station, const Message& message, bool) {
  std::weak_ptr<Station> target;
  {
    Registry& r = Stations();
    CriticalSectionLock lock(r.mLock, "StationUtils::PostMessageToUIThread");
    auto it = r.mStations.find(station);
    if (it == r.mStations.end()) return zepcore::kResult_Failure;
    target = it->second;
  }
  // Cloned before returning, so the caller may destroy its message at once. Success means queued,
  // not delivered.
  std::shared_ptr<const Message> copy(message.Clone());
  MainThreadQueue::Post([target, copy] { Deliver(target, copy); });
  return zepcore::kResult_Success;
}

size_t StationUtils::FlushPostedMessagesOnUIThread() { return MainThreadQueue::Drain(); }

}  // namespace Kiln
