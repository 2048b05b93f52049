#pragma once
// The running application as the foundation library knows it: where its program file is.
#include "zepcore/Strings.h"

namespace Kiln {

class Application {
 public:
  static Application& Instance();

  // The program's path: the setting APPLICATION_PATH when it is set (WRENFOLD_APPLICATION_PATH),
  // else the executable of this process; empty when neither is known.
  UTF16String GetApplicationPath() const;

 private:
  Application() = default;
};

}  // namespace Kiln
