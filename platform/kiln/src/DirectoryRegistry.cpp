#include "kiln/DirectoryRegistry.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "zepcore/DebugDatabase.h"

namespace Kiln {
namespace {

// Any function of this library: dladdr finds the file it was loaded from.
void LocationAnchor() {}

// The folder this library was loaded from (inLevels 1) or one above it (inLevels 2), with a
// trailing '/'; empty when unknown.
UTF8String LibraryFolder(int inLevels) {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&LocationAnchor), &info) == 0 || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  UTF8String library = ::realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
  for (int i = 0; i < inLevels; ++i) {
    const size_t slash = library.rfind('/');
    if (slash == UTF8String::npos) return {};
    library.resize(slash);
  }
  return library + "/";
}

UTF8String DefaultLocalizedPlugins() {
  const UTF8String root = LibraryFolder(2);
  return root.empty() ? UTF8String() : root + "plugins/localized";
}

UTF8String DefaultInstalledPlugins() {
  const UTF8String folder = LibraryFolder(1);
  return folder.empty() ? UTF8String() : folder + "wrenfold/plugins";
}

}  // namespace

UTF16String DirectoryRegistry::FindDirectory(std::string_view name) {
  if (name == kInstalledPlugins) return zepcore::UTF8ToUTF16(DefaultInstalledPlugins());
  if (name != kLocalizedPlugins) return {};
  UTF8String folder = zepcore::debug::DebugDatabase::Instance().GetEntry(kLocalizedPluginsSetting, "");
  // An empty setting would point at the working folder; it means the default instead.
  if (folder.empty()) folder = DefaultLocalizedPlugins();
  return zepcore::UTF8ToUTF16(folder);
}

UTF8String DirectoryRegistry::GetUserCacheFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && cache[0] == '/') return UTF8String(cache) + "/wrenfold";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return UTF8String(home) + "/.cache/wrenfold";
  return {};
}

bool DirectoryRegistry::MakeFolders(UTF8String inFolder) {
  while (inFolder.size() > 1 && inFolder.back() == '/') inFolder.pop_back();
  struct stat existing;
  if (stat(inFolder.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return true;
  for (size_t at = 1; at <= inFolder.size(); ++at) {
    if (at != inFolder.size() && inFolder[at] != '/') continue;
    const UTF8String part = inFolder.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat info;
  return stat(inFolder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace Kiln
