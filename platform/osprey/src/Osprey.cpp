#include "osprey/Osprey.h"

#include "kiln/StartCounter.h"

namespace Ost::Osprey {

namespace {
// Plain atomic: safe to use during process exit.
Kiln::StartCounter sStarts;
}  // namespace

int32_t Initialize() {
  sStarts.Start();
  return 0;
}

int32_t Shutdown() {
  sStarts.Stop();
  return 0;
}

uint32_t GetStartCount() { return sStarts.Count(); }

}  // namespace Ost::Osprey
