#pragma once
// The interfaces through which the plug-in loader drives plug-in modules, and the registry of the
// factories that make them, one per module type.
#include <utility>
#include <vector>

#include "kiln/KilnUnknown.h"
#include "trellis/Plugin.h"

namespace Kiln {
class RegistryKey;
}

namespace Ost {

class IPluginModule : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{93A4108C-A51F-4E6B-AECE-45FA4751BADD}")

  virtual UTF16String GetModuleType() = 0;
  // Starts the module and caches what it learns under inKey; a non-negative result means started.
  virtual Kiln::SInt32 Load(Kiln::RegistryKey& inKey, bool& outCacheable) = 0;
  // Rebuilds the module from what Load cached under inKey, without loading the library.
  virtual Kiln::SInt32 LoadFromCache(Kiln::RegistryKey& inKey) = 0;
  virtual Kiln::InterfaceRef<IPluginModule> GetSelfRef() = 0;
};

class IPluginModuleFactory : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{04ACE1E9-EDAA-454D-A2CA-E0D3552F784F}")

  virtual void CreateModule(Kiln::InterfaceRef<IPluginModule>& outModule,
                            const Kiln::InterfaceRef<IPlugin>& inLibrary) = 0;
  // outKind 0: the factory does not take the library.
  virtual void ProbeModule(Kiln::InterfaceRef<IPluginModule>& outModule, const Kiln::InterfaceRef<IPlugin>& inLibrary,
                           const void* inUnused, Kiln::UInt32& outKind) = 0;
  // Called after the module was loaded.
  virtual void AddModule(const Kiln::InterfaceRef<IPluginModule>& inModule) = 0;
};

using PluginModuleFactoryEntry = std::pair<Kiln::Guid, Kiln::InterfaceRef<IPluginModuleFactory>>;

// Keeps the factory for its module type; a type registered again gets the new factory in the old
// place; an empty factory is ignored. The registry holds the factories until they are unregistered.
void RegisterPluginModuleFactory(const Kiln::Guid& inModuleFactoryType,
                                 const Kiln::InterfaceRef<IPluginModuleFactory>& inFactory);
// False when the type was not registered.
bool UnregisterPluginModuleFactory(const Kiln::Guid& inModuleFactoryType);
// Drops every factory (shut-down).
void UnregisterAllPluginModuleFactories();
// The registered factories in order of first registration.
std::vector<PluginModuleFactoryEntry> GetPluginModuleFactories();

}  // namespace Ost
