#include "importers/ImporterSuiteCalls.h"

#include "importers/Importer.h"

namespace Ost::ImporterSuiteCalls {

bool SetIsPending(const Kiln::InterfaceRef<Kiln::KilnUnknown>& inObject, bool inPending) {
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> hold;
  Importer* importer = Importer::FromObject(inObject, hold);
  if (!importer) return false;
  importer->SetIsPending(inPending);
  return true;
}

std::optional<Kiln::SInt32> SetStreamFileCount(const Kiln::InterfaceRef<Kiln::KilnUnknown>& inObject,
                                               Kiln::SInt32 inStreamIndex, Kiln::SInt32 inCount) {
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> hold;
  Importer* importer = Importer::FromObject(inObject, hold);
  if (!importer) return std::nullopt;
  // A negative index or count names no stream and no count.
  if (inStreamIndex < 0 || inCount < 0) return -1;
  return importer->SetStreamFileCount(static_cast<Kiln::UInt64>(inStreamIndex), static_cast<Kiln::UInt32>(inCount));
}

}  // namespace Ost::ImporterSuiteCalls
