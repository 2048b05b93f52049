#include "harrow/Backend.h"

#include <sys/stat.h>

#include <cerrno>

#include "kiln/DirectoryRegistry.h"
#include "zepcore/DebugDatabase.h"

namespace HW {
namespace {

UTF8String ConfiguredMediaCacheFolder() {
  const UTF8String configured = zepcore::debug::DebugDatabase::Instance().GetEntry("MEDIA_CACHE_DIR", "");
  if (!configured.empty()) return configured;
  const UTF8String folder = Kiln::DirectoryRegistry::GetUserCacheFolder();
  return folder.empty() ? folder : folder + "/media-cache";
}

bool MakeFolders(UTF8String inFolder) {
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

class MediaCacheService final : public IMediaCacheService {
  KILN_IMPLEMENT_UNKNOWN(IMediaCacheService)

 public:
  Kiln::SInt32 GetMediaCacheFolder(UTF16String& outFolder) override {
    UTF8String folder = ConfiguredMediaCacheFolder();
    if (folder.empty() || folder.front() != '/' || !MakeFolders(folder)) return kResult_NoMediaCacheFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    outFolder = zepcore::UTF8ToUTF16(folder);
    return 0;
  }
};

class Backend final : public IBackend {
  KILN_IMPLEMENT_UNKNOWN(IBackend)

 public:
  // The setting is read on each question, so a changed setting takes effect at once.
  Kiln::InterfaceRef<IMediaCacheService> GetMediaCacheService() override {
    return Kiln::MakeRef<IMediaCacheService, MediaCacheService>();
  }
};

}  // namespace

Kiln::InterfaceRef<IBackend> GetBackend() {
  static Backend* sBackend = [] {
    Backend* backend = new Backend();  // never destroyed: asked for until the process ends
    backend->AddRef();
    return backend;
  }();
  return Kiln::InterfaceRef<IBackend>(sBackend);
}

}  // namespace HW
