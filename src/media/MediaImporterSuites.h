#pragma once
// The suites media-importer modules acquire through the basic-suite getter of their call record:
// the SDK String Suite and the KPix Suite.
#include "tundra/SuiteErrors.h"

namespace Wrenfold {

// Registers both; answers the suite architecture's error number, 0 for none. Registering again
// keeps the same tables.
Ost::TundraSupport::SuiteError RegisterMediaImporterSuites();

}  // namespace Wrenfold
