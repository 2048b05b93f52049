/*
 * Turns the libraries of the plug-in folders into modules, from the registry where possible and by
 * a full load otherwise. LoadPlugins settles the folder list, drops repeats and hands each library
 * to one Scan. The Scan tries TryCache first; when that answers false, it probes the factories in
 * order and loads the first module offered. The stamp taken before either step decides whether an
 * old record still holds and is what a new record stores. A failed load becomes an entry and a log
 * line, and the scan goes on with the next library.
 */
#include "trellis/PluginLoader.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "keel/Keel.h"
#include "kiln/DirectoryRegistry.h"
#include "kiln/PathUtils.h"
#include "kiln/RegistryKey.h"
#include "trellis/PluginModule.h"
#include "zepcore/DebugDatabase.h"

namespace Ost {
namespace {

// What identifies a library version in the loader's record.
struct Stamp {
  // Both values are kept as decimal text, because the registry stores them as strings and TryCache
  // compares the texts as they are.
  UTF16String mSize;
  UTF16String mModificationTime;  // nanoseconds since the epoch
};

bool GetStamp(const UTF8String& inPath, Stamp& outStamp) {
  // stat follows links, so a linked library is stamped with the size and time of its target.
  struct stat info;
  if (stat(inPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  outStamp.mSize = zepcore::utility::UnsignedToUTF16(static_cast<uint64_t>(info.st_size));
  // The seconds are widened before the multiplication, which would overflow 32 bits: 2 s and 5 ns
  // give 2000000005.
  outStamp.mModificationTime = zepcore::utility::NumberToUTF16(static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                                                               info.st_mtim.tv_nsec);
  return true;
}

// The libraries of one folder, in name order.
std::vector<UTF8String> ListLibraries(const UTF8String& inFolder) {
  std::vector<UTF8String> libraries;
  DIR* dir = opendir(inFolder.c_str());
  // A folder that cannot be opened counts as one without libraries.
  if (!dir) return libraries;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name(entry->d_name);
    // The length test drops a file named just .so; a versioned name such as fx.so.1 fails the
    // suffix test.
    if (name.size() <= 3 || name.substr(name.size() - 3) != ".so") continue;
    UTF8String path = inFolder;
    if (path.back() != '/') path += '/';
    path += name;
    struct stat info;
    // The name alone is not enough: a folder called fx.so is left out here, while a link to a
    // regular file is kept.
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) libraries.push_back(std::move(path));
  }
  closedir(dir);
  // readdir promises no order; sorting makes the load order, and which of two links to one file is
  // met first, repeatable between runs.
  std::sort(libraries.begin(), libraries.end());
  return libraries;
}

UTF8String ResultText(Kiln::SInt32 inResult) { return zepcore::ResultToHexString(inResult); }

class Scan {
 public:
  explicit Scan(const PluginLoader::Options& inOptions)
      : mOptions(inOptions), mFactories(GetPluginModuleFactories()), mHeadless(Keel::IsHeadlessVideoEditing()) {}

