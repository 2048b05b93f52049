/*
 * Leaves the library's start-up counting to a macro from kiln/StartCounter.h.
 */
#include "osprey/Osprey.h"

#include "kiln/StartCounter.h"

namespace Ost::Osprey {

KILN_IMPLEMENT_START_COUNT()

}  // namespace Ost::Osprey
