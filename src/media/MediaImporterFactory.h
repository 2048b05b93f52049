#pragma once
// The media-importer factory: a static singleton that knows every media-importer module. The plug-in
// loader offers it each plug-in library and hands back the modules it made.
#include <vector>

#include "hosting/StaticSingleton.h"
#include "trellis/PluginModule.h"

namespace Wrenfold {

class MediaImporterFactory final : public Ost::IPluginModuleFactory {
  WRENFOLD_STATIC_SINGLETON_REFCOUNT(MediaImporterFactory)

 public:
  // The implementation id, also the module-factory type it is registered under.
  KILN_INTERFACE_ID("{9EF6153A-444F-4CCE-A1CF-7607DE4CC93C}")

  MediaImporterFactory() = default;
  ~MediaImporterFactory() override = default;

  Kiln::SInt32 QueryInterface(const Kiln::Guid& inID, void** outInterface) override;

  // Ost::IPluginModuleFactory
  void CreateModule(Kiln::InterfaceRef<Ost::IPluginModule>& outModule,
                    const Kiln::InterfaceRef<Ost::IPlugin>& inLibrary) override;
  // An empty library throws Kiln::NullInterfaceException.
  void ProbeModule(Kiln::InterfaceRef<Ost::IPluginModule>& outModule, const Kiln::InterfaceRef<Ost::IPlugin>& inLibrary,
                   const void* inUnused, Kiln::UInt32& outKind) override;
  // Modules of another kind are ignored.
  void AddModule(const Kiln::InterfaceRef<Ost::IPluginModule>& inModule) override;

  virtual Kiln::InterfaceRef<MediaImporterFactory> GetSelfRef();

  // Clears the vector and copies every module in the order they were added.
  void GetAllModules(std::vector<Kiln::InterfaceRef<Ost::IPluginModule>>& outModules);

 private:
  std::vector<Kiln::InterfaceRef<Ost::IPluginModule>> mModules;  // under the factory lock
};

// The one media-importer factory, made on first use.
void GetMediaImporterFactory(Kiln::InterfaceRef<MediaImporterFactory>& outFactory);

}  // namespace Wrenfold
