#pragma once
// What a host asks of the importer plug-ins: scan the plug-in folders, list the importer modules with
// what they can do, and run a command of the library's debug console. Plain values, texts in UTF-8,
// so that a host needs none of the library's internals. Call between Wrenfold::Initialize and
// Wrenfold::Shutdown (SplitPluginFolderList and GetLibraryVersion at any time).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wrenfold/FileTypeFlags.h"

namespace Wrenfold {

enum class PluginOutcome {
  kLoaded,     // the library was opened and its plug-in started
  kFromCache,  // the module was rebuilt from the capability cache; the library was not opened
  kNotTaken,   // no module factory takes the library
  kFailed,     // loading failed; the module was not added
};

struct PluginScanEntry {
  std::string mPath;
  PluginOutcome mOutcome = PluginOutcome::kNotTaken;
  std::string mMessage;  // why it failed, when it did
};

// The library's version ("0.1.0"); any time.
std::string GetLibraryVersion();

// The folders of the setting WRENFOLD_PLUGIN_PATH, in order, without relative or empty entries; then
// the installation's default plug-in folder (<library folder>/wrenfold/plugins) when it exists.
std::vector<std::string> GetPluginFolders();
// The entries of a ':'-separated folder list, as the setting is read, in order; empty entries are
// left out, relative ones are kept for the caller to judge.
std::vector<std::string> SplitPluginFolderList(const std::string& inList);

// One scan of the plug-in folders. The capability cache's store is held open from construction to
// destruction, so that every plug-in of the scan shares it and what is said about it holds for all.
class PluginScan {
 public:
  PluginScan();
  ~PluginScan();
  PluginScan(const PluginScan&) = delete;
  PluginScan& operator=(const PluginScan&) = delete;

  // The store file the setting WRENFOLD_REGISTRY_PATH names; empty when the cache is kept in memory.
  const std::string& GetCachePath() const;
  // True while what the scan learns reaches that file; false for a read-only file and in memory.
  bool IsCacheWritten() const;

  // Loads the importer plug-ins of the folders (absolute paths; none: the setting's folders), the
  // folders in order and each folder's libraries in name order. The log receives one line per
  // library and per refused folder.
  std::vector<PluginScanEntry> Run(const std::vector<std::string>& inFolders,
                                   const std::function<void(const std::string&)>& inLog = {});

 private:
  struct Store;
  std::unique_ptr<Store> mStore;
};

struct FileSubTypeInfo {
  uint32_t mCode = 0;
  std::string mName;
};

struct FileTypeInfo {
  uint32_t mFileType = 0;           // four-character code
  std::string mDescription;         // "Name (*.abc,*.abd)", or the plug-in's title without extensions
  std::string mExtensionPatterns;   // "*.ABC;*.ABD"; empty without extensions
  uint32_t mFlags = 0;              // kImpFormat_* and kFileTypeFlag_* bits
  std::vector<FileSubTypeInfo> mSubTypes;
};

struct ImporterModuleInfo {
  std::string mTitle;
  // "importer" for an importer plug-in, "media importer" for a media-importer module (whose file types
  // the library numbers from 0xFFFF0000).
  std::string mKind;
  std::string mMatchName;
  std::optional<std::string> mPath;  // the plug-in library; none for a module that is no plug-in
  int32_t mPriority = 0;
  uint32_t mDrawType = 0;
  // What the module can do, of "setup", "no-file", "setup-on-double-click", "create", "copy",
  // "calculate-sizes", "save", "delete", "trim", "avoid-audio-conform", "supply-peaks",
  // "continuous-time", "supply-info-name" and "validate-preferences", in that order. Asking starts
  // no plug-in; the questions that would (the SDK versions) are not asked.
  std::vector<std::string> mCapabilities;
  std::vector<FileTypeInfo> mFileTypes;
};

// Every registered importer module, media-importer modules included, in order of registration. False, with nothing listed, when the
// library has no importer factory.
bool GetImporterModules(std::vector<ImporterModuleInfo>& outModules);

// Runs a command of the debug console with the argument; its output reaches the sink, in UTF-8, as
// the command flushes it. False when no command has the name.
bool RunConsoleCommand(const std::string& inName, const std::string& inArgument,
                       const std::function<void(std::string_view)>& inOutput);

}  // namespace Wrenfold
