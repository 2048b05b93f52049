#include "hosting/ImporterFactory.h"

#include <algorithm>

#include "ost/FileDesc.h"
#include "hosting/LocalImporterModule.h"
#include "kiln/CriticalSection.h"
#include "wrenfold/Wrenfold.h"

namespace Ost {
namespace {

// Re-entrant: an operation holding it may call another that takes it. It outlives every instance.
Kiln::CriticalSection& FactoryLock() {
  static Kiln::CriticalSection* sLock = new Kiln::CriticalSection();
  return *sLock;
}

// No file type is registered with the factory yet, so none is still, audio-only or audio-video.
bool NoFileTypeKnown(Kiln::UInt32) { return false; }

}  // namespace

Kiln::InterfaceRef<IPluginModuleFactory> ImporterFactory::Create() {
  Kiln::InterfaceRef<ImporterFactory> factory;
  Wrenfold::GetImporterFactory(factory);
  return Kiln::InterfaceRef<IPluginModuleFactory>(static_cast<IPluginModuleFactory*>(factory.Get()));
}

Kiln::SInt32 ImporterFactory::QueryInterface(const Kiln::Guid& inID, void** outInterface) {
  if (!outInterface) return zepcore::kResult_Failure;
  *outInterface = nullptr;
  if (inID == IPluginModuleFactory::GetInterfaceID())
    *outInterface = static_cast<IPluginModuleFactory*>(this);
  else if (inID == IImporterFactory::GetInterfaceID())
    *outInterface = static_cast<IImporterFactory*>(this);
  else if (inID == ImporterFactory::GetInterfaceID())
    *outInterface = this;
  else if (inID == Kiln::KilnUnknown::GetInterfaceID())
    *outInterface = static_cast<Kiln::KilnUnknown*>(static_cast<IPluginModuleFactory*>(this));
  if (!*outInterface) return zepcore::kResult_InterfaceNotFound;
  AddRef();
  return zepcore::kResult_Success;
}

void ImporterFactory::CreateModule(Kiln::InterfaceRef<IPluginModule>& outModule,
                                   const Kiln::InterfaceRef<IPlugin>& inLibrary) {
  outModule.Reset();
  if (Wrenfold::GetLoadImportersInSeparateProcess()) return;
  Kiln::InterfaceRef<LocalImporterModule> module(new LocalImporterModule());
  module->SetPlugin(Kiln::InterfaceRef<Kiln::KilnUnknown>(inLibrary));
  outModule = Kiln::InterfaceRef<IPluginModule>(static_cast<IPluginModule*>(module.Get()));
}

void ImporterFactory::ProbeModule(Kiln::InterfaceRef<IPluginModule>& outModule,
                                  const Kiln::InterfaceRef<IPlugin>& inLibrary, const void*, Kiln::UInt32& outKind) {
  outKind = 0;
  outModule.Reset();
  if (Wrenfold::GetLoadImportersInSeparateProcess()) return;
  if (!inLibrary) throw Kiln::NullInterfaceException();
  if (!inLibrary->GetEntryPoint(u"xImportEntry")) return;
  CreateModule(outModule, inLibrary);
  outKind = 2;
}

void ImporterFactory::AddModule(const Kiln::InterfaceRef<IPluginModule>& inModule) {
  Kiln::InterfaceRef<LocalImporterModule> local(inModule);
  if (!local || local->HasLoadFailed()) return;
  Kiln::InterfaceRef<IMediaModule> media(static_cast<IMediaModule*>(local.Get()));
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::AddModule");
  mModules.push_back(media);
}

void ImporterFactory::GetImporterModules(MediaModuleList& ioModules) {
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::GetImporterModules");
  ioModules.insert(ioModules.end(), mModules.begin(), mModules.end());
}

void ImporterFactory::GetSyntheticImporterModules(MediaModuleList& ioModules) {
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::GetSyntheticImporterModules");
  for (const Kiln::InterfaceRef<IMediaModule>& module : mModules)
    if (module->IsNoFile()) ioModules.push_back(module);
}

void ImporterFactory::AppendModulesWithFileType(MediaModuleList& ioModules, bool (*inTest)(Kiln::UInt32),
                                                const char* inOperation) {
  Kiln::CriticalSectionLock lock(FactoryLock(), inOperation);
  for (const Kiln::InterfaceRef<IMediaModule>& module : mModules) {
    std::vector<FileDesc> formats;
    module->GetSupportedFileTypes(formats);
    if (std::any_of(formats.begin(), formats.end(), [&](const FileDesc& f) { return inTest(f.mFileType); }))
      ioModules.push_back(module);
  }
}

void ImporterFactory::GetStillModules(MediaModuleList& ioModules) {
  AppendModulesWithFileType(ioModules, NoFileTypeKnown, "ImporterFactory::GetStillModules");
}

void ImporterFactory::GetAudioOnlyModules(MediaModuleList& ioModules) {
  AppendModulesWithFileType(ioModules, NoFileTypeKnown, "ImporterFactory::GetAudioOnlyModules");
}

void ImporterFactory::GetAudioVideoModules(MediaModuleList& ioModules) {
  AppendModulesWithFileType(ioModules, NoFileTypeKnown, "ImporterFactory::GetAudioVideoModules");
}

}  // namespace Ost

namespace Wrenfold {

void GetImporterFactory(Kiln::InterfaceRef<Ost::ImporterFactory>& outFactory) {
  StaticSingleton<Ost::ImporterFactory>::Get(outFactory);
}

}  // namespace Wrenfold
