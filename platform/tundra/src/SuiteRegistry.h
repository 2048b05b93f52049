#pragma once
// The process-wide table of registered suites, keyed by name and version.
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "kiln/CriticalSection.h"
#include "tundra/SuiteErrors.h"

namespace Ost::TundraSupport {

class SuiteRegistry {
 public:
  // Never destroyed: plug-ins may still acquire suites while static objects are torn down.
  static SuiteRegistry& Instance();

  SuiteError Register(const char* name, int32_t version, const void* table);
  SuiteError Unregister(const char* name, int32_t version);
  // Answers the table registered under name and version, or an error with *outTable null.
  SuiteError Find(const char* name, int32_t version, const void** outTable, const char* operation);

 private:
  using Key = std::pair<std::string, int32_t>;

  // Not-found errors for a missing key; the caller holds the lock.
  SuiteError MissingError(const Key& key) const;

  Kiln::CriticalSection mLock;
  std::map<Key, const void*> mSuites;
};

}  // namespace Ost::TundraSupport
