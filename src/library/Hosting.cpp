/*
 * Gives a host application a plain view of the plug-in system: it loads plug-ins from folders,
 * lists importer modules and runs console commands, turning internal interfaces and UTF-16 text
 * into simple structs and UTF-8. A PluginScan owns the registry key and store path that answer its
 * cache queries, while Run passes the folders and log function to the loader and translates the
 * entries that come back. GetImporterModules reports what the importer factory lists at the moment
 * of the call, and RunConsoleCommand feeds a command's output to a callback.
 */
#include "wrenfold/Hosting.h"

#include "kiln/ClassFactory.h"
#include "kiln/PathUtils.h"
#include "kiln/RegistryKey.h"
#include "media/MediaImporterModuleShim.h"
#include "ost/FileDesc.h"
#include "ost/IImporterFactory.h"
#include "ost/IImporterModulePrivate.h"
#include "ost/IMediaModule.h"
#include "trellis/PluginLoader.h"
#include "zepcore/Console.h"

namespace Wrenfold {
namespace {

PluginOutcome ToOutcome(Ost::PluginLoader::Outcome inOutcome) {
  // There is no default label, so a compiler can warn when the loader gains an outcome. kFailed
  // leaves the switch and shares the final return with any value outside the enumeration.
  switch (inOutcome) {
    case Ost::PluginLoader::Outcome::kLoaded: return PluginOutcome::kLoaded;
    case Ost::PluginLoader::Outcome::kFromCache: return PluginOutcome::kFromCache;
    case Ost::PluginLoader::Outcome::kNotTaken: return PluginOutcome::kNotTaken;
    case Ost::PluginLoader::Outcome::kFailed: break;
  }
  return PluginOutcome::kFailed;
}

// The first two flags come from the module itself, the others from its private interface, which
// may be null. A module with a setup and no private interface thus yields just "setup". The names
// keep the order of the calls.
std::vector<std::string> Capabilities(Ost::IMediaModule& inModule, Ost::IImporterModulePrivate* inPrivate) {
  std::vector<std::string> names;
  const auto add = [&names](bool inSet, const char* inName) {
    if (inSet) names.emplace_back(inName);
  };
  add(inModule.HasSetup(), "setup");
  add(inModule.IsNoFile(), "no-file");
  if (!inPrivate) return names;
  add(inPrivate->CanSetupOnDblClick(), "setup-on-double-click");
  add(inPrivate->CanCreate(), "create");
  add(inPrivate->CanCopy(), "copy");
  add(inPrivate->CanCalcSizes(), "calculate-sizes");
  add(inPrivate->CanSave(), "save");
  add(inPrivate->CanDelete(), "delete");
  add(inPrivate->CanTrim(), "trim");
  add(inPrivate->AvoidAudioConform(), "avoid-audio-conform");
  add(inPrivate->CanSupplyPeaks(), "supply-peaks");
  add(inPrivate->CanDoContinuousTime(), "continuous-time");
  add(inPrivate->CanSupplyInfoName(), "supply-info-name");
  add(inPrivate->CanValidatePrefs(), "validate-preferences");
  return names;
}

FileTypeInfo ToFileTypeInfo(const Ost::FileDesc& inFormat) {
  FileTypeInfo info;
  info.mFileType = inFormat.mFileType;
  info.mDescription = zepcore::UTF16ToUTF8(inFormat.mDescription);
  info.mExtensionPatterns = zepcore::UTF16ToUTF8(inFormat.mExtensionPatterns);
  info.mFlags = inFormat.mFlags;
  for (const Ost::FileDescSubType& subType : inFormat.mSubTypes)
    info.mSubTypes.push_back({subType.mCode, zepcore::UTF16ToUTF8(subType.mName)});
  return info;
}

}  // namespace

struct PluginScan::Store {
  // A key of its own holds no values, so it leaves nothing in the store.
  Kiln::RegistryKey mKey = Kiln::RegistryKey::Open(u"Wrenfold/PluginScan");
  std::string mPath = Kiln::RegistryKey::GetDefaultStorePath();
};

std::string GetLibraryVersion() { return WRENFOLD_VERSION; }

std::vector<std::string> GetPluginFolders() { return Ost::PluginLoader::GetPluginFolders(); }

std::vector<std::string> SplitPluginFolderList(const std::string& inList) { return Kiln::PathUtils::SplitPathList(inList); }

PluginScan::PluginScan() : mStore(std::make_unique<Store>()) {}
// Defaulted here, where Store is a complete type, because unique_ptr cannot delete an incomplete
// one.
PluginScan::~PluginScan() = default;

const std::string& PluginScan::GetCachePath() const { return mStore->mPath; }
bool PluginScan::IsCacheWritten() const { return mStore->mKey.IsPersistent(); }

std::vector<PluginScanEntry> PluginScan::Run(const std::vector<std::string>& inFolders,
                                             const std::function<void(const std::string&)>& inLog) {
  Ost::PluginLoader::Options options;
  options.mFolders = inFolders;
  options.mLog = inLog;
  std::vector<PluginScanEntry> entries;
  // The result has one entry for each of the loader's, in the same order; a plug-in that failed
  // appears with kFailed and the loader's message.
  for (const Ost::PluginLoader::Entry& entry : Ost::PluginLoader::LoadPlugins(options))
    entries.push_back({entry.mPath, ToOutcome(entry.mOutcome), entry.mMessage});
  return entries;
}

// Appends to outModules without clearing it. False means there is no importer factory, and the
// list is then untouched; a factory with no modules still gives true.
bool GetImporterModules(std::vector<ImporterModuleInfo>& outModules) {
  Kiln::InterfaceRef<Ost::IImporterFactory> factory(Kiln::CreateClassInstanceRef(Ost::kImporterFactoryClassID));
  if (!factory) return false;
  Ost::MediaModuleList modules;
  factory->GetImporterModules(modules);
  for (const Kiln::InterfaceRef<Ost::IMediaModule>& module : modules) {
    // Null for a module without the private interface; its path then stays empty unless the shim
    // below supplies one.
    Kiln::InterfaceRef<Ost::IImporterModulePrivate> priv(module);
    ImporterModuleInfo info;
    info.mTitle = zepcore::UTF16ToUTF8(module->GetTitle());
    info.mMatchName = zepcore::UTF16ToUTF8(module->GetMatchName());
    info.mKind = "importer";
    if (priv) info.mPath = zepcore::UTF16ToUTF8(priv->GetPluginString());
    // This has to follow the assignment of the plug-in string, since the library path of a wrapped
    // media-importer module replaces it. When the shim has no module, the kind changes but the
    // earlier path stays.
    if (const auto shim = Kiln::QueryConcrete<Ost::MediaImporterModuleShim>(module)) {
      info.mKind = "media importer";
      if (const auto mediaModule = shim->GetModule()) info.mPath = zepcore::UTF16ToUTF8(mediaModule->GetLibraryPath());
    }
    info.mPriority = module->GetPriority();
    info.mDrawType = static_cast<uint32_t>(module->GetDrawType());
    info.mCapabilities = Capabilities(*module, priv.Get());
    std::vector<Ost::FileDesc> formats;
    module->GetSupportedFileTypes(formats);
    for (const Ost::FileDesc& format : formats) info.mFileTypes.push_back(ToFileTypeInfo(format));
    outModules.push_back(std::move(info));
  }
  return true;
}

bool RunConsoleCommand(const std::string& inName, const std::string& inArgument,
                       const std::function<void(std::string_view)>& inOutput) {
  // Capturing the callback by reference holds because the stream does not outlive this call. With
  // an empty callback the command still runs and its output is dropped.
  zepcore::console::OutputStream out([&inOutput](std::u16string_view inText) {
    if (inOutput) inOutput(zepcore::UTF16ToUTF8(inText));
  });
  const bool known =
      zepcore::console::CommandRegistry::ExecuteCommand(zepcore::UTF8ToUTF16(inName), zepcore::UTF8ToUTF16(inArgument), out);
  // Pushes out text the stream may still hold, so the callback has it before the caller sees the
  // result.
  out.Flush();
  return known;
}

}  // namespace Wrenfold
