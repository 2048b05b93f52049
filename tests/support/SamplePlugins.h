#pragma once
// The two sample importers, in a folder of their own (WRENFOLD_SAMPLE_PLUGIN_DIR), scanned by the
// real plug-in loader into the running library.
#include <string>

#include "trellis/PluginLoader.h"

namespace wftest {

inline const std::string kSampleImporterPath = std::string(WRENFOLD_SAMPLE_PLUGIN_DIR) + "/testimporter_sample.so";

// With an empty store at inRegistryPath the plug-ins really load (nothing comes from a cache).
inline void LoadSamplePlugins(const std::string& inRegistryPath) {
  Ost::PluginLoader::Options options;
  options.mFolders = {WRENFOLD_SAMPLE_PLUGIN_DIR};
  options.mRegistryPath = inRegistryPath;
  Ost::PluginLoader::LoadPlugins(options);
}

}  // namespace wftest
