/*
 * Maps channel type codes to channel counts and passes pixel aspect ratios through unchanged.
 */
#include "calder/MediaTypes.h"

namespace CL {

zepmediatypes::PixelAspectRatio CorrectedPixelAspectRatio(const zepmediatypes::PixelAspectRatio& inRatio) {
  return inRatio;
}

std::uint32_t GetChannelCountForChannelType(std::int32_t inChannelType) {
  switch (inChannelType) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 6;
    case 3: return 16;
    case 4: return 4;
    case 5: return 8;
    // An unknown type counts as 0 channels.
    default: return 0;
  }
}

}  // namespace CL
