#include "hosting/ImporterFactory.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "ost/FileDesc.h"
#include "hosting/LocalImporterModule.h"
#include "kiln/CriticalSection.h"
#include "kiln/PathUtils.h"
#include "wrenfold/Wrenfold.h"

namespace Ost {
namespace {

// An input stream read of an int: leading blanks, a sign, digits; 0 when that fails.
Kiln::SInt32 ParseInteger(const UTF16String& inText) {
  int64_t value = 0;
  if (!zepcore::utility::ParseUTF16Integer(inText, value) || value < INT32_MIN || value > INT32_MAX) return 0;
  return static_cast<Kiln::SInt32>(value);
}

Kiln::SInt32 Reversed(Kiln::SInt32 inValue) {
  return static_cast<Kiln::SInt32>(__builtin_bswap32(static_cast<Kiln::UInt32>(inValue)));
}

}  // namespace

Kiln::CriticalSection& ImporterFactory::FactoryLock() {
  static Kiln::CriticalSection* sLock = new Kiln::CriticalSection();
  return *sLock;
}

Kiln::InterfaceRef<IPluginModuleFactory> ImporterFactory::Create() {
  Kiln::InterfaceRef<ImporterFactory> factory;
  Wrenfold::GetImporterFactory(factory);
  return Kiln::InterfaceRef<IPluginModuleFactory>(static_cast<IPluginModuleFactory*>(factory.Get()));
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

void ImporterFactory::ReleaseModules() {
  MediaModuleList modules;
  auto server = std::make_unique<FileTypeServer>();
  {
    Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::ReleaseModules");
    modules.swap(mModules);
    server.swap(mFileTypeServer);
  }
  // Outside the lock: a module's last release calls its plug-in, which may call back into the factory.
  server.reset();
  modules.clear();
}

bool ImporterFactory::ImporterCanWriteMetaData(Kiln::SInt32 inFileType) {
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::ImporterCanWriteMetaData");
  return mFileTypeServer->ImporterCanWriteMetaData(inFileType);
}

void ImporterFactory::RegisterImporterModule(const Kiln::InterfaceRef<IMediaModule>& inModule) {
  if (!inModule) throw Kiln::NullInterfaceException();
  std::vector<FileDesc> formats;
  inModule->GetSupportedFileTypes(formats);
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::RegisterImporterModule");
  for (const FileDesc& format : formats) {
    const auto fileType = static_cast<Kiln::SInt32>(format.mFileType);
    if (!format.mExtensionPatterns.empty()) AddExtensionsLocked(fileType, format.mExtensionPatterns);
    mFileTypeServer->AddCrossReference(fileType, inModule->GetDrawType(), static_cast<Kiln::SInt32>(format.mFlags),
                                       inModule);
  }
  mModules.push_back(inModule);
}

void ImporterFactory::GetModulesForPath(MediaModuleList& ioModules, const UTF16String& inPath) {
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::GetModulesForPath");
  std::vector<FileTypeServer::ModuleForType> candidates;
  mFileTypeServer->GetPriorityOrderedModulesByFilePath(inPath, candidates);
  for (FileTypeServer::ModuleForType& candidate : candidates) ioModules.push_back(std::move(candidate.second));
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

void ImporterFactory::AppendModulesWithFileType(MediaModuleList& ioModules,
                                                bool (FileTypeServer::*inQuestion)(Kiln::SInt32) const,
                                                const char* inOperation) {
  Kiln::CriticalSectionLock lock(FactoryLock(), inOperation);
  const FileTypeServer& server = *mFileTypeServer;  // the lambda below runs under the lock
  for (const Kiln::InterfaceRef<IMediaModule>& module : mModules) {
    std::vector<FileDesc> formats;
    module->GetSupportedFileTypes(formats);
    // The server answers from the type's first cross reference, which may be another module's.
    if (std::any_of(formats.begin(), formats.end(), [&](const FileDesc& f) {
          return (server.*inQuestion)(static_cast<Kiln::SInt32>(f.mFileType));
        }))
      ioModules.push_back(module);
  }
}

void ImporterFactory::GetStillModules(MediaModuleList& ioModules) {
  AppendModulesWithFileType(ioModules, &FileTypeServer::ImporterIsStill, "ImporterFactory::GetStillModules");
}

void ImporterFactory::GetAudioOnlyModules(MediaModuleList& ioModules) {
  AppendModulesWithFileType(ioModules, &FileTypeServer::ImporterIsAudioOnly, "ImporterFactory::GetAudioOnlyModules");
}

void ImporterFactory::GetAudioVideoModules(MediaModuleList& ioModules) {
  AppendModulesWithFileType(ioModules, &FileTypeServer::ImporterIsAudioVideo, "ImporterFactory::GetAudioVideoModules");
}

void ImporterFactory::FindModuleForIDString(Kiln::InterfaceRef<IMediaModule>& outModule, const UTF16String& inNumber) {
  const Kiln::SInt32 number = ParseInteger(inNumber);
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::FindModuleForIDString");
  for (const Kiln::InterfaceRef<IMediaModule>& module : mModules) {
    const Kiln::SInt32 drawType = module->GetDrawType();
    if (drawType == number || drawType == Reversed(number)) {
      outModule = module;
      return;
    }
  }
  outModule = mFileTypeServer->FindModuleByPriority(number, -1);
}

bool ImporterFactory::ImporterIsStill(Kiln::SInt32 inFileType) {
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::ImporterIsStill");
  return mFileTypeServer->ImporterIsStill(inFileType);
}

bool ImporterFactory::ImporterIsStillForPath(const UTF16String& inPath) {
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::ImporterIsStillForPath");
  const Kiln::SInt32 fileType = mFileTypeServer->FindFileTypeFromExtension(Kiln::PathUtils::GetExtensionPart(inPath));
  return fileType != 0 && mFileTypeServer->ImporterIsStill(fileType);
}

bool ImporterFactory::ImporterIsSynthetic(const UTF16String& inNumber) {
  const Kiln::SInt32 number = ParseInteger(inNumber);
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::ImporterIsSynthetic");
  for (const Kiln::InterfaceRef<IMediaModule>& module : mModules)
    if (module->IsNoFile() && module->GetDrawType() == number) return true;
  return mFileTypeServer->ImporterIsSynthetic(number);
}

void ImporterFactory::StopPoolingImporters() {
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::StopPoolingImporters");
  mPoolingOff = true;
}

bool ImporterFactory::IsPoolingOff() {
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::IsPoolingOff");
  return mPoolingOff;
}

Kiln::InterfaceRef<IMediaModule> ImporterFactory::FindImporterModule(Kiln::SInt32 inFileType) {
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::FindImporterModule");
  return mFileTypeServer->FindModuleByPriority(inFileType, -1);
}

UTF16String ImporterFactory::FindExtensionFromFileType(Kiln::SInt32 inFileType) {
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::FindExtensionFromFileType");
  return mFileTypeServer->FindExtensionFromFileType(inFileType);
}

void ImporterFactory::AddExtensions(Kiln::SInt32 inFileType, const UTF16String& inPatterns) {
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::AddExtensions");
  AddExtensionsLocked(inFileType, inPatterns);
}

void ImporterFactory::AddExtensionsLocked(Kiln::SInt32 inFileType, const UTF16String& inPatterns) {
  // Every piece is "*." and an extension: without its '*' it is the extension with its dot.
  const UTF16String list = inPatterns + u";";
  size_t at = 0;
  for (size_t end; (end = list.find(u';', at)) != UTF16String::npos; at = end + 1) {
    if (end > at) mFileTypeServer->AddExtension(inFileType, list.substr(at + 1, end - at - 1));
  }
}

void ImporterFactory::AddCrossReference(Kiln::SInt32 inFileType, Kiln::SInt32 inDrawType, Kiln::SInt32 inFlags,
                                        const Kiln::InterfaceRef<IMediaModule>& inModule) {
  Kiln::CriticalSectionLock lock(FactoryLock(), "ImporterFactory::AddCrossReference");
  mFileTypeServer->AddCrossReference(inFileType, inDrawType, inFlags, inModule);
}

}  // namespace Ost

namespace Wrenfold {

void GetImporterFactory(Kiln::InterfaceRef<Ost::ImporterFactory>& outFactory) {
  StaticSingleton<Ost::ImporterFactory>::Get(outFactory);
}

}  // namespace Wrenfold
