/*
 * Checks the pixel aspect ratio type, a numerator and denominator kept exactly as given. One test
 * compares the display text and the double value; the other shows that equality looks at the parts
 * and not at the quotient. Unknown, any and default-constructed ratios share the text "Unknown"
 * and the value 0.0, yet stay unequal to each other.
 */
#include "zepmediatypes/PixelRatio.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zepmediatypes {
namespace {

struct DisplayCase {
  PixelAspectRatio mRatio;
  // The text is rounded to four decimals and loses trailing zeros, but keeps at least one decimal:
  // 10/11 = 0.90909... gives 0.9091, 3/2 gives 1.5 and 2/1 gives 2.0.
  const char16_t* mText;
  double mValue;
};

TEST(PixelRatioTest, DisplayStringAndValue) {
  const DisplayCase cases[] = {
      {kPixelAspectRatio_Square, u"1.0", 1.0},
      {{10, 11}, u"0.9091", 10.0 / 11.0},
      {{40, 33}, u"1.2121", 40.0 / 33.0},
      {{4, 3}, u"1.3333", 4.0 / 3.0},
      {{3, 2}, u"1.5", 1.5},
      {{2, 1}, u"2.0", 2.0},
      {{1, 3}, u"0.3333", 1.0 / 3.0},
      {{2, 2}, u"1.0", 1.0},
      {{0xFFFFFFFFu, 1}, u"4294967295.0", 4294967295.0},
      {kPixelAspectRatio_Unknown, u"Unknown", 0.0},
      {kPixelAspectRatio_Any, u"Unknown", 0.0},
      {PixelAspectRatio(), u"Unknown", 0.0},
  };
  for (const DisplayCase& c : cases) {
    EXPECT_EQ(c.mRatio.GetDisplayString(), c.mText) << c.mRatio.GetNumerator() << ":" << c.mRatio.GetDenominator();
    EXPECT_DOUBLE_EQ(c.mRatio.ToDouble(), c.mValue) << c.mRatio.GetNumerator() << ":" << c.mRatio.GetDenominator();
  }
}

TEST(PixelRatioTest, SentinelsAreDistinctAndEqualityIsExact) {
  const PixelAspectRatio distinct[] = {PixelAspectRatio(), kPixelAspectRatio_Square, kPixelAspectRatio_Unknown,
                                       kPixelAspectRatio_Any};
  // Every pair is tried in both orders, and each element against itself, so == and != must be
  // exact opposites throughout.
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      EXPECT_EQ(distinct[i] == distinct[j], i == j) << i << " " << j;
      EXPECT_EQ(distinct[i] != distinct[j], i != j) << i << " " << j;
    }
  }
  // Same value, different parts: not the same ratio (frame caches hash the parts).
  EXPECT_NE(PixelAspectRatio(2, 2), kPixelAspectRatio_Square);
  EXPECT_EQ(PixelAspectRatio(10, 11), PixelAspectRatio(10, 11));
  EXPECT_EQ(kPixelAspectRatio_Square.GetNumerator(), 1u);
  EXPECT_EQ(kPixelAspectRatio_Square.GetDenominator(), 1u);
}

}  // namespace
}  // namespace zepmediatypes
