// The video stream's pixel formats and preferred frame sizes: what the plug-in offers, and a frame
// request made into one it serves.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "importers/ScopedUnquietPeriod.h"
#include "pictor/PixelFormats.h"
#include "video/VideoImporterStream.h"
#include "zepcore/Contract.h"
#include "zepcore/ResultCodes.h"

namespace Ost {
namespace {

bool Contains(const std::vector<HW::FrameRect>& inRects, const HW::FrameRect& inRect) {
  return std::find(inRects.begin(), inRects.end(), inRect) != inRects.end();
}

// Subtracts in 64 bits, because edges at opposite ends of the 32-bit range lie further apart than
// an SInt32 can hold.
Kiln::SInt64 Width(const HW::FrameRect& inRect) { return Kiln::SInt64{inRect.mRight} - inRect.mLeft; }
Kiln::SInt64 Height(const HW::FrameRect& inRect) { return Kiln::SInt64{inRect.mBottom} - inRect.mTop; }

// The rectangle's width scaled by the ratio of the two pixel aspect ratios. Only ratios that are
// finite and positive scale (an unknown or empty ratio reads as 0); the width stays within
// [1, INT_MAX] and the right edge within the 32 bits it is kept in.
void RescaleWidth(HW::FrameRect& ioRect, double inAsked, double inStream) {
  if (!(std::isfinite(inAsked) && std::isfinite(inStream) && inAsked > 0 && inStream > 0)) return;
  // The added 0.5 rounds to the nearest whole width when the cast truncates. A width of 640 asked
  // at ratio 1.0 of a stream at 0.9 gives 711.1 + 0.5, so 711.
  const double scaled = static_cast<double>(Width(ioRect)) * (inAsked / inStream) + 0.5;
  constexpr double kMax = std::numeric_limits<Kiln::SInt32>::max();
  const Kiln::SInt64 width = std::isfinite(scaled) ? static_cast<Kiln::SInt64>(std::clamp(scaled, 1.0, kMax)) : 1;
  ioRect.mRight = static_cast<Kiln::SInt32>(
      std::min<Kiln::SInt64>(Kiln::SInt64{ioRect.mLeft} + width, std::numeric_limits<Kiln::SInt32>::max()));
}

}  // namespace

// Rebuilds both tables from the plug-in's answers: first the list of pixel formats, then a list of
// frame sizes for each format in it. SelectPixelFormat and the getters below read these tables and
// do not ask the plug-in again.
void VideoImporterStream::EnumPixelFormatSupport(const CL::BinaryData& inPrivateData) {
  const Kiln::InterfaceRef<IImporterInstance> instance = mInstance;
  if (!instance) throw Kiln::NullInterfaceException();
  const Kiln::InterfaceRef<IImporterModulePrivate> module = instance->GetModule();
  Kiln::CriticalSection* const section = instance->GetCriticalSection();
  if (!module || !section) throw Kiln::NullInterfaceException();
  // The enumeration goes on even when the period could not begin.
  const ScopedUnquietPeriod period(instance, false, false, false);
  Kiln::CriticalSectionLock lock(*section, "VideoImporterStream::EnumPixelFormatSupport");
  void* const privateData = instance->GetPrivateData();

  // The plug-in drives both loops: they end after a bounded number of answers, and at an answer
  // given twice, so that a list without an end cannot hold the stream.
  mPixelTypes.clear();
  for (Kiln::SInt32 i = 0; i < kImpMaxPixelFormats; ++i) {
    ksPixelFormatRecord record;
    std::memset(&record, 0, sizeof record);
    record.mPrivateData = privateData;
    // Preset to none, so a plug-in that reports no error but leaves the field alone ends the list
    // at the check below.
    record.mPixelFormat = kKsPixelFormat_None;
    const Kiln::SInt32 answer = module->CallImportModuleInstance(inPrivateData, kImpSel_GetIndPixelFormat, i,
                                                                 reinterpret_cast<intptr_t>(&record),
                                                                 zepcore::utility::kNullGuid, 0);
    if (answer != kImpErr_None || record.mPixelFormat == kKsPixelFormat_None) break;
    const zepmediatypes::PixelFormat format = PT::SDKToHWPixelFormat(record.mPixelFormat);
    if (std::find(mPixelTypes.begin(), mPixelTypes.end(), format) != mPixelTypes.end()) break;
    mPixelTypes.push_back(format);
  }
  // The format list is never left empty: SelectPixelFormat has at least this one to choose from,
  // and the loop below runs at least once.
  if (mPixelTypes.empty()) mPixelTypes.push_back(CL::kPixelFormat_BGRA_4444_8u);

  mPreferredFrameRects.clear();
  // The formats are distinct here, since the loop above stops at a repeat, so the emplace below
  // finds no earlier entry under the same key.
  for (const zepmediatypes::PixelFormat& format : mPixelTypes) {
    std::vector<HW::FrameRect> rects;
    for (Kiln::SInt32 answer = kImpResult_MoreFrameSizes;
         answer == kImpResult_MoreFrameSizes && rects.size() < kImpMaxFrameSizes;) {
      ksFrameSizeRecord record;
      std::memset(&record, 0, sizeof record);
      record.mPrivateData = privateData;
      record.mInstanceData = inPrivateData.GetSize() > 0 ? inPrivateData.GetData() : nullptr;
      record.mPixelFormat = PT::HWToSDKPixelFormat(format);
      // Tells the plug-in how many sizes have been taken, so it can answer with the next one.
      record.mSizesSoFar = static_cast<uint32_t>(rects.size());
      answer = module->CallImportModuleInstance(inPrivateData, kImpSel_GetPreferredFrameSize,
                                                reinterpret_cast<intptr_t>(&record), 0, zepcore::utility::kNullGuid, 0);
      // Both accepted answers deliver a size. Only the "more" answer keeps the loop going, so a
      // plain kImpErr_None adds its size and ends the list.
      if (answer != kImpErr_None && answer != kImpResult_MoreFrameSizes) break;
      const HW::FrameRect rect{0, 0, record.mWidth, record.mHeight};
      if (Contains(rects, rect)) break;
      rects.push_back(rect);
    }
    // A format without a preferred size gets one default rectangle, so a known format has a count
    // of at least 1.
    if (rects.empty()) rects.push_back(HW::FrameRect{});
    mPreferredFrameRects.emplace(format, std::move(rects));
  }
}

// Rewrites the request step by step into one the stream serves: pixel format, width in the
// stream's pixel aspect ratio, field type, then frame size and quality. The order matters, since
// later steps read what earlier ones settled.
Kiln::SInt32 VideoImporterStream::SelectPixelFormat(const zepmediatypes::TickTime&, HW::FrameFormat& ioFormat,
                                                    const CL::BinaryData&) {
  // An empty rectangle asks for the stream's own size. The ratio is set along with it, so the
  // rescaling below does not touch that width.
  if (ioFormat.mFrameRect == HW::FrameRect{}) {
    ioFormat.mFrameRect = mFrameRect;
    ioFormat.mPixelAspectRatio = mPixelAspectRatio;
  }

  // Kept aside because mRenderQuality is overwritten below, while the size choice still depends on
  // what was asked.
  const zepmediatypes::RenderQuality asked = ioFormat.mRenderQuality;
  if (ioFormat.mPixelFormat == zepmediatypes::kPixelFormat_Any ||
      std::find(mPixelTypes.begin(), mPixelTypes.end(), ioFormat.mPixelFormat) == mPixelTypes.end()) {
    zepmediatypes::PixelFormat chosen =
        zepmediatypes::SelectNearestSourcePixelFormat(mPixelTypes, ioFormat.mPixelFormat.mProperties, asked);
    if (chosen == zepmediatypes::kPixelFormat_Invalid)
      chosen = zepmediatypes::SelectNearestPixelFormat({ioFormat.mPixelFormat}, zepmediatypes::kPixelFormat_Invalid,
                                                       mPixelTypes, asked, false);
    ioFormat.mPixelFormat = chosen;
  }

  // Must come before the request's ratio is replaced by the stream's, and before the rectangle is
  // compared with the full frame.
  if (ioFormat.mPixelAspectRatio != mPixelAspectRatio &&
      ioFormat.mPixelAspectRatio != zepmediatypes::kPixelAspectRatio_Any &&
      ioFormat.mPixelAspectRatio != zepmediatypes::kPixelAspectRatio_Unknown)
    RescaleWidth(ioFormat.mFrameRect, ioFormat.mPixelAspectRatio.ToDouble(), mPixelAspectRatio.ToDouble());
  ioFormat.mPixelAspectRatio = mPixelAspectRatio;

  ioFormat.mFieldType = GetFieldType();

  // Max quality rules out a reduced frame. High and above allow one only if the stream supports
  // scaled decodes at high quality; lower qualities allow it in any case.
  const bool reducedAllowed = asked < zepmediatypes::kRenderQuality_Max &&
                              (asked < zepmediatypes::kRenderQuality_High || mSupportsHQScaledDecodes);
  ioFormat.mRenderQuality =
      asked >= zepmediatypes::kRenderQuality_High ? zepmediatypes::kRenderQuality_Best : zepmediatypes::kRenderQuality_Draft;

  if (ioFormat.mFrameRect == mFrameRect || !reducedAllowed) {
    ioFormat.mFrameRect = mFrameRect;
  } else {
    const std::vector<HW::FrameRect>* rects = PreferredFrameRects(ioFormat.mPixelFormat);
    HW::FrameRect best = mFrameRect;
    if (rects) {
      // The smallest preferred size, in list order, that still holds the asked height.
      const Kiln::SInt64 height = Height(ioFormat.mFrameRect);
      // With a 1920x1080 stream, sizes 960x540 and 480x270 and an asked height of 300, the first
      // is taken (540 >= 300) and the second refused (270 < 300). If no size fits, the full frame
      // stays.
      for (const HW::FrameRect& rect : *rects)
        if ((Width(rect) < Width(best) || Height(rect) < Height(best)) && Height(rect) >= height) best = rect;
    }
    ioFormat.mFrameRect = best;
  }

  // Draft therefore survives only for a reduced frame of a stream without high-quality scaled
  // decodes. A low-quality request that ends at full size is still marked Best.
  if (ioFormat.mFrameRect == mFrameRect || mSupportsHQScaledDecodes)
    ioFormat.mRenderQuality = zepmediatypes::kRenderQuality_Best;
  return zepcore::kResult_SuccessNoResult;
}

const std::vector<HW::FrameRect>* VideoImporterStream::PreferredFrameRects(
    const zepmediatypes::PixelFormat& inFormat) const {
  const auto it = mPreferredFrameRects.find(inFormat);
  return it == mPreferredFrameRects.end() || it->second.empty() ? nullptr : &it->second;
}

// A format that was not enumerated breaks the contract and counts 0.
Kiln::UInt64 VideoImporterStream::GetPreferredFrameRectCount(const zepmediatypes::PixelFormat& inFormat) {
  const auto iter = mPreferredFrameRects.find(inFormat);
  if (!ZEP_OUTPUT_CONTRACT(iter != mPreferredFrameRects.end())) return 0;
  return iter->second.size();
}

// Valid indices run from 0 to GetPreferredFrameRectCount - 1. An unknown format or an index past
// the end breaks the contract and yields a default rectangle.
HW::FrameRect VideoImporterStream::GetPreferredFrameRect(const zepmediatypes::PixelFormat& inFormat,
                                                         Kiln::UInt64 inIndex) {
  const auto iter = mPreferredFrameRects.find(inFormat);
  if (!ZEP_OUTPUT_CONTRACT(iter != mPreferredFrameRects.end())) return HW::FrameRect{};
  if (!ZEP_OUTPUT_CONTRACT(inIndex < iter->second.size())) return HW::FrameRect{};
  return iter->second[inIndex];
}

// Appends to the caller's list in the order of enumeration; entries already in it stay.
void VideoImporterStream::GetNonCustomPixelFormats(std::vector<zepmediatypes::PixelFormat>& ioFormats) {
  for (const zepmediatypes::PixelFormat& format : mPixelTypes)
    if (!PT::IsCustomHWPixelFormat(format)) ioFormats.push_back(format);
}

void VideoImporterStream::GetNonStandardPixelFormats(std::vector<zepmediatypes::PixelFormat>& ioFormats) {
  for (const zepmediatypes::PixelFormat& format : mPixelTypes)
    if (!PT::IsStandardHWPixelFormat(format)) ioFormats.push_back(format);
}

}  // namespace Ost
