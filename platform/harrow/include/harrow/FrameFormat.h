#pragma once
// The back end's frame format: what a frame request asks for and what a cached frame is keyed on.
#include <cstddef>
#include <type_traits>

#include "harrow/VideoSource.h"
#include "zepmediatypes/FieldType.h"
#include "zepmediatypes/PixelFormat.h"
#include "zepmediatypes/PixelRatio.h"
#include "zepmediatypes/RenderQuality.h"

namespace HW {

struct FrameFormat {
  zepmediatypes::PixelFormat mPixelFormat = zepmediatypes::kPixelFormat_Any;
  FrameRect mFrameRect;
  zepmediatypes::PixelAspectRatio mPixelAspectRatio = zepmediatypes::kPixelAspectRatio_Any;
  zepmediatypes::FieldType mFieldType = zepmediatypes::kFieldType_Any;
  zepmediatypes::RenderQuality mRenderQuality = zepmediatypes::kRenderQuality_Best;

  friend bool operator==(const FrameFormat&, const FrameFormat&) = default;
};

// Frame caches hash the 40 bytes as they lie in memory: a gap would put undefined bytes into keys.
static_assert(sizeof(FrameFormat) == 40);
static_assert(std::is_trivially_copyable_v<FrameFormat> && std::has_unique_object_representations_v<FrameFormat>);
static_assert(offsetof(FrameFormat, mFrameRect) == 8 && offsetof(FrameFormat, mPixelAspectRatio) == 24 &&
              offsetof(FrameFormat, mFieldType) == 32 && offsetof(FrameFormat, mRenderQuality) == 36);

}  // namespace HW
