#pragma once
// The suites the library offers to plug-ins, and the basic suite through which plug-ins acquire them
// by name and version.
#include <cstdint>

#include "tundra/SuiteErrors.h"

namespace Ost {

inline constexpr const char* kKPixCacheSuiteName = "Kestrel KPix Cache Suite";
inline constexpr const char* kDeferredProcessingSuiteName = "Kestrel Deferred Processing Suite";
inline constexpr const char* kFileRegistrationSuiteName = "Kestrel File Registration Suite";
inline constexpr const char* kImporterFileManagerSuiteName = "Importer File Manager Suite";

// A suite's registration: answers the suite architecture's error number, 0 for none.
using SuiteRegistrationFunction = TundraSupport::SuiteError (*)();

// Hands the suite architecture's acquire and release calls to the plug-in runtime, where plug-ins
// find them (KsGetBasicSuite).
void InstallBasicSuite();

}  // namespace Ost
