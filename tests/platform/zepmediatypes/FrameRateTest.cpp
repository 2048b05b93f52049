/*
 * Checks the frame rate type, which stores a rate as the whole number of ticks one frame lasts,
 * with 254016000000 ticks to a second. The shared table of named rates feeds both directions: from
 * ticks to frames per second, and from a double back to the nearest tick count. The other tests
 * cover the zero rate, the ordering, which runs opposite to the tick counts, and the limits
 * applied to values that give no usable rate.
 */
#include "zepmediatypes/FrameRate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace zepmediatypes {
namespace {

struct RateCase {
  const char* mName;
  FrameRate mRate;
  std::int64_t mTicksPerFrame;
  double mFramesPerSecond;
};

// Each tick count is 254016000000 divided by the rate, and comes out whole even for the 1001-based
// rates: for 30000/1001, 254016000000 / 30000 = 8467200, times 1001 = 8475667200.
const RateCase kRates[] = {
    {"23976", kFrameRate_23976, 10594584000, 24000.0 / 1001.0},
    {"Film24", kFrameRate_Film24, 10584000000, 24.0},
    {"VideoPAL", kFrameRate_VideoPAL, 10160640000, 25.0},
    {"VideoNTSC", kFrameRate_VideoNTSC, 8475667200, 30000.0 / 1001.0},
    {"Video30", kFrameRate_Video30, 8467200000, 30.0},
    {"VideoPAL_HD", kFrameRate_VideoPAL_HD, 5080320000, 50.0},
    {"VideoNTSC_HD", kFrameRate_VideoNTSC_HD, 4237833600, 60000.0 / 1001.0},
    {"Video60", kFrameRate_Video60, 4233600000, 60.0},
    {"Video1000", kFrameRate_Video1000, 254016000, 1000.0},
    {"Audio32000", kFrameRate_Audio32000, 7938000, 32000.0},
    {"Audio44100", kFrameRate_Audio44100, 5760000, 44100.0},
    {"Audio48000", kFrameRate_Audio48000, 5292000, 48000.0},
    {"Audio96000", kFrameRate_Audio96000, 2646000, 96000.0},
    {"Audio192000", kFrameRate_Audio192000, 1323000, 192000.0},
};

TEST(FrameRateTest, ConstantsHoldExactTicksPerFrame) {
  for (const RateCase& c : kRates) {
    EXPECT_EQ(c.mRate.GetTicksPerFrame(), c.mTicksPerFrame) << c.mName;
    EXPECT_DOUBLE_EQ(c.mRate.GetValue(), c.mFramesPerSecond) << c.mName;
    EXPECT_EQ(FrameRate::Create(c.mTicksPerFrame), c.mRate) << c.mName;
  }
}

TEST(FrameRateTest, ZeroRate) {
  EXPECT_EQ(FrameRate(), kFrameRate_Zero);
  EXPECT_EQ(kFrameRate_Zero.GetTicksPerFrame(), 0);
  EXPECT_EQ(kFrameRate_Zero.GetValue(), 0.0);
  EXPECT_TRUE(kFrameRate_Zero.IsZero());
  EXPECT_FALSE(kFrameRate_VideoNTSC.IsZero());
}

// More ticks per frame means a slower rate, so the largest tick count comes right after zero and a
// single tick per frame comes last. Comparing raw tick counts would reverse the list.
TEST(FrameRateTest, OrderedByFramesPerSecond) {
  // Slowest first; the zero rate is below every real rate.
  const std::vector<FrameRate> ascending = {
      kFrameRate_Zero,         FrameRate::Create(std::numeric_limits<std::int64_t>::max()),
      kFrameRate_23976,        kFrameRate_Film24,     kFrameRate_VideoPAL,    kFrameRate_VideoNTSC,
      kFrameRate_Video30,      kFrameRate_VideoPAL_HD, kFrameRate_VideoNTSC_HD, kFrameRate_Video60,
      kFrameRate_Video1000,    kFrameRate_Audio32000, kFrameRate_Audio44100,  kFrameRate_Audio48000,
      kFrameRate_Audio96000,   kFrameRate_Audio192000, FrameRate::Create(1)};
  EXPECT_TRUE(std::is_sorted(ascending.begin(), ascending.end()));
  for (std::size_t i = 1; i < ascending.size(); ++i) {
    // is_sorted accepts equal neighbours, so this strict check is what proves that no two rates
    // compare equal.
    EXPECT_LT(ascending[i - 1], ascending[i]) << i;
    EXPECT_GT(ascending[i], kFrameRate_Zero) << i;
    EXPECT_GE(ascending[i], kFrameRate_Zero) << i;
  }
  EXPECT_GE(kFrameRate_Zero, kFrameRate_Zero);
  EXPECT_FALSE(kFrameRate_Zero > kFrameRate_Zero);
  // A negative rate is below the zero rate.
  EXPECT_LT(FrameRate::Create(-5292000), kFrameRate_Zero);
  // One tick backwards is -254016000000 frames per second, far below the -48000 that -5292000
  // ticks stand for.
  EXPECT_LT(FrameRate::Create(-1), FrameRate::Create(-5292000));
}

TEST(FrameRateTest, CreateFromValueFindsTheNearestTick) {
  for (const RateCase& c : kRates) {
    EXPECT_EQ(FrameRate::CreateFromValue(c.mFramesPerSecond), c.mRate) << c.mName;
  }
  // A rate written as a double must read back as the same rate, which truncating would miss.
  for (std::int64_t ticks = 1000003; ticks < 40000000; ticks += 99991) {
    const FrameRate rate = FrameRate::Create(ticks);
    EXPECT_EQ(FrameRate::CreateFromValue(rate.GetValue()), rate) << ticks;
  }
}

TEST(FrameRateTest, CreateFromValueRejectsWhatIsNoRate) {
  // NaN needs its own case because it compares false with everything, so a plain "value <= 0" test
  // lets it through.
  for (double value : {0.0, -25.0, -0.0, std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(FrameRate::CreateFromValue(value), kFrameRate_Zero) << value;
  }
  // 1e15 frames per second would be about 0.00025 ticks. Rounding that to 0 would turn a very fast
  // rate into the zero rate, so the result stops at 1.
  EXPECT_EQ(FrameRate::CreateFromValue(1e15).GetTicksPerFrame(), 1);
  // 1e-30 would need about 2.5e41 ticks, which no 64-bit integer holds, so the count stops at the
  // largest one.
  EXPECT_EQ(FrameRate::CreateFromValue(1e-30).GetTicksPerFrame(), std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace zepmediatypes
