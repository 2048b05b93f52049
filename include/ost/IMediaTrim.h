#pragma once
// What the back end may ask an importer to do with its media files besides reading them: work out
// their sizes, trim, save and copy them.
#include "kiln/KilnUnknown.h"

namespace Ost {

class IMediaTrim : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{33657E8F-BBA6-419F-A039-E85762A7F52B}")

  // The module's capabilities; the operations themselves follow with the trim and copy code.
  virtual bool CanCalcSizes() = 0;
  virtual bool CanTrim() = 0;
  virtual bool CanSave() = 0;
  virtual bool CanCopy() = 0;
};

}  // namespace Ost
