#pragma once
// The audio-support library: so far only its start-up count.
#include <cstdint>

namespace Ost::Osprey {

// Counted; every library start-up and shut-down calls them. Both answer 0. A shut-down without a
// matching start-up leaves the count at 0.
int32_t Initialize();
int32_t Shutdown();
// Start-ups not yet matched by a shut-down.
uint32_t GetStartCount();

}  // namespace Ost::Osprey
