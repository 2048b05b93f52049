#include "calder/FileManager.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kiln/CriticalSection.h"
#include "zepcore/DebugDatabase.h"

namespace CL {
namespace {

using Key = std::pair<IOpenFileOwner*, Kiln::SInt32>;

struct OpenFile {
  UTF16String mPath;
  Kiln::UInt32 mFileCount = 0;
  Kiln::UInt64 mLastTouch = 0;
};

struct Registry {
  Kiln::CriticalSection mLock;
  std::map<Key, OpenFile> mFiles;  // guarded by mLock
  Kiln::UInt64 mOpenFileCount = 0;
  Kiln::UInt64 mTouchClock = 0;  // a counter, not a clock: the order of touches is all that matters
  Kiln::UInt32 mBudget = 0;      // 0: not read yet
};

// Never destroyed: owners may unregister while the process exits.
Registry& GetRegistry() {
  static Registry* sRegistry = new Registry();
  return *sRegistry;
}

Kiln::UInt32 ReadBudget() {
  // Text that is no integer counts as 0, which is no budget: the default holds then.
  const int64_t value =
      zepcore::debug::DebugDatabase::Instance().GetIntegerEntry("MAX_OPEN_FILES", FileManager::kDefaultOpenFileBudget);
  if (value < 1 || value > 0x7FFFFFFF) return FileManager::kDefaultOpenFileBudget;
  return static_cast<Kiln::UInt32>(value);
}

Kiln::UInt32 Budget(Registry& r) {
  if (r.mBudget == 0) r.mBudget = ReadBudget();
  return r.mBudget;
}

void Erase(Registry& r, std::map<Key, OpenFile>::iterator it) {
  r.mOpenFileCount -= it->second.mFileCount;
  r.mFiles.erase(it);
}

// Asks the owners of the least recently touched files, each once, to close them while too many are
// open. The lock stays held, so an owner that unregisters during the pass cannot be asked after it
// has gone.
void EnforceBudget(Registry& r, const Key& inSpared) {
  std::set<Key> asked{inSpared};
  while (r.mOpenFileCount > Budget(r)) {
    auto oldest = r.mFiles.end();
    for (auto it = r.mFiles.begin(); it != r.mFiles.end(); ++it) {
      if (asked.count(it->first)) continue;
      if (oldest == r.mFiles.end() || it->second.mLastTouch < oldest->second.mLastTouch) oldest = it;
    }
    if (oldest == r.mFiles.end()) return;
    const Key key = oldest->first;
    asked.insert(key);
    key.first->CloseOpenFile(key.second);
  }
}

}  // namespace

void FileManager::RegisterOpenFile(IOpenFileOwner* inOwner, const UTF16String& inPath, Kiln::SInt32 inFileIndex,
                                   Kiln::UInt32 inFileCount) {
  if (!inOwner) return;
  Registry& r = GetRegistry();
  Kiln::CriticalSectionLock lock(r.mLock, "FileManager::RegisterOpenFile");
  const Key key{inOwner, inFileIndex};
  if (auto it = r.mFiles.find(key); it != r.mFiles.end()) Erase(r, it);
  r.mFiles[key] = OpenFile{inPath, inFileCount, ++r.mTouchClock};
  r.mOpenFileCount += inFileCount;
  EnforceBudget(r, key);
}

void FileManager::UnregisterOpenFile(IOpenFileOwner* inOwner) {
  Registry& r = GetRegistry();
  Kiln::CriticalSectionLock lock(r.mLock, "FileManager::UnregisterOpenFile");
  auto it = r.mFiles.lower_bound(Key{inOwner, INT32_MIN});
  while (it != r.mFiles.end() && it->first.first == inOwner) {
    r.mOpenFileCount -= it->second.mFileCount;
    it = r.mFiles.erase(it);
  }
}

void FileManager::UnregisterOpenFile(IOpenFileOwner* inOwner, Kiln::SInt32 inFileIndex) {
  Registry& r = GetRegistry();
  Kiln::CriticalSectionLock lock(r.mLock, "FileManager::UnregisterOpenFile");
  if (auto it = r.mFiles.find(Key{inOwner, inFileIndex}); it != r.mFiles.end()) Erase(r, it);
}

void FileManager::TouchOpenFile(IOpenFileOwner* inOwner, Kiln::SInt32 inFileIndex) {
  Registry& r = GetRegistry();
  Kiln::CriticalSectionLock lock(r.mLock, "FileManager::TouchOpenFile");
  if (auto it = r.mFiles.find(Key{inOwner, inFileIndex}); it != r.mFiles.end())
    it->second.mLastTouch = ++r.mTouchClock;
}

Kiln::SInt32 FileManager::TryToCloseFileWithoutBlocking(const UTF16String& inPath) {
  Registry& r = GetRegistry();
  Kiln::CriticalSectionLock lock(r.mLock, "FileManager::TryToCloseFileWithoutBlocking");
  std::vector<Key> holders;
  for (const auto& [key, file] : r.mFiles)
    if (file.mPath == inPath) holders.push_back(key);
  Kiln::SInt32 result = 0;
  // Owners answer with try-locks only, and may unregister while asked: the lock is held meanwhile.
  for (const Key& key : holders) {
    if (!r.mFiles.count(key)) continue;
    const Kiln::SInt32 answer = key.first->CloseOpenFile(key.second);
    if (answer < 0 && result == 0) result = answer;
  }
  return result;
}

bool FileManager::IsOpenFileRegistered(IOpenFileOwner* inOwner, Kiln::SInt32 inFileIndex) {
  Registry& r = GetRegistry();
  Kiln::CriticalSectionLock lock(r.mLock, "FileManager::IsOpenFileRegistered");
  return r.mFiles.count(Key{inOwner, inFileIndex}) != 0;
}

bool FileManager::IsOwnerRegistered(IOpenFileOwner* inOwner) {
  Registry& r = GetRegistry();
  Kiln::CriticalSectionLock lock(r.mLock, "FileManager::IsOwnerRegistered");
  auto it = r.mFiles.lower_bound(Key{inOwner, INT32_MIN});
  return it != r.mFiles.end() && it->first.first == inOwner;
}

Kiln::UInt64 FileManager::GetOpenFileCount() {
  Registry& r = GetRegistry();
  Kiln::CriticalSectionLock lock(r.mLock, "FileManager::GetOpenFileCount");
  return r.mOpenFileCount;
}

Kiln::UInt32 FileManager::GetOpenFileBudget() {
  Registry& r = GetRegistry();
  Kiln::CriticalSectionLock lock(r.mLock, "FileManager::GetOpenFileBudget");
  return Budget(r);
}

void FileManager::Reset() {
  Registry& r = GetRegistry();
  Kiln::CriticalSectionLock lock(r.mLock, "FileManager::Reset");
  r.mFiles.clear();
  r.mOpenFileCount = 0;
  r.mBudget = 0;
}

}  // namespace CL
