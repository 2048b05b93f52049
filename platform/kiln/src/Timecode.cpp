/*
 * Converts between times, frame counts and display text such as timecode, feet and frames, or
 * milliseconds. A Timecode stores a signed frame count with its rate and format, and both printing
 * and parsing first ask LayoutOf how that format counts. LabelToFrames and FramesToLabel translate
 * between the numbers shown and real frames, which differ only in drop-frame formats. Text that
 * cannot be parsed becomes kTime_Invalid.
 */
#include "kiln/Timecode.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace Kiln {
namespace {

using zepmediatypes::FrameRate;
using zepmediatypes::TickTime;
using zepmediatypes::TimeDisplay;

enum class Kind { kTimecode, kFrames, kFeet, kSamples, kMilliseconds };

struct Layout {
  Kind mKind = Kind::kFrames;
  std::int64_t mBase = 1;  // frames per second of the timecode, or per foot of film
  std::int64_t mDrop = 0;  // frame labels skipped each minute but every tenth
};

std::int64_t SamplesPerSecond(const FrameRate& inRate) {
  // Rounds fractional rates, so 29.97 becomes 30. The floor of 1 keeps later divisions by the base
  // away from zero.
  const long long value = std::llround(inRate.GetValue());
  return value < 1 ? 1 : value;
}

Layout LayoutOf(TimeDisplay inFormat, const FrameRate& inRate) {
  switch (inFormat) {
    case zepmediatypes::kTimeDisplay_24Timecode:
    case zepmediatypes::kTimeDisplay_23976Timecode: return {Kind::kTimecode, 24, 0};
    case zepmediatypes::kTimeDisplay_25Timecode: return {Kind::kTimecode, 25, 0};
    case zepmediatypes::kTimeDisplay_2997DropTimecode: return {Kind::kTimecode, 30, 2};
    case zepmediatypes::kTimeDisplay_2997NonDropTimecode:
    case zepmediatypes::kTimeDisplay_30Timecode: return {Kind::kTimecode, 30, 0};
    case zepmediatypes::kTimeDisplay_50Timecode: return {Kind::kTimecode, 50, 0};
    case zepmediatypes::kTimeDisplay_5994DropTimecode: return {Kind::kTimecode, 60, 4};
    case zepmediatypes::kTimeDisplay_5994NonDropTimecode:
    case zepmediatypes::kTimeDisplay_60Timecode: return {Kind::kTimecode, 60, 0};
    case zepmediatypes::kTimeDisplay_16mmFeetFrames: return {Kind::kFeet, 40, 0};
    case zepmediatypes::kTimeDisplay_35mmFeetFrames: return {Kind::kFeet, 16, 0};
    case zepmediatypes::kTimeDisplay_AudioSamplesTimecode: return {Kind::kSamples, SamplesPerSecond(inRate), 0};
    // The base is still the frame rate, not 1000, because frames stay the stored unit;
    // milliseconds exist only in the text and in arguments.
    case zepmediatypes::kTimeDisplay_AudioMsTimecode: return {Kind::kMilliseconds, SamplesPerSecond(inRate), 0};
    default: return {};
  }
}

// The frame count of a timecode label; drop-frame labels skip the first frames of most minutes.
std::int64_t LabelToFrames(const Layout& inLayout, std::int64_t inH, std::int64_t inM, std::int64_t inS,
                           std::int64_t inF) {
  const std::int64_t minutes = inH * 60 + inM;
  // With base 30 and drop 2, label 00:01:00;02 is 1800 + 2 - 2 = frame 1800. At ten minutes, nine
  // of the ten minutes have skipped labels, so 18000 - 18 = 17982.
  return (minutes * 60 + inS) * inLayout.mBase + inF - inLayout.mDrop * (minutes - minutes / 10);
}

// The label count of a frame count: the drop-frame labels skipped up to it are added back.
std::int64_t FramesToLabel(const Layout& inLayout, std::int64_t inFrames) {
  if (inLayout.mDrop == 0) return inFrames;
  // For base 30 and drop 2 these are 1798 and 17982 frames.
  const std::int64_t perMinute = inLayout.mBase * 60 - inLayout.mDrop;
  const std::int64_t perTenMinutes = inLayout.mBase * 600 - inLayout.mDrop * 9;
  const std::int64_t tens = inFrames / perTenMinutes;
  const std::int64_t rest = inFrames % perTenMinutes;
  std::int64_t label = inFrames + 9 * inLayout.mDrop * tens;
  // The first minute of each ten skips nothing and is longer by mDrop, so that much is taken off
  // before dividing. Frame 1799 gives 1797 / 1798 = 0 and keeps label 1799; frame 1800 gives 1 and
  // becomes 1802, shown as 00:01:00;02.
  if (rest > inLayout.mDrop) label += inLayout.mDrop * ((rest - inLayout.mDrop) / perMinute);
  return label;
}

// Widens each char by itself, which is correct only for ASCII text.
std::u16string Ascii(const std::string& inText) { return std::u16string(inText.begin(), inText.end()); }

int DigitsOf(std::int64_t inValue) {
  int digits = 1;
  while (inValue >= 10) {
    inValue /= 10;
    ++digits;
  }
  return digits;
}

// Digit runs between separators; false for anything else, an empty field or a number too large.
bool SplitFields(std::u16string_view inText, std::u16string_view inSeparators, std::vector<std::int64_t>& outFields) {
  // outFields may be partly filled when this returns false, so callers must use it only on
  // success. With no separators given, just one run of digits is accepted.
  std::int64_t value = 0;
  bool inField = false;
  for (const char16_t c : inText) {
    if (c >= u'0' && c <= u'9') {
      // Tested before multiplying so that value stays within INT32_MAX: after 214748364 a 7 still
      // fits, while an 8 is refused.
      if (value > (INT32_MAX - (c - u'0')) / 10) return false;
      value = value * 10 + (c - u'0');
      inField = true;
    } else if (inSeparators.find(c) != std::u16string_view::npos && inField) {
      // Clearing inField makes a second separator in a row fail, as a leading one does.
      outFields.push_back(value);
      value = 0;
      inField = false;
    } else {
      return false;
    }
  }
  if (!inField) return false;
  outFields.push_back(value);
  return true;
}

}  // namespace

