#pragma once
// The shape of a pixel as numerator:denominator (width over height). Two ratios are equal only
// when both parts are equal: 2:2 is not 1:1, so equality agrees with the ratio's bytes, which
// frame caches hash.
#include <cstdint>

#include "zepcore/Strings.h"

namespace zepmediatypes {

class PixelAspectRatio {
 public:
  // 0:0, the empty ratio.
  constexpr PixelAspectRatio() = default;
  constexpr PixelAspectRatio(std::uint32_t numerator, std::uint32_t denominator)
      : mNumerator(numerator), mDenominator(denominator) {}

  constexpr std::uint32_t GetNumerator() const { return mNumerator; }
  constexpr std::uint32_t GetDenominator() const { return mDenominator; }

  // numerator / denominator; 0 when the denominator is 0, so no sentinel becomes infinite.
  double ToDouble() const;
  // The ratio as a number for people: "1.0" for square pixels, otherwise up to four decimals with
  // trailing zeros dropped ("0.9091", "1.5"); "Unknown" when either part is 0.
  UTF16String GetDisplayString() const;

  friend constexpr bool operator==(const PixelAspectRatio&, const PixelAspectRatio&) = default;

 private:
  std::uint32_t mNumerator = 0;
  std::uint32_t mDenominator = 0;
};

static_assert(sizeof(PixelAspectRatio) == 8);

inline constexpr PixelAspectRatio kPixelAspectRatio_Square{1, 1};
// No ratio is known (the value 0).
inline constexpr PixelAspectRatio kPixelAspectRatio_Unknown{0, 1};
// Whatever ratio the source has: a request that does not ask for a particular one.
inline constexpr PixelAspectRatio kPixelAspectRatio_Any{1, 0};

}  // namespace zepmediatypes
