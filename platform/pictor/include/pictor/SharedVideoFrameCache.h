#pragma once
// The process-wide frame cache: frames kept under 128-bit keys until the cache drops them. It keeps
// at most a byte budget (the setting FRAME_CACHE_BUDGET_MB, 1024 by default) and drops the least
// recently used frame first, of the lowest priority first; frames whose key is pinned
// (RegisterDependencyOnFrame) stay. Every call is thread-safe.
#include "pictor/VideoFrame.h"

namespace PT {

class SharedVideoFrameCache {
 public:
  using FrameRef = Kiln::InterfaceRef<CL::IVideoFrame>;

  // Keeps the frame under the key, replacing a frame kept under it before. Higher priorities stay longer.
  static Kiln::SInt32 InsertIntoCache(const FrameRef& frame, const Kiln::Guid& key, Kiln::SInt32 priority);
  // The frame, or empty when never inserted or already dropped.
  static FrameRef RetrieveFromCache(const Kiln::Guid& key);
  // Pins counted per key, before or after the frame is inserted; a pinned frame is never evicted.
  static void RegisterDependencyOnFrame(const Kiln::Guid& key);
  static void UnregisterDependencyOnFrame(const Kiln::Guid& key);
  // Drops the frame under the key (pinned or not); its pins stay.
  static void ExpireFromCache(const Kiln::Guid& key);
  static void ExpireAllFramesFromCache();

  struct Counters {
    Kiln::UInt64 mHits = 0;
    Kiln::UInt64 mMisses = 0;
    Kiln::UInt64 mBytes = 0;      // pixel bytes held now
    Kiln::UInt64 mFrames = 0;     // entries held now
    Kiln::UInt64 mEvictions = 0;  // frames dropped for the budget
    Kiln::UInt64 mWriteableCopies = 0;  // copies made by MakeWriteableVideoFrame
  };
  static Counters GetCounters();
  static void ResetCounters();

  static Kiln::UInt64 GetByteBudget();
  // Evicts at once down to the new budget.
  static void SetByteBudget(Kiln::UInt64 bytes);
};

}  // namespace PT
