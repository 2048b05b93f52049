/*
 * Checks the conversion between tick times and seconds held as an exact fraction. Going to ticks
 * rounds to the nearest tick and saturates at the time limits; going back loses nothing, so ticks
 * survive the round trip.
 */
#include "zepmediatypes/RatioTime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace zepmediatypes {
namespace {

using Ratio = boost::rational<std::int64_t>;

struct RatioCase {
  Ratio mSeconds;
  std::int64_t mTicks;
};

TEST(RatioTimeTest, RatioTimeToTimeIsExactOrNearest) {
  // The lowest input is min() + 1 because min() itself has no positive counterpart in 64 bits.
  // Both extreme inputs are whole seconds whose tick counts overflow, so they must stop at the
  // limits.
  const RatioCase cases[] = {
      {Ratio(0), 0},
      {Ratio(1), kTicksPerSecond},
      {Ratio(1001, 30000), kFrameRate_VideoNTSC.GetTicksPerFrame()},
      {Ratio(1001, 24000), kFrameRate_23976.GetTicksPerFrame()},
      {Ratio(441000, 44100), 10 * kTicksPerSecond},
      {Ratio(1, 48000), kFrameRate_Audio48000.GetTicksPerFrame()},
      {Ratio(-1, 2), -kTicksPerSecond / 2},
      {Ratio(1, 11), 23092363636},       // 23092363636.36...
      {Ratio(2, 11), 46184727273},       // 46184727272.72...
      {Ratio(-2, 11), -46184727273},
      {Ratio(1, 2 * kTicksPerSecond), 1},  // half a tick rounds away from zero
      {Ratio(-1, 2 * kTicksPerSecond), -1},
      {Ratio(1, 3 * kTicksPerSecond), 0},
      {Ratio(std::numeric_limits<std::int64_t>::max()), TickTime::kMaxTicks},
      {Ratio(std::numeric_limits<std::int64_t>::min() + 1), TickTime::kMinTicks},
  };
  for (const RatioCase& c : cases) {
    EXPECT_EQ(RatioTimeToTime(c.mSeconds).GetTicks(), c.mTicks) << c.mSeconds;
  }
}

TEST(RatioTimeTest, TimeToRatioTimeIsInLowestTerms) {
  EXPECT_EQ(TimeToRatioTime(TickTime(1, kFrameRate_VideoNTSC)), Ratio(1001, 30000));
  EXPECT_EQ(TimeToRatioTime(TickTime::SecondsToTime(-90)), Ratio(-90));
  EXPECT_EQ(TimeToRatioTime(kTime_Zero), Ratio(0));
  EXPECT_EQ(TimeToRatioTime(TickTime::TicksToTime(1)), Ratio(1, kTicksPerSecond));
  // A tick count over kTicksPerSecond is an exact fraction, so converting back needs no rounding,
  // even at the two limits.
  for (std::int64_t ticks : {std::int64_t{1}, std::int64_t{-987654321123}, TickTime::kMaxTicks, TickTime::kMinTicks}) {
    EXPECT_EQ(RatioTimeToTime(TimeToRatioTime(TickTime::TicksToTime(ticks))).GetTicks(), ticks);
  }
}

}  // namespace
}  // namespace zepmediatypes
