#pragma once
// The C functions the host hands media-importer modules (suite functions, completions, the file
// callback) are entered from the module's C frames, where an exception cannot travel: each runs its
// work through CatchAllForModule, which turns whatever the host throws into the step's failure.
#include <type_traits>
#include <utility>

#include "zepcore/ResultCodes.h"

namespace Wrenfold {

// The work's answer; inFailure when it throws.
template <class R, class Work>
R CatchAllForModule(R inFailure, Work&& inWork) noexcept {
  try {
    return std::forward<Work>(inWork)();
  } catch (...) {
    return inFailure;
  }
}

// For work that answers nothing: false when it threw.
template <class Work>
bool CatchAllForModule(Work&& inWork) noexcept {
  try {
    std::forward<Work>(inWork)();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace Wrenfold