// An invalid time or a zero rate starts at frame 0 without calling ToFrame64.
Timecode::Timecode(TickTime inTime, FrameRate inRate, TimeDisplay inFormat)
    : mRate(inRate), mFormat(inFormat),
      mFrame(inTime == zepmediatypes::kTime_Invalid || inRate.IsZero() ? 0 : inTime.ToFrame64(inRate)) {}

TickTime Timecode::GetTime() const { return TickTime(mFrame, mRate); }

void Timecode::IncrementHMSF(std::int32_t inHours, std::int32_t inMinutes, std::int32_t inSeconds,
                             std::int32_t inFrames) {
  const Layout layout = LayoutOf(mFormat, mRate);
  // Here inFrames holds milliseconds: 500 at a rate of 48000 adds 24000 frames.
  if (layout.mKind == Kind::kMilliseconds) {
    mFrame += (static_cast<std::int64_t>(inHours) * 3600 + inMinutes * 60LL + inSeconds) * layout.mBase +
              static_cast<std::int64_t>(inFrames) * layout.mBase / 1000;
    return;
  }
  // Plain frame and feet formats have no seconds of their own, so the rounded rate supplies them:
  // at rate 24, one minute and 5 frames add 1445.
  const Layout counted = layout.mKind == Kind::kTimecode || layout.mKind == Kind::kSamples
                             ? layout
                             : Layout{Kind::kTimecode, SamplesPerSecond(mRate), 0};
  mFrame += LabelToFrames(counted, inHours, inMinutes, inSeconds, inFrames);
}

