/*
 * Forwards to static functions of the start-up steps and the worker pause, and keeps nothing
 * itself. A requested failure therefore belongs to the process and not to a test object, so place
 * it before the start-up or shut-down that is meant to fail.
 */
#pragma once
// The probe's reach into the composition root (declared in WrenfoldProbe.h).
#include "library/PauseWorkerThreads.h"
#include "library/StartupSteps.h"
#include "support/WrenfoldProbe.h"

namespace wftest {

// Wrenfold::StartupSteps

inline std::vector<std::string> WrenfoldProbe::FirstStartupStepNames() {
  return Wrenfold::StartupSteps::FirstStartupNames();
}

inline std::vector<std::string> WrenfoldProbe::LastShutdownStepNames() {
  return Wrenfold::StartupSteps::LastShutdownNames();
}

inline void WrenfoldProbe::FailFirstStartupAfterStep(const std::string& inStepName) {
  Wrenfold::StartupSteps::FailFirstStartupAfter(inStepName);
}

inline void WrenfoldProbe::FailLastShutdownAfterStep(const std::string& inStepName) {
  Wrenfold::StartupSteps::FailLastShutdownAfter(inStepName);
}

// Ost::WorkerThreadPause

inline bool WrenfoldProbe::WorkerThreadsPaused() { return Ost::WorkerThreadPause::IsPaused(); }

}  // namespace wftest
