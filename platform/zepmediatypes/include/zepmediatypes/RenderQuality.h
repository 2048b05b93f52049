#pragma once
// How carefully a frame or a block of audio is rendered, a 32-bit value. Qualities below
// kRenderQuality_High are low (draft work); kRenderQuality_High and above are high.
#include <cstdint>

namespace zepmediatypes {

enum RenderQuality : std::int32_t {
  kRenderQuality_Draft = 1,
  kRenderQuality_Low = 2,
  kRenderQuality_High = 3,
  kRenderQuality_Best = 4,
  kRenderQuality_Max = 5,
};

}  // namespace zepmediatypes
