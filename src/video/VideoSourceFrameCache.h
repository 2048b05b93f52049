#pragma once
// Keys the decoded frames of one video source into the process-wide frame cache. It keeps no frames of
// its own; every video stream makes one when it is made. A key covers the frame number, the frame
// format byte for byte, the plug-in's private data, the colour profile and the source's identity.
#include "calder/BinaryData.h"
#include "harrow/FrameFormat.h"
#include "kiln/KilnUnknown.h"
#include "pictor/VideoFrame.h"
#include "zepcore/Guid.h"
#include "zepmediatypes/ColorProfile.h"

namespace Ost {

class VideoSourceFrameCache : public Kiln::KilnUnknown {
  KILN_IMPLEMENT_UNKNOWN(VideoSourceFrameCache)

 public:
  KILN_INTERFACE_ID("{AA5C308A-3B81-4ECE-B16B-1326ACE62D84}")

  VideoSourceFrameCache() = default;
  ~VideoSourceFrameCache() override = default;

  Kiln::InterfaceRef<VideoSourceFrameCache> GetSelfRef() { return Kiln::InterfaceRef<VideoSourceFrameCache>(this); }

  // Keeps the frame under the key of the format the frame itself reports, at the given quality. An
  // empty frame throws Kiln::NullInterfaceException.
  void CacheFrame(Kiln::UInt64 inFrame, Kiln::InterfaceRef<CL::IVideoFrame> inVideoFrame,
                  const CL::BinaryData& inPrivateData, const zepmediatypes::ColorProfile& inColorProfile,
                  zepmediatypes::RenderQuality inQuality, zepcore::utility::Guid inSourceID);
  // The frame cached under the key of exactly this request, or empty.
  Kiln::InterfaceRef<CL::IVideoFrame> FindFrame(Kiln::UInt64 inFrame, const HW::FrameFormat& inFormat,
                                                const CL::BinaryData& inPrivateData,
                                                const zepmediatypes::ColorProfile& inColorProfile,
                                                zepcore::utility::Guid inSourceID);
  zepcore::utility::Guid GetIdentifierForFrame(Kiln::UInt64 inFrame, const HW::FrameFormat& inFormat,
                                               const CL::BinaryData& inPrivateData,
                                               const zepmediatypes::ColorProfile& inColorProfile,
                                               const zepcore::utility::Guid& inSourceID);

  static zepcore::utility::Guid MakeFrameKey(Kiln::UInt64 inFrame, const HW::FrameFormat& inFormat,
                                             const CL::BinaryData& inPrivateData,
                                             const zepmediatypes::ColorProfile& inColorProfile,
                                             const zepcore::utility::Guid& inSourceID);
};

}  // namespace Ost
