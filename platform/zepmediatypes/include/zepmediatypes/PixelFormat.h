#pragma once
// A pixel format: a four-character code and a properties word. Formats order by the code, then by
// the properties, each as an unsigned 32-bit value.
#include <compare>
#include <cstdint>

namespace zepmediatypes {

constexpr std::uint32_t MakeFourCC(char a, char b, char c, char d) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d));
}

// The properties word of a format that says nothing else.
inline constexpr std::uint32_t kPixelFormatProperties_Default = 0x3C000;
inline constexpr std::uint32_t kPixelFormatProperties_Invalid = 0xFFFFFFFF;
inline constexpr std::uint32_t kFourCC_Invalid = MakeFourCC('b', 'a', 'd', 'f');

struct PixelFormat {
  std::uint32_t mFourCC = 0;
  std::uint32_t mProperties = kPixelFormatProperties_Default;

  friend constexpr bool operator==(const PixelFormat&, const PixelFormat&) = default;
  friend constexpr std::strong_ordering operator<=>(const PixelFormat&, const PixelFormat&) = default;
};

inline constexpr PixelFormat kPixelFormat_Invalid{kFourCC_Invalid, kPixelFormatProperties_Invalid};

}  // namespace zepmediatypes
