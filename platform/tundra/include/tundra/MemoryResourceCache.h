#pragma once
// The memory-resource cache: a process-wide account of memory that others keep for their own reasons
// (decoders, buffers of open files). Each item has a size, a last use and a callback that sheds the
// memory. When the items together exceed the budget, the cache releases the least recently touched
// ones on a worker of its own: it takes each out of the cache and then calls its callback. A holder
// that cannot shed its memory then adds a new item.
//
// The budget is the setting "MEMORY_RESOURCE_CACHE_MB" (environment WRENFOLD_MEMORY_RESOURCE_CACHE_MB)
// in mebibytes, read when the cache is made; a text that is not a positive integer gives the default.
#include <functional>
#include <map>
#include <memory>

#include "kiln/CriticalSection.h"
#include "kiln/KilnUnknown.h"
#include "zepcore/Executor.h"

namespace Ost::TundraSupport {

class MemoryResourceCache final : public Kiln::KilnUnknown {
  KILN_IMPLEMENT_UNKNOWN(MemoryResourceCache)

 public:
  KILN_INTERFACE_ID("{A01BEF32-5F54-4D44-8E57-B8019F488585}")

  static constexpr Kiln::UInt64 kDefaultBudgetInMB = 2048;

  // Called without any lock of the cache; the item is no longer in the cache when it runs.
  using ItemCallback = std::function<void(Kiln::UInt32 inItemID, Kiln::UInt64 inUserData)>;

  // The process's cache.
  static Kiln::InterfaceRef<MemoryResourceCache> GetMemoryResourceCache();

  // A new item, the most recently touched; answers its ID, never 0.
  Kiln::UInt32 AddItem(Kiln::UInt64 inSize, ItemCallback inCallback, Kiln::UInt64 inUserData);
  // Marks the item as just used; an unknown ID is ignored.
  void TouchItem(Kiln::UInt32 inItemID);
  // Forgets the item without calling it; an unknown ID is ignored.
  void RemoveItem(Kiln::UInt32 inItemID);

  // Releases, on the calling thread, the least recently touched items (each item present at the start
  // once) until the rest fit in inTargetBytes. Call it without holding a lock that a callback takes.
  void ReleaseMemory(Kiln::UInt64 inTargetBytes);

  Kiln::UInt64 GetBudget();
  // Takes effect at the next item added.
  void SetBudget(Kiln::UInt64 inBytes);
  bool HasItem(Kiln::UInt32 inItemID);
  size_t GetItemCount();
  Kiln::UInt64 GetTotalSize();
  // Waits until the worker has finished releasing; false when the time-out passes first.
  bool WaitForPendingRelease(Kiln::UInt32 inTimeoutMs);

  MemoryResourceCache();
  ~MemoryResourceCache() override;

 private:
  struct Item {
    Kiln::UInt64 mSize = 0;
    ItemCallback mCallback;
    Kiln::UInt64 mUserData = 0;
    Kiln::UInt64 mLastTouch = 0;
  };

  void RunReleasePass();

  Kiln::CriticalSection mLock;
  std::map<Kiln::UInt32, Item> mItems;  // the rest guarded by mLock
  Kiln::UInt32 mNextID = 1;
  Kiln::UInt64 mTotalSize = 0;
  Kiln::UInt64 mTouchClock = 0;
  Kiln::UInt64 mBudget = 0;
  bool mPassPending = false;
  zepcore::threads::ExecutorPtr mWorker;  // made when first needed
};

}  // namespace Ost::TundraSupport
