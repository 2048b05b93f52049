#include "calder/MediaTypes.h"

namespace CL {

zepmediatypes::PixelAspectRatio CorrectedPixelAspectRatio(const zepmediatypes::PixelAspectRatio& inRatio) {
  return inRatio;
}

}  // namespace CL
