#pragma once
// What the plug-in suites of the hosting ask of an importer named by a callback instance ID, for
// the hosting, which does not see the importer classes.
#include <optional>

#include "kiln/KilnUnknown.h"

namespace Ost::ImporterSuiteCalls {

// False when the object is no importer.
bool SetIsPending(const Kiln::InterfaceRef<Kiln::KilnUnknown>& inObject, bool inPending);
// The importer's answer; none when the object is no importer.
std::optional<Kiln::SInt32> SetStreamFileCount(const Kiln::InterfaceRef<Kiln::KilnUnknown>& inObject,
                                               Kiln::SInt32 inStreamIndex, Kiln::SInt32 inCount);

}  // namespace Ost::ImporterSuiteCalls
