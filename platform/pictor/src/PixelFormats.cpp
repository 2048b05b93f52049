#include "pictor/PixelFormats.h"

#include <wrenfold/plugin/WrenfoldImporter.h>

namespace PT {

namespace {

using zepmediatypes::PixelFormat;

constexpr struct {
  PixelFormat mFormat;
  Kiln::UInt32 mSDK;
} kMap[] = {
    {zepmediatypes::kPixelFormat_BGRA_4444_8u, kKsPixelFormat_BGRA_4444_8u},
    {zepmediatypes::kPixelFormat_BGRA_4444_16u, kKsPixelFormat_BGRA_4444_16u},
    {zepmediatypes::kPixelFormat_BGRA_4444_32f, kKsPixelFormat_BGRA_4444_32f},
    {zepmediatypes::kPixelFormat_VUYA_4444_8u, kKsPixelFormat_VUYA_4444_8u},
    {zepmediatypes::kPixelFormat_VUYA_4444_32f, kKsPixelFormat_VUYA_4444_32f},
};

constexpr Kiln::UInt32 kCustomProperties =
    zepmediatypes::kPixelFormatProperties_Default | zepmediatypes::kPixelFormatProperty_Custom;

}  // namespace

Kiln::UInt32 HWToSDKPixelFormat(const PixelFormat& format) {
  if (IsCustomHWPixelFormat(format)) return format.mFourCC;
  for (const auto& m : kMap)
    if (m.mFormat == format) return m.mSDK;
  return kKsPixelFormat_None;
}

PixelFormat SDKToHWPixelFormat(Kiln::UInt32 sdkFormat) {
  if (sdkFormat == 0 || sdkFormat == kKsPixelFormat_None) return zepmediatypes::kPixelFormat_Invalid;
  for (const auto& m : kMap)
    if (m.mSDK == sdkFormat) return m.mFormat;
  return {sdkFormat, kCustomProperties};
}

bool IsCustomHWPixelFormat(const PixelFormat& format) {
  return (format.mProperties & zepmediatypes::kPixelFormatProperty_Custom) != 0 && format.mFourCC != 0;
}

bool IsStandardHWPixelFormat(const PixelFormat& format) { return zepmediatypes::IsKnownPixelFormat(format); }

}  // namespace PT
