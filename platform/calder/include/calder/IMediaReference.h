#pragma once
// A reference to a piece of media, as the notifications of the public media interface name it. The
// library hands none out: only the type is needed.
#include "kiln/KilnUnknown.h"

namespace CL {

class IMediaReference : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{740194B8-7D36-483E-A1E8-1D55AC4050A2}")
};

}  // namespace CL
