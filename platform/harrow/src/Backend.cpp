#include "harrow/Backend.h"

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

class MediaCacheService final : public IMediaCacheService {
  KILN_IMPLEMENT_UNKNOWN(IMediaCacheService)

 public:
  Kiln::SInt32 GetMediaCacheFolder(UTF16String& outFolder) override {
    UTF8String folder = ConfiguredMediaCacheFolder();
    if (folder.empty() || folder.front() != '/' || !Kiln::DirectoryRegistry::MakeFolders(folder)) return kResult_NoMediaCacheFolder;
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
