#pragma once
// The suite-support library: its start-up count and the suite architecture through which plug-ins
// acquire host suites (constant tables of C functions) by name and version.
#include <cstdint>

#include "tundra/SuiteErrors.h"

namespace Ost::TundraSupport {

// Counted; every library start-up and shut-down calls them. Both answer 0. A shut-down without
// a matching start-up leaves the count at 0. Registered suites do not depend on the count.
int32_t Initialize();
int32_t Shutdown();
// Start-ups not yet matched by a shut-down.
uint32_t GetStartCount();

// Registers a table for name and version; the same name and version again replaces the table.
// A null or empty name or a null table answers kNWBadParameterError. The table must stay valid
// while it is registered (suite tables are constant data for the life of the process).
SuiteError RegisterSuite(const char* name, int32_t version, const void* table);
// kNWSuiteNotFoundError / kNWVersionNotFoundError when nothing is registered under name and version.
SuiteError UnregisterSuite(const char* name, int32_t version);

// The basic-suite calls, plain C calling convention, never throwing. AcquireSuite sets *outTable
// to the registered table, or to null when it answers an error.
SuiteError AcquireSuite(const char* name, int32_t version, const void** outTable) noexcept;
SuiteError ReleaseSuite(const char* name, int32_t version) noexcept;

// The basic-suite getter that media-importer modules find in their call record: acquires a suite by
// name and version, as AcquireSuite does.
SuiteError SDKCallback_GetTUBasicSuite(const char* name, int32_t version, const void** outTable) noexcept;

}  // namespace Ost::TundraSupport
