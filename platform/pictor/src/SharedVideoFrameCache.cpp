// Entries are spread over shards by key, each with its own lock, so look-ups on different keys rarely
// meet. Each shard keeps its unpinned entries in eviction order, so an eviction reads the first of
// every shard and takes the best: a constant number of looks, each O(log n). It never holds two
// shard locks. A hit only stamps its entry's last use, so that the lock every hit on a frame takes is
// held for a look-up; the order catches up with the stamps when an eviction reads it.
#include "pictor/SharedVideoFrameCache.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "VideoFrameImpl.h"
#include "zepcore/DebugDatabase.h"
#include "zepcore/ScopedLock.h"

namespace PT {

namespace {

constexpr size_t kShardCount = 16;
constexpr Kiln::UInt64 kDefaultBudgetMB = 1024;

using FrameRef = SharedVideoFrameCache::FrameRef;

struct Entry {
  FrameRef mFrame;
  VideoFrame* mOwn = nullptr;  // the library's frame behind mFrame, or null
  Kiln::UInt64 mBytes = 0;
  Kiln::SInt32 mPriority = 0;
  Kiln::UInt64 mLastUse = 0;
  Kiln::UInt64 mOrderedUse = 0;  // the last use the entry stands under in its shard's order
};

// Lowest priority first, then least recently used. Use stamps are unique, so the pair names one entry.
using EvictionKey = std::pair<Kiln::SInt32, Kiln::UInt64>;
EvictionKey EvictionKeyOf(const Entry& e) { return {e.mPriority, e.mOrderedUse}; }

struct alignas(64) Shard {
  std::mutex mMutex;
  std::unordered_map<Kiln::Guid, Entry> mEntries;  // guarded by mMutex
  std::unordered_map<Kiln::Guid, Kiln::UInt32> mPins;  // guarded by mMutex
  // guarded by mMutex; the entries not pinned, in eviction order as of each entry's mOrderedUse
  std::map<EvictionKey, Kiln::Guid> mOrder;
  Kiln::UInt64 mHits = 0, mMisses = 0, mEvictions = 0;  // guarded by mMutex

  bool IsPinnedLocked(const Kiln::Guid& key) const { return mPins.count(key) != 0; }
  void OrderLocked(Entry& e, const Kiln::Guid& key) {
    e.mOrderedUse = e.mLastUse;
    mOrder.emplace(EvictionKeyOf(e), key);
  }
};

// A candidate for eviction: lowest priority first, then least recently used.
struct Victim {
  bool mFound = false;
  Kiln::SInt32 mPriority = 0;
  Kiln::UInt64 mLastUse = 0;
  Kiln::Guid mKey;
  bool Before(const Victim& o) const {
    if (!o.mFound) return mFound;
    if (!mFound) return false;
    return mPriority != o.mPriority ? mPriority < o.mPriority : mLastUse < o.mLastUse;
  }
};

Kiln::UInt64 FrameBytes(const FrameRef& frame, VideoFrame* own) {
  if (own) return own->ByteSize();
  Kiln::InterfaceRef<IVideoFrameMemoryLayout> layout(frame);
  const FrameRect b = frame->GetBounds();
  // Rows may run upwards (negative row bytes); the frame holds as many bytes either way.
  return layout ? Kiln::UInt64(std::abs(Kiln::SInt64(layout->GetRowBytes()))) * Kiln::UInt64(std::max(0, b.Height())) : 0;
}

class Cache {
 public:
  static Cache& Instance() {
    // Never destroyed: frames may be asked for while the process shuts down.
    static Cache* sCache = new Cache;
    return *sCache;
  }

  Kiln::SInt32 Insert(const FrameRef& frame, const Kiln::Guid& key, Kiln::SInt32 priority) {
    if (!frame) return zepcore::kResult_Failure;
    VideoFrame* own = VideoFrame::From(frame.Get());
    Entry entry{frame, own, FrameBytes(frame, own), priority, NextUse()};
    if (own) own->AddCacheHold();
    Entry replaced;
    {
      Shard& shard = ShardOf(key);
      zepcore::ScopedLock lock(shard.mMutex, "SharedVideoFrameCache::InsertIntoCache");
      auto [it, inserted] = shard.mEntries.try_emplace(key);
      if (!inserted) {
        shard.mOrder.erase(EvictionKeyOf(it->second));
        replaced = std::move(it->second);
      }
      it->second = std::move(entry);
      if (!shard.IsPinnedLocked(key)) shard.OrderLocked(it->second, key);
      mBytes.fetch_add(it->second.mBytes, std::memory_order_relaxed);
      mFrames.fetch_add(inserted ? 1 : 0, std::memory_order_relaxed);
    }
    Release(replaced);
    EvictToBudget();
    return zepcore::kResult_Success;
  }

