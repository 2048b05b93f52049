/*
 * Makes media-importer modules for plug-in libraries and finds them again by file extension.
 * ProbeModule tests a library for its entry point and has CreateModule build the module; AddModule
 * later stores it, indexes it and registers its shim. The file types are read once, in AddModule,
 * so they must be known by then. Lookups copy references out under the lock that AddModule also
 * holds.
 */
#include "media/MediaImporterFactory.h"

#include "hosting/ImporterFactory.h"
#include "media/MediaImporterModuleShim.h"

namespace Wrenfold {
namespace {

// Upper-cased through UTF-16, as the core library does it.
UTF8String IndexKey(const UTF8String& inExtension) {
  // Both storing and lookup must go through this key: "mov" and "MOV" meet as "MOV".
  return zepcore::UTF16ToUTF8(zepcore::utility::ToUpperCase(zepcore::UTF8ToUTF16(inExtension)));
}

Kiln::UInt32 PriorityOf(const MediaImporterFactory::ModuleRef& inModule) {
  const Kiln::InterfaceRef<MediaImporterModule> module = Kiln::QueryConcrete<MediaImporterModule>(inModule);
  // An empty reference and a module of another kind both end here; AddModule lets neither into the
  // index.
  if (!module) throw Kiln::NullInterfaceException();
  return module->GetPriority();
}

}  // namespace

Kiln::CriticalSection& MediaImporterFactory::FactoryLock() {
  // Never freed, so the lock can still be taken while static objects are destroyed at exit.
  static Kiln::CriticalSection* sLock = new Kiln::CriticalSection();
  return *sLock;
}

void MediaImporterFactory::CreateModule(ModuleRef& outModule, const Kiln::InterfaceRef<Ost::IPlugin>& inLibrary) {
  Kiln::InterfaceRef<MediaImporterModule> module = Kiln::MakeRef<MediaImporterModule, MediaImporterModule>();
  module->SetLibrary(Kiln::InterfaceRef<Kiln::KilnUnknown>(inLibrary));
  outModule = ModuleRef(static_cast<Ost::IPluginModule*>(module.Get()));
}

void MediaImporterFactory::ProbeModule(ModuleRef& outModule, const Kiln::InterfaceRef<Ost::IPlugin>& inLibrary,
                                       const void*, Kiln::UInt32& outKind) {
  // Both results are reset before any check, so a refused library, or an empty one that throws,
  // leaves kind 0 and no module behind.
  outKind = 0;
  outModule.Reset();
  if (!inLibrary) throw Kiln::NullInterfaceException();
  // The empty u"" literal joins with the entry name and makes the whole a UTF-16 literal.
  if (!inLibrary->GetEntryPoint(u"" WF_MEDIA_IMPORTER_ENTRY_NAME)) return;
  CreateModule(outModule, inLibrary);
  outKind = 2;
}

void MediaImporterFactory::AddModule(const ModuleRef& inModule) {
  const Kiln::InterfaceRef<MediaImporterModule> module = Kiln::QueryConcrete<MediaImporterModule>(inModule);
  if (!module) return;
  Kiln::CriticalSectionLock lock(FactoryLock(), "MediaImporterFactory::AddModule");
  mModules.push_back(inModule);
  // An extension listed twice by one module gets two entries; the set in FindModulesForExtension
  // folds them into one.
  for (const MediaImporterModule::FileType& pair : module->GetFileTypes())
    mExtensionIndex.emplace(IndexKey(pair.first), inModule);

  Kiln::InterfaceRef<Ost::MediaImporterModuleShim> shim =
      Kiln::MakeRef<Ost::MediaImporterModuleShim, Ost::MediaImporterModuleShim>();
  shim->SetModule(module);
  Kiln::InterfaceRef<Ost::ImporterFactory> importerFactory;
  GetImporterFactory(importerFactory);
  // Lock order: this factory's lock, then the importer factory's.
  importerFactory->RegisterImporterModule(Kiln::InterfaceRef<Ost::IMediaModule>(static_cast<Ost::IMediaModule*>(shim.Get())));
}

void MediaImporterFactory::FindModulesForExtension(const UTF8String& inExtension, CandidateSet& outCandidates) {
  Kiln::CriticalSectionLock lock(FactoryLock(), "MediaImporterFactory::FindModulesForExtension");
  outCandidates.clear();
  // Modules added with priorities 5, 3 and 5 for one extension give two candidates: the 3, then
  // the first 5.
  const auto range = mExtensionIndex.equal_range(IndexKey(inExtension));
  // A set keeps the first of equal keys: the module added first among equal priorities.
  for (auto it = range.first; it != range.second; ++it) outCandidates.insert(it->second);
}

void MediaImporterFactory::GetAllModules(std::vector<ModuleRef>& outModules) {
  Kiln::CriticalSectionLock lock(FactoryLock(), "MediaImporterFactory::GetAllModules");
  // A copy, so the caller can walk the modules without the lock, and its references keep them
  // alive.
  outModules = mModules;
}

// Asks the modules at each comparison, so a priority must not change while its module is in a
// CandidateSet.
bool MediaImporterFactory::LessByPriority(const ModuleRef& a, const ModuleRef& b) { return PriorityOf(a) < PriorityOf(b); }

void GetMediaImporterFactory(Kiln::InterfaceRef<MediaImporterFactory>& outFactory) {
  StaticSingleton<MediaImporterFactory>::Get(outFactory);
}

}  // namespace Wrenfold
