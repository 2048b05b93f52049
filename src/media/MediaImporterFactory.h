#pragma once
// The media-importer factory: a static singleton that knows every media-importer module. The plug-in
// loader offers it each plug-in library and hands back the modules it made and started; the factory
// indexes them by extension and registers a shim of each with the importer factory.
#include <map>
#include <set>
#include <vector>

#include "hosting/StaticSingleton.h"
#include "kiln/CriticalSection.h"
#include "media/MediaImporterModule.h"
#include "trellis/PluginModule.h"

namespace Wrenfold {

class MediaImporterFactory final : public Ost::IPluginModuleFactory {
  WRENFOLD_STATIC_SINGLETON(MediaImporterFactory, Ost::IPluginModuleFactory, MediaImporterFactory)

 public:
  // The implementation id, also the module-factory type it is registered under.
  KILN_INTERFACE_ID("{9EF6153A-444F-4CCE-A1CF-7607DE4CC93C}")

  using ModuleRef = Kiln::InterfaceRef<Ost::IPluginModule>;
  // Ascending priority; one module per priority value.
  struct LessByPriorityOrder {
    bool operator()(const ModuleRef& a, const ModuleRef& b) const { return LessByPriority(a, b); }
  };
  using CandidateSet = std::set<ModuleRef, LessByPriorityOrder>;

  // Ost::IPluginModuleFactory
  // A new media-importer module of the library; the library is not examined.
  void CreateModule(ModuleRef& outModule, const Kiln::InterfaceRef<Ost::IPlugin>& inLibrary) override;
  // Kind 2 and a module for a library that exports "xMediaImporterEntry", else kind 0 and none. An
  // empty library throws Kiln::NullInterfaceException.
  void ProbeModule(ModuleRef& outModule, const Kiln::InterfaceRef<Ost::IPlugin>& inLibrary, const void* inUnused,
                   Kiln::UInt32& outKind) override;
  // Keeps the module, indexes it under each of its extensions (upper-cased) and registers a shim of it
  // with the importer factory. Modules of another kind are ignored.
  void AddModule(const ModuleRef& inModule) override WF_EXCLUDES(FactoryLock());

  virtual Kiln::InterfaceRef<MediaImporterFactory> GetSelfRef() { return Kiln::GetSelfRef(this); }

  // The modules listing the extension (without its dot; any letter case), by ascending priority; of
  // modules with equal priorities the one added first.
  void FindModulesForExtension(const UTF8String& inExtension, CandidateSet& outCandidates) WF_EXCLUDES(FactoryLock());
  // Clears the vector and copies every module in the order they were added.
  void GetAllModules(std::vector<ModuleRef>& outModules) WF_EXCLUDES(FactoryLock());
  // Priority of a below priority of b; an empty reference throws Kiln::NullInterfaceException.
  static bool LessByPriority(const ModuleRef& a, const ModuleRef& b);

 private:
  // Guards the modules and the index; it outlives every instance of the singleton.
  static Kiln::CriticalSection& FactoryLock();

  std::vector<ModuleRef> mModules WF_GUARDED_BY(FactoryLock());
  // Equal keys stay in insertion order.
  std::multimap<UTF8String, ModuleRef> mExtensionIndex WF_GUARDED_BY(FactoryLock());
};

// The one media-importer factory, made on first use.
void GetMediaImporterFactory(Kiln::InterfaceRef<MediaImporterFactory>& outFactory);

}  // namespace Wrenfold
