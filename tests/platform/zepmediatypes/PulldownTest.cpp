// Film frames found in 29.97 video by cadence.
#include <gtest/gtest.h>

#include "zepmediatypes/Pulldown.h"

namespace {

using zepmediatypes::TickTime;

TEST(PulldownTest, FilmFramesMapToTheirVideoFramesByCadence) {
  const auto video = zepmediatypes::kFrameRate_VideoNTSC;
  const auto film = zepmediatypes::kFrameRate_23976;
  struct Case {
    std::int32_t mCadence;
    std::int64_t mFilm;
    std::int64_t mVideo;
    bool mSplit;
  };
  const Case cases[] = {
      // WSSWW: A, (B lower, B upper), C, D.
      {1, 0, 0, false}, {1, 1, 2, true}, {1, 2, 3, false}, {1, 3, 4, false}, {1, 4, 5, false}, {1, 5, 7, true},
      // SWWWS: the split frame straddles two groups; frame 0 has its lower field before the clip.
      {3, 0, 0, true}, {3, 3, 3, false}, {3, 4, 5, true},
      // WWWSS and SSWWW.
      {4, 3, 4, true}, {2, 0, 1, true}, {2, 1, 2, false},
      // 2:3:3:2 (WWWSW): the split frame is skipped, the rest are whole.
      {6, 2, 2, false}, {6, 3, 4, false}, {6, 4, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cadence " << c.mCadence << " film frame " << c.mFilm);
    bool split = !c.mSplit;
    EXPECT_EQ(zepmediatypes::MapPulldownFrameTo2997Frame(TickTime(c.mFilm, film), video, c.mCadence, split),
              TickTime(c.mVideo, video));
    EXPECT_EQ(split, c.mSplit);
  }
  // No cadence, or no rate: the time as it is.
  for (std::int32_t cadence : {0, 11, -1}) {
    bool split = true;
    EXPECT_EQ(zepmediatypes::MapPulldownFrameTo2997Frame(TickTime(7, film), video, cadence, split), TickTime(7, film));
    EXPECT_FALSE(split);
  }
}

}  // namespace
