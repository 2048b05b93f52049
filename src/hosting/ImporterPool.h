#pragma once
// The importer pool: a static singleton that remembers every importer the factory opened, without
// keeping it alive, so that a second request for the same media gets the importer already open.
#include "hosting/StaticSingleton.h"

namespace Ost {

class ImporterPool final : public Kiln::KilnUnknown {
  WRENFOLD_STATIC_SINGLETON(ImporterPool, ImporterPool)

 public:
  // The pool's own identity: answers the pool itself.
  KILN_INTERFACE_ID("{9F39ECB8-F27C-4819-B50C-33C2CCBC29E9}")

  virtual Kiln::InterfaceRef<ImporterPool> GetSelfRef() { return Kiln::GetSelfRef(this); }
};

}  // namespace Ost

namespace Wrenfold {
// The one importer pool, made on first use.
void GetImporterPool(Kiln::InterfaceRef<Ost::ImporterPool>& outPool);
}  // namespace Wrenfold
