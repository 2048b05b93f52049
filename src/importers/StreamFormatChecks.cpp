/*
 * Judges whether rates, lengths and frame sizes fit the tick clock and the frame limits. Fresh
 * values go through CheckFrameSize and CheckAudioInfo, which answer with result codes. Restored
 * streams go through the two IsUsableRestoredStream overloads, which reuse the same rate and size
 * tests and answer yes or no. No state is kept between calls.
 */
#include "importers/StreamFormatChecks.h"

#include <cmath>
#include <limits>

#include "audio/AudioImporterStream.h"
#include "calder/ISource.h"
#include "calder/MediaTypes.h"
#include "video/VideoImporterStream.h"
#include "zepcore/ResultCodes.h"

namespace Ost {
namespace {

constexpr Kiln::UInt32 kMaxFrameSide = 32768;
// This is 268435456 pixels, a quarter of a 32768 by 32768 frame, so a frame can pass both side
// limits and still be too large.
constexpr Kiln::UInt32 kMaxFramePixels = 0x10000000;
// Duration types the streams give: ordinary, still, and a medium without a length of its own.
constexpr Kiln::UInt32 kDurationType_Ordinary = 0;
constexpr Kiln::UInt32 kDurationType_MediaKind = 5;

// Dividing the maximum, rather than multiplying the frames, keeps the test itself from
// overflowing. The perFrame test must stand before the division, or a zero rate would divide by
// zero.
bool HoldsTicks(Kiln::SInt64 inFrames, const zepmediatypes::FrameRate& inRate) {
  const Kiln::SInt64 perFrame = inRate.GetTicksPerFrame();
  return inFrames >= 0 && perFrame > 0 && inFrames <= std::numeric_limits<Kiln::SInt64>::max() / perFrame;
}

bool IsKnownSampleType(Kiln::UInt32 inType) {
  switch (inType) {
    case CL::kAudioSampleType_Int8:
    case CL::kAudioSampleType_Int16:
    case CL::kAudioSampleType_Int24:
    case CL::kAudioSampleType_Int32:
    case CL::kAudioSampleType_Float32:
    case CL::kAudioSampleType_Float64:
      return true;
    default:
      return false;
  }
}

Kiln::UInt32 ChannelTypeOfCount(Kiln::UInt32 inCount) {
  switch (inCount) {
    case 1: return AudioImporterStream::kChannelType_Mono;
    case 2: return AudioImporterStream::kChannelType_Stereo;
    case 6: return AudioImporterStream::kChannelType_51;
    default: return std::numeric_limits<Kiln::UInt32>::max();
  }
}

}  // namespace

// Converts the rate to ticks and back: 48000 returning as 48000.4 passes, as 48000.5 it does not.
bool IsHeldAudioRate(double inSamplesPerSecond) {
  if (!std::isfinite(inSamplesPerSecond) || inSamplesPerSecond <= 0.0) return false;
  const zepmediatypes::FrameRate rate = zepmediatypes::FrameRate::CreateFromValue(inSamplesPerSecond);
  return !rate.IsZero() && std::abs(rate.GetValue() - inSamplesPerSecond) < 0.5;
}

// The rounded value is given only if it makes exactly the same held rate; otherwise the unrounded
// one is. A value below 0.5 rounds to 0 and is also given unrounded.
double StatedAudioRate(const zepmediatypes::FrameRate& inRate) {
  const double value = inRate.GetValue();
  const double whole = std::round(value);
  return whole > 0.0 && zepmediatypes::FrameRate::CreateFromValue(whole) == inRate ? whole : value;
}

Kiln::SInt32 CheckFrameSize(Kiln::SInt32 inWidth, Kiln::SInt32 inHeight) {
  // A negative side becomes huge when unsigned, -1 turning into 4294967295, so the side limit
  // refuses it. Zero passes.
  const Kiln::UInt32 width = static_cast<Kiln::UInt32>(inWidth);
  const Kiln::UInt32 height = static_cast<Kiln::UInt32>(inHeight);
  // The side tests come first, so the product is at most 2^30 and cannot wrap in 32 bits.
  if (width > kMaxFrameSide || height > kMaxFrameSide || width * height > kMaxFramePixels)
    return zepcore::kResult_FrameTooLarge;
  return zepcore::kResult_Success;
}

Kiln::SInt32 CheckAudioInfo(const ksFileInfoRecord& inRecord) {
  const double samplesPerSecond = static_cast<double>(inRecord.mAudioSampleRate);
  if (!IsHeldAudioRate(samplesPerSecond)) return zepcore::kResult_BadAudioFormat;
  // The audio stream counts its own length only without video and without a still.
  const bool ownLength = inRecord.mHasVideo == 0 && inRecord.mIsStill == 0;
  if (ownLength && !HoldsTicks(inRecord.mAudioDuration, zepmediatypes::FrameRate::CreateFromValue(samplesPerSecond)))
    return zepcore::kResult_BadAudioFormat;
  return zepcore::kResult_Success;
}

bool IsUsableRestoredStream(AudioImporterStream& inStream) {
  const zepmediatypes::FrameRate rate = inStream.GetFrameRate();
  const Kiln::UInt32 durationType = inStream.GetDurationType();
  // The channel count must agree with the stored type: six channels marked stereo are refused.
  return rate.GetTicksPerFrame() > 0 && IsHeldAudioRate(rate.GetValue()) && inStream.GetDuration().GetTicks() >= 0 &&
         ChannelTypeOfCount(inStream.GetNumAudioChannels()) == inStream.GetChannelType() &&
         IsKnownSampleType(inStream.GetSampleType()) &&
         (durationType == kDurationType_Ordinary || durationType == kDurationType_MediaKind);
}

bool IsUsableRestoredStream(VideoImporterStream& inStream) {
  const HW::FrameRect rect = inStream.GetFrameRect();
  const Kiln::UInt32 durationType = inStream.GetDurationType();
  const bool still = durationType == CL::ISource::kDurationType_Still;
  const Kiln::SInt64 ticksPerFrame = inStream.GetFrameRate().GetTicksPerFrame();
  // With left and top at 0, right and bottom are the width and height. They must be positive
  // before CheckFrameSize, which lets zero through. Only a still may have zero ticks per frame.
  return rect.mLeft == 0 && rect.mTop == 0 && rect.mRight > 0 && rect.mBottom > 0 &&
         CheckFrameSize(rect.mRight, rect.mBottom) == zepcore::kResult_Success && inStream.GetDuration().GetTicks() >= 0 &&
         inStream.GetVideoSampleSize() >= 0 && (still ? ticksPerFrame >= 0 : ticksPerFrame > 0) &&
         (still || durationType == kDurationType_Ordinary || durationType == kDurationType_MediaKind);
}

}  // namespace Ost
