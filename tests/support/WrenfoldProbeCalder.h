#pragma once
// The probe's reach into the media-foundation library (declared in WrenfoldProbe.h).
#include "calder/FileManager.h"
#include "support/WrenfoldProbe.h"

namespace wftest {

// CL::FileManager

inline void WrenfoldProbe::ResetFileManager() { CL::FileManager::Reset(); }

}  // namespace wftest
