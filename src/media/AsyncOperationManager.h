#pragma once
// The registry of asynchronous operations: a requester registers itself under a new operation id
// before it calls a media-importer module, and the module's completion finds it again by that id.
// The registration also keeps the requester alive while the module works.
#include <map>

#include "hosting/StaticSingleton.h"
#include "kiln/CriticalSection.h"

namespace wftest {
class WrenfoldProbe;
}  // namespace wftest

namespace Wrenfold {

class AsyncOperationManager final : public Kiln::KilnUnknown {
  WRENFOLD_STATIC_SINGLETON(AsyncOperationManager, AsyncOperationManager)
  friend class wftest::WrenfoldProbe;

 public:
  // The class id: answers the object itself.
  KILN_INTERFACE_ID("{78ECBF2E-AC75-4CCE-BBED-D3E030D4B26A}")

  virtual Kiln::InterfaceRef<AsyncOperationManager> GetSelfRef() { return Kiln::GetSelfRef(this); }

  // 1, 2, 3, ...: never 0, never reused in the process, across registries too.
  Kiln::SInt64 AllocateOperationID();
  // 0, or 0xA00F0001 when the id is registered already (the first registration stays).
  Kiln::SInt32 AddOperation(Kiln::SInt64 inID, const Kiln::InterfaceRef<Kiln::KilnUnknown>& inObject)
      WF_EXCLUDES(mLock);
  // A new reference to the registered object, empty when the id is not registered. The entry stays.
  Kiln::InterfaceRef<Kiln::KilnUnknown> FindOperation(Kiln::SInt64 inID) WF_EXCLUDES(mLock);
  // 0, whether or not the id was registered.
  Kiln::SInt32 RemoveOperation(Kiln::SInt64 inID) WF_EXCLUDES(mLock);
  // Find and remove in one step: the registered object, or empty when the id is not (or no longer)
  // registered. Of two deliveries of one completion, however they interleave, only one gets it.
  Kiln::InterfaceRef<Kiln::KilnUnknown> TakeOperation(Kiln::SInt64 inID) WF_EXCLUDES(mLock);
  // Whether any operation waits for its module's answer.
  bool HasOperations() WF_EXCLUDES(mLock);

 private:
  Kiln::CriticalSection mLock;
  std::map<Kiln::SInt64, Kiln::InterfaceRef<Kiln::KilnUnknown>> mWaitingObjects WF_GUARDED_BY(mLock);
};

// The one registry, made on first use.
void GetAsyncOperationManager(Kiln::InterfaceRef<AsyncOperationManager>& outManager);

// The one registry; Kiln::NullInterfaceException when it cannot be had.
inline Kiln::InterfaceRef<AsyncOperationManager> RequireAsyncOperationManager() {
  Kiln::InterfaceRef<AsyncOperationManager> registry;
  GetAsyncOperationManager(registry);
  if (!registry) throw Kiln::NullInterfaceException();
  return registry;
}

// The completion side of the requester protocol: takes the registration of the operation id and,
// when the object is a Requester, hands it to inHandler (after the registry lock is released).
// False, and no call, for an id that is not registered or an object of another kind.
template <class Requester, class Handler>
bool DeliverOperationCompletion(Kiln::SInt64 inID, Handler&& inHandler) {
  Kiln::InterfaceRef<AsyncOperationManager> registry;
  GetAsyncOperationManager(registry);
  if (!registry) return false;
  const Kiln::InterfaceRef<Requester> requester = Kiln::QueryConcrete<Requester>(registry->TakeOperation(inID));
  if (!requester) return false;
  inHandler(*requester);
  return true;
}

}  // namespace Wrenfold
