#pragma once
#include "media/MediaSourceProperties.h"

namespace Wrenfold {

class MediaSDKStream {
 public:
  void SourceStepFinished(Kiln::SInt32) {}
};

class IMediaStream : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{0C4A2E40-3E1B-4E4B-9D44-6F0A3B7E5A11}")
  virtual Kiln::InterfaceRef<IMediaSourceProperties> GetProperties() = 0;
};

}  // namespace Wrenfold
