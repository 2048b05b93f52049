// The import-image path of a video stream: the plug-in draws the frame at a time into a frame the
// caller supplies, through the source-video path when it can, else with selector 5; pulldown removal,
// two-field drawing, scaled decodes and the frames of numbered stills on the way.
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>

#include "calder/StillSequence.h"
#include "importers/ScopedUnquietPeriod.h"
#include "pictor/KPix.h"
#include "pictor/PixelFormats.h"
#include "pictor/VideoFrameManipulators.h"
#include "video/VideoImporterStream.h"
#include "zepcore/Contract.h"
#include "zepcore/ResultCodes.h"
#include "zepmediatypes/Pulldown.h"

namespace Ost {
namespace {

using FrameRef = Kiln::InterfaceRef<CL::IVideoFrame>;
using Layout = Kiln::InterfaceRef<PT::IVideoFrameMemoryLayout>;
using Access = Kiln::InterfaceRef<PT::IVideoFrameMemoryAccess>;

// Speeds closer to 0 than this would stretch the frame numbers past any sense.
constexpr double kSmallestSpeed = 1e-3;

// A KPix over a frame and a wrapper over its bounds, both freed on every way out (wrapper first).
class ScopedFramePix {
 public:
  ScopedFramePix() = default;
  ScopedFramePix(const ScopedFramePix&) = delete;
  ScopedFramePix& operator=(const ScopedFramePix&) = delete;
  ~ScopedFramePix() {
    if (mWrapper != kKsPixWrapper_None) pwDispose(mWrapper, kKsPixWrapper_Dispose);
    if (mPix) PT::DisposeKPixFromVideoFrame(mPix);
  }
  // False when either cannot be had.
  bool Make(const FrameRef& inFrame) {
    // Call Make once per object: a second call would overwrite both members without freeing them.
    // If the wrapper fails, the KPix stays in mPix for the destructor.
    mPix = PT::NewKPixFromVideoFrame(inFrame);
    if (!mPix) return false;
    const PT::FrameRect bounds = inFrame->GetBounds();
    const ksPixRect rect{bounds.mLeft, bounds.mTop, bounds.mRight, bounds.mBottom};
    pwNew(&mWrapper, &rect, mPix, 0);
    return mWrapper != kKsPixWrapper_None;
  }
  KPix* Pix() const { return mPix; }
  ksPixWrapper Wrapper() const { return mWrapper; }

 private:
  KPix* mPix = nullptr;
  ksPixWrapper mWrapper = kKsPixWrapper_None;
};

// The pixels of a KPix stay put while the plug-in draws into them.
class ScopedPixLock {
 public:
  // The KPix must not be null and must outlive the lock, since the destructor uses it again.
  explicit ScopedPixLock(KPix* inPix) : mPix(inPix) { kpixLockPixels(mPix); }
  ~ScopedPixLock() { kpixUnlockPixels(mPix); }
  ScopedPixLock(const ScopedPixLock&) = delete;
  ScopedPixLock& operator=(const ScopedPixLock&) = delete;

