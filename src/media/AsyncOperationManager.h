#pragma once
// The registry of asynchronous operations: a requester registers itself under a new operation id
// before it calls a media-importer module, and the module's completion finds it again by that id.
// The registration also keeps the requester alive while the module works.
#include <map>

#include "hosting/StaticSingleton.h"
#include "kiln/CriticalSection.h"

namespace Wrenfold {

class AsyncOperationManager final : public Kiln::KilnUnknown {
  WRENFOLD_STATIC_SINGLETON(AsyncOperationManager, AsyncOperationManager)

 public:
  // The class id: answers the object itself.
  KILN_INTERFACE_ID("{78ECBF2E-AC75-4CCE-BBED-D3E030D4B26A}")

  virtual Kiln::InterfaceRef<AsyncOperationManager> GetSelfRef() { return Kiln::GetSelfRef(this); }

  // 1, 2, 3, ...: never 0, never reused by one registry.
  Kiln::SInt64 AllocateOperationID() WF_EXCLUDES(mLock);
  // 0, or 0xA00F0001 when the id is registered already (the first registration stays).
  Kiln::SInt32 AddOperation(Kiln::SInt64 inID, const Kiln::InterfaceRef<Kiln::KilnUnknown>& inObject)
      WF_EXCLUDES(mLock);
  // A new reference to the registered object, empty when the id is not registered. The entry stays.
  Kiln::InterfaceRef<Kiln::KilnUnknown> FindOperation(Kiln::SInt64 inID) WF_EXCLUDES(mLock);
  // 0, whether or not the id was registered.
  Kiln::SInt32 RemoveOperation(Kiln::SInt64 inID) WF_EXCLUDES(mLock);

 private:
  Kiln::CriticalSection mLock;
  std::map<Kiln::SInt64, Kiln::InterfaceRef<Kiln::KilnUnknown>> mWaitingObjects WF_GUARDED_BY(mLock);
  Kiln::SInt64 mNextOperationID WF_GUARDED_BY(mLock) = 1;
};

// The one registry, made on first use.
void GetAsyncOperationManager(Kiln::InterfaceRef<AsyncOperationManager>& outManager);

}  // namespace Wrenfold
