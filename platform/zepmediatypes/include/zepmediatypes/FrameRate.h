#pragma once
// A frame rate held as ticks per frame (254016000000 ticks per second), so that the usual film,
// video and audio rates are exact. Ticks per frame 0 is the zero rate: no rate at all.
#include <compare>
#include <cstdint>

namespace zepmediatypes {

inline constexpr std::int64_t kTicksPerSecond = 254016000000;

class FrameRate {
 public:
  // The zero rate.
  constexpr FrameRate() = default;

  static constexpr FrameRate Create(std::int64_t ticksPerFrame) {
    FrameRate rate;
    rate.mTicksPerFrame = ticksPerFrame;
    return rate;
  }
  // The rate nearest to a number of frames per second, rounded to the nearest tick so that a rate
  // written out as a double reads back as the same rate. A value that is not a positive, finite
  // number gives the zero rate; rates beyond one frame per tick become one tick per frame.
  static FrameRate CreateFromValue(double framesPerSecond);

  constexpr std::int64_t GetTicksPerFrame() const { return mTicksPerFrame; }
  // Frames per second; 0 for the zero rate.
  double GetValue() const;
  constexpr bool IsZero() const { return mTicksPerFrame == 0; }

  friend constexpr bool operator==(const FrameRate& a, const FrameRate& b) {
    return a.mTicksPerFrame == b.mTicksPerFrame;
  }
  // Ordered by frames per second: a faster rate is greater, and every positive rate is greater
  // than the zero rate (fewer ticks per frame means more frames per second).
  friend constexpr std::strong_ordering operator<=>(const FrameRate& a, const FrameRate& b) {
    const std::int64_t ta = a.mTicksPerFrame;
    const std::int64_t tb = b.mTicksPerFrame;
    if (ta == tb) return std::strong_ordering::equal;
    const int sa = (ta > 0) - (ta < 0);
    const int sb = (tb > 0) - (tb < 0);
    if (sa != sb) return sa <=> sb;
    return tb <=> ta;
  }

 private:
  std::int64_t mTicksPerFrame = 0;
};

// Other code hashes the rate's bytes, so it must stay exactly the tick count.
static_assert(sizeof(FrameRate) == 8);

inline constexpr FrameRate kFrameRate_Zero = FrameRate::Create(0);
inline constexpr FrameRate kFrameRate_23976 = FrameRate::Create(kTicksPerSecond * 1001 / 24000);
inline constexpr FrameRate kFrameRate_Film24 = FrameRate::Create(kTicksPerSecond / 24);
inline constexpr FrameRate kFrameRate_VideoPAL = FrameRate::Create(kTicksPerSecond / 25);
inline constexpr FrameRate kFrameRate_VideoNTSC = FrameRate::Create(kTicksPerSecond * 1001 / 30000);
inline constexpr FrameRate kFrameRate_Video30 = FrameRate::Create(kTicksPerSecond / 30);
inline constexpr FrameRate kFrameRate_VideoPAL_HD = FrameRate::Create(kTicksPerSecond / 50);
inline constexpr FrameRate kFrameRate_VideoNTSC_HD = FrameRate::Create(kTicksPerSecond * 1001 / 60000);
inline constexpr FrameRate kFrameRate_Video60 = FrameRate::Create(kTicksPerSecond / 60);
inline constexpr FrameRate kFrameRate_Video1000 = FrameRate::Create(kTicksPerSecond / 1000);
inline constexpr FrameRate kFrameRate_Audio32000 = FrameRate::Create(kTicksPerSecond / 32000);
inline constexpr FrameRate kFrameRate_Audio44100 = FrameRate::Create(kTicksPerSecond / 44100);
inline constexpr FrameRate kFrameRate_Audio48000 = FrameRate::Create(kTicksPerSecond / 48000);
inline constexpr FrameRate kFrameRate_Audio96000 = FrameRate::Create(kTicksPerSecond / 96000);
inline constexpr FrameRate kFrameRate_Audio192000 = FrameRate::Create(kTicksPerSecond / 192000);

// Every rate above is a whole number of ticks per frame.
static_assert(kTicksPerSecond * 1001 % 24000 == 0 && kTicksPerSecond * 1001 % 30000 == 0 &&
              kTicksPerSecond * 1001 % 60000 == 0 && kTicksPerSecond % 44100 == 0 &&
              kTicksPerSecond % 192000 == 0 && kTicksPerSecond % 32000 == 0);

}  // namespace zepmediatypes
