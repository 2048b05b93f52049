/*
 * Translates values between the host's media types and the numbers and records plug-ins use. Frame
 * rates need arithmetic: the host counts ticks per frame, while a TDB_TimeRecord holds a fraction
 * of two 32-bit terms, scale over sample size. The other conversions are stateless mappings in
 * which a value without a case of its own gets a fixed fallback, not an error.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>

#include "trellis/SDKConversions.h"

#include "calder/MediaTypes.h"

namespace Ost {
namespace {

// Largest value either 32-bit term of a TDB_TimeRecord can hold.
constexpr int64_t kMaxTerm = std::numeric_limits<int32_t>::max();

// The last convergent of inNum / inDen whose terms both fit 32 bits.
void NearestFittingFraction(int64_t inNum, int64_t inDen, int64_t& outNum, int64_t& outDen) {
  // h1 / k1 is the current convergent and h0 / k0 the one before. For 7 / 3 the quotients are 2
  // and 3, giving 2 / 1 and then (3 * 2 + 1) / (3 * 1 + 0) = 7 / 3.
  int64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;
  int64_t a = inNum, b = inDen;
  while (b != 0) {
    const int64_t q = a / b;
    // The quotient can need nearly 64 bits by itself, so the product is formed in 128 bits and
    // tested before it is narrowed.
    const __int128 h2 = static_cast<__int128>(q) * h1 + h0;
    const __int128 k2 = static_cast<__int128>(q) * k1 + k0;
    if (h2 > kMaxTerm || k2 > kMaxTerm) break;
    h0 = h1, h1 = static_cast<int64_t>(h2);
    k0 = k1, k1 = static_cast<int64_t>(k2);
    const int64_t r = a % b;
    a = b, b = r;
  }
  // The very first quotient was already too large, so no convergent was accepted and k1 still has
  // its starting 0.
  if (k1 == 0) {  // faster than kMaxTerm frames per second
    outNum = kMaxTerm, outDen = 1;
    return;
  }
  outNum = h1, outDen = k1;
}

}  // namespace

TDB_TimeRecord ConvertFrameRateToTDB(const zepmediatypes::FrameRate& inRate) {
  TDB_TimeRecord time{0, 0, 0};
  const int64_t ticksPerFrame = inRate.GetTicksPerFrame();
  // The all-zero record stands for no rate; ConvertTDBToFrameRate turns it back into
  // kFrameRate_Zero.
  if (ticksPerFrame <= 0) return time;
  // frames per second = kTicksPerSecond / ticksPerFrame
  const int64_t divisor = std::gcd(zepmediatypes::kTicksPerSecond, ticksPerFrame);
  // In lowest terms the fraction is exact, and it is kept that way whenever both terms fit 32
  // bits.
  int64_t scale = zepmediatypes::kTicksPerSecond / divisor;
  int64_t sampleSize = ticksPerFrame / divisor;
  // The inputs are passed by value, so the same two variables can also receive the results.
  if (scale > kMaxTerm || sampleSize > kMaxTerm) NearestFittingFraction(scale, sampleSize, scale, sampleSize);
  // For a very slow rate the first convergent is 0 / 1 and the next, 1 / q, may not fit. The scale
  // must not stay 0, as ConvertTDBToFrameRate would read that as no rate.
  if (scale == 0) scale = 1, sampleSize = kMaxTerm;  // slower than one frame in kMaxTerm seconds
  time.mScale = static_cast<int32_t>(scale);
  time.mSampleSize = static_cast<int32_t>(sampleSize);
  return time;
}

zepmediatypes::FrameRate ConvertTDBToFrameRate(const TDB_TimeRecord& inTime) {
  if (inTime.mScale <= 0 || inTime.mSampleSize <= 0) return zepmediatypes::kFrameRate_Zero;
  // ticks per frame = kTicksPerSecond * sample size / scale, rounded to the nearest tick
  const __int128 numerator = static_cast<__int128>(zepmediatypes::kTicksPerSecond) * inTime.mSampleSize;
  // Adding half the divisor first makes the integer division round: a numerator of 10 and a scale
  // of 4 give (10 + 2) / 4 = 3, not 2.
  const __int128 ticks = (numerator + inTime.mScale / 2) / inTime.mScale;
  // A positive rate never rounds down to 0 ticks, which ConvertFrameRateToTDB would treat as no
  // rate.
  return zepmediatypes::FrameRate::Create(ticks < 1 ? 1 : static_cast<int64_t>(ticks));
}

}  // namespace Ost

namespace Ost {

Kiln::SInt32 HWToSDKFieldType(zepmediatypes::FieldType inFieldType) {
  switch (inFieldType) {
    case zepmediatypes::kFieldType_Progressive:
      return kImpField_Progressive;
    case zepmediatypes::kFieldType_UpperFirst:
      return kImpField_UpperFirst;
    case zepmediatypes::kFieldType_LowerFirst:
      return kImpField_LowerFirst;
    default:
      return kImpField_Unknown;
  }
}

// Reverses HWToSDKFieldType for the three known field orders; other numbers become
// kFieldType_Unknown.
zepmediatypes::FieldType SDKToHWFieldType(Kiln::SInt32 inSDKFieldType) {
  switch (inSDKFieldType) {
    case kImpField_Progressive:
      return zepmediatypes::kFieldType_Progressive;
    case kImpField_UpperFirst:
      return zepmediatypes::kFieldType_UpperFirst;
    case kImpField_LowerFirst:
      return zepmediatypes::kFieldType_LowerFirst;
    default:
      return zepmediatypes::kFieldType_Unknown;
  }
}

Kiln::SInt32 HWToSDKAlphaType(HW::AlphaType inAlphaType, Kiln::UInt32 inMatteColor) {
  switch (inAlphaType) {
    case HW::kAlphaType_Straight:
      return kImpAlpha_Straight;
    case HW::kAlphaType_Premultiplied:
      // The mask ignores the top byte, so 0xFF000000 counts as black. A colour that is neither
      // black nor white is reported only as kImpAlpha_Matte, without the colour itself.
      if ((inMatteColor & 0xFFFFFFu) == 0) return kImpAlpha_BlackMatte;
      if ((inMatteColor & 0xFFFFFFu) == 0xFFFFFFu) return kImpAlpha_WhiteMatte;
      return kImpAlpha_Matte;
    case HW::kAlphaType_Ignore:
      return kImpAlpha_Ignore;
    default:
      return kImpAlpha_None;
  }
}

// The cadence number passes through unchanged, so both sides must number cadences alike.
Kiln::SInt32 SDKToZEPPulldownCadence(Kiln::SInt32 inSDKCadence) { return inSDKCadence; }

Kiln::UInt32 SDKToHWAudioSampleType(Kiln::UInt32 inSDKSampleType) {
  switch (inSDKSampleType) {
    case kImpSample_Int8:
      return CL::kAudioSampleType_Int8;
    case kImpSample_Int24:
      return CL::kAudioSampleType_Int24;
    case kImpSample_Int32:
      return CL::kAudioSampleType_Int32;
    case kImpSample_Float32:
      return CL::kAudioSampleType_Float32;
    case kImpSample_Float64:
      return CL::kAudioSampleType_Float64;
    default:
      // Unlisted sample types also end up here, so a caller cannot tell them from 16-bit samples.
      return CL::kAudioSampleType_Int16;
  }
}

void GuidToPluginID(const zepcore::utility::Guid& inGuid, ksPluginID& outPluginID) {
  std::memset(&outPluginID, 0, sizeof outPluginID);
  const UTF8String text = inGuid.AsString(false);
  // At most one byte less than the field is copied, so longer text is cut and the last byte keeps
  // the terminating zero from the memset.
  std::memcpy(outPluginID.mText, text.data(), std::min(text.size(), sizeof outPluginID.mText - 1));
}

// Analysis.
Kiln::SInt32 TimeDisplayToSDKTimeFormat(zepmediatypes::TimeDisplay inTimeDisplay) {
  using namespace zepmediatypes;
  switch (inTimeDisplay) {
    case kTimeDisplay_24Timecode: return kImpTimeFormat_24Timecode;
    case kTimeDisplay_25Timecode: return kImpTimeFormat_25Timecode;
    case kTimeDisplay_2997DropTimecode: return kImpTimeFormat_2997DropTimecode;
    case kTimeDisplay_2997NonDropTimecode: return kImpTimeFormat_2997NonDropTimecode;
    case kTimeDisplay_30Timecode: return kImpTimeFormat_30Timecode;
    case kTimeDisplay_50Timecode: return kImpTimeFormat_50Timecode;
    case kTimeDisplay_5994DropTimecode: return kImpTimeFormat_5994DropTimecode;
    case kTimeDisplay_5994NonDropTimecode: return kImpTimeFormat_5994NonDropTimecode;
    case kTimeDisplay_60Timecode: return kImpTimeFormat_60Timecode;
    case kTimeDisplay_23976Timecode: return kImpTimeFormat_23976Timecode;
    case kTimeDisplay_16mmFeetFrames: return kImpTimeFormat_16mmFeetFrames;
    case kTimeDisplay_35mmFeetFrames: return kImpTimeFormat_35mmFeetFrames;
    case kTimeDisplay_AudioSamplesTimecode: return kImpTimeFormat_AudioSamples;
    case kTimeDisplay_AudioMsTimecode: return kImpTimeFormat_AudioMs;
    // A display without a case of its own is shown as a plain frame count.
    default: return kImpTimeFormat_Frames;
  }
}

}  // namespace Ost
