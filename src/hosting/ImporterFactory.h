#pragma once
// The importer factory: the static singleton through which plug-in loading hands over importer
// modules and the rest of the system finds them. It owns the module list under one global lock.
#include "hosting/StaticSingleton.h"
#include "ost/IImporterFactory.h"
#include "trellis/PluginModule.h"

namespace Ost {

class ImporterFactory final : public IPluginModuleFactory, public IImporterFactory {
  WRENFOLD_STATIC_SINGLETON_REFCOUNT(ImporterFactory)

 public:
  // The factory's own ID, also the module-factory type it is registered under.
  KILN_INTERFACE_ID("{BA1058CD-0007-44E4-BF1A-0EF51307B979}")

  ImporterFactory() = default;
  ~ImporterFactory() override = default;

  // A counted reference to the singleton.
  static Kiln::InterfaceRef<IPluginModuleFactory> Create();

  Kiln::SInt32 QueryInterface(const Kiln::Guid& inID, void** outInterface) override;

  // IPluginModuleFactory
  void CreateModule(Kiln::InterfaceRef<IPluginModule>& outModule, const Kiln::InterfaceRef<IPlugin>& inLibrary) override;
  // Takes libraries that export the importer entry point (kind 2). An empty library throws
  // Kiln::NullInterfaceException.
  void ProbeModule(Kiln::InterfaceRef<IPluginModule>& outModule, const Kiln::InterfaceRef<IPlugin>& inLibrary,
                   const void* inUnused, Kiln::UInt32& outKind) override;
  // Appends a loaded local importer module; other modules and modules whose load failed are ignored.
  void AddModule(const Kiln::InterfaceRef<IPluginModule>& inModule) override;

  // IImporterFactory
  void GetImporterModules(MediaModuleList& ioModules) override;
  void GetSyntheticImporterModules(MediaModuleList& ioModules) override;
  void GetStillModules(MediaModuleList& ioModules) override;
  void GetAudioOnlyModules(MediaModuleList& ioModules) override;
  void GetAudioVideoModules(MediaModuleList& ioModules) override;

 private:
  // Appends each module that has a format whose file type passes the test, once.
  void AppendModulesWithFileType(MediaModuleList& ioModules, bool (*inTest)(Kiln::UInt32 inFileType),
                                 const char* inOperation);

  MediaModuleList mModules;  // in order of registration; never shrinks; under the factory lock
};

}  // namespace Ost

namespace Wrenfold {
// The one importer factory, made on first use.
void GetImporterFactory(Kiln::InterfaceRef<Ost::ImporterFactory>& outFactory);
}  // namespace Wrenfold
