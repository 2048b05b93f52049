#include "zepmediatypes/Pulldown.h"

#include <array>
#include <cstddef>

namespace zepmediatypes {
namespace {

constexpr int kGroup = 5;
constexpr int kFilmPerGroup = 4;

// Bit i set: video frame i of a group is split.
constexpr std::array<std::uint8_t, 11> kSplitFrames = {
    0,
    0b00110, 0b00011, 0b10001, 0b11000, 0b01100,  // 2:3
    0b01000, 0b00100, 0b00010, 0b00001, 0b10000,  // 2:3:3:2
};

bool IsSplit(std::uint8_t pattern, int position) { return (pattern >> ((position + kGroup) % kGroup)) & 1; }

}  // namespace

TickTime MapPulldownFrameTo2997Frame(const TickTime& filmTime, const FrameRate& videoRate, std::int32_t cadence,
                                     bool& outSplit) {
  outSplit = false;
  if (cadence <= kPulldownCadence_None || cadence >= static_cast<std::int32_t>(kSplitFrames.size()) ||
      videoRate.IsZero() || filmTime < kTime_Zero)
    return filmTime;
  const std::uint8_t pattern = kSplitFrames[static_cast<std::size_t>(cadence)];
  const std::int64_t filmTicks = videoRate.GetTicksPerFrame() * kGroup / kFilmPerGroup;
  const std::int64_t film = filmTime.GetTicks() / filmTicks;
  const std::int64_t group = film / kFilmPerGroup;
  std::int64_t wanted = film % kFilmPerGroup;
  // A whole frame is one film frame; a split one is a film frame's upper half when the frame before
  // is split too (its lower half), else the frame left out of 2:3:3:2 or the first half of a pair.
  for (int position = 0; position < kGroup; ++position) {
    const bool split = IsSplit(pattern, position);
    if (split && !IsSplit(pattern, position - 1)) continue;
    if (wanted-- == 0) {
      outSplit = split;
      return TickTime(group * kGroup + position, videoRate);
    }
  }
  return filmTime;  // not reached: every cadence has four film frames
}

}  // namespace zepmediatypes
