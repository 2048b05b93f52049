#include "kiln/CriticalSection.h"
#include "trellis/PluginModule.h"

namespace Ost {
namespace {

struct FactoryRegistry {
  Kiln::CriticalSection mLock;
  std::vector<PluginModuleFactoryEntry> mEntries;
};

// Never destroyed: factories are released by UnregisterAllPluginModuleFactories at shut-down, not by
// static destruction after the objects they reach may be gone.
FactoryRegistry& Registry() {
  static FactoryRegistry* sRegistry = new FactoryRegistry();
  return *sRegistry;
}

}  // namespace

void RegisterPluginModuleFactory(const Kiln::Guid& inModuleFactoryType,
                                 const Kiln::InterfaceRef<IPluginModuleFactory>& inFactory) {
  if (!inFactory) return;  // nothing to hand libraries to
  FactoryRegistry& registry = Registry();
  Kiln::InterfaceRef<IPluginModuleFactory> replaced;  // released after the lock
  Kiln::CriticalSectionLock lock(registry.mLock, "RegisterPluginModuleFactory");
  for (PluginModuleFactoryEntry& entry : registry.mEntries) {
    if (entry.first == inModuleFactoryType) {
      replaced = std::exchange(entry.second, inFactory);
      return;
    }
  }
  registry.mEntries.emplace_back(inModuleFactoryType, inFactory);
}

bool UnregisterPluginModuleFactory(const Kiln::Guid& inModuleFactoryType) {
  FactoryRegistry& registry = Registry();
  Kiln::InterfaceRef<IPluginModuleFactory> removed;
  {
    Kiln::CriticalSectionLock lock(registry.mLock, "UnregisterPluginModuleFactory");
    for (auto it = registry.mEntries.begin(); it != registry.mEntries.end(); ++it) {
      if (it->first == inModuleFactoryType) {
        removed = std::move(it->second);
        registry.mEntries.erase(it);
        break;
      }
    }
  }
  // Released here, outside the lock: the last reference may destroy the factory.
  return static_cast<bool>(removed);
}

void UnregisterAllPluginModuleFactories() {
  FactoryRegistry& registry = Registry();
  std::vector<PluginModuleFactoryEntry> removed;
  {
    Kiln::CriticalSectionLock lock(registry.mLock, "UnregisterAllPluginModuleFactories");
    removed.swap(registry.mEntries);
  }
}

std::vector<PluginModuleFactoryEntry> GetPluginModuleFactories() {
  FactoryRegistry& registry = Registry();
  Kiln::CriticalSectionLock lock(registry.mLock, "GetPluginModuleFactories");
  return registry.mEntries;
}

}  // namespace Ost
