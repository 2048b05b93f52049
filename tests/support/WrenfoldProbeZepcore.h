#pragma once
// The probe's reach into the core library (declared in WrenfoldProbe.h).
#include "support/WrenfoldProbe.h"
#include "zepcore/Executor.h"

namespace wftest {

// zepcore::threads::Executor

inline void WrenfoldProbe::SetSharedExecutors(std::shared_ptr<zepcore::threads::Executor> inIOBound,
                                              std::shared_ptr<zepcore::threads::Executor> inCPUBound) {
  zepcore::threads::Executor::SetShared(std::move(inIOBound), std::move(inCPUBound));
}

}  // namespace wftest
