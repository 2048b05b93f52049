// The frame rate of a numbered still sequence from the timecodes of its first and last stills.
#include "calder/BinaryData.h"
#include "hosting/ImporterFactory.h"
#include "importers/StillRawTimecode.h"
#include "kiln/PathUtils.h"
#include "video/NumberedStills.h"

namespace Ost {
namespace {

// A rate comes paired with a display because the rate alone does not settle how labels are
// counted: 29.97 and 59.94 each have a non-drop and a drop-frame row.
struct Candidate {
  zepmediatypes::FrameRate mRate;
  zepmediatypes::TimeDisplay mDisplay;
};

// In the order tried: the first row that fits wins, so a non-drop row comes before its drop-frame one.
const Candidate kCandidates[] = {
    {zepmediatypes::kFrameRate_23976, zepmediatypes::kTimeDisplay_23976Timecode},
    {zepmediatypes::kFrameRate_Film24, zepmediatypes::kTimeDisplay_24Timecode},
    {zepmediatypes::kFrameRate_VideoPAL, zepmediatypes::kTimeDisplay_25Timecode},
    {zepmediatypes::kFrameRate_VideoNTSC, zepmediatypes::kTimeDisplay_2997NonDropTimecode},
    {zepmediatypes::kFrameRate_VideoNTSC, zepmediatypes::kTimeDisplay_2997DropTimecode},
    {zepmediatypes::kFrameRate_Video30, zepmediatypes::kTimeDisplay_30Timecode},
    {zepmediatypes::kFrameRate_VideoPAL_HD, zepmediatypes::kTimeDisplay_50Timecode},
    {zepmediatypes::kFrameRate_VideoNTSC_HD, zepmediatypes::kTimeDisplay_5994NonDropTimecode},
    {zepmediatypes::kFrameRate_VideoNTSC_HD, zepmediatypes::kTimeDisplay_5994DropTimecode},
    {zepmediatypes::kFrameRate_Video60, zepmediatypes::kTimeDisplay_60Timecode},
};

// The label fields as read from a still, with no rate attached. The same fields stand for
// different frame counts at different rates, and the detection below relies on that.
struct RawTimecode {
  Kiln::SInt32 mHours = 0;
  Kiln::SInt32 mMinutes = 0;
  Kiln::SInt32 mSeconds = 0;
  Kiln::SInt32 mFrames = 0;
};

// A timecode label has no negative field.
bool IsPlausible(const RawTimecode& inTimecode) {
  // No upper limit is applied to the frames field, because that limit depends on the rate, which
  // is still unknown here.
  return inTimecode.mHours >= 0 && inTimecode.mMinutes >= 0 && inTimecode.mSeconds >= 0 && inTimecode.mFrames >= 0;
}

// The tick count of the timecode's frame; false when the clock cannot hold it.
bool TicksOf(const Kiln::Timecode& inTimecode, Kiln::SInt64& outTicks) {
  // The builtin returns true on overflow, hence the negation. outTicks is written in both cases,
  // so it has a meaning only after a true result.
  return !__builtin_mul_overflow(inTimecode.GetFrame(), inTimecode.GetFrameRate().GetTicksPerFrame(), &outTicks);
}

}  // namespace

Kiln::Timecode ImporterFactory::MakeTimecodeFromHMSF(Kiln::SInt32 inHours, Kiln::SInt32 inMinutes,
                                                     Kiln::SInt32 inSeconds, Kiln::SInt32 inFrames,
                                                     const zepmediatypes::FrameRate& inRate,
                                                     zepmediatypes::TimeDisplay inDisplay) {
  // The label is added to a timecode at zero, which leaves the counting to Kiln::Timecode under
  // the given rate and display.
  Kiln::Timecode timecode(zepmediatypes::kTime_Zero, inRate, inDisplay);
  timecode.IncrementHMSF(inHours, inMinutes, inSeconds, inFrames);
  return timecode;
}

// Gives one timecode per row of kCandidates, in row order. DetectStillSequenceFrameRate pairs two
// such lists by index, so a row must not be left out here.
std::vector<Kiln::Timecode> ImporterFactory::BuildCandidateTimecodes(Kiln::SInt32 inHours, Kiln::SInt32 inMinutes,
                                                                     Kiln::SInt32 inSeconds, Kiln::SInt32 inFrames) {
  std::vector<Kiln::Timecode> timecodes;
  for (const Candidate& candidate : kCandidates)
    timecodes.push_back(MakeTimecodeFromHMSF(inHours, inMinutes, inSeconds, inFrames, candidate.mRate, candidate.mDisplay));
  return timecodes;
}

// outFileImporter is set only when the still opens and has a readable timecode. Without a timecode
// the result of the open is still returned, so the result alone does not tell whether one was
// found.
Kiln::SInt32 ImporterFactory::OpenNumberedStill(const UTF16String& inPath, Kiln::SInt32 inIndex,
                                                const zepmediatypes::FrameRate& inFrameRate,
                                                const zepmediatypes::FrameRate& inAudioRate,
                                                const FrameRect& inFrameRect,
                                                const zepmediatypes::PixelAspectRatio& inPixelAspectRatio,
                                                Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outFileImporter) {
  UTF16String path;
  NumberedStills::IncrementFilePath(inPath, path, inIndex);  // index 0 gives the path itself
  if (!Kiln::PathUtils::ExistsOnDisk(path)) return zepcore::kResult_Failure;
  // As one file: this open never comes back here.
  bool poolFlag = false;
  CL::BinaryData prefs;
  MetadataMap metadata;
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> media;
  const Kiln::SInt32 result = CreateMediaInfo(path, inFrameRate, inAudioRate, inFrameRect, inPixelAspectRatio, false,
                                              poolFlag, media, prefs, metadata, true, true);
  Kiln::SInt32 hours, minutes, seconds, frames;
  if (result >= 0 && ReadStillRawTimecode(media, hours, minutes, seconds, frames)) outFileImporter = media;
  return result;
}

// Finds the rate at which the labels of the first and last still lie exactly as far apart as the
// file count says. Example: 101 stills labelled 00:00:00:00 to 00:00:04:00 need a distance of 100
// frames. The 23.976 and 24 rows count 24 labels a second and give 96, the PAL row gives 4 * 25 =
// 100 and wins. outFrameRate is written only on a match.
bool ImporterFactory::DetectStillSequenceFrameRate(const UTF16String& inPath, Kiln::SInt32 inNumberOfStills,
                                                   const zepmediatypes::FrameRate& inFrameRate,
                                                   const zepmediatypes::FrameRate& inAudioRate,
                                                   const FrameRect& inFrameRect,
                                                   const zepmediatypes::PixelAspectRatio& inPixelAspectRatio,
                                                   zepmediatypes::FrameRate& outFrameRate) {
  if (inNumberOfStills < 1) return false;
  // The fields are read again here because OpenNumberedStill uses its own reading only as a test
  // and drops the values.
  auto readTimecode = [&](Kiln::SInt32 inIndex, RawTimecode& outTimecode) {
    Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> still;
    if (OpenNumberedStill(inPath, inIndex, inFrameRate, inAudioRate, inFrameRect, inPixelAspectRatio, still) < 0)
      return false;
    return ReadStillRawTimecode(still, outTimecode.mHours, outTimecode.mMinutes, outTimecode.mSeconds,
                                outTimecode.mFrames);
  };
  RawTimecode last;
  if (!readTimecode(inNumberOfStills - 1, last)) return false;
  // An all-zero label on the last still counts as no timecode, and the first still is then not
  // opened at all. The first still may be all zero, since a sequence can start there.
  if (last.mHours == 0 && last.mMinutes == 0 && last.mSeconds == 0 && last.mFrames == 0) return false;
  RawTimecode first;
  if (!readTimecode(0, first)) return false;
  if (!IsPlausible(first) || !IsPlausible(last)) return false;

  const std::vector<Kiln::Timecode> firsts =
      BuildCandidateTimecodes(first.mHours, first.mMinutes, first.mSeconds, first.mFrames);
  const std::vector<Kiln::Timecode> lasts = BuildCandidateTimecodes(last.mHours, last.mMinutes, last.mSeconds, last.mFrames);
  for (size_t row = 0; row < firsts.size(); ++row) {
    const zepmediatypes::FrameRate rate = firsts[row].GetFrameRate();
    // Checked: a timecode whose time the clock cannot hold is no candidate at this rate.
    Kiln::SInt64 firstTicks = 0, lastTicks = 0, difference = 0;
    // The tests run left to right, so the subtraction sees only valid tick counts. A row that
    // overflows is skipped and the search goes on, because the ticks per frame differ between
    // rates.
    if (!TicksOf(firsts[row], firstTicks) || !TicksOf(lasts[row], lastTicks) ||
        __builtin_sub_overflow(lastTicks, firstTicks, &difference))
      continue;
    // N stills span N - 1 frame steps. A single still is both first and last, so its difference is
    // 0 and matches 1 - 1.
    if (zepmediatypes::TickTime::TicksToTime(difference).ToFrame32(rate) == inNumberOfStills - 1) {
      outFrameRate = rate;
      return true;
    }
  }
  return false;
}

}  // namespace Ost
