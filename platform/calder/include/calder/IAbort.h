#pragma once
// Asked by long work (a synchronous conform, a render) whether its caller gave it up.
#include "kiln/KilnUnknown.h"

namespace CL {

class IAbort : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{51351F60-243D-4288-8B8E-3A3893D931A3}")

  virtual bool IsAborted() = 0;
};

}  // namespace CL