  FrameRef Retrieve(const Kiln::Guid& key) {
    Shard& shard = ShardOf(key);
    zepcore::ScopedLock lock(shard.mMutex, "SharedVideoFrameCache::RetrieveFromCache");
    auto it = shard.mEntries.find(key);
    if (it == shard.mEntries.end()) {
      ++shard.mMisses;
      return nullptr;
    }
    ++shard.mHits;
    it->second.mLastUse = NextUse();
    return it->second.mFrame;
  }

  void Pin(const Kiln::Guid& key, bool pin) {
    Shard& shard = ShardOf(key);
    zepcore::ScopedLock lock(shard.mMutex, "SharedVideoFrameCache::RegisterDependencyOnFrame");
    auto it = shard.mPins.find(key);
    auto entry = shard.mEntries.find(key);
    if (pin) {
      if (it == shard.mPins.end()) {
        shard.mPins.emplace(key, 1);
        if (entry != shard.mEntries.end()) shard.mOrder.erase(EvictionKeyOf(entry->second));
      } else {
        ++it->second;
      }
    } else if (it != shard.mPins.end() && --it->second == 0) {
      shard.mPins.erase(it);
      // Back in line by its last use.
      if (entry != shard.mEntries.end()) shard.OrderLocked(entry->second, key);
    }
  }

  void Expire(const Kiln::Guid& key) {
    Entry removed;
    {
      Shard& shard = ShardOf(key);
      zepcore::ScopedLock lock(shard.mMutex, "SharedVideoFrameCache::ExpireFromCache");
      auto it = shard.mEntries.find(key);
      if (it == shard.mEntries.end()) return;
      removed = TakeLocked(shard, it);
    }
    Release(removed);
  }

  void ExpireAll() {
    for (Shard& shard : mShards) {
      std::vector<Entry> removed;
      {
        zepcore::ScopedLock lock(shard.mMutex, "SharedVideoFrameCache::ExpireAllFramesFromCache");
        removed.reserve(shard.mEntries.size());
        while (!shard.mEntries.empty()) removed.push_back(TakeLocked(shard, shard.mEntries.begin()));
      }
      for (Entry& e : removed) Release(e);
    }
  }

  SharedVideoFrameCache::Counters GetCounters() {
    SharedVideoFrameCache::Counters c;
    for (Shard& shard : mShards) {
      zepcore::ScopedLock lock(shard.mMutex, "SharedVideoFrameCache::GetCounters");
      c.mHits += shard.mHits;
      c.mMisses += shard.mMisses;
      c.mEvictions += shard.mEvictions;
    }
    c.mBytes = mBytes.load(std::memory_order_relaxed);
    c.mFrames = mFrames.load(std::memory_order_relaxed);
    c.mWriteableCopies = GetWriteableCopyCount() - mCopiesAtReset.load(std::memory_order_relaxed);
    return c;
  }

  void ResetCounters() {
    for (Shard& shard : mShards) {
      zepcore::ScopedLock lock(shard.mMutex, "SharedVideoFrameCache::ResetCounters");
      shard.mHits = shard.mMisses = shard.mEvictions = 0;
    }
    mCopiesAtReset.store(GetWriteableCopyCount(), std::memory_order_relaxed);
  }

  Kiln::UInt64 Budget() const { return mBudget.load(std::memory_order_relaxed); }
  void SetBudget(Kiln::UInt64 bytes) {
    mBudget.store(bytes, std::memory_order_relaxed);
    EvictToBudget();
  }

 private:
  Cache() {
    // 0 or less (a text that is no number included) means the default.
    Kiln::SInt64 mb = zepcore::debug::DebugDatabase::Instance().GetIntegerEntry("FRAME_CACHE_BUDGET_MB", kDefaultBudgetMB,
                                                                              Kiln::SInt64(-1) << 40, Kiln::SInt64(1) << 40);
    if (mb <= 0) mb = kDefaultBudgetMB;
    mBudget.store(Kiln::UInt64(mb) << 20, std::memory_order_relaxed);
  }

