#pragma once
// Pixel formats: a 32-bit four-character code and a 32-bit properties word. Formats are ordered by
// the code and then the properties word, both unsigned, the order of maps keyed by format.
#include <cstdint>
#include <vector>

#include "zepmediatypes/RenderQuality.h"

namespace zepmediatypes {

// The code of four characters as read: FourCC("BGRA") has 'B' in the top byte.
constexpr std::uint32_t FourCC(const char (&text)[5]) {
  return (std::uint32_t(std::uint8_t(text[0])) << 24) | (std::uint32_t(std::uint8_t(text[1])) << 16) |
         (std::uint32_t(std::uint8_t(text[2])) << 8) | std::uint32_t(std::uint8_t(text[3]));
}

// Properties word. Of the two matrix bits, BT.709 alone selects the BT.709 matrix for the format's
// luma and chroma; anything else means BT.601. The custom bit marks a format only a plug-in knows:
// the library holds its pixels but cannot convert them.
enum : std::uint32_t {
  kPixelFormatProperty_Custom = 0x1,
  kPixelFormatProperty_BT601 = 0x4000,
  kPixelFormatProperty_BT709 = 0x8000,
  kPixelFormatProperty_MatrixMask = kPixelFormatProperty_BT601 | kPixelFormatProperty_BT709,
  // Nothing particular asked for; also the value a stored format without properties reads as.
  kPixelFormatProperties_Default = 0x3C000,
  kPixelFormatProperties_Invalid = 0,
};

struct PixelFormat {
  std::uint32_t mFourCC = 0;
  std::uint32_t mProperties = kPixelFormatProperties_Invalid;

  friend constexpr bool operator==(const PixelFormat&, const PixelFormat&) = default;
  friend constexpr bool operator<(const PixelFormat& a, const PixelFormat& b) {
    return a.mFourCC != b.mFourCC ? a.mFourCC < b.mFourCC : a.mProperties < b.mProperties;
  }
};
static_assert(sizeof(PixelFormat) == 8);

// Packed, four channels, one byte / 16 bits / a float each; blue, green, red, alpha in memory order.
inline constexpr PixelFormat kPixelFormat_BGRA_4444_8u{FourCC("BGRA"), kPixelFormatProperties_Default};
inline constexpr PixelFormat kPixelFormat_BGRA_4444_16u{FourCC("BG16"), kPixelFormatProperties_Default};
inline constexpr PixelFormat kPixelFormat_BGRA_4444_32f{FourCC("BGRF"), kPixelFormatProperties_Default};
// V, U, Y, alpha in memory order. 8-bit is video range (luma 16-235, chroma 16-240 around 128); float
// has luma 0-1 and chroma -0.5-0.5.
inline constexpr PixelFormat kPixelFormat_VUYA_4444_8u{FourCC("VUYA"), kPixelFormatProperties_Default};
inline constexpr PixelFormat kPixelFormat_VUYA_4444_32f{FourCC("VUYF"), kPixelFormatProperties_Default};
// A request that takes whatever format the source has.
inline constexpr PixelFormat kPixelFormat_Any{FourCC("ANY "), kPixelFormatProperties_Default};
inline constexpr PixelFormat kPixelFormat_Invalid{0, kPixelFormatProperties_Invalid};

enum class ColorModel : std::uint8_t { kUnknown, kRGB, kYUV };

// What the library knows of a format; kUnknown model and 0 sizes for one it does not know.
struct PixelFormatTraits {
  ColorModel mModel = ColorModel::kUnknown;
  std::uint8_t mBitsPerChannel = 0;  // 32 for float
  bool mFloat = false;
  bool mHasAlpha = false;
  std::uint8_t mBytesPerPixel = 0;
};

PixelFormatTraits GetPixelFormatTraits(const PixelFormat& format);
// One of the formats above (Any and Invalid aside), whatever its matrix bits; not custom.
bool IsKnownPixelFormat(const PixelFormat& format);
bool UsesBT709(const PixelFormat& format);

// The format of the source's list that suits a request with these properties at this quality: among
// the formats whose properties agree (same custom bit, a matrix bit in common), high qualities take
// the deepest, lower ones the shallowest; ties go to the earlier in the list. Invalid when none agrees.
PixelFormat SelectNearestSourcePixelFormat(const std::vector<PixelFormat>& sourceFormats, std::uint32_t properties,
                                           RenderQuality quality);

// For each wanted format in order, the available one nearest to it: the same colour model first, then
// the same depth (a deeper one over a shallower at high quality, the other way round below), then the
// same alpha; a custom format only when it is the wanted one. With exactOnly only a wanted format
// itself counts. fallback when nothing fits.
PixelFormat SelectNearestPixelFormat(const std::vector<PixelFormat>& wanted, const PixelFormat& fallback,
                                     const std::vector<PixelFormat>& available, RenderQuality quality,
                                     bool exactOnly);

}  // namespace zepmediatypes
