#pragma once
// What the importer factory asks of an importer it made or found in the pool.
#include "kiln/KilnUnknown.h"

namespace Ost {

class IOpenedImporter : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{8D27D077-7093-4C6D-BAF4-E78D68B32BDA}")

  // Whether the importer stands for a run of numbered stills opened as one clip.
  virtual bool IsNumberedStillSequence() = 0;
  virtual void SetUniqueID(Kiln::SInt32 inUniqueID) = 0;
};

}  // namespace Ost
