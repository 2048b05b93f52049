/*
 * Reads and sets the internals of importer instances, the importer pool and the reset event.
 * Fields read under an instance's lock are copied out before the lock is let go, so a test gets a
 * snapshot that may already be old. The registry and quieting functions forward to the instance
 * class itself, and the hooks are stored in the object they act on.
 */
#pragma once
// The probe's reach into the hosting classes (declared in WrenfoldProbe.h).
#include "hosting/ImporterInstance.h"
#include "hosting/ImporterPool.h"
#include "hosting/ManualResetEvent.h"
#include "support/WrenfoldProbe.h"

namespace wftest {

// Ost::ImporterInstance

inline std::int64_t WrenfoldProbe::Usage(const Ost::ImporterInstance& inInstance) { return inInstance.mUsage.Value(); }

inline void WrenfoldProbe::SetLastUse(Ost::ImporterInstance& inInstance, std::uint64_t inTicks) {
  // An atomic store, so no instance lock is needed.
  inInstance.mLastUse.store(inTicks);
}

inline bool WrenfoldProbe::IsRegisteredWithFileManager(Ost::ImporterInstance& inInstance) {
  // The return value is made before the lock's destructor runs, so the flag is still read under
  // the lock.
  Kiln::CriticalSectionLock lock(inInstance.InstanceLock(), "WrenfoldProbe::IsRegisteredWithFileManager");
  return inInstance.mRegisteredWithFileManager;
}

inline std::uint32_t WrenfoldProbe::MemoryItemID(Ost::ImporterInstance& inInstance) {
  Kiln::CriticalSectionLock lock(inInstance.InstanceLock(), "WrenfoldProbe::MemoryItemID");
  return inInstance.mMemoryItemID;
}

inline std::uint64_t WrenfoldProbe::ExtraMemorySize(Ost::ImporterInstance& inInstance) {
  Kiln::CriticalSectionLock lock(inInstance.InstanceLock(), "WrenfoldProbe::ExtraMemorySize");
  return inInstance.mExtraMemorySize;
}

inline std::u16string WrenfoldProbe::NormalizedFilePath(Ost::ImporterInstance& inInstance) {
  // Returns a copy, read without the instance lock; call it when no other thread can be changing
  // the path.
  return inInstance.mNormalizedPath;
}

inline std::u16string WrenfoldProbe::InfoName(Ost::ImporterInstance& inInstance) { return inInstance.mInfoName; }

inline bool WrenfoldProbe::IsInInstanceRegistry(Ost::ImporterInstance& inInstance) {
  return inInstance.IsInInstanceRegistry();
}

inline size_t WrenfoldProbe::InstanceRegistrySize() { return Ost::ImporterInstance::InstanceRegistrySize(); }

inline void WrenfoldProbe::ResetQuieting() { Ost::ImporterInstance::ResetQuieting(); }

inline void WrenfoldProbe::SetBeforeReaderLockHook(Ost::ImporterInstance& inInstance, std::function<void()> inHook) {
  // Stored without a lock, which is why the hook has to be in place before the first call.
  inInstance.mBeforeReaderLockHook = std::move(inHook);
}

// Ost::ImporterPool

inline size_t WrenfoldProbe::PoolCount(Ost::ImporterPool& inPool, const std::u16string& inKey) {
  // The lock belongs to the class and not to this pool, so counting here also holds up work on
  // other pools that takes it. A key with no entries gives 0.
  Kiln::CriticalSectionLock lock(Ost::ImporterPool::PoolLock(), "WrenfoldProbe::PoolCount");
  return inPool.mEntries.count(inKey);
}

// Wrenfold::ManualResetEvent

inline void WrenfoldProbe::SetBeforeLockHook(Wrenfold::ManualResetEvent& inEvent, std::function<void()> inHook) {
  inEvent.mBeforeLockHook = std::move(inHook);
}

}  // namespace wftest
