#include "hosting/ImporterPool.h"

namespace Wrenfold {

void GetImporterPool(Kiln::InterfaceRef<Ost::ImporterPool>& outPool) { StaticSingleton<Ost::ImporterPool>::Get(outPool); }

}  // namespace Wrenfold
