#pragma once
// The probe's reach into the resamplers' shared kernels (declared in WrenfoldProbe.h).
#include "sonnet/KernelBuildObserver.h"
#include "support/WrenfoldProbe.h"

namespace wftest {

// SN::KernelBuildObserver

inline void WrenfoldProbe::SetKernelBuildHook(SN::KernelBuildObserver::Hook inHook) {
  SN::KernelBuildObserver::Set(std::move(inHook));
}

}  // namespace wftest
