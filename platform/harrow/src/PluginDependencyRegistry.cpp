/*
 * Keeps a map from dependency names to paths, and a tracking flag, behind one lock. Each method
 * holds the lock for its whole body and copies values in or out, so no caller keeps a reference
 * into the map. Separate calls are not one step: the map may change between HasDependencies and
 * GetDependencies.
 */
#include "harrow/PluginDependencyRegistry.h"

namespace HW::Utils {

void PluginDependencyRegistry::SetDependency(const UTF16String& inName, const UTF16String& inPath) {
  Kiln::CriticalSectionLock lock(mLock, "PluginDependencyRegistry::SetDependency");
  mDependencies[inName] = inPath;
}

UTF16String PluginDependencyRegistry::GetDependency(const UTF16String& inName) {
  Kiln::CriticalSectionLock lock(mLock, "PluginDependencyRegistry::GetDependency");
  const auto found = mDependencies.find(inName);
  // An unknown name gives an empty string, just like a name stored with an empty path.
  return found == mDependencies.end() ? UTF16String() : found->second;
}

void PluginDependencyRegistry::DeleteDependency(const UTF16String& inName) {
  Kiln::CriticalSectionLock lock(mLock, "PluginDependencyRegistry::DeleteDependency");
  mDependencies.erase(inName);
}

bool PluginDependencyRegistry::HasDependencies() {
  Kiln::CriticalSectionLock lock(mLock, "PluginDependencyRegistry::HasDependencies");
  return !mDependencies.empty();
}

void PluginDependencyRegistry::GetDependencies(DependencyMap& ioMap) {
  Kiln::CriticalSectionLock lock(mLock, "PluginDependencyRegistry::GetDependencies");
  ioMap = mDependencies;
}

void PluginDependencyRegistry::SetDependencies(const DependencyMap& inMap, bool inReplace) {
  Kiln::CriticalSectionLock lock(mLock, "PluginDependencyRegistry::SetDependencies");
  // Without inReplace the maps merge and new paths win: {a:1, b:2} given {b:3} becomes {a:1, b:3};
  // with it, {b:3}.
  if (inReplace) mDependencies.clear();
  for (const auto& [name, path] : inMap) mDependencies[name] = path;
}

void PluginDependencyRegistry::SetTrackingFlag(bool inTracking) {
  Kiln::CriticalSectionLock lock(mLock, "PluginDependencyRegistry::SetTrackingFlag");
  mTracking = inTracking;
}

bool PluginDependencyRegistry::GetTrackingFlag() {
  Kiln::CriticalSectionLock lock(mLock, "PluginDependencyRegistry::GetTrackingFlag");
  return mTracking;
}

}  // namespace HW::Utils
