#pragma once
// The media manager: purgeable caches register their entries with it, and it may ask a cache to drop
// an entry (Purge) at any time until the cache withdraws it. Entries are purged least recently used
// first once the registered bytes pass the budget (the process's manager: the setting
// MEDIA_CACHE_BUDGET_MB, 512 by default).
#include <map>
#include <mutex>

#include "kiln/KilnUnknown.h"
#include "zepcore/Guid.h"

namespace CL {

class IMediaMap : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{1EB06A45-CE3B-41F5-BF45-4143F19EDA2B}")

  // Drops the entry; an ID the map no longer holds is ignored.
  virtual void Purge(Kiln::UInt64 inEntryID) = 0;
  virtual zepcore::utility::Guid GetIdentity() const = 0;
  virtual Kiln::InterfaceRef<IMediaMap> GetSelfRef() = 0;
};

class MediaManager : public Kiln::KilnUnknown {
  KILN_IMPLEMENT_UNKNOWN(MediaManager)

 public:
  KILN_INTERFACE_ID("{5C0B7B0E-2C4F-4F57-9E0B-7D8E3A6A1F42}")

  // The budget of the setting.
  MediaManager();
  // A manager of its own budget, for caches that should not share the process's.
  explicit MediaManager(Kiln::UInt64 inBudgetBytes) : mBudget(inBudgetBytes) {}

  zepcore::utility::Guid NewIdentity();
  void RegisterEntry(Kiln::UInt64 inEntryID, Kiln::UInt64 inBytes, Kiln::SInt32 inPriority, Kiln::SInt32 inFlags,
                     const Kiln::InterfaceRef<IMediaMap>& inMap);
  void TouchEntry(Kiln::UInt64 inEntryID, const Kiln::InterfaceRef<IMediaMap>& inMap);
  void WithdrawEntry(Kiln::UInt64 inEntryID, const Kiln::InterfaceRef<IMediaMap>& inMap);

  // Purges least recently used entries while the registered bytes pass the budget. Registering does
  // not purge: a cache calls this once it holds no lock, since a purge takes the purged cache's lock.
  void PurgeOverBudget();
  // Purges every entry now, as when memory runs short; a test's way to force it.
  void PurgeAll();
  Kiln::UInt64 GetRegisteredBytes();

 private:
  struct Entry {
    Kiln::InterfaceRef<IMediaMap> mMap;
    Kiln::UInt64 mBytes = 0;
    Kiln::UInt64 mLastUse = 0;
  };
  using Key = std::pair<zepcore::utility::Guid, Kiln::UInt64>;

  const Kiln::UInt64 mBudget;
  std::mutex mMutex;
  std::map<Key, Entry> mEntries;  // guarded by mMutex
  Kiln::UInt64 mBytes = 0;        // guarded by mMutex
  Kiln::UInt64 mUseClock = 0;     // guarded by mMutex
};

Kiln::InterfaceRef<MediaManager> GetMediaManager();

}  // namespace CL
