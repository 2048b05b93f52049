#pragma once
// The probe's reach into the XMP start-up (declared in WrenfoldProbe.h).
#include "xmp/XmpStartCounts.h"
#include "support/WrenfoldProbe.h"

namespace wftest {

// Xmp::XmpStartCounts

inline void WrenfoldProbe::FailNextMetaInitialize() { Xmp::XmpStartCounts::FailNextMetaInitialize(); }
inline std::uint32_t WrenfoldProbe::ExempiInitCount() { return Xmp::XmpStartCounts::InitCount(); }
inline std::uint32_t WrenfoldProbe::ExempiTerminateCount() { return Xmp::XmpStartCounts::TerminateCount(); }
inline bool WrenfoldProbe::IsExempiStarted() { return Xmp::XmpStartCounts::IsStarted(); }

}  // namespace wftest
