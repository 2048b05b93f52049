#include "tundra/TundraSupport.h"

#include "SuiteRegistry.h"
#include "kiln/StartCounter.h"

namespace Ost::TundraSupport {

KILN_IMPLEMENT_START_COUNT()

SuiteError RegisterSuite(const char* name, int32_t version, const void* table) {
  try {
    return SuiteRegistry::Instance().Register(name, version, table);
  } catch (...) {
    return kNWFailureError;
  }
}

SuiteError UnregisterSuite(const char* name, int32_t version) {
  try {
    return SuiteRegistry::Instance().Unregister(name, version);
  } catch (...) {
    return kNWFailureError;
  }
}

// Plug-ins call these through a C table; nothing may be thrown back into them.
SuiteError AcquireSuite(const char* name, int32_t version, const void** outTable) noexcept {
  try {
    if (outTable == nullptr) return kNWBadParameterError;
    return SuiteRegistry::Instance().Find(name, version, outTable, "TundraSupport::AcquireSuite");
  } catch (...) {
    if (outTable != nullptr) *outTable = nullptr;
    return kNWFailureError;
  }
}

SuiteError ReleaseSuite(const char* name, int32_t version) noexcept {
  try {
    // Tables are constant data; releasing only confirms the suite is known.
    return SuiteRegistry::Instance().Find(name, version, nullptr, "TundraSupport::ReleaseSuite");
  } catch (...) {
    return kNWFailureError;
  }
}

SuiteError SDKCallback_GetTUBasicSuite(const char* name, int32_t version, const void** outTable) noexcept {
  return AcquireSuite(name, version, outTable);
}

}  // namespace Ost::TundraSupport
