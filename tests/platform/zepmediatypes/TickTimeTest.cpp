/*
 * Checks the tick-based time type: converting to and from frame numbers, moving by frames,
 * arithmetic and ordering. Frame conversion truncates toward zero, and a zero rate gives frame 0
 * or leaves the time unmoved instead of dividing by zero. Arithmetic saturates at kMinTicks and
 * kMaxTicks. The invalid time lies below that range, so no overflowing sum or product can turn
 * into it.
 */
#include "zepmediatypes/TickTime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace zepmediatypes {
namespace {

constexpr std::int64_t kNTSC = 8475667200;  // 1001/30000 s in ticks

struct FrameCase {
  std::int64_t mTicks;
  FrameRate mRate;
  std::int64_t mFrame;
};

// One second at 24000/1001 is 23.976 frames and counts as 23. In the last case the lowest 64-bit
// value divided by -1 would be one more than the type can hold, which is undefined in C++, so the
// expected answer is the largest value.
TEST(TickTimeTest, ToFrameTruncatesAndKeepsExactMultiples) {
  const FrameCase cases[] = {
      {0, kFrameRate_VideoNTSC, 0},
      {kNTSC, kFrameRate_VideoNTSC, 1},
      {kNTSC - 1, kFrameRate_VideoNTSC, 0},
      {1000 * kNTSC, kFrameRate_VideoNTSC, 1000},
      {1000 * kNTSC - 1, kFrameRate_VideoNTSC, 999},
      {1000 * kNTSC + 1, kFrameRate_VideoNTSC, 1000},
      {kTicksPerSecond, kFrameRate_VideoNTSC, 29},    // 29.97 frames in one second
      {kTicksPerSecond, kFrameRate_23976, 23},
      {kTicksPerSecond, kFrameRate_VideoPAL, 25},
      {kTicksPerSecond, kFrameRate_Audio44100, 44100},
      {kTicksPerSecond, kFrameRate_Audio48000, 48000},
      {10 * kTicksPerSecond, kFrameRate_Audio192000, 1920000},
      // Negative times truncate toward zero.
      {-1, kFrameRate_VideoNTSC, 0},
      {-kNTSC, kFrameRate_VideoNTSC, -1},
      {-kNTSC - 1, kFrameRate_VideoNTSC, -1},
      {-2 * kNTSC, kFrameRate_VideoNTSC, -2},
      // The zero rate has no frames to count.
      {0, kFrameRate_Zero, 0},
      {123456789, kFrameRate_Zero, 0},
      {-123456789, kFrameRate_Zero, 0},
      {std::numeric_limits<std::int64_t>::max(), kFrameRate_Zero, 0},
      // One tick per frame: every tick is a frame, up to the extremes.
      {std::numeric_limits<std::int64_t>::max(), FrameRate::Create(1), std::numeric_limits<std::int64_t>::max()},
      {std::numeric_limits<std::int64_t>::min(), FrameRate::Create(-1), std::numeric_limits<std::int64_t>::max()},
  };
  for (const FrameCase& c : cases) {
    const TickTime time = TickTime::TicksToTime(c.mTicks);
    EXPECT_EQ(time.ToFrame64(c.mRate), c.mFrame) << c.mTicks << " ticks at " << c.mRate.GetTicksPerFrame();
  }
}

TEST(TickTimeTest, ToFrame32LimitsToItsRange) {
  // A day at 48000 per second is 4147200000 frames, past the 32-bit maximum of 2147483647, so the
  // narrow conversion clamps where a plain cast would wrap. At the NTSC video rate the same day is
  // only 2589410 frames, and both widths agree.
  const TickTime hours = TickTime::SecondsToTime(24 * 3600);
  EXPECT_EQ(hours.ToFrame64(kFrameRate_Audio48000), std::int64_t{24} * 3600 * 48000);
  EXPECT_EQ(hours.ToFrame32(kFrameRate_Audio48000), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ((-hours).ToFrame32(kFrameRate_Audio48000), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(hours.ToFrame32(kFrameRate_VideoNTSC), hours.ToFrame64(kFrameRate_VideoNTSC));
  EXPECT_EQ(hours.ToFrame32(kFrameRate_Zero), 0);
}

TEST(TickTimeTest, FramesRoundTripAtEveryRate) {
  const FrameRate rates[] = {kFrameRate_23976,   kFrameRate_Film24,     kFrameRate_VideoPAL, kFrameRate_VideoNTSC,
                             kFrameRate_Video30, kFrameRate_VideoPAL_HD, kFrameRate_VideoNTSC_HD,
                             kFrameRate_Video60, kFrameRate_Video1000,  kFrameRate_Audio32000,
                             kFrameRate_Audio44100, kFrameRate_Audio192000};
  for (const FrameRate& rate : rates) {
    for (std::int64_t frame : {std::int64_t{1}, std::int64_t{2}, std::int64_t{1799}, std::int64_t{1000000},
                               std::int64_t{-7}}) {
      const TickTime start(frame, rate);
      EXPECT_EQ(start.GetTicks(), frame * rate.GetTicksPerFrame());
      EXPECT_EQ(start.ToFrame64(rate), frame);
      // One tick before the start of a positive frame still belongs to the previous frame. For -7
      // the tick before lies further from zero, and truncation brings it back to -7.
      EXPECT_EQ((start - TickTime::TicksToTime(1)).ToFrame64(rate), frame > 0 ? frame - 1 : frame);
    }
  }
  EXPECT_EQ(TickTime(42, kFrameRate_Zero), kTime_Zero);
}

TEST(TickTimeTest, AddFramesMovesByWholeFrames) {
  TickTime time(10, kFrameRate_VideoNTSC);
  time.AddFrames(-1, kFrameRate_VideoNTSC);
  EXPECT_EQ(time, TickTime(9, kFrameRate_VideoNTSC));
  time.AddFrames(5, kFrameRate_VideoNTSC);
  EXPECT_EQ(time.ToFrame64(kFrameRate_VideoNTSC), 14);
  // From frame 14, 20 frames back is frame -6: moving past zero is allowed and does not clamp
  // there.
  time.AddFrames(-20, kFrameRate_VideoNTSC);
  EXPECT_EQ(time.GetTicks(), -6 * kNTSC);
  time.AddFrames(1000, kFrameRate_Zero);
  EXPECT_EQ(time.GetTicks(), -6 * kNTSC);
}

TEST(TickTimeTest, ArithmeticSaturatesAndNeverMakesInvalid) {
  const TickTime max = TickTime::TicksToTime(TickTime::kMaxTicks);
  const TickTime min = TickTime::TicksToTime(TickTime::kMinTicks);
  EXPECT_EQ(max + TickTime::TicksToTime(1), max);
  EXPECT_EQ(min - TickTime::TicksToTime(1), min);
  EXPECT_EQ(min * 2, min);
  // Negating the invalid time gives the largest valid time, so invalidity does not carry through
  // arithmetic. Callers have to test for it before they calculate.
  EXPECT_EQ(-kTime_Invalid, max);
  EXPECT_NE(kTime_Invalid - TickTime::TicksToTime(1), kTime_Invalid);
  EXPECT_EQ(TickTime::SecondsToTime(std::numeric_limits<std::int64_t>::max()), max);
  TickTime time = min;
  time.AddFrames(-1, kFrameRate_Audio48000);
  EXPECT_EQ(time, min);
  // The frame count alone fits in 64 bits, but its product with the ticks per frame does not, so
  // the constructor has to saturate too.
  EXPECT_EQ(TickTime(std::numeric_limits<std::int64_t>::min(), kFrameRate_VideoPAL), min);
}

TEST(TickTimeTest, ConstantsSecondsAndOrder) {
  EXPECT_EQ(kTime_Zero.GetTicks(), 0);
  EXPECT_EQ(TickTime(), kTime_Zero);
  // Because the invalid time sorts below every valid one, a test such as "time < kTime_Zero" is
  // also true for it.
  EXPECT_LT(kTime_Invalid, TickTime::TicksToTime(TickTime::kMinTicks));
  EXPECT_LT(kTime_Invalid, kTime_Zero);
  EXPECT_EQ(TickTime::SecondsToTime(43200).GetTicks(), 43200 * kTicksPerSecond);
  EXPECT_DOUBLE_EQ(TickTime::SecondsToTime(-3).ToSeconds(), -3.0);
  EXPECT_DOUBLE_EQ(TickTime::TicksToTime(kTicksPerSecond / 4).ToSeconds(), 0.25);
  EXPECT_EQ(TickTime::TicksToTime(5) + TickTime::TicksToTime(7), TickTime::TicksToTime(12));
  EXPECT_EQ(3 * TickTime::TicksToTime(5), TickTime::TicksToTime(15));
  EXPECT_GT(TickTime::TicksToTime(1), kTime_Zero);
}

}  // namespace
}  // namespace zepmediatypes
