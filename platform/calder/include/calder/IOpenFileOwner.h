#pragma once
// What the file manager sees of an object that keeps files open.
#include "kiln/KilnUnknown.h"

namespace CL {

class IOpenFileOwner : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{33F8BC1F-92D1-4545-94D0-CC7FDBE32328}")

  // The file manager's request to close the file registered under inFileIndex. A negative answer
  // keeps it open. Arrives on any thread with the file manager's lock held, so it must not wait for
  // a lock that a thread inside the file manager's calls may hold (try-locks only).
  virtual Kiln::SInt32 CloseOpenFile(Kiln::SInt32 inFileIndex) = 0;
};

}  // namespace CL
