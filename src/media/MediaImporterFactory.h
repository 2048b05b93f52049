#pragma once
// The media-importer factory: a static singleton that knows every media-importer module. The plug-in
// loader offers it each plug-in library and hands back the modules it made.
#include <vector>

#include "hosting/StaticSingleton.h"
#include "kiln/CriticalSection.h"
#include "trellis/PluginModule.h"

namespace Wrenfold {

class MediaImporterFactory final : public Ost::IPluginModuleFactory {
  WRENFOLD_STATIC_SINGLETON(MediaImporterFactory, Ost::IPluginModuleFactory, MediaImporterFactory)

 public:
  // The implementation id, also the module-factory type it is registered under.
  KILN_INTERFACE_ID("{9EF6153A-444F-4CCE-A1CF-7607DE4CC93C}")

  // Ost::IPluginModuleFactory
  void CreateModule(Kiln::InterfaceRef<Ost::IPluginModule>& outModule,
                    const Kiln::InterfaceRef<Ost::IPlugin>& inLibrary) override;
  // An empty library throws Kiln::NullInterfaceException.
  void ProbeModule(Kiln::InterfaceRef<Ost::IPluginModule>& outModule, const Kiln::InterfaceRef<Ost::IPlugin>& inLibrary,
                   const void* inUnused, Kiln::UInt32& outKind) override;
  // Modules of another kind are ignored.
  void AddModule(const Kiln::InterfaceRef<Ost::IPluginModule>& inModule) override WF_EXCLUDES(FactoryLock());

  virtual Kiln::InterfaceRef<MediaImporterFactory> GetSelfRef() { return Kiln::GetSelfRef(this); }

  // Clears the vector and copies every module in the order they were added.
  void GetAllModules(std::vector<Kiln::InterfaceRef<Ost::IPluginModule>>& outModules) WF_EXCLUDES(FactoryLock());

 private:
  // Guards the module list; it outlives every instance of the singleton.
  static Kiln::CriticalSection& FactoryLock();

  std::vector<Kiln::InterfaceRef<Ost::IPluginModule>> mModules WF_GUARDED_BY(FactoryLock());
};

// The one media-importer factory, made on first use.
void GetMediaImporterFactory(Kiln::InterfaceRef<MediaImporterFactory>& outFactory);

}  // namespace Wrenfold
