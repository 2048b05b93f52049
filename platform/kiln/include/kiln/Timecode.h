#pragma once
// A time shown in one of the display formats: hours, minutes, seconds and frames of a timecode base
// (drop-frame at 29.97 and 59.94), a plain frame count, feet and frames of film, or audio samples and
// milliseconds within a second. The time is held as a whole frame at the rate.
#include <cstdint>
#include <string_view>

#include "zepcore/Strings.h"
#include "zepmediatypes/FrameRate.h"
#include "zepmediatypes/TickTime.h"
#include "zepmediatypes/TimeDisplay.h"

namespace Kiln {

class Timecode {
 public:
  // The frame of `inTime` at `inRate` (truncated); an invalid time counts as time zero.
  Timecode(zepmediatypes::TickTime inTime, zepmediatypes::FrameRate inRate, zepmediatypes::TimeDisplay inFormat);

  zepmediatypes::TickTime GetTime() const;
  zepmediatypes::FrameRate GetFrameRate() const { return mRate; }
  zepmediatypes::TimeDisplay GetFormat() const { return mFormat; }
  std::int64_t GetFrame() const { return mFrame; }

  // Advances by a timecode span of the format's base; drop-frame formats count as their labels do.
  void IncrementHMSF(std::int32_t inHours, std::int32_t inMinutes, std::int32_t inSeconds, std::int32_t inFrames);

  UTF16String GetString() const;

  // kTime_Invalid for a text the format cannot read, or without a rate. Fewer fields than the format
  // has are the trailing ones ("10:00" is ten seconds); a single number is a frame count.
  static zepmediatypes::TickTime StringToTime(std::u16string_view inText, zepmediatypes::FrameRate inRate,
                                              zepmediatypes::TimeDisplay inFormat);

 private:
  zepmediatypes::FrameRate mRate;
  zepmediatypes::TimeDisplay mFormat;
  std::int64_t mFrame = 0;
};

}  // namespace Kiln
