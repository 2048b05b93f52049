#include "media/LockPool.h"

#include <atomic>

namespace Wrenfold {
namespace {

// Built when the library is loaded and kept until it is unloaded: holders never change their entry.
Kiln::CriticalSection sPools[LockPool::kClassCount][LockPool::kEntryCount];
std::atomic<Kiln::UInt32> sCounters[LockPool::kClassCount];

}  // namespace

Kiln::CriticalSection& LockPool::Draw(Class inClass) {
  return Entry(inClass, sCounters[inClass].fetch_add(1, std::memory_order_relaxed) + 1);
}

Kiln::CriticalSection& LockPool::Entry(Class inClass, Kiln::UInt32 inIndex) {
  return sPools[inClass][inIndex % kEntryCount];
}

}  // namespace Wrenfold
