/*
 * Supplies the back end's services through one process-wide IBackend object. The media cache and
 * preferences objects hold no state, so a fresh one is made for each request and reads the debug
 * database when asked. The notification and file registry services do hold state, so each is a
 * single instance shared by its callers. These guard their containers with a mutex and hand out
 * copies, so a result is a snapshot that later calls do not change.
 */
#include "harrow/Backend.h"

#include <cstdlib>
#include <deque>
#include <mutex>

#include "kiln/DirectoryRegistry.h"
#include "zepcore/DebugDatabase.h"

namespace HW {
namespace {

// A non-empty MEDIA_CACHE_DIR entry wins over the user cache folder. An empty user cache folder is
// passed on as it is, because appending to it would give "/media-cache" at the file system root.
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
    // The empty test comes first because front() needs at least one character. A relative path or
    // a failed MakeFolders leaves outFolder untouched. Trailing slashes are then dropped, but a
    // lone "/" stays: "/a/b//" becomes "/a/b".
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
    // One pop per push is enough to hold the limit. The oldest path goes first, and a path
    // reported twice takes two places.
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

class Preferences final : public IPreferences {
  KILN_IMPLEMENT_UNKNOWN(IPreferences)

 public:
  bool GetBool(std::string_view inKey, bool inDefault) override {
    // Any non-zero entry counts as true, so a stored 2 reads the same as 1.
    return zepcore::debug::DebugDatabase::Instance().GetIntegerEntry(inKey, inDefault ? 1 : 0) != 0;
  }
};

class FileRegistry final : public IFileRegistry {
  KILN_IMPLEMENT_UNKNOWN(IFileRegistry)

 public:
  void RegisterFile(Kiln::UInt64 inKey, const UTF16String& inPath, IFileOwner*) override {
    std::lock_guard<std::mutex> lock(mMutex);
    // A key and path pair has at most one entry; registering it again resets its value to 0.
    if (Entry* entry = FindLocked(inKey, inPath)) {
      entry->mValue = 0;
      return;
    }
    mEntries.push_back({inKey, inPath, 0});
  }
  void UpdateFile(Kiln::UInt64 inKey, const UTF16String& inPath, Kiln::UInt32 inValue) override {
    std::lock_guard<std::mutex> lock(mMutex);
    // A pair that was not registered is ignored, not added.
    if (Entry* entry = FindLocked(inKey, inPath)) entry->mValue = inValue;
  }
  std::vector<Entry> GetFiles(Kiln::UInt64 inKey) override {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<Entry> files;
    for (const Entry& entry : mEntries)
      if (entry.mKey == inKey) files.push_back(entry);
    return files;
  }
  void MediaFilesReleased(const UTF16String& inMediaPath, bool) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mReleasedMedia.push_back(inMediaPath);
  }
  std::vector<UTF16String> GetReleasedMedia() override {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReleasedMedia;
  }

 private:
  // The caller must hold mMutex. The pointer leads into mEntries, so a later push_back may
  // invalidate it; use it before releasing the lock.
  Entry* FindLocked(Kiln::UInt64 inKey, const UTF16String& inPath) {
    for (Entry& entry : mEntries)
      if (entry.mKey == inKey && entry.mPath == inPath) return &entry;
    return nullptr;
  }

  std::mutex mMutex;
  std::vector<Entry> mEntries;
  std::vector<UTF16String> mReleasedMedia;
};

// A service that lives as long as the back end.
template <class Interface, class Impl>
Kiln::InterfaceRef<Interface> ProcessService() {
  // Each pairing of Interface and Impl has its own static, initialised once even if threads race
  // to it. The extra reference is not released, so callers dropping theirs cannot destroy the
  // service.
  static Impl* sService = [] {
    Impl* service = new Impl();
    service->AddRef();
    return service;
  }();
  return Kiln::InterfaceRef<Interface>(sService);
}

class Backend final : public IBackend {
  KILN_IMPLEMENT_UNKNOWN(IBackend)

 public:
  // The setting is read on each question, so a changed setting takes effect at once.
  Kiln::InterfaceRef<IMediaCacheService> GetMediaCacheService() override {
    return Kiln::MakeRef<IMediaCacheService, MediaCacheService>();
  }
  Kiln::InterfaceRef<IFileNotificationService> GetFileNotificationService() override {
    return ProcessService<IFileNotificationService, FileNotificationService>();
  }
  Kiln::InterfaceRef<IPreferences> GetPreferences() override { return Kiln::MakeRef<IPreferences, Preferences>(); }
  Kiln::InterfaceRef<IFileRegistry> GetFileRegistry() override {
    return ProcessService<IFileRegistry, FileRegistry>();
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
