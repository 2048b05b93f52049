#pragma once
// A hook in front of every plug-in call: a non-zero answer is returned instead of calling the plug-in.
#include <cstdint>
#include <functional>

#include "kiln/Types.h"

namespace Ost {

class ModuleStressTester {
 public:
  using Hook = std::function<Kiln::SInt32(Kiln::SInt32 inSelector, intptr_t inParam1, intptr_t inParam2)>;

  // 0 unless a hook is installed.
  static Kiln::SInt32 DoStressTest(Kiln::SInt32 inSelector, intptr_t inParam1, intptr_t inParam2);
  // Installs a hook for tests; an empty hook restores the default.
  static void SetHook(Hook inHook);
};

}  // namespace Ost
