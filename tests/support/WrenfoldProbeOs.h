#pragma once
// The probe's reach into the launcher (declared in WrenfoldProbe.h).
#include "os/Launch.h"
#include "support/WrenfoldProbe.h"

namespace wftest {

// wfos::LaunchSpawner

inline void WrenfoldProbe::SetSpawner(wfos::LaunchSpawner::Spawner inSpawner) {
  wfos::LaunchSpawner::Set(std::move(inSpawner));
}

}  // namespace wftest
