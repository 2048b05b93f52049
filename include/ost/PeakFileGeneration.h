#pragma once
// The process-wide switch that stops imported audio sources from generating peak files. Set it
// before the library is used: it is a plain flag without a lock.
namespace Ost {

void SuppressPeakFileGeneration(bool inSuppress);
bool GetSuppressPeakFileGeneration();

}  // namespace Ost
