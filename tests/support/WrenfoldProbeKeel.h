#pragma once
// The probe's reach into the application services (declared in WrenfoldProbe.h).
#include "keel/Keel.h"
#include "support/WrenfoldProbe.h"

namespace wftest {

// Keel::ApplicationInfo

inline void WrenfoldProbe::SetApplicationInfo(const Keel::ApplicationInfo& inInfo) {
  Keel::ApplicationInfo::Override(inInfo);
}

inline void WrenfoldProbe::SetFeatureEnabled(Keel::Feature::Switch inFeature, bool inEnabled) {
  Keel::ApplicationInfo::SetFeatureEnabled(inFeature, inEnabled);
}

inline void WrenfoldProbe::ResetApplicationInfo() { Keel::ApplicationInfo::Reset(); }

}  // namespace wftest
