#pragma once
// What the back end reads of a video stream.
#include <array>
#include <vector>

#include "kiln/KilnUnknown.h"
#include "zepmediatypes/ColorProfile.h"
#include "zepmediatypes/FieldType.h"
#include "zepmediatypes/FrameRate.h"
#include "zepmediatypes/PixelFormat.h"
#include "zepmediatypes/PixelRatio.h"
#include "zepmediatypes/RenderQuality.h"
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
  // Draws the picture at the time into the caller's frame, at its size: field 1 or 2 asks for the
  // two fields of an interlaced frame, scaled for a decode at full size scaled down by the host;
  // opaque and invert change the result's alpha; pulldown removes the cadence; speed (0: not given)
  // is the playback speed. The second and third times go to the plug-in as they are. A source
  // without its own answers 0xA0070077.
  virtual Kiln::SInt32 GetVideo(const zepmediatypes::TickTime&, const CL::BinaryData&, const zepmediatypes::TickTime&,
                                const zepmediatypes::TickTime&, Kiln::InterfaceRef<CL::IVideoFrame>,
                                zepmediatypes::RenderQuality, Kiln::SInt32, bool, bool, bool, bool, double) {
    return static_cast<Kiln::SInt32>(0xA0070077u);
  }
  // The same with a transform for the plug-in: nine values row by row and the destination rectangle.
  virtual Kiln::SInt32 GetVideo(const zepmediatypes::TickTime&, const CL::BinaryData&, const zepmediatypes::TickTime&,
                                const zepmediatypes::TickTime&, Kiln::InterfaceRef<CL::IVideoFrame>,
                                zepmediatypes::RenderQuality, Kiln::SInt32, bool, bool, bool, bool, double,
                                const std::array<float, 9>&, const FrameRect&) {
    return static_cast<Kiln::SInt32>(0xA0070077u);
  }
  // A hint that the frame is wanted soon: the source may get ready to read it in the background.
  // Answers the key the frame will be cached under; the default reads nothing and answers the null key.
  virtual zepcore::utility::Guid PrefetchFrame(const zepmediatypes::TickTime&, const FrameFormat&,
                                               const CL::BinaryData&, const zepmediatypes::ColorProfile&) {
    return zepcore::utility::Guid();
  }
};

class IRollCrawlVideoSource : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{D8D32C65-DAE4-4E11-8E7F-5113641A2C18}")

  virtual bool IsRollCrawl() = 0;
  // What the plug-in tells of its rolling or crawling title: four flags and five values.
  // 0x20070000, or 0xA0070068 with the outs untouched.
  virtual Kiln::SInt32 GetRollCrawlInfo(const CL::BinaryData& inPrivateData, bool& outFirst, bool& outSecond,
                                        bool& outThird, bool& outFourth, std::array<Kiln::SInt32, 5>& outValues) = 0;
  // The plug-in draws a frame of the title straight into the destination. 0x20070000 or 0xA0070068.
  virtual Kiln::SInt32 GetRollCrawlFrame(const CL::BinaryData& inPrivateData,
                                         Kiln::InterfaceRef<CL::IVideoFrame> inDestination, Kiln::SInt32 inValue) = 0;
};

class IAsyncVideoSource : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{41B7A3D3-1B0F-4317-AC0A-93CE19CF2AD5}")

  virtual bool SupportsAsyncIO() = 0;
  // Starts reading the frame in the background; the plug-in keeps what it reads in the frame cache.
  virtual Kiln::SInt32 InitiateAsyncRead(const zepmediatypes::TickTime& inTime, const FrameFormat& inFormat,
                                         const CL::BinaryData& inPrivateData,
                                         const zepmediatypes::ColorProfile& inColorProfile) = 0;
  // Gives up a read started with the same arguments.
  virtual void CancelAsyncRead(const zepmediatypes::TickTime& inTime, const FrameFormat& inFormat,
                               const CL::BinaryData& inPrivateData,
                               const zepmediatypes::ColorProfile& inColorProfile) = 0;
};

}  // namespace Deprecated
}  // namespace HW