  // Produces the one entry of a library. The first factory that reports a non-zero kind and
  // supplies a module settles the outcome: if that module then fails to load, no later factory is
  // asked.
  PluginLoader::Entry LoadLibrary(const UTF8String& inPath) {
    PluginLoader::Entry entry;
    entry.mPath = inPath;
    const UTF16String path16 = zepcore::UTF8ToUTF16(inPath);
    Kiln::RegistryKey record = Kiln::RegistryKey::Open(PluginLoader::GetRecordKeyPath(inPath), mOptions.mRegistryPath);
    Kiln::RegistryKey moduleKey = Kiln::RegistryKey::Open(PluginLoader::GetModuleKeyPath(inPath), mOptions.mRegistryPath);
    Stamp stamp;
    // Taken before the load, so if the file is replaced meanwhile, the record holds the old stamp
    // and the next run sees a change.
    GetStamp(inPath, stamp);

    if (TryCache(entry, path16, record, moduleKey, stamp)) return entry;

    // Not cached, changed, or its cache would not do: the record is cleared first, so that a load cut
    // short leaves no record that claims the cache is current.
    if (!mHeadless) record.DeleteAllValues();
    const Kiln::InterfaceRef<IPlugin> plugin = PluginImpl::Create(path16);
    for (const PluginModuleFactoryEntry& factory : mFactories) {
      Kiln::InterfaceRef<IPluginModule> module;
      Kiln::UInt32 kind = 0;
      try {
        factory.second->ProbeModule(module, plugin, nullptr, kind);
      } catch (const std::exception& error) {
        Log("Trellis: module factory " + factory.first.AsString() + " refused " + inPath + ": " + error.what());
        // A factory that throws while probing counts as not taking the library, and the next one
        // is asked.
        continue;
      }
      if (kind == 0 || !module) continue;
      bool cacheable = false;
      try {
        entry.mResult = module->Load(moduleKey, cacheable);
      } catch (const std::exception& error) {
        entry.mOutcome = PluginLoader::Outcome::kFailed;
        entry.mResult = zepcore::kResult_Failure;
        entry.mMessage = error.what();
        Log("Trellis: failed to load " + inPath + ": " + entry.mMessage);
        return entry;
      }
      if (entry.mResult < 0) {
        entry.mOutcome = PluginLoader::Outcome::kFailed;
        entry.mMessage = "load answered " + ResultText(entry.mResult);
        Log("Trellis: failed to load " + inPath + ": " + entry.mMessage);
        return entry;
      }
      // Comes before the check for kResult_SuccessNoResult, so the factory also receives a module
      // whose plug-in did not start. Such a library gets no record and goes through a full load
      // again next time.
      factory.second->AddModule(module);
      if (entry.mResult == zepcore::kResult_SuccessNoResult) {
        // The module's plug-in did not start: its factory leaves it out.
        entry.mOutcome = PluginLoader::Outcome::kFailed;
        entry.mMessage = "its plug-in did not start (load answered " + ResultText(entry.mResult) + ")";
        Log("Trellis: failed to load " + inPath + ": " + entry.mMessage);
        return entry;
      }
      entry.mOutcome = PluginLoader::Outcome::kLoaded;
      // Chooses only the wording of the log line; the record below is set even when the store is
      // not persistent.
      const bool cached = cacheable && !mHeadless && moduleKey.IsPersistent();
      if (cacheable && !mHeadless) {
        // TryCache needs all three values, so a record that lacks one leads to a full load. A
        // headless run neither clears nor writes the record, though it may still use one it finds.
        record.SetStringValue(u"ModuleFactory", factory.first.AsUTF16String());
        record.SetStringValue(u"FileSize", stamp.mSize);
        record.SetStringValue(u"ModificationTime", stamp.mModificationTime);
      }
      Log("Trellis: loaded " + inPath +
          (cached ? " (cached for the next run)" : cacheable ? " (not cached: the registry store is not written this run)"
                                                            : " (not cacheable)"));
      return entry;
    }
    entry.mOutcome = PluginLoader::Outcome::kNotTaken;
    Log("Trellis: no module factory takes " + inPath);
    return entry;
  }

  void Log(const UTF8String& inLine) const {
    if (mOptions.mLog) mOptions.mLog(inLine);
  }

 private:
  // The module of an unchanged library, rebuilt from its key by the factory that took it last time.
  bool TryCache(PluginLoader::Entry& ioEntry, const UTF16String& inPath16, const Kiln::RegistryKey& inRecord,
                Kiln::RegistryKey& ioModuleKey, const Stamp& inStamp) {
    UTF16String factoryText, size, time;
    if (inRecord.GetStringValue(u"ModuleFactory", factoryText) < 0 || inRecord.GetStringValue(u"FileSize", size) < 0 ||
        inRecord.GetStringValue(u"ModificationTime", time) < 0)
      return false;
    // Any difference counts, not just a newer time, so putting an older copy of the library back
    // also leads to a full load.
    if (size != inStamp.mSize || time != inStamp.mModificationTime) {
      Log("Trellis: " + ioEntry.mPath + " changed since it was cached");
      return false;
    }
    bool ok = false;
    // Text that does not parse leaves ok false and matches no factory. A type whose factory is not
    // registered in this run ends the same way, with a full load.
    const Kiln::Guid type(std::u16string_view(factoryText), &ok);
    const auto factory = std::find_if(mFactories.begin(), mFactories.end(),
                                      [&](const PluginModuleFactoryEntry& e) { return ok && e.first == type; });
    if (factory == mFactories.end()) return false;

    Kiln::InterfaceRef<IPluginModule> module;
    Kiln::SInt32 result = zepcore::kResult_Failure;
    try {
      // Create only stores the path, so the library stays closed unless the module asks for it.
      factory->second->CreateModule(module, PluginImpl::Create(inPath16));
      if (module) result = module->LoadFromCache(ioModuleKey);
    } catch (const std::exception& error) {
      Log("Trellis: cache of " + ioEntry.mPath + " not usable: " + error.what());
      return false;
    }
    // A false answer here is not a failure of the library: no outcome has been set yet, and
    // LoadLibrary goes on to the full load.
    if (!module || result < 0) {
      Log("Trellis: cache of " + ioEntry.mPath + " not usable (" + ResultText(result) + "); loading it");
      return false;
    }
    factory->second->AddModule(module);
    ioEntry.mOutcome = PluginLoader::Outcome::kFromCache;
    ioEntry.mResult = result;
    Log("Trellis: from cache " + ioEntry.mPath + " (library not loaded)");
    return true;
  }

