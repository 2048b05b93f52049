/*
 * Translates pixel formats between the library's form, a code plus property bits, and the SDK's
 * single code. Both directions search one table, in which the YUV formats have a second SDK code
 * for BT.709. Codes outside the table travel as custom formats: the code is kept and a property
 * bit marks it, so it comes back unchanged.
 */
#include "pictor/PixelFormats.h"

#include <wrenfold/plugin/WrenfoldImporter.h>

namespace PT {

namespace {

using zepmediatypes::PixelFormat;

// RGB formats read the same whatever their matrix bits; the YUV ones have a code per matrix.
constexpr struct {
  PixelFormat mFormat;
  Kiln::UInt32 mSDK;
  Kiln::UInt32 mSDK709;
} kMap[] = {
    {zepmediatypes::kPixelFormat_BGRA_4444_8u, kKsPixelFormat_BGRA_4444_8u, kKsPixelFormat_BGRA_4444_8u},
    {zepmediatypes::kPixelFormat_BGRA_4444_16u, kKsPixelFormat_BGRA_4444_16u, kKsPixelFormat_BGRA_4444_16u},
    {zepmediatypes::kPixelFormat_BGRA_4444_32f, kKsPixelFormat_BGRA_4444_32f, kKsPixelFormat_BGRA_4444_32f},
    {zepmediatypes::kPixelFormat_VUYA_4444_8u, kKsPixelFormat_VUYA_4444_8u, kKsPixelFormat_VUYA_4444_8u_709},
    {zepmediatypes::kPixelFormat_VUYA_4444_32f, kKsPixelFormat_VUYA_4444_32f, kKsPixelFormat_VUYA_4444_32f_709},
};

constexpr Kiln::UInt32 kCustomProperties =
    zepmediatypes::kPixelFormatProperties_Default | zepmediatypes::kPixelFormatProperty_Custom;
// The default properties with the BT.709 matrix alone.
constexpr Kiln::UInt32 k709Properties =
    zepmediatypes::kPixelFormatProperties_Default & ~zepmediatypes::kPixelFormatProperty_BT601;

}  // namespace

// The custom test comes first, so a marked format keeps its code even if the table has the same
// one.
Kiln::UInt32 HWToSDKPixelFormat(const PixelFormat& format) {
  if (IsCustomHWPixelFormat(format)) return format.mFourCC;
  if (!zepmediatypes::IsKnownPixelFormat(format)) return kKsPixelFormat_None;
  for (const auto& m : kMap)
    if (m.mFormat.mFourCC == format.mFourCC) return zepmediatypes::UsesBT709(format) ? m.mSDK709 : m.mSDK;
  return kKsPixelFormat_None;
}

PixelFormat SDKToHWPixelFormat(Kiln::UInt32 sdkFormat) {
  if (sdkFormat == 0 || sdkFormat == kKsPixelFormat_None) return zepmediatypes::kPixelFormat_Invalid;
  for (const auto& m : kMap) {
    // RGB rows hold the same code twice and match here, so the BT.709 properties below are given
    // to YUV formats only.
    if (m.mSDK == sdkFormat) return m.mFormat;
    if (m.mSDK709 == sdkFormat) return {m.mFormat.mFourCC, k709Properties};
  }
  return {sdkFormat, kCustomProperties};
}

// A zero code is not custom even with the bit set.
bool IsCustomHWPixelFormat(const PixelFormat& format) {
  return (format.mProperties & zepmediatypes::kPixelFormatProperty_Custom) != 0 && format.mFourCC != 0;
}

bool IsStandardHWPixelFormat(const PixelFormat& format) { return zepmediatypes::IsKnownPixelFormat(format); }

}  // namespace PT
