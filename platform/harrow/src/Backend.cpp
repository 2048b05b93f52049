#include "harrow/Backend.h"

#include <cstdlib>
#include <deque>
#include <mutex>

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

class FileNotificationService final : public IFileNotificationService {
  KILN_IMPLEMENT_UNKNOWN(IFileNotificationService)

 public:
  Kiln::SInt32 NotifyFilePath(const UTF16String& inPath) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mRecent.push_back(inPath);
    if (mRecent.size() > kRecentPathCount) mRecent.pop_front();
    return 0;
  }
  std::vector<UTF16String> GetRecentPaths() override {
    std::lock_guard<std::mutex> lock(mMutex);
    return {mRecent.begin(), mRecent.end()};
  }

 private:
  std::mutex mMutex;
  std::deque<UTF16String> mRecent;
};

class Backend final : public IBackend {
  KILN_IMPLEMENT_UNKNOWN(IBackend)

 public:
  // The setting is read on each question, so a changed setting takes effect at once.
  Kiln::InterfaceRef<IMediaCacheService> GetMediaCacheService() override {
    return Kiln::MakeRef<IMediaCacheService, MediaCacheService>();
  }
  Kiln::InterfaceRef<IFileNotificationService> GetFileNotificationService() override {
    static FileNotificationService* sService = [] {
      FileNotificationService* service = new FileNotificationService();  // lives as long as the back end
      service->AddRef();
      return service;
    }();
    return Kiln::InterfaceRef<IFileNotificationService>(sService);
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
