#pragma once
// What the back end reads of a video stream.
#include <vector>

#include "kiln/KilnUnknown.h"
#include "zepmediatypes/ColorProfile.h"
#include "zepmediatypes/FieldType.h"
#include "zepmediatypes/FrameRate.h"
#include "zepmediatypes/PixelFormat.h"
#include "zepmediatypes/PixelRatio.h"
#include "zepmediatypes/TickTime.h"

namespace CL {
class BinaryData;
class IVideoFrame;
}

namespace HW {

// A frame rectangle: left, top, right, bottom.
struct FrameRect {
  Kiln::SInt32 mLeft = 0;
  Kiln::SInt32 mTop = 0;
  Kiln::SInt32 mRight = 0;
  Kiln::SInt32 mBottom = 0;
  friend bool operator==(const FrameRect&, const FrameRect&) = default;
};

// How a frame's alpha channel is meant.
enum AlphaType : Kiln::SInt32 {
  kAlphaType_None = 0,
  kAlphaType_Straight = 1,
  kAlphaType_Premultiplied = 2,  // over the matte colour
  kAlphaType_Ignore = 3,         // the channel holds no transparency
};

struct FrameFormat;

namespace Deprecated {

class IVideoSource : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{43AE9645-7D91-46A0-89D5-D740809F53C3}")

  virtual zepmediatypes::FrameRate GetFrameRate() = 0;
  virtual FrameRect GetFrameRect() = 0;
  virtual zepmediatypes::PixelAspectRatio GetPixelAspectRatio() = 0;
  virtual bool IsPixelAspectRatioUncertain() = 0;
  virtual zepmediatypes::FieldType GetFieldType() = 0;
  virtual bool IsFieldTypeUncertain() = 0;
  virtual AlphaType GetAlphaType() = 0;
  virtual bool IsAlphaInverted() = 0;
  virtual bool IsAlphaTypeThree() = 0;
  // Red in bits 0-7, green in 8-15, blue in 16-23.
  virtual Kiln::UInt32 GetAlphaMatteColor() = 0;
  virtual bool IsAlphaInfoUncertain() = 0;
  virtual bool IsNumberedStills() = 0;
  virtual Kiln::UInt32 GetVideoSubType() = 0;
  virtual bool CanMatrixTransform() = 0;
  virtual bool HasPulldown() = 0;
  virtual Kiln::SInt32 GetPulldownCadence() = 0;
  virtual zepmediatypes::TickTime GetPosterFrameTime() = 0;
  virtual bool SupportsGetSourceVideo() = 0;
  virtual zepcore::utility::Guid GetContentStateID() = 0;

  // The operations below answer nothing in sources that do not negotiate formats (test doubles):
  // no preferred sizes, no formats, no sub-type name, no fixed profiles; SelectPixelFormat leaves the
  // request as it is and answers a failure.
  // The frame sizes the source prefers for a pixel format, in its order.
  virtual Kiln::UInt64 GetPreferredFrameRectCount(const zepmediatypes::PixelFormat&) { return 0; }
  virtual FrameRect GetPreferredFrameRect(const zepmediatypes::PixelFormat&, Kiln::UInt64) { return {}; }
  // Append the source's formats that are not custom, or not standard, in its order.
  virtual void GetNonCustomPixelFormats(std::vector<zepmediatypes::PixelFormat>&) {}
  virtual void GetNonStandardPixelFormats(std::vector<zepmediatypes::PixelFormat>&) {}
  virtual UTF16String GetSubTypeName() { return {}; }
  // Turns a request into the frame format the source serves it in (and caches it under).
  virtual Kiln::SInt32 SelectPixelFormat(const zepmediatypes::TickTime&, FrameFormat&, const CL::BinaryData&) {
    return static_cast<Kiln::SInt32>(0xA00F0001u);
  }
  virtual bool HasFixedColorProfiles() { return false; }
  virtual std::vector<zepmediatypes::ColorProfile> GetFixedColorProfiles() { return {}; }
  virtual bool IsColorProfileUncertain() { return false; }
  // The picture at the time in a format SelectPixelFormat settled. Restricted requests read only what
  // is at hand (caches, the asynchronous reader). A source without its own answers 0xA0070077.
  virtual Kiln::SInt32 GetSourceVideo(const zepmediatypes::TickTime&, const FrameFormat&, const CL::BinaryData&,
                                      const zepmediatypes::ColorProfile&, bool,
                                      Kiln::InterfaceRef<CL::IVideoFrame>&) {
    return static_cast<Kiln::SInt32>(0xA0070077u);
  }
  virtual Kiln::SInt32 GetSourceVideo(const zepmediatypes::TickTime& inTime, const FrameFormat& inFormat,
                                      const CL::BinaryData& inPrivateData, bool inRestricted,
                                      Kiln::InterfaceRef<CL::IVideoFrame>& outFrame) {
    return GetSourceVideo(inTime, inFormat, inPrivateData, zepmediatypes::ColorProfile(), inRestricted, outFrame);
  }
};

class IRollCrawlVideoSource : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{D8D32C65-DAE4-4E11-8E7F-5113641A2C18}")

  virtual bool IsRollCrawl() = 0;
};

class IAsyncVideoSource : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{41B7A3D3-1B0F-4317-AC0A-93CE19CF2AD5}")

  virtual bool SupportsAsyncIO() = 0;
};

}  // namespace Deprecated
}  // namespace HW
