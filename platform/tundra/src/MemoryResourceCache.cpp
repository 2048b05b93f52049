#include "tundra/MemoryResourceCache.h"

#include <string>
#include <vector>

#include "zepcore/DebugDatabase.h"

namespace Ost::TundraSupport {
namespace {

constexpr Kiln::UInt64 kBytesPerMB = 1024 * 1024;

Kiln::UInt64 ReadBudget() {
  // Text that is no integer counts as 0, which is no budget: the default holds then.
  const int64_t value = zepcore::debug::DebugDatabase::Instance().GetIntegerEntry(
      "MEMORY_RESOURCE_CACHE_MB", MemoryResourceCache::kDefaultBudgetInMB);
  if (value < 1 || static_cast<Kiln::UInt64>(value) > (~0ull / kBytesPerMB))
    return MemoryResourceCache::kDefaultBudgetInMB * kBytesPerMB;
  return static_cast<Kiln::UInt64>(value) * kBytesPerMB;
}

}  // namespace

Kiln::InterfaceRef<MemoryResourceCache> MemoryResourceCache::GetMemoryResourceCache() {
  // Holders keep references of their own, so the cache outlives this one at process exit as long as
  // they need it.
  static const Kiln::InterfaceRef<MemoryResourceCache> sCache(new MemoryResourceCache());
  return sCache;
}

MemoryResourceCache::MemoryResourceCache() : mBudget(ReadBudget()) {}

// A pending pass holds a reference, so none can be left when this runs.
MemoryResourceCache::~MemoryResourceCache() = default;

Kiln::UInt32 MemoryResourceCache::AddItem(Kiln::UInt64 inSize, ItemCallback inCallback, Kiln::UInt64 inUserData) {
  Kiln::CriticalSectionLock lock(mLock, "MemoryResourceCache::AddItem");
  Kiln::UInt32 id = mNextID;
  while (id == 0 || mItems.count(id)) ++id;
  mNextID = id + 1;
  mItems[id] = Item{inSize, std::move(inCallback), inUserData, ++mTouchClock};
  mTotalSize += inSize;
  if (mTotalSize > mBudget && !mPassPending) {
    mPassPending = true;
    if (!mWorker) mWorker = zepcore::threads::CreateSubExecutor(zepcore::threads::CreateIOBoundExecutor(), 1);
    // The worker holds a reference, so the cache lives until the pass has run.
    Kiln::InterfaceRef<MemoryResourceCache> self(this);
    mWorker->Post([self] { self->RunReleasePass(); });
  }
  return id;
}

void MemoryResourceCache::TouchItem(Kiln::UInt32 inItemID) {
  Kiln::CriticalSectionLock lock(mLock, "MemoryResourceCache::TouchItem");
  if (auto it = mItems.find(inItemID); it != mItems.end()) it->second.mLastTouch = ++mTouchClock;
}

void MemoryResourceCache::RemoveItem(Kiln::UInt32 inItemID) {
  Kiln::CriticalSectionLock lock(mLock, "MemoryResourceCache::RemoveItem");
  if (auto it = mItems.find(inItemID); it != mItems.end()) {
    mTotalSize -= it->second.mSize;
    mItems.erase(it);
  }
}

void MemoryResourceCache::ReleaseMemory(Kiln::UInt64 inTargetBytes) {
  // Only the items present now take part: one that a callback adds again waits for a later pass, so a
  // holder that cannot shed its memory does not keep the pass going.
  std::vector<Kiln::UInt32> candidates;
  {
    Kiln::CriticalSectionLock lock(mLock, "MemoryResourceCache::ReleaseMemory");
    for (const auto& [id, item] : mItems) candidates.push_back(id);
  }
  for (;;) {
    Kiln::UInt32 id = 0;
    Item taken;
    {
      Kiln::CriticalSectionLock lock(mLock, "MemoryResourceCache::ReleaseMemory");
      if (mTotalSize <= inTargetBytes) return;
      auto oldest = mItems.end();
      for (Kiln::UInt32 candidate : candidates) {
        auto it = mItems.find(candidate);
        if (it != mItems.end() && (oldest == mItems.end() || it->second.mLastTouch < oldest->second.mLastTouch))
          oldest = it;
      }
      if (oldest == mItems.end()) return;
      id = oldest->first;
      taken = std::move(oldest->second);
      mTotalSize -= taken.mSize;
      mItems.erase(oldest);
    }
    if (taken.mCallback) taken.mCallback(id, taken.mUserData);
  }
}

void MemoryResourceCache::RunReleasePass() {
  Kiln::UInt64 budget;
  {
    Kiln::CriticalSectionLock lock(mLock, "MemoryResourceCache::RunReleasePass");
    budget = mBudget;
  }
  ReleaseMemory(budget);
  Kiln::CriticalSectionLock lock(mLock, "MemoryResourceCache::RunReleasePass");
  mPassPending = false;
}

Kiln::UInt64 MemoryResourceCache::GetBudget() {
  Kiln::CriticalSectionLock lock(mLock, "MemoryResourceCache::GetBudget");
  return mBudget;
}

void MemoryResourceCache::SetBudget(Kiln::UInt64 inBytes) {
  Kiln::CriticalSectionLock lock(mLock, "MemoryResourceCache::SetBudget");
  mBudget = inBytes;
}

bool MemoryResourceCache::HasItem(Kiln::UInt32 inItemID) {
  Kiln::CriticalSectionLock lock(mLock, "MemoryResourceCache::HasItem");
  return mItems.count(inItemID) != 0;
}

size_t MemoryResourceCache::GetItemCount() {
  Kiln::CriticalSectionLock lock(mLock, "MemoryResourceCache::GetItemCount");
  return mItems.size();
}

Kiln::UInt64 MemoryResourceCache::GetTotalSize() {
  Kiln::CriticalSectionLock lock(mLock, "MemoryResourceCache::GetTotalSize");
  return mTotalSize;
}

bool MemoryResourceCache::WaitForPendingRelease(Kiln::UInt32 inTimeoutMs) {
  zepcore::threads::ExecutorPtr worker;
  {
    Kiln::CriticalSectionLock lock(mLock, "MemoryResourceCache::WaitForPendingRelease");
    worker = mWorker;
  }
  return !worker || worker->WaitForIdle(inTimeoutMs);
}

}  // namespace Ost::TundraSupport
