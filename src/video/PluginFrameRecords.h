#pragma once
// Pieces of the records a video stream hands the plug-in for a frame: the frame format and the
// colour profile's name.
#include <cstring>

#include "harrow/FrameFormat.h"
#include "pictor/PixelFormats.h"
#include "tundra/SDKString.h"
#include "wrenfold/plugin/WrenfoldImporter.h"
#include "zepmediatypes/ColorProfile.h"

namespace Ost {

// The colour profile's name as the plug-in receives it, freed on every way out.
class ScopedProfileName {
 public:
  explicit ScopedProfileName(const zepmediatypes::ColorProfile& inProfile) {
    std::memset(&mString, 0, sizeof mString);
    if (!inProfile.GetName().empty()) SDKString::Allocate(inProfile.GetName(), mString);
  }
  ~ScopedProfileName() { SDKString::Deallocate(mString); }
  ScopedProfileName(const ScopedProfileName&) = delete;
  ScopedProfileName& operator=(const ScopedProfileName&) = delete;
  const ksSDKString& Get() const { return mString; }

 private:
  ksSDKString mString;
};

// The format of a read; "badf" (no SDK format) goes as 0 (any) unless the record keeps it.
inline ksSourceVideoFormatRecord MakeFormatRecord(const HW::FrameFormat& inFormat, bool inKeepBadFormat) {
  ksSourceVideoFormatRecord record;
  std::memset(&record, 0, sizeof record);
  record.mWidth = inFormat.mFrameRect.mRight - inFormat.mFrameRect.mLeft;
  record.mHeight = inFormat.mFrameRect.mBottom - inFormat.mFrameRect.mTop;
  if (inFormat.mPixelFormat != zepmediatypes::kPixelFormat_Any) {
    const Kiln::UInt32 sdk = PT::HWToSDKPixelFormat(inFormat.mPixelFormat);
    record.mPixelFormat = sdk == kKsPixelFormat_None && !inKeepBadFormat ? 0 : sdk;
  }
  return record;
}

}  // namespace Ost
