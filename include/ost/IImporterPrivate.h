#pragma once
// The component's own access to an importer's instances.
#include "kiln/KilnUnknown.h"
#include "ost/IImporterInstance.h"

namespace Ost {

class IImporterPrivate : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{24A738C5-DFBB-4637-B175-FDB6A0065985}")

  // The plug-in's private data of the first instance; null without one.
  virtual void* GetInstanceData() = 0;
  virtual bool GetAlwaysUnquiet() = 0;
  // Empty when the index is out of range.
  virtual Kiln::InterfaceRef<IImporterInstance> GetInstance(Kiln::UInt64 inIndex) = 0;
};

}  // namespace Ost