  Shard& ShardOf(const Kiln::Guid& key) { return mShards[std::hash<Kiln::Guid>{}(key) % kShardCount]; }
  Kiln::UInt64 NextUse() { return mClock.fetch_add(1, std::memory_order_relaxed); }

  Entry TakeLocked(Shard& shard, std::unordered_map<Kiln::Guid, Entry>::iterator it) {
    shard.mOrder.erase(EvictionKeyOf(it->second));
    Entry e = std::move(it->second);
    shard.mEntries.erase(it);
    mFrames.fetch_sub(1, std::memory_order_relaxed);
    return e;
  }

  // Outside every shard lock: dropping the last reference frees the frame.
  void Release(Entry& e) {
    if (!e.mFrame) return;
    mBytes.fetch_sub(e.mBytes, std::memory_order_relaxed);
    if (e.mOwn) e.mOwn->RemoveCacheHold();
    e.mFrame = nullptr;
  }

  void EvictToBudget() {
    while (mBytes.load(std::memory_order_relaxed) > Budget()) {
      Victim best;
      size_t bestShard = 0;
      for (size_t i = 0; i < kShardCount; ++i) {
        Victim v = OldestUnpinned(mShards[i]);
        if (v.Before(best)) {
          best = v;
          bestShard = i;
        }
      }
      if (!best.mFound) return;  // everything left is pinned
      Entry removed;
      {
        Shard& shard = mShards[bestShard];
        zepcore::ScopedLock lock(shard.mMutex, "SharedVideoFrameCache::Evict");
        auto it = shard.mEntries.find(best.mKey);
        // Used, replaced or pinned meanwhile: look again.
        if (it == shard.mEntries.end() || it->second.mLastUse != best.mLastUse || shard.IsPinnedLocked(best.mKey)) continue;
        removed = TakeLocked(shard, it);
        ++shard.mEvictions;
      }
      Release(removed);
    }
  }

  // The first of the order once every entry used since it was put in line stands by its last use.
  Victim OldestUnpinned(Shard& shard) {
    zepcore::ScopedLock lock(shard.mMutex, "SharedVideoFrameCache::FindVictim");
    while (!shard.mOrder.empty()) {
      auto first = shard.mOrder.begin();
      Entry& entry = shard.mEntries.at(first->second);
      if (entry.mLastUse == entry.mOrderedUse) return {true, entry.mPriority, entry.mLastUse, first->second};
      auto node = shard.mOrder.extract(first);
      entry.mOrderedUse = entry.mLastUse;
      node.key() = EvictionKeyOf(entry);
      shard.mOrder.insert(std::move(node));
    }
    return {};
  }

  Shard mShards[kShardCount];
  std::atomic<Kiln::UInt64> mClock{1};
  std::atomic<Kiln::UInt64> mBytes{0};
  std::atomic<Kiln::UInt64> mFrames{0};
  std::atomic<Kiln::UInt64> mBudget{0};
  std::atomic<Kiln::UInt64> mCopiesAtReset{0};
};

}  // namespace

Kiln::SInt32 SharedVideoFrameCache::InsertIntoCache(const FrameRef& frame, const Kiln::Guid& key, Kiln::SInt32 priority) {
  return Cache::Instance().Insert(frame, key, priority);
}

SharedVideoFrameCache::FrameRef SharedVideoFrameCache::RetrieveFromCache(const Kiln::Guid& key) {
  return Cache::Instance().Retrieve(key);
}

void SharedVideoFrameCache::RegisterDependencyOnFrame(const Kiln::Guid& key) { Cache::Instance().Pin(key, true); }
void SharedVideoFrameCache::UnregisterDependencyOnFrame(const Kiln::Guid& key) { Cache::Instance().Pin(key, false); }
void SharedVideoFrameCache::ExpireFromCache(const Kiln::Guid& key) { Cache::Instance().Expire(key); }
void SharedVideoFrameCache::ExpireAllFramesFromCache() { Cache::Instance().ExpireAll(); }
SharedVideoFrameCache::Counters SharedVideoFrameCache::GetCounters() { return Cache::Instance().GetCounters(); }
void SharedVideoFrameCache::ResetCounters() { Cache::Instance().ResetCounters(); }
Kiln::UInt64 SharedVideoFrameCache::GetByteBudget() { return Cache::Instance().Budget(); }
void SharedVideoFrameCache::SetByteBudget(Kiln::UInt64 bytes) { Cache::Instance().SetBudget(bytes); }

}  // namespace PT
