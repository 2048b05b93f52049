#pragma once
// The importer factory: the static singleton through which plug-in loading hands over importer
// modules and the rest of the system finds them. It owns the module list and the file-type server
// under one global lock.
#include <memory>

#include "hosting/FileTypeServer.h"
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
  // Drops every module reference, so each module whose last one this was gets its shut-down
  // selector while the factory still stands. The library's last shut-down calls it before it lets the
  // factory go: a plug-in that calls back during its shut-down then reaches a live factory.
  void ReleaseModules();
  virtual Kiln::InterfaceRef<ImporterFactory> GetSelfRef();
  virtual bool ImporterCanWriteMetaData(Kiln::SInt32 inFileType);

  // IImporterFactory
  void RegisterImporterModule(const Kiln::InterfaceRef<IMediaModule>& inModule) override;
  void GetModulesForPath(MediaModuleList& ioModules, const UTF16String& inPath) override;
  void GetImporterModules(MediaModuleList& ioModules) override;
  void GetSyntheticImporterModules(MediaModuleList& ioModules) override;
  void GetStillModules(MediaModuleList& ioModules) override;
  void GetAudioOnlyModules(MediaModuleList& ioModules) override;
  void GetAudioVideoModules(MediaModuleList& ioModules) override;
  void FindModuleForIDString(Kiln::InterfaceRef<IMediaModule>& outModule, const UTF16String& inNumber) override;
  bool ImporterIsStill(Kiln::SInt32 inFileType) override;
  bool ImporterIsStillForPath(const UTF16String& inPath) override;
  bool ImporterIsSynthetic(const UTF16String& inNumber) override;
  void StopPoolingImporters() override;

  // The best module of a file type (also found with its bytes reversed); empty when none.
  Kiln::InterfaceRef<IMediaModule> FindImporterModule(Kiln::SInt32 inFileType);
  UTF16String FindExtensionFromFileType(Kiln::SInt32 inFileType);
  // Each "*.EXT" of a ';'-separated pattern list becomes the extension ".EXT" of the type.
  void AddExtensions(Kiln::SInt32 inFileType, const UTF16String& inPatterns);
  void AddCrossReference(Kiln::SInt32 inFileType, Kiln::SInt32 inDrawType, Kiln::SInt32 inFlags,
                         const Kiln::InterfaceRef<IMediaModule>& inModule);
  bool IsPoolingOff();

 private:
  // Appends each module that has a format whose file type the server's question answers true for, once.
  void AppendModulesWithFileType(MediaModuleList& ioModules, bool (FileTypeServer::*inQuestion)(Kiln::SInt32) const,
                                 const char* inOperation);

  // All under the factory lock.
  MediaModuleList mModules;  // in order of registration; never shrinks
  std::unique_ptr<FileTypeServer> mFileTypeServer = std::make_unique<FileTypeServer>();  // never null
  bool mPoolingOff = false;
};

}  // namespace Ost

namespace Wrenfold {
// The one importer factory, made on first use.
void GetImporterFactory(Kiln::InterfaceRef<Ost::ImporterFactory>& outFactory);
}  // namespace Wrenfold
