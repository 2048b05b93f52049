/*
 * Lets a media module name the disk files of an owner, and can delete those files when the owner
 * goes. EnumerateFiles registers the owner under a number and passes that number to the module;
 * AddFileCallback looks the number up, and the owner found appends the file to its list. The
 * number is removed when the module call ends, by return or by exception. Two locks nest on this
 * path: first the one of the live enumerations, then the owner's.
 */
#include "media/MediaFile.h"

#include <map>

#include "kiln/File.h"
#include "media/LockPool.h"
#include "media/ModuleCallbackGuard.h"
#include "tundra/SDKString.h"

namespace Wrenfold {
namespace {

// The enumerations under way. The module gets a number as the enumerator's context, never the owner's
// address, so a callback that comes after its call (or with a made-up context) finds no owner.
class LiveEnumerations {
 public:
  Kiln::UInt64 Add(MediaFileOwner& inOwner) WF_EXCLUDES(mLock) {
    Kiln::CriticalSectionLock lock(mLock, "MediaFileOwner::EnumerateFiles");
    // Counted up before use, so the first number is 1 and none is handed out as 0: a null context
    // can be refused without a lookup.
    const Kiln::UInt64 id = ++mLastID;
    mOwners.emplace(id, &inOwner);
    return id;
  }
  // Waits for a callback that is inside AddFile, as both take mLock. Once this returns, the number
  // leads to no owner.
  void Remove(Kiln::UInt64 inID) WF_EXCLUDES(mLock) {
    Kiln::CriticalSectionLock lock(mLock, "MediaFileOwner::EnumerateFiles");
    mOwners.erase(inID);
  }
  // Under the lock, so the enumeration cannot end (and its owner go) while the file is added.
  void AddFile(Kiln::UInt64 inID, const ksSDKString* inPath, Kiln::UInt32 inIndex, Kiln::UInt32 inCount)
      WF_EXCLUDES(mLock) {
    Kiln::CriticalSectionLock lock(mLock, "MediaFileOwner::AddFileCallback");
    auto it = mOwners.find(inID);
    // The owner takes its own lock in here while mLock is held, so code that holds an owner's lock
    // must not call Add or Remove: the opposite order could deadlock.
    if (it != mOwners.end()) it->second->AddFile(inPath, inIndex, inCount);
  }

 private:
  Kiln::CriticalSection mLock;
  Kiln::UInt64 mLastID WF_GUARDED_BY(mLock) = 0;
  std::map<Kiln::UInt64, MediaFileOwner*> mOwners WF_GUARDED_BY(mLock);
};

LiveEnumerations& Enumerations() {
  static LiveEnumerations* sEnumerations = new LiveEnumerations;  // modules may call back at exit
  return *sEnumerations;
}

}  // namespace

Kiln::SInt32 MediaFile::Delete() { return Kiln::File::Delete(zepcore::UTF8ToUTF16(mPath)); }

MediaFileOwner::MediaFileOwner() : mFileOwnerLock(LockPool::Draw(LockPool::kMediaFileOwner)) {}

MediaFileOwner::~MediaFileOwner() {
  // The object is going: nobody else reaches the list any more.
  Kiln::CriticalSectionLock lock(mFileOwnerLock, "MediaFileOwner::~MediaFileOwner");
  // An incomplete list is valid too, so the files of an enumeration that stopped halfway are also
  // deleted.
  if (!mDeleteFilesOnDestroy || !mFiles.mValid) return;
  for (const Kiln::InterfaceRef<IMediaFile>& file : mFiles.mValue) {
    // Guarded file by file, so that a failure thrown for one does not skip the rest or leave the
    // destructor.
    CatchAllForModule([&] { file->Delete(); });
  }
}

OptionalValue<Kiln::UInt64> MediaFileOwner::GetFileCount() {
  Kiln::CriticalSectionLock lock(mFileOwnerLock, "MediaFileOwner::GetFileCount");
  return mFiles.CountOf<Kiln::UInt64>();
}

Kiln::InterfaceRef<IMediaFile> MediaFileOwner::GetFile(Kiln::UInt64 inIndex) {
  Kiln::CriticalSectionLock lock(mFileOwnerLock, "MediaFileOwner::GetFile");
  // Looks only at what has arrived, so files can be fetched while GetFileCount still has no valid
  // count.
  if (!mFiles.mValid || inIndex >= mFiles.mValue.size()) return {};
  return mFiles.mValue[inIndex];
}

void MediaFileOwner::SetDeleteFilesOnDestroy(bool inDelete) {
  Kiln::CriticalSectionLock lock(mFileOwnerLock, "MediaFileOwner::SetDeleteFilesOnDestroy");
  mDeleteFilesOnDestroy = inDelete;
}

Kiln::SInt32 MediaFileOwner::EnumerateFiles(MediaFileOwner& inOwner, const Kiln::InterfaceRef<MediaImporterModule>& inModule,
                                            void* inRecord, Kiln::UInt32 inSelector) {
  if (!inModule) throw Kiln::NullInterfaceException();
  struct Registration {
    const Kiln::UInt64 mID;
    // Runs after CallModule has returned or thrown, so the owner stays reachable for the whole
    // module call and no longer.
    ~Registration() { Enumerations().Remove(mID); }
  } registration{Enumerations().Add(inOwner)};
  ksMediaImporterFileEnumerator enumerator{};
  enumerator.mAddFile = &MediaFileOwner::AddFileCallback;
  enumerator.mContext = reinterpret_cast<void*>(static_cast<uintptr_t>(registration.mID));
  return inModule->CallModule(inSelector, inRecord, &enumerator);
}

void MediaFileOwner::AddFileCallback(const ksSDKString* inPath, Kiln::UInt32 inIndex, Kiln::UInt32 inCount,
                                     void* inContext) noexcept {
  if (!inContext) return;
  // An exception that left this noexcept function would end the process.
  CatchAllForModule(
      [&] { Enumerations().AddFile(static_cast<Kiln::UInt64>(reinterpret_cast<uintptr_t>(inContext)), inPath, inIndex, inCount); });
}

void MediaFileOwner::AddFile(const ksSDKString* inPath, Kiln::UInt32 inIndex, Kiln::UInt32 inCount) {
  UTF8String path;
  if (!inPath || !Ost::SDKString::Find(*inPath, path)) return;
  // The file gets its path before it enters the list, while no other thread can see it, so this
  // part needs no lock.
  Kiln::InterfaceRef<MediaFile> file = Kiln::MakeRef<MediaFile, MediaFile>();
  file->SetPath(path);

  Kiln::CriticalSectionLock lock(mFileOwnerLock, "MediaFileOwner::AddFile");
  // Drops anything left in a list that is not valid, so the new file becomes its first.
  if (!mFiles.mValid) mFiles.mValue.clear();
  mFiles.mValue.emplace_back(static_cast<IMediaFile*>(file.Get()));
  // With a count of 3, indices 0 and 1 leave the list incomplete and index 2 completes it (3 < 3
  // is false). The sum is made in 64 bits, so the highest 32-bit index does not wrap to 0. The
  // index sets only this state; files are kept in order of arrival.
  mFiles.mState = static_cast<Kiln::UInt64>(inIndex) + 1 < inCount ? kValueState_Incomplete : kValueState_Given;
  mFiles.mValid = 1;
}

}  // namespace Wrenfold
