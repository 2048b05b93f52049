/*
 * Checks that a Timecode turns a time into label text for a frame rate and display format, and
 * that StringToTime turns the text back into the same time. A table pins single labels, a sweep
 * over a day looks for labels that do not read back, and the other tests cover unreadable text,
 * label arithmetic and the rounding of audio times to samples. The tests share constants only, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kiln/Timecode.h"

using Kiln::Timecode;
using zepmediatypes::FrameRate;
using zepmediatypes::TickTime;
using zepmediatypes::TimeDisplay;

namespace {

const FrameRate kRate48k = zepmediatypes::kFrameRate_Audio48000;

// Carries no frame or text, because the sweep makes its own frames and needs only the text to read
// back.
struct FormatCase {
  FrameRate mRate;
  TimeDisplay mFormat;
};

}  // namespace

TEST(TimecodeTest, FramesAreShownInTheFormat) {
  // mText serves twice: as the expected output for mFrame and, except for milliseconds, as the
  // input that must give mFrame back.
  struct Case {
    FrameRate mRate;
    TimeDisplay mFormat;
    std::int64_t mFrame;
    const char16_t* mText;
  };
  // In the first row 90000 frames are one hour at 25 per second, and 25 * 61 + 3 adds 1 minute, 1
  // second and 3 frames. Drop-frame at 29.97 skips labels 00 and 01 at each minute except every
  // tenth, so ten minutes hold 18000 - 9 * 2 = 17982 frames and an hour 6 * 17982 = 107892; at
  // 59.94 four labels are skipped. A foot holds 16 frames on 35mm (17 is 1+01) and 40 on 16mm (81
  // is 2+01).
  const std::vector<Case> cases = {
      {zepmediatypes::kFrameRate_VideoPAL, zepmediatypes::kTimeDisplay_25Timecode, 90000 + 25 * 61 + 3, u"01:01:01:03"},
      {zepmediatypes::kFrameRate_VideoNTSC, zepmediatypes::kTimeDisplay_2997DropTimecode, 300, u"00;00;10;00"},
      {zepmediatypes::kFrameRate_VideoNTSC, zepmediatypes::kTimeDisplay_2997DropTimecode, 1799, u"00;00;59;29"},
      {zepmediatypes::kFrameRate_VideoNTSC, zepmediatypes::kTimeDisplay_2997DropTimecode, 1800, u"00;01;00;02"},
      {zepmediatypes::kFrameRate_VideoNTSC, zepmediatypes::kTimeDisplay_2997DropTimecode, 17982, u"00;10;00;00"},
      {zepmediatypes::kFrameRate_VideoNTSC, zepmediatypes::kTimeDisplay_2997DropTimecode, 107892, u"01;00;00;00"},
      {zepmediatypes::kFrameRate_VideoNTSC, zepmediatypes::kTimeDisplay_2997NonDropTimecode, 1800, u"00:01:00:00"},
      {zepmediatypes::kFrameRate_VideoNTSC_HD, zepmediatypes::kTimeDisplay_5994DropTimecode, 3600, u"00;01;00;04"},
      {zepmediatypes::kFrameRate_23976, zepmediatypes::kTimeDisplay_23976Timecode, 24, u"00:00:01:00"},
      {zepmediatypes::kFrameRate_VideoPAL, zepmediatypes::kTimeDisplay_25Timecode, -26, u"-00:00:01:01"},
      {zepmediatypes::kFrameRate_VideoPAL, zepmediatypes::kTimeDisplay_Frames, 1234, u"1234"},
      {zepmediatypes::kFrameRate_Film24, zepmediatypes::kTimeDisplay_35mmFeetFrames, 17, u"1+01"},
      {zepmediatypes::kFrameRate_Film24, zepmediatypes::kTimeDisplay_16mmFeetFrames, 81, u"2+01"},
      {kRate48k, zepmediatypes::kTimeDisplay_AudioSamplesTimecode, 48001, u"00:00:01:00001"},
      {kRate48k, zepmediatypes::kTimeDisplay_AudioMsTimecode, 72000, u"00:00:01:500"},
  };
  for (const Case& c : cases) {
    const Timecode timecode(TickTime(c.mFrame, c.mRate), c.mRate, c.mFormat);
    EXPECT_EQ(timecode.GetString(), c.mText) << c.mFrame;
    // Milliseconds are coarser than samples and do not read back exactly.
    if (c.mFormat != zepmediatypes::kTimeDisplay_AudioMsTimecode) {
      EXPECT_EQ(Timecode::StringToTime(c.mText, c.mRate, c.mFormat), TickTime(c.mFrame, c.mRate)) << c.mFrame;
    }
  }
}

// Every frame of a day shows as a text that reads back as that frame.
TEST(TimecodeTest, RoundTripsOverAWholeDay) {
  const std::vector<FormatCase> cases = {
      {zepmediatypes::kFrameRate_VideoPAL, zepmediatypes::kTimeDisplay_25Timecode},
      {zepmediatypes::kFrameRate_VideoNTSC, zepmediatypes::kTimeDisplay_2997DropTimecode},
      {zepmediatypes::kFrameRate_VideoNTSC, zepmediatypes::kTimeDisplay_2997NonDropTimecode},
      {zepmediatypes::kFrameRate_VideoNTSC_HD, zepmediatypes::kTimeDisplay_5994DropTimecode},
      {zepmediatypes::kFrameRate_23976, zepmediatypes::kTimeDisplay_23976Timecode},
      {kRate48k, zepmediatypes::kTimeDisplay_AudioSamplesTimecode},
  };
  for (const FormatCase& c : cases) {
    // At 48 kHz a day is 4147200000 samples, more than a signed 32-bit integer holds, hence the
    // 64-bit count.
    const std::int64_t day = TickTime::SecondsToTime(86400).ToFrame64(c.mRate);
    // Keeps the sweep below 20000 checks per format: a PAL day of 2160000 frames gives a stride of
    // 109. The added 1 keeps the stride from being zero for a short day.
    const std::int64_t stride = day / 20000 + 1;
    // ASSERT_EQ returns from this lambda only, so the sweep goes on after a frame that fails.
    auto check = [&](std::int64_t frame) {
      const Timecode timecode(TickTime(frame, c.mRate), c.mRate, c.mFormat);
      ASSERT_EQ(Timecode::StringToTime(timecode.GetString(), c.mRate, c.mFormat), timecode.GetTime())
          << c.mFormat << " frame " << frame;
    };
    for (std::int64_t frame = 0; frame < day; frame += stride) check(frame);
    // Each frame around the minute and ten-minute boundaries, where drop-frame labels skip.
    for (std::int64_t frame = 0; frame < 40000; ++frame) check(frame);
    // The stride can step over the last frame: for PAL it stops at 2159944, while the day ends at
    // 2159999.
    check(day - 1);
  }
}

TEST(TimecodeTest, UnreadableTextsGiveNoTime) {
  const FrameRate pal = zepmediatypes::kFrameRate_VideoPAL;
  // The texts cover no digits, a stray letter, minutes beyond 59, a frame number beyond 24 at 25
  // per second, empty fields, a fifth field and a sign with no number.
  const std::vector<const char16_t*> texts = {u"", u"ab", u"00:00:1a:00", u"00:60:00:00", u"00:00:00:25",
                                              u"00::00", u":00:10", u"1:2:3:4:5", u"-"};
  for (const char16_t* text : texts)
    EXPECT_EQ(Timecode::StringToTime(text, pal, zepmediatypes::kTimeDisplay_25Timecode), zepmediatypes::kTime_Invalid)
        << zepcore::UTF16ToUTF8(text);
  // A plain frame count has no fields, so a colon makes it unreadable.
  EXPECT_EQ(Timecode::StringToTime(u"12:00", pal, zepmediatypes::kTimeDisplay_Frames), zepmediatypes::kTime_Invalid);
  EXPECT_EQ(Timecode::StringToTime(u"00:00:10:00", zepmediatypes::kFrameRate_Zero,
                                   zepmediatypes::kTimeDisplay_25Timecode),
            zepmediatypes::kTime_Invalid);
  // Fewer fields are the trailing ones.
  EXPECT_EQ(Timecode::StringToTime(u"10:00", pal, zepmediatypes::kTimeDisplay_25Timecode), TickTime::SecondsToTime(10));
}

TEST(TimecodeTest, IncrementCountsAsTheLabelsDo) {
  Timecode film(zepmediatypes::kTime_Zero, zepmediatypes::kFrameRate_Film24, zepmediatypes::kTimeDisplay_24Timecode);
  // One hour at 24 frames per second is 86400 frames, and 3 seconds and 23 frames add 3 * 24 + 23
  // = 95.
  film.IncrementHMSF(1, 0, 3, 23);
  EXPECT_EQ(film.GetFrame(), 86400 + 95);
  EXPECT_EQ(film.GetFrameRate(), zepmediatypes::kFrameRate_Film24);

  // 00;01;00;02 is the 1800th frame in drop-frame, 00:01:00:02 the 1802nd without.
  Timecode drop(zepmediatypes::kTime_Zero, zepmediatypes::kFrameRate_VideoNTSC,
                zepmediatypes::kTimeDisplay_2997DropTimecode);
  drop.IncrementHMSF(0, 1, 0, 2);
  EXPECT_EQ(drop.GetFrame(), 1800);
  Timecode nonDrop(zepmediatypes::kTime_Zero, zepmediatypes::kFrameRate_VideoNTSC,
                   zepmediatypes::kTimeDisplay_2997NonDropTimecode);
  nonDrop.IncrementHMSF(0, 1, 0, 2);
  EXPECT_EQ(nonDrop.GetFrame(), 1802);
}

TEST(TimecodeTest, AudioSampleTimecodesHoldWholeSamples) {
  const Timecode second(TickTime::SecondsToTime(1), kRate48k, zepmediatypes::kTimeDisplay_AudioSamplesTimecode);
  EXPECT_EQ(second.GetTime(), TickTime::SecondsToTime(1));
  EXPECT_EQ(second.GetString(), u"00:00:01:00000");
  // A time between two samples is held as the earlier one.
  const TickTime between = TickTime(48000, kRate48k) + TickTime::TicksToTime(1);
  EXPECT_EQ(Timecode(between, kRate48k, zepmediatypes::kTimeDisplay_AudioSamplesTimecode).GetTime(),
            TickTime(48000, kRate48k));
  // No time counts as time zero.
  EXPECT_EQ(Timecode(zepmediatypes::kTime_Invalid, kRate48k, zepmediatypes::kTimeDisplay_AudioSamplesTimecode)
                .GetString(),
            u"00:00:00:00000");
}