UTF16String Timecode::GetString() const {
  const Layout layout = LayoutOf(mFormat, mRate);
  const char* sign = mFrame < 0 ? "-" : "";
  // The sign is split off first because / and % on a negative count would give negative fields.
  const std::int64_t frames = mFrame < 0 ? -mFrame : mFrame;
  char text[96];
  switch (layout.mKind) {
    case Kind::kFrames:
      std::snprintf(text, sizeof text, "%s%lld", sign, static_cast<long long>(frames));
      break;
    case Kind::kFeet:
      // With 16 frames per foot, frame 35 prints as 2+03.
      std::snprintf(text, sizeof text, "%s%lld+%02lld", sign, static_cast<long long>(frames / layout.mBase),
                    static_cast<long long>(frames % layout.mBase));
      break;
    default: {
      const std::int64_t label = FramesToLabel(layout, frames);
      const std::int64_t seconds = label / layout.mBase;
      std::int64_t part = label % layout.mBase;
      int width = 2;
      // Wide enough for the largest remainder: a rate of 48000 leaves up to 47999, so five digits,
      // and never fewer than two.
      if (layout.mKind == Kind::kSamples) width = DigitsOf(layout.mBase - 1) < 2 ? 2 : DigitsOf(layout.mBase - 1);
      if (layout.mKind == Kind::kMilliseconds) {
        // Rounds down, so the result stays below 1000 and fits the three digits.
        part = part * 1000 / layout.mBase;
        width = 3;
      }
      const char separator = layout.mDrop ? ';' : ':';
      std::snprintf(text, sizeof text, "%s%02lld%c%02lld%c%02lld%c%0*lld", sign,
                    static_cast<long long>(seconds / 3600), separator, static_cast<long long>(seconds / 60 % 60),
                    separator, static_cast<long long>(seconds % 60), separator, width,
                    static_cast<long long>(part));
      break;
    }
  }
  return Ascii(text);
}

TickTime Timecode::StringToTime(std::u16string_view inText, FrameRate inRate, TimeDisplay inFormat) {
  if (inRate.IsZero()) return zepmediatypes::kTime_Invalid;
  bool negative = false;
  if (!inText.empty() && inText.front() == u'-') {
    negative = true;
    inText.remove_prefix(1);
  }
  const Layout layout = LayoutOf(inFormat, inRate);
  std::vector<std::int64_t> fields;
  std::int64_t frames = 0;
  switch (layout.mKind) {
    case Kind::kFrames:
      if (!SplitFields(inText, u"", fields)) return zepmediatypes::kTime_Invalid;
      frames = fields[0];
      break;
    case Kind::kFeet:
      if (!SplitFields(inText, u"+", fields) || fields.size() > 2) return zepmediatypes::kTime_Invalid;
      // A number alone counts frames, not feet: at 16 per foot, "2" is 2 frames but "2+03" is 35.
      frames = fields.size() == 1 ? fields[0] : fields[0] * layout.mBase + fields[1];
      break;
    default: {
      if (!SplitFields(inText, u":;.", fields) || fields.size() > 4) return zepmediatypes::kTime_Invalid;
      // Missing leading fields become zero, so "1:02" reads as 1 second and 2 frames. The size
      // check above keeps the subtraction from wrapping.
      fields.insert(fields.begin(), 4 - fields.size(), 0);
      const std::int64_t partLimit = layout.mKind == Kind::kMilliseconds ? 1000 : layout.mBase;
      // A lone number may exceed the field limits: "90" at base 24 is simply 90 frames. With
      // separators, minutes, seconds and the last field must be in range, while hours have no such
      // limit.
      const bool single = inText.find_first_of(u":;.") == std::u16string_view::npos;
      if (!single && (fields[1] >= 60 || fields[2] >= 60 || fields[3] >= partLimit))
        return zepmediatypes::kTime_Invalid;
      if (layout.mKind == Kind::kMilliseconds) {
        // The last field is passed as 0 because it holds milliseconds, which are scaled
        // separately: 250 at a rate of 48000 adds 12000.
        frames = LabelToFrames({Kind::kTimecode, layout.mBase, 0}, fields[0], fields[1], fields[2], 0) +
                 fields[3] * layout.mBase / 1000;
      } else {
        frames = LabelToFrames(layout, fields[0], fields[1], fields[2], fields[3]);
      }
      break;
    }
  }
  return TickTime(negative ? -frames : frames, inRate);
}

}  // namespace Kiln
