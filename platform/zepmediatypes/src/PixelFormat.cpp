/*
 * Looks up what a pixel format holds (colour model, depth, alpha) in a small fixed table and uses
 * that to choose between formats. One selector picks among a source's own formats by matrix and
 * depth; the other matches a wish list against what is available. Custom formats have no traits
 * here, so in the second selector only an exact match or the caller's fallback can give one.
 */
#include "zepmediatypes/PixelFormat.h"

#include <climits>

namespace zepmediatypes {

namespace {

constexpr struct {
  std::uint32_t mFourCC;
  PixelFormatTraits mTraits;
} kKnown[] = {
    {kPixelFormat_BGRA_4444_8u.mFourCC, {ColorModel::kRGB, 8, false, true, 4}},
    {kPixelFormat_BGRA_4444_16u.mFourCC, {ColorModel::kRGB, 16, false, true, 8}},
    {kPixelFormat_BGRA_4444_32f.mFourCC, {ColorModel::kRGB, 32, true, true, 16}},
    {kPixelFormat_VUYA_4444_8u.mFourCC, {ColorModel::kYUV, 8, false, true, 4}},
    {kPixelFormat_VUYA_4444_32f.mFourCC, {ColorModel::kYUV, 32, true, true, 16}},
};

bool IsCustom(const PixelFormat& f) { return (f.mProperties & kPixelFormatProperty_Custom) != 0; }

// At least one matrix bit must be shared, so a request that names no matrix matches nothing.
bool PropertiesAgree(const PixelFormat& f, std::uint32_t properties) {
  const bool customWanted = (properties & kPixelFormatProperty_Custom) != 0;
  return IsCustom(f) == customWanted && (f.mProperties & properties & kPixelFormatProperty_MatrixMask) != 0;
}

bool IsHigh(RenderQuality q) { return q >= kRenderQuality_High; }

}  // namespace

PixelFormatTraits GetPixelFormatTraits(const PixelFormat& format) {
  if (IsCustom(format)) return {};
  for (const auto& k : kKnown)
    if (k.mFourCC == format.mFourCC) return k.mTraits;
  return {};
}

bool IsKnownPixelFormat(const PixelFormat& format) {
  return GetPixelFormatTraits(format).mModel != ColorModel::kUnknown;
}

bool UsesBT709(const PixelFormat& format) {
  return (format.mProperties & kPixelFormatProperty_MatrixMask) == kPixelFormatProperty_BT709;
}

PixelFormat SelectNearestSourcePixelFormat(const std::vector<PixelFormat>& sourceFormats, std::uint32_t properties,
                                           RenderQuality quality) {
  PixelFormat best = kPixelFormat_Invalid;
  int bestScore = INT_MIN;
  for (const PixelFormat& f : sourceFormats) {
    if (!PropertiesAgree(f, properties)) continue;
    const int depth = GetPixelFormatTraits(f).mBitsPerChannel;
    const int score = IsHigh(quality) ? depth : -depth;
    // Strictly greater, so the first of equally deep formats wins.
    if (score > bestScore) {
      best = f;
      bestScore = score;
    }
  }
  return best;
}

// Wishes are tried in order: unless exactOnly is set, a near match for the first known wish is
// taken before an exact match for the second.
PixelFormat SelectNearestPixelFormat(const std::vector<PixelFormat>& wanted, const PixelFormat& fallback,
                                     const std::vector<PixelFormat>& available, RenderQuality quality,
                                     bool exactOnly) {
  for (const PixelFormat& w : wanted) {
    for (const PixelFormat& a : available)
      if (a == w) return a;
    if (exactOnly) continue;
    const PixelFormatTraits wt = GetPixelFormatTraits(w);
    if (wt.mModel == ColorModel::kUnknown) continue;
    const PixelFormat* best = nullptr;
    long bestScore = LONG_MIN;
    for (const PixelFormat& a : available) {
      const PixelFormatTraits at = GetPixelFormatTraits(a);
      if (at.mModel == ColorModel::kUnknown) continue;
      const int depthGap = int(at.mBitsPerChannel) - int(wt.mBitsPerChannel);
      // Deeper loses nothing, so at high quality it ranks above shallower; below, cheaper wins.
      const int depthRank = depthGap == 0 ? 0 : ((depthGap > 0) == IsHigh(quality) ? -1 : -2) * 64 - (depthGap < 0 ? -depthGap : depthGap);
      // Colour model outweighs everything, depth comes next and alpha only breaks ties. For a
      // wanted 8-bit format at high quality, 16 bits ranks -72 and 32 bits -88, so 16 wins; for a
      // wanted 16-bit one, 32 bits ranks -80 and 8 bits -136.
      const long score = (at.mModel == wt.mModel ? 1L << 20 : 0) + long(depthRank) * 4 + (at.mHasAlpha == wt.mHasAlpha ? 1 : 0);
      if (score > bestScore) {
        best = &a;
        bestScore = score;
      }
    }
    if (best) return *best;
  }
  return fallback;
}

}  // namespace zepmediatypes
