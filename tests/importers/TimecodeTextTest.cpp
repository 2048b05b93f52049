// Timecode texts alone: what each says of itself, and what it changes in a record that already
// holds a raw timecode and a known dropness.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "importers/TimecodeText.h"

namespace {

using Ost::RawTimecode;
using Ost::TimecodeText;

// One ";" anywhere makes it the separator and the text drop-frame. "01:02:03;04" is thus split
// into "01:02:03" and "04", two pieces where four are needed. Empty pieces are skipped, so
// "01::02:03:04" still gives four, while ":::" gives none and yet counts as known non-drop. Only
// the empty text leaves the dropness unknown.
TEST(TimecodeText, ATextShowsWhetherItIsACountItsDropnessAndItsFields) {
  const struct {
    const char* mText;
    bool mFrameCount, mDropFrame, mKnown;
    std::optional<RawTimecode> mFields;
  } cases[] = {
      {"1234", true, false, true, std::nullopt},
      {"01:02:03:04", false, false, true, RawTimecode{1, 2, 3, 4}},
      {"01;02;03;04", false, true, true, RawTimecode{1, 2, 3, 4}},
      {"01:02:03;04", false, true, true, std::nullopt},  // ";" is the separator: two fields
      {"01::02:03:04", false, false, true, RawTimecode{1, 2, 3, 4}},
      {"01:02:03", false, false, true, std::nullopt},
      {":::", false, false, true, std::nullopt},
      {"", false, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mText);
    const TimecodeText text = TimecodeText::Classify(c.mText);
    EXPECT_EQ(text.mIsFrameCount, c.mFrameCount);
    EXPECT_EQ(text.mDropFrame, c.mDropFrame);
    EXPECT_EQ(text.mDropnessKnown, c.mKnown);
    EXPECT_EQ(text.mFields, c.mFields);
  }
}

// The steps share one record, so each starts from what the one before left. The nines match no
// text used here, which makes an unwanted write visible.
TEST(TimecodeText, ApplyingChangesOnlyWhatTheTextShows) {
  const RawTimecode earlier{9, 9, 9, 9};
  Ost::FileImporterMembers members;
  members.mRawTimecode = earlier;
  members.mDropFrame = true;
  members.mDropnessIndeterminate = true;

  // The drop flag is cleared even though the text shows nothing; only the indeterminate flag tells
  // that this false is not a finding.
  TimecodeText::Classify("").ApplyTo(members, true);
  EXPECT_EQ(members.mRawTimecode, earlier);
  EXPECT_FALSE(members.mDropFrame);
  EXPECT_TRUE(members.mDropnessIndeterminate) << "an empty text shows no dropness";

  TimecodeText::Classify("01;02;03;04").ApplyTo(members, false);
  EXPECT_EQ(members.mRawTimecode, earlier) << "fields are taken only when asked";
  EXPECT_TRUE(members.mDropFrame);
  EXPECT_FALSE(members.mDropnessIndeterminate);

  // Also turns off the drop flag that the text before had set.
  TimecodeText::Classify("1234").ApplyTo(members, true);
  EXPECT_EQ(members.mRawTimecode, earlier) << "a count has no fields";
  EXPECT_FALSE(members.mDropFrame);

  TimecodeText::Classify("01:02:03:04").ApplyTo(members, true);
  EXPECT_EQ(members.mRawTimecode, (RawTimecode{1, 2, 3, 4}));
}

}  // namespace
