#pragma once
// Conversions between the host's media values and the plug-in SDK's.
#include "wrenfold/plugin/WrenfoldImporter.h"
#include "zepmediatypes/FrameRate.h"

namespace Ost {

// {0, scale, sample size} with scale / sample size frames per second, in lowest terms; both 0 for the
// zero rate. A rate whose exact terms do not fit 32 bits gets the nearest fraction that does.
TDB_TimeRecord ConvertFrameRateToTDB(const zepmediatypes::FrameRate& inRate);
// The rate of scale / sample size frames per second, to the nearest tick; the zero rate when either is
// not positive. The value field is not read.
zepmediatypes::FrameRate ConvertTDBToFrameRate(const TDB_TimeRecord& inTime);

}  // namespace Ost