 private:
  KPix* mPix;
};

// Gives no value instead of a wrapped one. Both ends of the range are included: 2147483647 passes,
// 2147483648 does not.
std::optional<Kiln::SInt32> To32(__int128 inValue) {
  if (inValue < std::numeric_limits<Kiln::SInt32>::min() || inValue > std::numeric_limits<Kiln::SInt32>::max())
    return std::nullopt;
  return static_cast<Kiln::SInt32>(inValue);
}

// Frames per second times the sample size, exact: the rate is a whole number of ticks per frame, so
// the product is a fraction of integers, truncated as the plug-in expects (a double would give
// 29999 for a time base of 30000 at 3003).
__int128 ScaleOf(const zepmediatypes::FrameRate& inRate, Kiln::SInt64 inSampleSize) {
  // A rate without a positive tick count would divide by zero or turn the sign, so its scale is 0.
  // The product is formed in 128 bits because ticks times sample size may outgrow 64.
  if (inRate.GetTicksPerFrame() <= 0) return 0;
  return static_cast<__int128>(zepmediatypes::kTicksPerSecond) * inSampleSize / inRate.GetTicksPerFrame();
}

// The bounds of the frame, its pixel-access and memory-layout interfaces, and where (left, top) lies.
struct FramePixels {
  PT::FrameRect mBounds;
  Access mAccess;
  Layout mLayout;
  // Stands when the frame offers no memory layout to ask.
  Kiln::SInt32 mBytesPerPixel = 4;
};

FramePixels PixelsOf(const FrameRef& inFrame) {
  FramePixels pixels;
  pixels.mBounds = inFrame->GetBounds();
  // Both interfaces are queried from the frame and may be null. GetVideoCore refuses a frame
  // without pixel access but accepts one without a layout.
  pixels.mAccess = Access(inFrame);
  pixels.mLayout = Layout(inFrame);
  if (pixels.mLayout) pixels.mBytesPerPixel = pixels.mLayout->GetBytesPerPixel();
  return pixels;
}

// The record's buffer fields from a KPix over a frame and its wrapper.
void PointRecordAt(ksImportImageRecord& ioRecord, const FramePixels& inFrame, KPix* inPix, ksPixWrapper inWrapper) {
  // The pixel pointer is moved to the left top corner of the bounds. With 2560 bytes a row, 4
  // bytes a pixel, top 2 and left 3, it lies 2 * 2560 + 3 * 4 = 5132 bytes into the buffer. The
  // byte count covers whole rows, padding included: 480 rows make 1228800.
  const Kiln::SInt64 rowBytes = kpixGetRowbytes(inPix);
  ioRecord.mPix = inPix;
  ioRecord.mPixWrapper = inWrapper;
  ioRecord.mPixels = kpixGetPixels(inPix) + rowBytes * inFrame.mBounds.mTop +
                     static_cast<Kiln::SInt64>(inFrame.mBytesPerPixel) * inFrame.mBounds.mLeft;
  ioRecord.mPixelBytes = static_cast<Kiln::SInt32>(rowBytes * inFrame.mBounds.Height());
}

// Compares extents only; two rectangles of one size at different positions count as the same.
bool SameSize(const PT::FrameRect& inBounds, const HW::FrameRect& inRect) {
  return inBounds.Width() == inRect.mRight - inRect.mLeft && inBounds.Height() == inRect.mBottom - inRect.mTop;
}

// Keeps the pixel format and aspect ratio of inFrame and changes only the size, so the result can
// stand in as a work frame for it. A negative answer of the creation goes back to the caller.
Kiln::SInt32 NewFrameLike(const FrameRef& inFrame, const HW::FrameRect& inSize, FrameRef& outFrame) {
  return PT::CreateVideoFrame(outFrame, inFrame->GetPixelFormat(), static_cast<Kiln::UInt32>(inSize.mRight - inSize.mLeft),
                              static_cast<Kiln::UInt32>(inSize.mBottom - inSize.mTop), inFrame->GetPixelAspectRatio(),
                              false, false);
}

// Every other row of the scratch frame into the work frame: the rows of the field the second call
// drew. Both frames must have one geometry and whole pixels of the same size.
Kiln::SInt32 InterleaveField(const FramePixels& inWork, KPix* inScratch, Kiln::SInt32 inField) {
  ksPixRect scratchBounds;
  kpixGetBounds(inScratch, &scratchBounds);
  const Kiln::SInt32 width = inWork.mBounds.Width();
  const Kiln::SInt32 height = inWork.mBounds.Height();
  // Checked before any row is touched, because the loop below uses one width and height for both
  // buffers.
  if (!inWork.mLayout || !inWork.mAccess || scratchBounds.mRight - scratchBounds.mLeft != width ||
      scratchBounds.mBottom - scratchBounds.mTop != height)
    return zepcore::kResult_Failure;
  const Kiln::SInt64 bytesPerPixel = inWork.mLayout->GetBytesPerPixel();
  const Kiln::SInt64 sourceRowBytes = kpixGetRowbytes(inScratch);
  const Kiln::SInt64 targetRowBytes = inWork.mLayout->GetRowBytes();
  const Kiln::SInt64 rowLength = bytesPerPixel * width;
  // The row copied must fit within both strides. A negative stride fails here too, since the row
  // length would be larger.
  if (bytesPerPixel <= 0 || rowLength > sourceRowBytes || rowLength > targetRowBytes) return zepcore::kResult_Failure;

  const bool even = height % 2 == 0;
  // The field and the parity of the height choose the starting row. At height 480, upper starts at
  // row 0 and lower at row 1, with 240 rows each. At height 5 it turns round: upper starts at row
  // 1 and copies rows 1 and 3, lower starts at row 0 and copies rows 0, 2 and 4.
  const Kiln::SInt32 first = (inField == kImpImageField_Upper) != even ? 1 : 0;
  const Kiln::SInt32 rows = height - first <= 0 ? 0 : (height - first - 1) / 2 + 1;
  const char* source = kpixGetPixels(inScratch) + sourceRowBytes * first;
  char* target = inWork.mAccess->GetPixels() + targetRowBytes * first;
  for (Kiln::SInt32 row = 0; row < rows; ++row) {
    // Only the visible pixels of a row are copied; padding at the end of the target rows is not
    // written.
    std::memmove(target, source, static_cast<size_t>(rowLength));
    source += 2 * sourceRowBytes;
    target += 2 * targetRowBytes;
  }
  return zepcore::kResult_SuccessNoResult;
}

}  // namespace

bool VideoImporterStream::SupportsContinuousTime() {
  const Kiln::InterfaceRef<IImporterInstance> instance = mInstance;
  if (!instance) throw Kiln::NullInterfaceException();
  const Kiln::InterfaceRef<IImporterModulePrivate> module = instance->GetModule();
  if (!module) throw Kiln::NullInterfaceException();
  return module->CanDoContinuousTime();
}

// True only for a module with a file, without continuous time, and for a frame of at least 640 by
// 480. Both sides must reach the limit: 1920x1080 qualifies, 720x360 does not. GetVideoCore draws
// at the caller's size when this is false, even if scaling was asked for.
bool VideoImporterStream::SupportsScaledDecode() {
  const Kiln::InterfaceRef<IImporterInstance> instance = mInstance;
  if (!instance) throw Kiln::NullInterfaceException();
  const Kiln::InterfaceRef<IImporterModulePrivate> module = instance->GetModule();
  if (!module) throw Kiln::NullInterfaceException();
  return !module->IsNoFile() && mDurationType == 0 && !module->CanDoContinuousTime() &&
         mFrameRect.mRight - mFrameRect.mLeft >= 640 && mFrameRect.mBottom - mFrameRect.mTop >= 480;
}

// Bundles the arguments into a request without a matrix. The request points at inPrivateData
// instead of copying it, which holds because the whole draw finishes before this call returns.
Kiln::SInt32 VideoImporterStream::GetVideo(const zepmediatypes::TickTime& inTime, const CL::BinaryData& inPrivateData,
                                           const zepmediatypes::TickTime& inSecondTime,
                                           const zepmediatypes::TickTime& inThirdTime,
                                           Kiln::InterfaceRef<CL::IVideoFrame> inFrame,
                                           zepmediatypes::RenderQuality inQuality, Kiln::SInt32 inField, bool inScaled,
                                           bool inOpaque, bool inInvert, bool inPulldown, double inSpeed) {
  const VideoRequest request{inTime,   &inPrivateData, inSecondTime, inThirdTime, inQuality, inField, inScaled,
                             inOpaque, inInvert,       inPulldown,   inSpeed,     false,     {},      {}};
  return GetPulldownVideo(request, inFrame);
}

// Same path as the overload above, but the request carries a matrix and a destination rectangle,
// which reach the plug-in through the import record.
Kiln::SInt32 VideoImporterStream::GetVideo(const zepmediatypes::TickTime& inTime, const CL::BinaryData& inPrivateData,
                                           const zepmediatypes::TickTime& inSecondTime,
                                           const zepmediatypes::TickTime& inThirdTime,
                                           Kiln::InterfaceRef<CL::IVideoFrame> inFrame,
                                           zepmediatypes::RenderQuality inQuality, Kiln::SInt32 inField, bool inScaled,
                                           bool inOpaque, bool inInvert, bool inPulldown, double inSpeed,
                                           const std::array<float, 9>& inMatrix, const HW::FrameRect& inDestRect) {
  const VideoRequest request{inTime,   &inPrivateData, inSecondTime, inThirdTime, inQuality, inField, inScaled,
                             inOpaque, inInvert,       inPulldown,   inSpeed,     true,      inMatrix, inDestRect};
  return GetPulldownVideo(request, inFrame);
}

// Draws one frame, or two merged ones when pulldown removal finds that a film frame is spread over
// two video frames. The request is taken by value because its time is rewritten on the way. The
// picture is in the caller's inFrame at the end, whichever frame it was drawn into.
Kiln::SInt32 VideoImporterStream::GetPulldownVideo(VideoRequest inRequest,
                                                   const Kiln::InterfaceRef<CL::IVideoFrame>& inFrame) {
  if (!inFrame) throw Kiln::NullInterfaceException();
  inRequest.mTime = ClampRequestTime(inRequest.mTime);
  FrameRef work = inFrame;
  bool split = false;
  if (inRequest.mPulldown) {
    // The mapping replaces the time with that of the video frame to read and sets split when a
    // second one is needed. Without pulldown, split stays false and a single draw is made.
    inRequest.mTime = zepmediatypes::MapPulldownFrameTo2997Frame(inRequest.mTime, GetFrameRate(),
                                                                 GetPulldownCadence(), split);
    // Fields can only be merged row by row at the stream's own size, so a caller's frame of
    // another size gets a full-size work frame and is filled by the CopyRect at the end.
    if (!SameSize(inFrame->GetBounds(), mFrameRect)) {
      const Kiln::SInt32 made = NewFrameLike(inFrame, mFrameRect, work);
      if (made < 0) return made;
    }
  }

  Kiln::SInt32 result = GetVideoCore(inRequest, work);
  if (result >= 0 && split) {
    // The lower field of a split film frame is in the video frame before; frame 0 has none before
    // it, and no negative time goes to the plug-in.
    FrameRef second;
    const Kiln::SInt32 made = NewFrameLike(work, mFrameRect, second);
    if (made < 0) return made;
    inRequest.mTime.AddFrames(-1, GetFrameRate());
    if (inRequest.mTime < zepmediatypes::kTime_Zero) inRequest.mTime = zepmediatypes::kTime_Zero;
    result = GetVideoCore(inRequest, second);
    // Runs only if both draws succeeded; otherwise the failed draw's result is returned and
    // nothing is copied out of the work frame.
    if (result >= 0) result = PT::VideoFrameManipulators::MergePulldownFrames(work, second);
  }
  if (result >= 0 && work.Get() != inFrame.Get())
    result = PT::VideoFrameManipulators::CopyRect(work, work->GetBounds(), inFrame, inFrame->GetBounds(),
                                                  inRequest.mQuality, PT::VideoFrameManipulators::kCopyRect_Default);
  return result;
}

// Draws one time into inFrame: a numbered still if the time falls on one, else ImportImage with a
// filled record, and in field mode a second plug-in call for the other field. Scaling, alpha,
// field type and bounds follow once the pixels are there.
Kiln::SInt32 VideoImporterStream::GetVideoCore(const VideoRequest& inRequest, Kiln::InterfaceRef<CL::IVideoFrame> inFrame) {
  if (!inFrame) throw Kiln::NullInterfaceException();
  const Kiln::InterfaceRef<IImporterInstance> instance = mInstance;
  if (!instance) throw Kiln::NullInterfaceException();
  Kiln::CriticalSection* const section = instance->GetCriticalSection();
  if (!section) throw Kiln::NullInterfaceException();
  // Held to the end of the method. GetNumberedStillsVideo and CallGetSourceVideo enter the same
  // section again further down, so it has to admit a thread that already holds it.
  const Kiln::CriticalSectionLock lock(*section, "VideoImporterStream::GetVideoCore");

  zepmediatypes::TickTime time = inRequest.mTime;
  if (!ZEP_INPUT_CONTRACT(inRequest.mTime >= zepmediatypes::kTime_Zero)) time = zepmediatypes::kTime_Zero;
  const CL::BinaryData& privateData = *inRequest.mPrivateData;
  const zepmediatypes::RenderQuality quality = inRequest.mQuality;
  const Kiln::SInt32 field = inRequest.mField;
  const double speed = inRequest.mSpeed;
  // Zero means that no speed was given and passes. NaN, infinity and sizes under 0.001 are
  // refused, since the frame rate is divided by the speed further down.
  if (speed != 0.0 && (!std::isfinite(speed) || std::fabs(speed) < kSmallestSpeed)) return zepcore::kResult_Failure;

  if (mNumberOfStills > 1 && time >= zepmediatypes::TickTime(1, mFrameRate)) {
    const Kiln::SInt32 still = GetNumberedStillsVideo(time, privateData, inFrame, quality);
    if (still < 0) return still;
    // The still was asked for without opaque or inverted alpha, so both are applied here, once.
    if (inRequest.mOpaque) PT::VideoFrameManipulators::OpaqueAlpha(inFrame);
    if (inRequest.mInvert) PT::VideoFrameManipulators::InvertAlpha(inFrame);
    return zepcore::kResult_Success;
  }

  // A scaled decode draws the full frame, which is scaled down into the caller's.
  const bool scaled = inRequest.mScaled && SupportsScaledDecode();
  // From here on work is what the plug-in draws into and inFrame is what the caller sees. They are
  // the same frame unless a scaled decode needs a full-size one.
  FrameRef work = inFrame;
  if (scaled) {
    if (!Access(inFrame)) return zepcore::kResult_Failure;
    if (!SameSize(inFrame->GetBounds(), mFrameRect)) {
      const Kiln::SInt32 made = NewFrameLike(inFrame, mFrameRect, work);
      if (made < 0) return made;
    }
  }
  const FramePixels pixels = PixelsOf(work);

  alignas(8) ksImportImageRecord record;  // packed: aligned, so that its words can be written in place
  std::memset(&record, 0, sizeof record);
  // Source and destination have the same size, so the record asks for no scaling. A scaled decode
  // is reduced afterwards by CopyRect.
  record.mDestWidth = record.mSourceWidth = pixels.mBounds.Width();
  record.mDestHeight = record.mSourceHeight = pixels.mBounds.Height();
  record.mDestLeft = record.mSourceLeft = pixels.mBounds.mLeft;
  record.mDestTop = record.mSourceTop = pixels.mBounds.mTop;
  if (quality < zepmediatypes::kRenderQuality_High) record.mFlags |= kImpImageFlag_LowQuality;

  const bool continuous = SupportsContinuousTime();
  // With continuous time, frames are counted at 1000 per second with a sample size of 1, so 1.5
  // seconds is frame 1500. Otherwise the stream's own rate and sample size apply.
  zepmediatypes::FrameRate rate = continuous ? zepmediatypes::kFrameRate_Video1000 : GetFrameRate();
  const Kiln::SInt64 sampleSize = continuous ? 1 : mVideoSampleSize;
  __int128 scale = continuous ? 1000 : ScaleOf(rate, sampleSize);
  record.mSampleSize = static_cast<Kiln::SInt32>(sampleSize);
  record.mHasMatrix = inRequest.mHasMatrix ? 1 : 0;
  std::memcpy(record.mMatrix, inRequest.mMatrix.data(), sizeof record.mMatrix);
  record.mMatrixDest = ksPixRect{inRequest.mDestRect.mLeft, inRequest.mDestRect.mTop, inRequest.mDestRect.mRight,
                                 inRequest.mDestRect.mBottom};
  for (size_t i = 0; i < std::size(record.mReserved108); ++i) record.mReserved108[i] = -1;

  // Frame numbers at the rate times the sample size; a still image has only frame 0.
  const bool still = mDurationType == CL::ISource::kDurationType_Still;
  const auto frameAt = [&](const zepmediatypes::TickTime& inAt, const zepmediatypes::FrameRate& inRate,
                           bool inLimited) -> __int128 {
    if (still) return 0;
    Kiln::SInt64 frame = inAt.ToFrame64(inRate);
    // Limits the number to the last frame, and to 0 for a stream shorter than one. With 100 frames
    // and a sample size of 2, a time past the end becomes 99 * 2 = 198.
    if (inLimited) frame = std::min(frame, std::max<Kiln::SInt64>(GetDuration().ToFrame64(inRate) - 1, 0));
    return static_cast<__int128>(frame) * sampleSize;
  };
  __int128 second = frameAt(inRequest.mSecondTime, rate, true);
  __int128 third = frameAt(inRequest.mThirdTime, rate, true);
  __int128 frame = frameAt(time, rate, true);

  // Field mode: the work frame draws one field, a scratch frame the other.
  const bool fieldMode = (field == kImpImageField_Upper || field == kImpImageField_Lower) && !inRequest.mScaled &&
                         quality >= zepmediatypes::kRenderQuality_High && continuous && !still;
  FrameRef scratch;
  ScopedFramePix scratchPix;
  bool reverse = false;
  if (fieldMode) {
    scratch = work->GetScratchFrame();
    if (!scratch || !scratchPix.Make(scratch)) return zepcore::kResult_OutOfMemory;
    record.mFlags |= kImpImageFlag_FieldMode;
    // Doubling frame numbers and scale together keeps the time and halves the step: frame 1500 at
    // 1000 becomes 3000 at 2000, still 1.5 seconds, and the next number lies half a millisecond
    // later, where the second field is drawn.
    second *= 2;
    third *= 2;
    frame *= 2;
    scale *= 2;
    if (speed != 0.0) {
      const double size = std::fabs(speed);
      // The sign only sets the direction of the second field; the size of the speed alters the
      // rate.
      reverse = speed < 0.0;
      if (size != 1.0) {
        // Dividing the rate by the speed sets the distance between the fields. Half speed turns
        // 1000 into 2000 frames a second, so 1.5 seconds is frame 3000, doubled to 6000, and the
        // second field follows half as far behind as at normal speed. All numbers are worked out
        // again because those above used the old rate.
        const zepmediatypes::FrameRate slowed = zepmediatypes::FrameRate::CreateFromValue(rate.GetValue() / size);
        second = frameAt(inRequest.mSecondTime, slowed, true) * 2;
        third = frameAt(inRequest.mThirdTime, slowed, true) * 2;
        frame = frameAt(time, slowed, false) * 2;
        scale = ScaleOf(slowed, sampleSize) * 2;
      }
    }
  }
  const std::optional<Kiln::SInt32> scale32 = To32(scale), second32 = To32(second), third32 = To32(third),
                                    frame32 = To32(frame);
  // A number too large for the record fails the request instead of wrapping to another time. In
  // field mode at 2000 a second, that happens after about 12.4 days.
  if (!scale32 || !second32 || !third32 || !frame32) return zepcore::kResult_Failure;
  record.mScale = *scale32;
  record.mSecondFrame = *second32;
  record.mThirdFrame = *third32;
  record.mFrame = *frame32;

  if (!pixels.mAccess) return zepcore::kResult_Failure;
  if (privateData.GetSize() != 0) record.mInstanceData = privateData.GetData();
  // Values other than upper and lower reach the plug-in as no field.
  record.mField = field == kImpImageField_Upper || field == kImpImageField_Lower ? field : kImpImageField_None;
  record.mRowBytes = pixels.mLayout ? pixels.mLayout->GetRowBytes() : 0;
  record.mPixelFormat = PT::HWToSDKPixelFormat(work->GetPixelFormat());
  // Lives to the end of the method, because the record points at its KPix and wrapper during the
  // plug-in call.
  ScopedFramePix workPix;
  if (!workPix.Make(work)) return zepcore::kResult_OutOfMemory;
  PointRecordAt(record, pixels, workPix.Pix(), workPix.Wrapper());

  Kiln::SInt32 result = 0;
  {
    const ScopedUnquietPeriod period(instance, false, false, false);
    if (period.GetResult() < 0) return period.GetResult();
    // Filled in within the period, directly before the draw, as in CallGetSourceVideo.
    record.mPrivateData = instance->GetPrivateData();
    result = ImportImage(time, privateData, work, quality, record);

    if (fieldMode && result >= 0) {
      // The other field one sample later (earlier in reverse); never before frame 0.
      const __int128 next = static_cast<__int128>(record.mFrame) + (reverse ? -sampleSize : sampleSize);
      // Forward, frame 3000 is followed by 3001; in reverse by 2999. Reverse at frame 0 would give
      // -1 and stays at 0.
      const std::optional<Kiln::SInt32> next32 = To32(next < 0 ? 0 : next);
      if (!next32) {
        result = zepcore::kResult_Failure;
      } else {
        // The same record serves the second call. Only the frame number and the buffer fields
        // change, so flags, scale, matrix and times stay as they were for the first.
        record.mFrame = *next32;
        KPix* const pix = pwGetKPix(scratchPix.Wrapper());
        const ScopedPixLock pixLock(pix);
        PointRecordAt(record, PixelsOf(scratch), pix, scratchPix.Wrapper());
        // Goes straight to the selector and not through ImportImage, whose route over
        // GetSourceVideo works from a time and not from the record's frame number.
        result = instance->CallImportModule(privateData, kImpSel_GetFrame, reinterpret_cast<intptr_t>(&record),
                                            zepcore::utility::Guid(), 0);
        if (result >= 0) {
          const Kiln::SInt32 interleaved = InterleaveField(pixels, pix, field);
          if (interleaved < 0) result = interleaved;
        }
        // Set here because the general assignment further down is skipped in field mode. It marks
        // the frame with the requested field.
        if (result >= 0) inFrame->SetFieldType(static_cast<zepmediatypes::FieldType>(field));
      }
    }
  }

  if (result < 0) {
    // Frames that implement this interface are told of the failure; for others the query gives
    // null and only the result reports it.
    const Kiln::InterfaceRef<PT::IVideoFrameImportFailed> failed(work);
    if (failed) failed->NotifyImportFailed();
    return result;
  }
  const zepmediatypes::FieldType workField = work->GetFieldType();
  // Done before the copy below: scaling an interlaced frame down would mix rows of two moments
  // into one.
  if (scaled && (workField == zepmediatypes::kFieldType_UpperFirst || workField == zepmediatypes::kFieldType_LowerFirst))
    PT::VideoFrameManipulators::DeinterlaceVideoFrame(work, PT::VideoFrameManipulators::kDeinterlace_KeepUpper);
  if (work.Get() != inFrame.Get()) {
    const Kiln::SInt32 copied =
        PT::VideoFrameManipulators::CopyRect(work, work->GetBounds(), inFrame, inFrame->GetBounds(),
                                             zepmediatypes::kRenderQuality_Best, PT::VideoFrameManipulators::kCopyRect_Default);
    if (copied < 0) return copied;
  }
  // The frame belongs to the caller and is changed in place. With kShared a copy could replace the
  // local reference, and the caller's frame would miss the change.
  ApplyAlphaMode(inFrame, FrameUse::kOwn);
  if (!fieldMode) inFrame->SetFieldType(GetFieldType());
  if (inRequest.mOpaque) PT::VideoFrameManipulators::OpaqueAlpha(inFrame);
  if (inRequest.mInvert) PT::VideoFrameManipulators::InvertAlpha(inFrame);
  // Comes after the alpha steps, since the bounds may be measured from the alpha they leave
  // behind.
  UpdateAlphaBounds(inFrame, FrameUse::kOwn);
  return result;
}

// Tries GetSourceVideo first and copies its frame into the work frame. If that path fails or gives
// no frame, the plug-in draws through the record into the same work frame, which the record's
// buffer fields already point at.
Kiln::SInt32 VideoImporterStream::ImportImage(const zepmediatypes::TickTime& inTime, const CL::BinaryData& inPrivateData,
                                              const Kiln::InterfaceRef<CL::IVideoFrame>& inWorkFrame,
                                              zepmediatypes::RenderQuality inQuality, ksImportImageRecord& ioRecord) {
  const Kiln::InterfaceRef<IImporterInstance> instance = mInstance;
  if (!instance) throw Kiln::NullInterfaceException();
  HW::FrameFormat format;
  format.mPixelFormat = inWorkFrame->GetPixelFormat();
  format.mFrameRect = HW::FrameRect{0, 0, ioRecord.mDestWidth, ioRecord.mDestHeight};
  format.mPixelAspectRatio = mPixelAspectRatio;
  format.mFieldType = inWorkFrame->GetFieldType();
  format.mRenderQuality = inQuality;
  // Turns the work frame's format into one the stream serves. The source may thus differ from the
  // work frame in pixel format or size, and CopyFrame has to carry it over.
  SelectPixelFormat(inTime, format, inPrivateData);

  FrameRef source;
  const Kiln::SInt32 read = GetSourceVideo(inTime, format, inPrivateData, zepmediatypes::ColorProfile(), false, source);
  if (read >= 0 && source) {
    // A frame that could not be copied leaves the work frame without the picture: that is no success.
    const Kiln::SInt32 copied = PT::VideoFrameManipulators::CopyFrame(source, inWorkFrame, inQuality);
    return copied < 0 ? copied : read;
  }
  return instance->CallImportModule(inPrivateData, kImpSel_GetFrame, reinterpret_cast<intptr_t>(&ioRecord),
                                    zepcore::utility::Guid(), 0);
}

// Opens the file for the time's frame number and lets that source draw into inFrame. Unlike
// GetNearestExistingStill, it takes the one name without looking for an earlier file, so a still
// that cannot be opened returns its error.
Kiln::SInt32 VideoImporterStream::GetNumberedStillsVideo(const zepmediatypes::TickTime& inTime,
                                                         const CL::BinaryData& inPrivateData,
                                                         const Kiln::InterfaceRef<CL::IVideoFrame>& inFrame,
                                                         zepmediatypes::RenderQuality inQuality) {
  const Kiln::InterfaceRef<IImporterInstance> instance = mInstance;
  if (!instance || !mStillSequence) throw Kiln::NullInterfaceException();
  Kiln::CriticalSection* const section = instance->GetCriticalSection();
  if (!section) throw Kiln::NullInterfaceException();
  const Kiln::CriticalSectionLock lock(*section, "VideoImporterStream::GetNumberedStillsVideo");

  // The last still answers for later times: with 10 stills, frame 12 becomes 9.
  const Kiln::SInt32 still = std::min(inTime.ToFrame32(GetFrameRate()), mNumberOfStills - 1);
  Kiln::InterfaceRef<HW::Deprecated::IVideoSource> video;
  const Kiln::SInt32 opened = OpenStillVideo(mStillSequence->GenerateNthFileName(still), video);
  if (opened < 0) return opened;
  // Scaling, opaque, invert and pulldown are all off and the speed is 0, meaning none.
  // GetVideoCore applies opaque and invert itself when this returns.
  return video->GetVideo(inTime, inPrivateData, inTime, inTime, inFrame, inQuality, mFieldType.load(), false, false,
                         false, false, 0.0);
}

}  // namespace Ost
