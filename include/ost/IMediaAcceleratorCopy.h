#pragma once
// Moving the cache files of the media accelerator database along with their media.
#include "kiln/KilnUnknown.h"

namespace Ost {

class IMediaAcceleratorCopy : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{B18E1B56-36C4-4F21-B3C4-70154FF9810D}")

  virtual Kiln::SInt32 ReattachAccelerator(const UTF16String& inOldPath, const UTF16String& inNewPath) = 0;
};

}  // namespace Ost
