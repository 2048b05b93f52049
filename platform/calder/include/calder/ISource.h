#pragma once
// A source of media: one stream of a medium, or something built over one.
#include "kiln/KilnUnknown.h"
#include "zepmediatypes/TickTime.h"

namespace CL {

class ISource : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{AE9C4047-8A9C-479E-A8B7-DFCC8E97538C}")

  // Duration types: 0 an ordinary stream, 1 a single still image.
  static constexpr Kiln::UInt32 kDurationType_Still = 1;

  virtual zepmediatypes::TickTime GetDuration() = 0;
  virtual Kiln::UInt32 GetDurationType() = 0;
  virtual Kiln::InterfaceRef<ISource> GetSelfRef() = 0;
};

}  // namespace CL
