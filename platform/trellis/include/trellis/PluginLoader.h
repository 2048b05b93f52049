#pragma once
// The plug-in scan: every plug-in library of the plug-in folders is offered to the registered module
// factories, and the module that takes it is loaded, or rebuilt from the registry cache when the
// library is unchanged since a cacheable load (same path, size and modification time).
//
// Folders come from the setting WRENFOLD_PLUGIN_PATH (absolute paths separated by ':'; relative and
// empty entries are ignored, so the current directory is never searched), then the installation's
// default plug-in folder when it exists (Kiln::DirectoryRegistry's "plugins.installed"), unless given. Only regular
// files whose names end in ".so" are libraries; folders are not searched recursively.
#include <functional>
#include <vector>

#include "kiln/Types.h"

namespace Ost {

class PluginLoader {
 public:
  enum class Outcome {
    kLoaded,     // the module was loaded (its library opened and its plug-in started)
    kFromCache,  // the module was rebuilt from the cache; the library was not opened
    kNotTaken,   // no module factory takes the library
    kFailed,     // the module's loading failed, or its plug-in did not start (Load answered
                 // kResult_SuccessNoResult, and its factory leaves such a module out)
  };

  struct Entry {
    UTF8String mPath;
    Outcome mOutcome = Outcome::kNotTaken;
    Kiln::SInt32 mResult = 0;  // the answer of Load or LoadFromCache
    UTF8String mMessage;       // why it failed, when it did
  };

  struct Options {
    std::vector<UTF8String> mFolders;  // empty: the folders of the setting
    UTF8String mRegistryPath;          // empty: the registry store of its setting
    // Receives one line per library and per refused folder; null: nothing is reported.
    std::function<void(const UTF8String&)> mLog;
  };

  // The folders of WRENFOLD_PLUGIN_PATH, in order, without relative or empty entries; then the
  // installation's default plug-in folder when it exists.
  static std::vector<UTF8String> GetPluginFolders();

  // Scans the folders in order, the libraries of each folder in name order; a library reached twice
  // (through a link or a repeated folder) is taken once.
  static std::vector<Entry> LoadPlugins(const Options& inOptions);

  // The registry keys of a library: the loader's record of it and the key handed to its module.
  static UTF16String GetRecordKeyPath(const UTF8String& inLibraryPath);
  static UTF16String GetModuleKeyPath(const UTF8String& inLibraryPath);
};

}  // namespace Ost
