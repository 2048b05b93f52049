// Refreshing a file importer when its file changed, cloning it for deferred processing, and releasing
// its plug-in files and cached raw data.
#include <optional>
#include <vector>

#include "calder/IOpenFileOwner.h"
#include "audio/AudioImporterStream.h"
#include "calder/StillSequence.h"
#include "hosting/ImporterInstance.h"
#include "hosting/ImporterPool.h"
#include "importers/FileImporter.h"
#include "importers/ScopedUnquietPeriod.h"
#include "kiln/PathUtils.h"
#include "kiln/StationUtils.h"
#include "video/VideoImporterStream.h"
#include "zepcore/ResultCodes.h"

namespace Ost {

// Brings an importer up to date with its file, makes a separate clone for deferred processing, and
// quiets or closes the files its instances hold. A refresh compares the content state and
// preferences kept in mMembers with those of the disk and the caller, then does the least that
// fits: nothing, new preferences, new XMP data, or a full re-open on a fresh instance. mMembers is
// used in short scopes under its own read and write locks, while the instances are replaced under
// the critical section from Lock().
Kiln::SInt32 FileImporter::RefreshFile(const UTF16String& inPath, const CL::BinaryData& inPrefs,
                                       MetadataMap& ioMetadata) {
  UTF16String path;
  UTF16String normalizedPath;
  zepcore::utility::Guid oldContentState;
  zepcore::utility::Guid oldXMPContentState;
  CL::BinaryData oldPrefs;
  {
    // Copies are taken so that this lock is gone before the disk, the pool or the plug-in is used;
    // each later change takes a write lock of its own.
    Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::RefreshFile1");
    path = members->mPath;
    normalizedPath = members->mNormalizedPath;
    oldContentState = members->mOpenContentStateID;
    oldXMPContentState = members->mContentStateID;
    oldPrefs = members->mPrefs;
  }
  Kiln::ImmutableString station;
  GetStationName(station);
  auto post = [&station](const Kiln::Message& inMessage) {
    Kiln::StationUtils::PostMessageToUIThread(station, inMessage, true);
  };

  // Another path is not this importer's file, so the call returns 0 and changes nothing. The text
  // is compared as given, not in its normalized form.
  if (inPath != path) return 0;

  zepcore::utility::Guid contentState;
  GetContentStateIDForPath(contentState, normalizedPath);
  // A default Guid means that no content state could be had, which counts as a deleted file. The
  // importer leaves the pool before the station is told.
  if (contentState == zepcore::utility::Guid()) {
    Kiln::InterfaceRef<ImporterPool> pool;
    Wrenfold::GetImporterPool(pool);
    if (!pool) throw Kiln::NullInterfaceException();
    pool->Remove(GetInstanceString(), GetWeakReference());
    post(HW::Deprecated::MediaInfoDeletedMessage());
    return zepcore::kResult_MediaFileDeleted;
  }

  // Keeps quieting from closing the first instance's file while the refresh reads it.
  std::optional<ScopedUnquietPeriod> unquiet;
  Kiln::InterfaceRef<IImporterInstance> alwaysUnquiet;
  {
    // A re-open on another thread sets the flag anew.
    Kiln::CriticalSectionLock lock(Lock(), "FileImporter::RefreshFile");
    if (GetAlwaysUnquiet()) alwaysUnquiet = FirstInstance();
  }
  if (alwaysUnquiet) unquiet.emplace(alwaysUnquiet, false, false, false);

  const bool prefsChanged = !(inPrefs == oldPrefs);
  // The time info and MediaInfoChanged follow a change of the preferences alone as well.
  auto timeInfoStep = [&] {
    if (!prefsChanged) return;
    ReadTimeInfo(inPrefs, GetFrameRate(), 0);
    post(HW::Deprecated::MediaInfoChangedMessage());
  };

  if (contentState == oldContentState) {
    if (prefsChanged) {
      {
        Kiln::SharedObjectWriteLock<Members> members(mMembers, "SharedObject/FileImporter::RefreshFile2");
        members->mPrefs = inPrefs;
      }
      timeInfoStep();
    }
    return 0;
  }

  // Stays true when the file is not on disk or its XMP state cannot be read, so doubt leads to the
  // full re-open.
  bool xmpChanged = true;
  zepcore::utility::Guid documentID;
  zepcore::utility::Guid xmpContentState;
  if (Kiln::PathUtils::ExistsOnDisk(inPath) &&
      GetXMPStateIDsForPath(normalizedPath, false, documentID, xmpContentState) >= 0)
    xmpChanged = xmpContentState != oldXMPContentState;
  {
    Kiln::SharedObjectWriteLock<Members> members(mMembers, "SharedObject/FileImporter::RefreshFile3");
    members->mOpenContentStateID = contentState;
    members->mPrefs = inPrefs;
  }
  // The file changed but its XMP content state did not: the media counts as the same, and the open
  // instances are kept.
  if (!xmpChanged) {
    timeInfoStep();
    ReadXMPData();
    ReadXMPTimeInfo();
    post(HW::Deprecated::MediaMetaDataChangedMessage());
    return 0;
  }

  Kiln::SInt32 result = 0;
  {
    Kiln::CriticalSectionLock lock(Lock(), "FileImporter::RefreshFile");
    // The hold belongs to an instance that is about to be invalidated, so it ends before the old
    // instances are quieted.
    unquiet.reset();
    const Kiln::InterfaceRef<IImporterInstance> fresh = ImporterInstance::CreateInstance();
    const Kiln::InterfaceRef<ImporterInstance> concrete(fresh);
    if (!concrete) throw Kiln::NullInterfaceException();
    concrete->Initialize(GetModule(), GetFileType(), false, GetCallbackInstanceID(), 0, inPrefs, GetSharedLock());
    VisitInstances([](const Kiln::InterfaceRef<IImporterInstance>& old) {
      if (!old) throw Kiln::NullInterfaceException();
      old->QuietSynchronousB(false, 1000);
      old->Invalidate();
    });
    StartOverWith(fresh);

    bool poolFlag = false;
    CL::BinaryData prefs = inPrefs;
    result = Open(path, poolFlag, prefs, ioMetadata, true);
    // Only kResult_BadMediaFile is translated; other failures pass through unchanged. After a
    // failure neither message below is posted.
    if (result < 0) return result == zepcore::kResult_BadMediaFile ? zepcore::kResult_MediaFileUnreadable : result;
  }
  post(HW::Deprecated::MediaInfoChangedMessage());
  post(HW::Deprecated::MediaMetaDataChangedMessage());
  return result;
}

// The clone is marked before Open, so the open already runs as one for deferred processing. If
// Open fails, outClone stays null; no result is returned, so the caller has to test it.
void FileImporter::CloneImporter(Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outClone,
                                 const Kiln::ImmutableString& inStationName) {
  outClone = nullptr;
  const UTF16String path = GetInstanceString();
  const Kiln::InterfaceRef<FileImporter> clone =
      Create(GetModule(), GetFileType(), GetFrameRate(), GetAudioRate(), GetFrameRect(),
             Importer::GetPixelAspectRatio(), mStillSequence, false);
  if (!clone) throw Kiln::NullInterfaceException();
  clone->MarkAsDeferredProcessingClone(inStationName);
  bool poolFlag = false;
  CL::BinaryData prefs;
  MetadataMap metadata;
  if (clone->Open(path, poolFlag, prefs, metadata, true) < 0) return;
  outClone = Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>(clone);
}

void FileImporter::ReleaseResources(Kiln::SInt32, Kiln::SInt32, bool inCloseNow) {
  ClearRawDataCache();
  Kiln::CriticalSectionLock lock(Lock(), "FileImporter::ReleaseResources");
  // The clone works on its own files; the served importer's stay as they are while it exists.
  if (GetDeferredProcessingClone()) return;
  // Without inCloseNow an instance is only asked to quiet if it can; with it, each one's open file
  // is closed through IOpenFileOwner.
  VisitInstances([inCloseNow](const Kiln::InterfaceRef<IImporterInstance>& instance) {
    if (!inCloseNow) {
      instance->QuietIfPossible(true);
      return;
    }
    const Kiln::InterfaceRef<ImporterInstance> concrete = Kiln::QueryConcrete<ImporterInstance>(instance);
    if (!concrete) throw Kiln::NullInterfaceException();
    static_cast<CL::IOpenFileOwner*>(concrete.Get())->CloseOpenFile(0);
  });
}

}  // namespace Ost
