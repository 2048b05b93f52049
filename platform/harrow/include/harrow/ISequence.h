#pragma once
// A sequence (timeline) of the back end, as the importers pass it on.
#include "kiln/KilnUnknown.h"

namespace HW {

class ISequence : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{6A0F3B9E-2C51-4D87-B4E6-93A1C5D7F208}")
};

}  // namespace HW
