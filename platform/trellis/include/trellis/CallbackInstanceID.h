#pragma once
// Numbers by which plug-ins name host objects in their calls back into the host. The map does not keep
// an object alive when it is weak-reference capable (the usual case: importers and session objects
// drop their number in their destructor); any other object is held until its number is removed.
#include "kiln/KilnUnknown.h"

namespace Ost {

// A positive number, never 0, unique while registered. An empty reference answers 0 and registers
// nothing.
Kiln::SInt32 CreateUniqueCallbackInstanceID(const Kiln::InterfaceRef<Kiln::KilnUnknown>& inObject);
// The object, or an empty reference for an unknown number or an object that is gone.
Kiln::InterfaceRef<Kiln::KilnUnknown> GetRefFromCallbackInstanceID(Kiln::SInt32 inID);
void RemoveIDFromInstanceIDMap(Kiln::SInt32 inID);

}  // namespace Ost
