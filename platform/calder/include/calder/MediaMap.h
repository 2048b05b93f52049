#pragma once
// A purgeable cache of items found by key, whose entries the media manager may purge at any time.
// Every entry gets a serial from the map's age counter, the ID the media manager knows it by. One
// lock guards the map; it is never held while calling out, but into the media manager.
//
// The key type: ordered by operator< on what identifies it, and a member mSerial (Kiln::UInt64) that
// takes no part in the order and that the map sets. The data type: copyable, default-constructed
// empty. The searcher type is the caller's and has no behaviour here.
#include <map>

#include "calder/MediaManager.h"
#include "kiln/CriticalSection.h"

namespace CL {

template <class Key, class Data, class Searcher>
class MediaMap final : public IMediaMap {
  KILN_IMPLEMENT_UNKNOWN(IMediaMap)

 public:
  static Kiln::InterfaceRef<MediaMap> Create(Kiln::InterfaceRef<MediaManager> inManager = GetMediaManager()) {
    return Kiln::InterfaceRef<MediaMap>(new MediaMap(std::move(inManager)));
  }

  // Stores the item under a new serial and tells the media manager its size and the two further
  // values. An item already kept under an equal key stays, and the new one is dropped (false).
  bool Insert(Key inKey, const Data& inData, Kiln::UInt64 inBytes, Kiln::SInt32 inPriority, Kiln::SInt32 inFlags) {
    {
      Kiln::CriticalSectionLock lock(mLock, "CL::MediaMap::Insert");
      inKey.mSerial = ++mAgeCounter;
      const auto [entry, stored] = mEntries.emplace(inKey, inData);
      if (!stored) return false;
      mAges.emplace(inKey.mSerial, inKey);
      mManager->RegisterEntry(inKey.mSerial, inBytes, inPriority, inFlags, GetSelfRef());
    }
    // Outside the lock: a purge takes the lock of the map it empties.
    mManager->PurgeOverBudget();
    return true;
  }

  // On a hit the item is handed out and the media manager learns that the entry was used.
  bool Find(const Key& inKey, Data& outData) {
    Kiln::CriticalSectionLock lock(mLock, "CL::MediaMap::Find");
    const auto entry = mEntries.find(inKey);
    if (entry == mEntries.end()) return false;
    outData = entry->second;
    mManager->TouchEntry(entry->first.mSerial, GetSelfRef());
    return true;
  }

  // The media manager's request: only the entry of exactly this serial goes.
  void Purge(Kiln::UInt64 inSerial) override {
    [[maybe_unused]] Data release;  // goes after the lock
    Kiln::CriticalSectionLock lock(mLock, "CL::MediaMap::Purge");
    const auto age = mAges.find(inSerial);
    if (age == mAges.end()) return;
    const auto entry = mEntries.find(age->second);
    if (entry != mEntries.end()) {
      release = std::move(entry->second);
      mEntries.erase(entry);
    }
    mAges.erase(age);
  }

  // Withdraws every entry from the media manager and empties the map.
  void Clear() {
    std::map<Key, Data> release;  // the items go after the lock
    Kiln::CriticalSectionLock lock(mLock, "CL::MediaMap::Clear");
    for (const auto& [serial, key] : mAges) mManager->WithdrawEntry(serial, GetSelfRef());
    mAges.clear();
    release.swap(mEntries);
  }

  size_t GetSize() {
    Kiln::CriticalSectionLock lock(mLock, "CL::MediaMap::GetSize");
    return mEntries.size();
  }

  zepcore::utility::Guid GetIdentity() const override { return mIdentity; }
  Kiln::InterfaceRef<IMediaMap> GetSelfRef() override { return Kiln::InterfaceRef<IMediaMap>(this); }

 private:
  explicit MediaMap(Kiln::InterfaceRef<MediaManager> inManager)
      : mManager(std::move(inManager)), mIdentity(mManager->NewIdentity()) {}
  ~MediaMap() override = default;

  const Kiln::InterfaceRef<MediaManager> mManager;
  const zepcore::utility::Guid mIdentity;
  Kiln::CriticalSection mLock;
  std::map<Key, Data> mEntries WF_GUARDED_BY(mLock);
  std::map<Kiln::UInt64, Key> mAges WF_GUARDED_BY(mLock);
  Kiln::UInt64 mAgeCounter WF_GUARDED_BY(mLock) = 0;
};

}  // namespace CL
