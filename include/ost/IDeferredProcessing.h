#pragma once
// Plug-ins ask an importer for long work on its file (indexing) through this.
#include "kiln/KilnUnknown.h"

namespace Ost {

class IDeferredProcessing : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{E65E9A03-2447-435F-AE77-9A0E24E57CC2}")

  // Queues the work for the instance at the index; the second value is not used.
  virtual void QueueDeferredProcessing(Kiln::UInt32 inIndex, Kiln::UInt32 inSecond) = 0;
};

}  // namespace Ost
