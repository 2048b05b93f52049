#pragma once
// Named folders of the installation.
//
// "plugins.localized": the localized plug-in resources (the interpretation rules). The debug setting
// LOCALIZED_PLUGIN_DIR (environment WRENFOLD_LOCALIZED_PLUGIN_DIR) names it; without one, or with an
// empty one, it is "plugins/localized" in the folder above the one that holds this library, which is
// where the build puts the plug-ins (lib/ and plugins/ side by side).
//
// "plugins.installed": the installation's default plug-in folder, "wrenfold/plugins" in the folder
// that holds this library (where an installation puts plug-ins; the build tree has none).
#include <string_view>

#include "kiln/Types.h"

namespace Kiln {

class DirectoryRegistry {
 public:
  static constexpr std::string_view kLocalizedPlugins = "plugins.localized";
  static constexpr std::string_view kLocalizedPluginsSetting = "LOCALIZED_PLUGIN_DIR";
  static constexpr std::string_view kInstalledPlugins = "plugins.installed";

  // The folder the name stands for, as configured (no trailing separator added); empty for a name the
  // registry does not know or a folder it cannot work out.
  static UTF16String FindDirectory(std::string_view name);
  // This program's folder in the user's cache: $XDG_CACHE_HOME/wrenfold, else $HOME/.cache/wrenfold;
  // empty when neither is an absolute path (relative values are ignored, as the base-directory
  // convention asks).
  static UTF8String GetUserCacheFolder();
  // Makes the folder and the folders above it that are missing, each readable by the user alone;
  // true when the folder stands at the end.
  static bool MakeFolders(UTF8String inFolder);
};

}  // namespace Kiln
