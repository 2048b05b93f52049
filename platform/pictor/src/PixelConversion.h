#pragma once
// Format conversion and scaling of pixel rectangles, independent of the frame objects.
#include <cstdint>

#include "zepmediatypes/PixelFormat.h"
#include "zepmediatypes/RenderQuality.h"

namespace PT {

struct PixelView {
  char* mPixels = nullptr;  // first pixel of the top row
  std::int32_t mRowBytes = 0;
  std::int32_t mWidth = 0;
  std::int32_t mHeight = 0;
  zepmediatypes::PixelFormat mFormat;
};

struct PixelRect {
  std::int32_t mLeft, mTop, mWidth, mHeight;
};

// Negative when a format cannot be converted or memory runs out. The rectangles lie inside their views.
std::int32_t ConvertPixels(const PixelView& source, const PixelRect& sourceRect, const PixelView& destination,
                           const PixelRect& destinationRect, zepmediatypes::RenderQuality quality);

}  // namespace PT
