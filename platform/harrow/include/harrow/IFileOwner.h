#pragma once
// What the back end sees of an object whose files it keeps in its file registry: it may ask the owner
// to let go of the files (so that they can be moved or cleaned), to check them again afterwards, or to
// delete them.
#include "kiln/KilnUnknown.h"

namespace HW {

class IFileOwner : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{89FA00B4-630B-4E42-AFD6-1D0171A9C259}")

  // Closes every handle on the files; the owner reopens them when it next needs them.
  virtual void ReleaseFiles() = 0;
  // After a release: makes sure the files are still the owner's, or starts them again.
  virtual Kiln::SInt32 RevalidateFiles() = 0;
  virtual Kiln::SInt32 DeleteFiles() = 0;
};

}  // namespace HW
