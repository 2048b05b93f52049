#include "hosting/ImporterPool.h"

namespace Ost {

Kiln::SInt32 ImporterPool::QueryInterface(const Kiln::Guid& inID, void** outInterface) {
  return Kiln::QueryInterfaceHelper<ImporterPool, ImporterPool>(this, inID, outInterface);
}

Kiln::InterfaceRef<ImporterPool> ImporterPool::GetSelfRef() { return Kiln::InterfaceRef<ImporterPool>(this); }

}  // namespace Ost

namespace Wrenfold {

void GetImporterPool(Kiln::InterfaceRef<Ost::ImporterPool>& outPool) { StaticSingleton<Ost::ImporterPool>::Get(outPool); }

}  // namespace Wrenfold
