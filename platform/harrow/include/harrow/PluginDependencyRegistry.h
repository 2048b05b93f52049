#pragma once
// The files a plug-in says a medium depends on (name -> path), registered during a plug-in call through
// the file registration suite and carried in and out of the call in the medium's metadata map.
#include <map>

#include "kiln/CriticalSection.h"
#include "kiln/KilnUnknown.h"

namespace HW {

using DependencyMap = std::map<UTF16String, UTF16String>;

namespace Deprecated {

class IPluginDependency : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{E7151ACB-0EFF-497B-B53B-A916D7EF46B0}")

  virtual void SetDependency(const UTF16String& inName, const UTF16String& inPath) = 0;
  // Empty when the name has no dependency.
  virtual UTF16String GetDependency(const UTF16String& inName) = 0;
  virtual void DeleteDependency(const UTF16String& inName) = 0;
  virtual bool HasDependencies() = 0;
};

}  // namespace Deprecated

class IPluginDependencyRegistry : public Deprecated::IPluginDependency {
 public:
  KILN_INTERFACE_ID("{9FB0749C-ECAA-4B44-BEC0-438ECCAE53E9}")

  // ioMap becomes exactly the registry's dependencies.
  virtual void GetDependencies(DependencyMap& ioMap) = 0;
  // Adds the map's entries, after dropping every dependency when inReplace is set.
  virtual void SetDependencies(const DependencyMap& inMap, bool inReplace) = 0;
  // Set while a plug-in call may register dependencies.
  virtual void SetTrackingFlag(bool inTracking) = 0;
  virtual bool GetTrackingFlag() = 0;
};

namespace Utils {

// The registry's working part; a derived class supplies the reference counting and the identities.
class PluginDependencyRegistry : public IPluginDependencyRegistry {
 public:
  void SetDependency(const UTF16String& inName, const UTF16String& inPath) override;
  UTF16String GetDependency(const UTF16String& inName) override;
  void DeleteDependency(const UTF16String& inName) override;
  bool HasDependencies() override;
  void GetDependencies(DependencyMap& ioMap) override;
  void SetDependencies(const DependencyMap& inMap, bool inReplace) override;
  void SetTrackingFlag(bool inTracking) override;
  bool GetTrackingFlag() override;

 private:
  Kiln::CriticalSection mLock;  // plug-ins may call from threads of their own
  DependencyMap mDependencies WF_GUARDED_BY(mLock);
  bool mTracking WF_GUARDED_BY(mLock) = false;
};

}  // namespace Utils
}  // namespace HW
