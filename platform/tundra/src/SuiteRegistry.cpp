/*
 * Maps a suite's name and version to its table pointer, which is stored without copying the table.
 * Register, Unregister and Find check the name, then work on the one map under mLock.
 */
#include "SuiteRegistry.h"

namespace Ost::TundraSupport {

namespace {
bool IsValidName(const char* name) { return name != nullptr && name[0] != '\0'; }
}  // namespace

SuiteRegistry& SuiteRegistry::Instance() {
  // Never deleted, so it stays usable during static destruction.
  static SuiteRegistry* sInstance = new SuiteRegistry;
  return *sInstance;
}

SuiteError SuiteRegistry::MissingError(const Key& key) const {
  // The caller must hold mLock. The search starts at the name's lowest possible version: with only
  // version 2 registered, a request for version 3 lands on 2 and answers kNWVersionNotFoundError.
  auto it = mSuites.lower_bound(Key(key.first, INT32_MIN));
  return it != mSuites.end() && it->first.first == key.first ? kNWVersionNotFoundError : kNWSuiteNotFoundError;
}

SuiteError SuiteRegistry::Register(const char* name, int32_t version, const void* table) {
  if (!IsValidName(name) || table == nullptr) return kNWBadParameterError;
  Key key(name, version);
  Kiln::CriticalSectionLock lock(mLock, "TundraSupport::RegisterSuite");
  mSuites[std::move(key)] = table;
  return kNWNoError;
}

SuiteError SuiteRegistry::Unregister(const char* name, int32_t version) {
  if (!IsValidName(name)) return kNWBadParameterError;
  Key key(name, version);
  Kiln::CriticalSectionLock lock(mLock, "TundraSupport::UnregisterSuite");
  auto it = mSuites.find(key);
  if (it == mSuites.end()) return MissingError(key);
  mSuites.erase(it);
  return kNWNoError;
}

SuiteError SuiteRegistry::Find(const char* name, int32_t version, const void** outTable, const char* operation) {
  // Cleared before any check, so every error leaves null. A null outTable makes this a plain
  // existence test.
  if (outTable != nullptr) *outTable = nullptr;
  if (!IsValidName(name)) return kNWBadParameterError;
  Key key(name, version);
  Kiln::CriticalSectionLock lock(mLock, operation);
  auto it = mSuites.find(key);
  if (it == mSuites.end()) return MissingError(key);
  if (outTable != nullptr) *outTable = it->second;
  return kNWNoError;
}

}  // namespace Ost::TundraSupport
