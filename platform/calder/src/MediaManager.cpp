/*
 * Keeps a ledger of cache entries held by media maps, with a running byte total and a last-use
 * stamp for each entry. Registering, touching and withdrawing change it under one mutex.
 * Registering does not evict, so the total can stay above the budget until PurgeOverBudget runs.
 * Both purges take entries out under the lock and call Purge on the maps after releasing it, so a
 * map can call back into the manager without deadlock.
 */
#include "calder/MediaManager.h"

#include <vector>

#include "zepcore/DebugDatabase.h"

namespace CL {
namespace {

constexpr Kiln::SInt64 kDefaultBudgetMB = 512;

Kiln::UInt64 BudgetSetting() {
  Kiln::SInt64 mb = zepcore::debug::DebugDatabase::Instance().GetIntegerEntry(
      "MEDIA_CACHE_BUDGET_MB", kDefaultBudgetMB, Kiln::SInt64(-1) << 40, Kiln::SInt64(1) << 40);
  // Zero or a negative setting gives the default: 512 << 20 = 536870912 bytes.
  if (mb <= 0) mb = kDefaultBudgetMB;
  return Kiln::UInt64(mb) << 20;
}

}  // namespace

MediaManager::MediaManager() : mBudget(BudgetSetting()) {}

zepcore::utility::Guid MediaManager::NewIdentity() { return zepcore::utility::Guid::CreateUnique(); }

void MediaManager::RegisterEntry(Kiln::UInt64 inEntryID, Kiln::UInt64 inBytes, Kiln::SInt32, Kiln::SInt32,
                                 const Kiln::InterfaceRef<IMediaMap>& inMap) {
  if (!inMap) return;
  std::lock_guard<std::mutex> lock(mMutex);
  {
    Entry& entry = mEntries[Key(inMap->GetIdentity(), inEntryID)];
    // Registering a key again replaces its size: 100 bytes registered anew as 60 lower the total
    // by 40.
    mBytes -= entry.mBytes;
    entry.mMap = inMap;
    entry.mBytes = inBytes;
    entry.mLastUse = ++mUseClock;
    mBytes += inBytes;
  }
}

void MediaManager::TouchEntry(Kiln::UInt64 inEntryID, const Kiln::InterfaceRef<IMediaMap>& inMap) {
  if (!inMap) return;
  std::lock_guard<std::mutex> lock(mMutex);
  const auto it = mEntries.find(Key(inMap->GetIdentity(), inEntryID));
  if (it != mEntries.end()) it->second.mLastUse = ++mUseClock;
}

void MediaManager::WithdrawEntry(Kiln::UInt64 inEntryID, const Kiln::InterfaceRef<IMediaMap>& inMap) {
  if (!inMap) return;
  // Locals are destroyed in reverse order, so this has to stay declared above the lock guard.
  Kiln::InterfaceRef<IMediaMap> release;  // the last reference may go only outside the lock
  std::lock_guard<std::mutex> lock(mMutex);
  const auto it = mEntries.find(Key(inMap->GetIdentity(), inEntryID));
  if (it == mEntries.end()) return;
  mBytes -= it->second.mBytes;
  release = std::move(it->second.mMap);
  mEntries.erase(it);
}

void MediaManager::PurgeAll() {
  std::vector<std::pair<Kiln::UInt64, Kiln::InterfaceRef<IMediaMap>>> purge;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (auto& [key, entry] : mEntries) purge.emplace_back(key.second, std::move(entry.mMap));
    mEntries.clear();
    mBytes = 0;
  }
  for (auto& [id, map] : purge) map->Purge(id);
}

Kiln::UInt64 MediaManager::GetRegisteredBytes() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mBytes;
}

void MediaManager::PurgeOverBudget() {
  std::vector<std::pair<Kiln::UInt64, Kiln::InterfaceRef<IMediaMap>>> purge;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Evicts by smallest stamp until the total fits: with a budget of 100 and entries of 60, 50
    // and 30 from oldest to newest, dropping the 60 leaves 80 and ends the loop.
    while (mBytes > mBudget && !mEntries.empty()) {
      auto oldest = mEntries.begin();
      for (auto it = mEntries.begin(); it != mEntries.end(); ++it)
        if (it->second.mLastUse < oldest->second.mLastUse) oldest = it;
      mBytes -= oldest->second.mBytes;
      purge.emplace_back(oldest->first.second, std::move(oldest->second.mMap));
      mEntries.erase(oldest);
    }
  }
  for (auto& [id, map] : purge) map->Purge(id);
}

Kiln::InterfaceRef<MediaManager> GetMediaManager() {
  static MediaManager* const sManager = [] {
    auto* manager = new MediaManager();
    manager->AddRef();  // for the life of the process
    return manager;
  }();
  return Kiln::InterfaceRef<MediaManager>(sManager);
}

}  // namespace CL
