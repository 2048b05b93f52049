#pragma once
// Keys the decoded frames of one video source into the process-wide frame cache. It keeps no frames of
// its own; every video stream makes one when it is made.
#include "kiln/KilnUnknown.h"

namespace Ost {

class VideoSourceFrameCache : public Kiln::KilnUnknown {
  KILN_IMPLEMENT_UNKNOWN(VideoSourceFrameCache)

 public:
  KILN_INTERFACE_ID("{AA5C308A-3B81-4ECE-B16B-1326ACE62D84}")

  VideoSourceFrameCache() = default;
  ~VideoSourceFrameCache() override = default;

  Kiln::InterfaceRef<VideoSourceFrameCache> GetSelfRef() { return Kiln::InterfaceRef<VideoSourceFrameCache>(this); }
};

}  // namespace Ost
