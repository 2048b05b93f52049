// The file importer's side of its importer state: what an open leaves goes into a state, and a state
// the cache gives back is adopted (ImporterStateCache keeps the state's file and record).
#include <optional>
#include <vector>

#include "audio/AudioImporterStream.h"
#include "hosting/ImporterInstance.h"
#include "hosting/LocalImporterModule.h"
#include "importers/FileImporter.h"
#include "video/VideoImporterStream.h"

namespace Ost {
namespace {

// Turns what an open leaves in a file importer into a saved ImporterState, and adopts such a state
// later. Saving copies the members and the contents, which are the instances, streams, stream
// groups and flags, and hands them to mStateCache. Restoring loads a state, checks it against the
// file's content state, ties its instances and streams to this importer and swaps them in. Both
// directions ask UsesImporterStateCache first, with the serialization count of a local module or 0
// for another kind.
Kiln::UInt32 SerializationCountOf(const Kiln::InterfaceRef<IImporterModulePrivate>& inModule) {
  const Kiln::InterfaceRef<LocalImporterModule> module(inModule);
  return module ? module->GetSerializationCount() : 0;
}

}  // namespace

zepcore::utility::Guid FileImporter::GetImporterStateBaseHash(const UTF16String& inNormalizedPath,
                                                              const CL::BinaryData& inPrefs,
                                                              const boost::shared_ptr<CL::StillSequence>& inStillSequence,
                                                              const UTF16String& inPluginString) {
  return ImporterStateCache::BaseHash(inNormalizedPath, inPrefs, inStillSequence, inPluginString);
}

UTF16String FileImporter::GetImporterStatePath(const UTF16String& inNormalizedPath,
                                               const zepcore::utility::Guid& inStateHash) {
  return ImporterStateCache::StatePath(inNormalizedPath, inStateHash);
}

void FileImporter::SaveImporterStateToMediaAcceleratorDatabase(const UTF16String& inNormalizedPath,
                                                               const zepcore::utility::Guid& inStateHash,
                                                               const zepcore::utility::Guid& inContentState,
                                                               Kiln::SInt32 inOpenResult) {
  const Kiln::UInt32 serializationCount = SerializationCountOf(GetModule());
  if (!UsesImporterStateCache(serializationCount, inStateHash, inContentState)) return;
  ImporterState state;
  state.mVersion = ImporterState::kVersion;
  state.mSerializationCount = serializationCount;
  state.mMediaState = inContentState;
  state.mOpenResult = inOpenResult;
  // A failed open is saved too, but with its result alone; a restore then reports that failure
  // again without adopting anything.
  if (inOpenResult >= 0) {
    {
      Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::SaveImporterState");
      state.mMembers = *members;
    }
    // This is a copy, so the moves below empty only its lists and the importer keeps its own.
    Contents contents = CopyContents();
    state.mAlwaysUnquiet = contents.mAlwaysUnquiet;
    state.mHasDataRate = contents.mHasDataRate;
    state.mSupportsGetMetadata = contents.mSupportsGetMetadata;
    state.mMediaFiles = std::move(contents.mMediaFiles);
    // Signed indexes are stored as unsigned ones. An index of -1 becomes 18446744073709551615, and
    // the cast back in the restore gives -1 again.
    for (const StreamGroup& group : contents.mStreamGroups)
      state.mStreamGroups.push_back({static_cast<Kiln::UInt64>(group.first), static_cast<Kiln::UInt64>(group.second)});
    state.mInstances = std::move(contents.mInstances);
    state.mAudioStreams = std::move(contents.mAudioStreams);
    state.mVideoStreams = std::move(contents.mVideoStreams);
    state.mXMPRead = mXMPSession.ReadRecord();
  }

  mStateCache.Save(inNormalizedPath, inStateHash, inContentState, state);
}

// True means that a state settled the open, be it a success or a saved failure; false means that
// none was adopted. outOpenResult is written only for a saved failure, and outXMPRead is only ever
// set to true yet read near the end, so the caller must initialize both.
bool FileImporter::RestoreImporterStateFromMediaAcceleratorDatabase(
    const UTF16String& inPath, const UTF16String& inNormalizedPath, const CL::BinaryData& inPrefs,
    const zepcore::utility::Guid& inStateHash, const zepcore::utility::Guid& inContentState, bool& outXMPRead,
    Kiln::SInt32& outOpenResult) {
  const Kiln::UInt32 serializationCount = SerializationCountOf(GetModule());
  if (!UsesImporterStateCache(serializationCount, inStateHash, inContentState)) return false;
  std::optional<ImporterState> loaded =
      mStateCache.Load(inNormalizedPath, inStateHash, inContentState, serializationCount);
  if (!loaded) return false;
  ImporterState& state = *loaded;
  if (state.mOpenResult < 0) {
    outOpenResult = state.mOpenResult;
    return true;
  }
  const size_t count = state.mInstances.size();

  // Preferences, content state and paths come from this call, since the saved ones may stem from
  // an earlier open.
  state.mMembers.mPrefs = inPrefs;
  state.mMembers.mOpenContentStateID = inContentState;
  state.mMembers.mPath = inPath;
  state.mMembers.mNormalizedPath = inNormalizedPath;
  if (inContentState != state.mMediaState) {
    // The file changed: its state still serves when its XMP names the same document and content.
    {
      // ReadXMPData takes no arguments, so the path has to be in the members before it runs. The
      // scope ends the write lock before that call.
      Kiln::SharedObjectWriteLock<Members> members(mMembers, "SharedObject/FileImporter::Restore1");
      members->mNormalizedPath = inNormalizedPath;
    }
    ReadXMPData();
    Kiln::SharedObjectWriteLock<Members> members(mMembers, "SharedObject/FileImporter::Restore2");
    // Both IDs have to match. The write lock is held from this test to the assignment, so the
    // members cannot change in between.
    if (members->mDocumentID != state.mMembers.mDocumentID || members->mContentStateID != state.mMembers.mContentStateID)
      return false;
    // These four fields are carried over from the current members, because the assignment below
    // replaces the whole object and would bring back the saved values.
    state.mMembers.mFormatSupportsXMPWrite = members->mFormatSupportsXMPWrite;
    state.mMembers.mFieldType = members->mFieldType;
    state.mMembers.mPixelAspectRatio = members->mPixelAspectRatio;
    state.mMembers.mPreviewRenderOriginalHadNoAlpha = members->mPreviewRenderOriginalHadNoAlpha;
    *members = state.mMembers;
    outXMPRead = true;
  } else {
    Kiln::SharedObjectWriteLock<Members> members(mMembers, "SharedObject/FileImporter::Restore3");
    *members = state.mMembers;
  }

  for (size_t i = 0; i < count; ++i) {
    const Kiln::InterfaceRef<ImporterInstance> instance(state.mInstances[i]);
    if (!instance) throw Kiln::NullInterfaceException();
    // An instance's index is its place in the list, and only the first one gets the importer's
    // shared lock, as the fresh instance in RefreshFile does.
    instance->Initialize(GetModule(), GetFileType(), false, GetCallbackInstanceID(), static_cast<Kiln::UInt32>(i),
                         state.mMembers.mPrefs, i == 0 ? GetSharedLock() : nullptr);
    instance->SetFilePath(inPath);
    // Group i belongs to instance i, and its indexes point into the saved stream lists. Each
    // stream must be tied to its instance before the contents are swapped in.
    const ImporterState::StreamGroup& group = state.mStreamGroups[i];
    if (group.mAudioIndex != ImporterState::kNoStream)
      state.mAudioStreams[group.mAudioIndex]->SetImporterInstance(state.mInstances[i]);
    if (group.mVideoIndex != ImporterState::kNoStream)
      state.mVideoStreams[group.mVideoIndex]->AttachImporter(state.mInstances[i], mStillSequence);
  }

  Contents contents;
  contents.mAlwaysUnquiet = state.mAlwaysUnquiet;
  contents.mHasDataRate = state.mHasDataRate;
  contents.mSupportsGetMetadata = state.mSupportsGetMetadata;
  contents.mMediaFiles.swap(state.mMediaFiles);
  for (const ImporterState::StreamGroup& group : state.mStreamGroups)
    contents.mStreamGroups.emplace_back(static_cast<Kiln::SInt64>(group.mAudioIndex),
                                        static_cast<Kiln::SInt64>(group.mVideoIndex));
  contents.mInstances.swap(state.mInstances);
  contents.mAudioStreams.swap(state.mAudioStreams);
  contents.mVideoStreams.swap(state.mVideoStreams);
  // Has to come before the save below, which reads the importer's contents through CopyContents.
  ExchangeContents(contents);
  // After a fresh XMP read the state is saved again with the current content state, so the next
  // restore of the unchanged file can skip that read. Otherwise the saved record of the earlier
  // read is adopted, if there is one.
  if (outXMPRead) SaveImporterStateToMediaAcceleratorDatabase(inNormalizedPath, inStateHash, inContentState, 0);
  else if (state.mXMPRead) AdoptSavedXMPRead(inNormalizedPath, *state.mXMPRead);
  return true;
}

// Clones for deferred processing and pending importers neither save nor load a state, as both
// callers stop on false.
bool FileImporter::UsesImporterStateCache(Kiln::UInt32 inSerializationCount, const zepcore::utility::Guid& inStateHash,
                                          const zepcore::utility::Guid& inContentState) {
  return !IsDeferredProcessingClone() && !IsPending() &&
         mStateCache.Applies(inSerializationCount, inStateHash, inContentState);
}

}  // namespace Ost
