#pragma once
// The probe's reach into the audio classes (declared in WrenfoldProbe.h).
#include "audio/AudioPeakFile.h"
#include "support/WrenfoldProbe.h"

namespace wftest {

// Ost::AudioPeakFile

inline void WrenfoldProbe::SetPeakFileWriteStepHook(void (*inHook)()) { Ost::AudioPeakFile::SetWriteStepHook(inHook); }

}  // namespace wftest
