#pragma once
// Pulldown removal: film frames carried in 29.97 video with a 2:3 (or 2:3:3:2) cadence. Five video
// frames hold four film frames; a split video frame holds the fields of two film frames.
#include <cstdint>

#include "zepmediatypes/FrameRate.h"
#include "zepmediatypes/TickTime.h"

namespace zepmediatypes {

// Cadence codes, as the plug-in SDK numbers them: which of the five video frames of a group are
// whole (W) or split (S). 1 to 5 are the phases of 2:3, 6 to 10 those of 2:3:3:2.
enum PulldownCadence : std::int32_t {
  kPulldownCadence_None = 0,
  kPulldownCadence_WSSWW = 1,
  kPulldownCadence_SSWWW = 2,
  kPulldownCadence_SWWWS = 3,
  kPulldownCadence_WWWSS = 4,
  kPulldownCadence_WWSSW = 5,
  kPulldownCadence_WWWSW = 6,
  kPulldownCadence_WWSWW = 7,
  kPulldownCadence_WSWWW = 8,
  kPulldownCadence_SWWWW = 9,
  kPulldownCadence_WWWWS = 10,
};

// The video frame (at `videoRate`) that shows the film frame at `filmTime`, film frames lasting five
// fourths of a video frame. A film frame split over two video frames maps to the later of the two,
// which holds its upper field, and sets outSplit: its lower field is in the frame before. The split
// frame of a 2:3:3:2 cadence is no film frame and is skipped. An unknown cadence, a zero rate or a
// negative time leaves the time as it is and sets outSplit false.
TickTime MapPulldownFrameTo2997Frame(const TickTime& filmTime, const FrameRate& videoRate, std::int32_t cadence,
                                     bool& outSplit);

}  // namespace zepmediatypes