  // A reference, so the caller's options must outlive the Scan.
  const PluginLoader::Options& mOptions;
  // A copy made once per scan: a factory registered or removed while a module loads does not
  // disturb the loop over it.
  const std::vector<PluginModuleFactoryEntry> mFactories;
  const bool mHeadless;
};

}  // namespace

std::vector<UTF8String> PluginLoader::GetPluginFolders() {
  std::vector<UTF8String> folders =
      Kiln::PathUtils::SplitPathList(zepcore::debug::DebugDatabase::Instance().GetEntry("PLUGIN_PATH", ""));
  std::erase_if(folders, [](const UTF8String& folder) { return folder.front() != '/'; });
  // Then the installation's own plug-ins, as other plug-in hosts search theirs after the setting's.
  const UTF8String installed =
      zepcore::UTF16ToUTF8(Kiln::DirectoryRegistry::FindDirectory(Kiln::DirectoryRegistry::kInstalledPlugins));
  struct stat status {};
  // Added last, so a library reached through both the setting and this folder is taken from the
  // setting's folder.
  if (!installed.empty() && ::stat(installed.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) folders.push_back(installed);
  return folders;
}

std::vector<PluginLoader::Entry> PluginLoader::LoadPlugins(const Options& inOptions) {
  // A start whose libraries are all unchanged reads every cache entry in this one transaction.
  const Kiln::RegistryReadScope cacheReads(inOptions.mRegistryPath);
  Scan scan(inOptions);
  std::vector<UTF8String> folders = inOptions.mFolders;
  // Folders given in the options replace the setting and the installed folder; they are not added
  // to them.
  if (folders.empty()) {
    folders = GetPluginFolders();
    const UTF8String setting = zepcore::debug::DebugDatabase::Instance().GetEntry("PLUGIN_PATH", "");
    if (folders.empty()) scan.Log("Trellis: no plug-in folders (WRENFOLD_PLUGIN_PATH is \"" + setting + "\")");
  }

  std::vector<Entry> entries;
  std::set<UTF8String> seen;
  for (const UTF8String& folder : folders) {
    if (folder.empty() || folder.front() != '/') {
      scan.Log("Trellis: plug-in folder ignored, not an absolute path: " + folder);
      continue;
    }
    for (const UTF8String& library : ListLibraries(folder)) {
      char canonical[PATH_MAX];
      // The resolved path decides what is a repeat: if /b/x.so links to /a/x.so and /a is scanned
      // first, the second is skipped without an entry. The path is noted before loading, so a
      // library that fails is not tried again through another link.
      if (!realpath(library.c_str(), canonical) || !seen.insert(canonical).second) continue;
      // The entry and the registry keys use the path as found, not the resolved one, so reaching
      // the library by another path in a later run starts a new record.
      entries.push_back(scan.LoadLibrary(library));
    }
  }
  return entries;
}

UTF16String PluginLoader::GetRecordKeyPath(const UTF8String& inLibraryPath) {
  // The library path must be absolute, as its leading slash is the separator: /p/x.so gives
  // Trellis/Plugins/p/x.so.
  return u"Trellis/Plugins" + zepcore::UTF8ToUTF16(inLibraryPath);
}

UTF16String PluginLoader::GetModuleKeyPath(const UTF8String& inLibraryPath) {
  // A separate tree from the loader's record, so clearing that record's values does not touch what
  // the module cached.
  return u"Trellis/Modules" + zepcore::UTF8ToUTF16(inLibraryPath);
}

}  // namespace Ost
