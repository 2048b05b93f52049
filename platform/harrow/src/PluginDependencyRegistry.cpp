#include "harrow/PluginDependencyRegistry.h"

namespace HW::Utils {

void PluginDependencyRegistry::SetDependency(const UTF16String& inName, const UTF16String& inPath) {
  std::lock_guard<std::mutex> lock(mMutex);
  mDependencies[inName] = inPath;
}

UTF16String PluginDependencyRegistry::GetDependency(const UTF16String& inName) {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mDependencies.find(inName);
  return found == mDependencies.end() ? UTF16String() : found->second;
}

void PluginDependencyRegistry::DeleteDependency(const UTF16String& inName) {
  std::lock_guard<std::mutex> lock(mMutex);
  mDependencies.erase(inName);
}

bool PluginDependencyRegistry::HasDependencies() {
  std::lock_guard<std::mutex> lock(mMutex);
  return !mDependencies.empty();
}

void PluginDependencyRegistry::GetDependencies(DependencyMap& ioMap) {
  std::lock_guard<std::mutex> lock(mMutex);
  ioMap = mDependencies;
}

void PluginDependencyRegistry::SetDependencies(const DependencyMap& inMap, bool inReplace) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (inReplace) mDependencies.clear();
  for (const auto& [name, path] : inMap) mDependencies[name] = path;
}

void PluginDependencyRegistry::SetTrackingFlag(bool inTracking) {
  std::lock_guard<std::mutex> lock(mMutex);
  mTracking = inTracking;
}

bool PluginDependencyRegistry::GetTrackingFlag() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mTracking;
}

}  // namespace HW::Utils
