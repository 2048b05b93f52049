#include "media/AsyncOperationManager.h"

#include <atomic>

namespace Wrenfold {
namespace {

// Process-wide, not per registry: a module's late answer to a request made before a shut-down must
// not carry the id of a request made after the next start.
std::atomic<Kiln::SInt64> sNextOperationID{1};

}  // namespace

Kiln::SInt64 AsyncOperationManager::AllocateOperationID() { return sNextOperationID.fetch_add(1); }

Kiln::SInt32 AsyncOperationManager::AddOperation(Kiln::SInt64 inID, const Kiln::InterfaceRef<Kiln::KilnUnknown>& inObject) {
  Kiln::CriticalSectionLock lock(mLock, "AsyncOperationManager::AddOperation");
  return mWaitingObjects.emplace(inID, inObject).second ? zepcore::kResult_Success : zepcore::kResult_Failure;
}

Kiln::InterfaceRef<Kiln::KilnUnknown> AsyncOperationManager::FindOperation(Kiln::SInt64 inID) {
  Kiln::CriticalSectionLock lock(mLock, "AsyncOperationManager::FindOperation");
  auto it = mWaitingObjects.find(inID);
  return it == mWaitingObjects.end() ? Kiln::InterfaceRef<Kiln::KilnUnknown>() : it->second;
}

Kiln::SInt32 AsyncOperationManager::RemoveOperation(Kiln::SInt64 inID) {
  TakeOperation(inID);  // its answer is released after the lock: it may be the last reference
  return zepcore::kResult_Success;
}

Kiln::InterfaceRef<Kiln::KilnUnknown> AsyncOperationManager::TakeOperation(Kiln::SInt64 inID) {
  Kiln::InterfaceRef<Kiln::KilnUnknown> taken;
  Kiln::CriticalSectionLock lock(mLock, "AsyncOperationManager::TakeOperation");
  auto it = mWaitingObjects.find(inID);
  if (it != mWaitingObjects.end()) {
    taken = std::move(it->second);
    mWaitingObjects.erase(it);
  }
  return taken;
}

bool AsyncOperationManager::HasOperations() {
  Kiln::CriticalSectionLock lock(mLock, "AsyncOperationManager::HasOperations");
  return !mWaitingObjects.empty();
}

void GetAsyncOperationManager(Kiln::InterfaceRef<AsyncOperationManager>& outManager) {
  StaticSingleton<AsyncOperationManager>::Get(outManager);
}

}  // namespace Wrenfold
