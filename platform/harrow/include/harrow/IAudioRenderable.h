#pragma once
// Something of the back end whose mix can be rendered into audio (a sequence, for example).
#include "kiln/KilnUnknown.h"

namespace HW {

class IAudioRenderable : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{B7D24E19-5C3A-4F60-9E81-2A6F0C4D93B7}")
};

}  // namespace HW
