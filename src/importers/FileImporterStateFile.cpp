// The importer state of a file importer in the media cache: the state hash that names it, its file
// (the state's JSON text as UTF-16LE code units) and its record in the media accelerator database.
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "audio/AudioImporterStream.h"
#include "calder/StillSequence.h"
#include "harrow/Backend.h"
#include "hosting/ImporterInstance.h"
#include "hosting/LocalImporterModule.h"
#include "importers/FileImporter.h"
#include "importers/MixHashToGuid.h"
#include "importers/StreamFormatChecks.h"
#include "keel/Keel.h"
#include "kiln/ClassFactory.h"
#include "kiln/File.h"
#include "kiln/MixHash.h"
#include "kiln/PathUtils.h"
#include "ostfoundation/MediaAcceleratorDatabase.h"
#include "video/VideoImporterStream.h"

namespace Ost {
namespace {

constexpr std::string_view kStateHashText = "GetImporterStateBaseHash";
static_assert(kStateHashText.size() == 24);

Kiln::InterfaceRef<IMediaAcceleratorDatabase> MediaAcceleratorDatabaseRef() {
  const Kiln::InterfaceRef<IMediaAcceleratorDatabase> database(
      Kiln::CreateClassInstanceRef(kMediaAcceleratorDatabaseClassID));
  if (!database) throw Kiln::NullInterfaceException();
  return database;
}

Kiln::UInt32 SerializationCountOf(const Kiln::InterfaceRef<IImporterModulePrivate>& inModule) {
  const Kiln::InterfaceRef<LocalImporterModule> module(inModule);
  return module ? module->GetSerializationCount() : 0;
}

// The one writer of state files. The text goes to a new file beside the old one, which it then
// replaces in one step: a reader, or a crash, never meets half a state.
bool WriteStateFile(const UTF16String& inPath, const UTF16String& inText) {
  static std::atomic<Kiln::UInt32> sTemporaryCounter{0};
  const UTF16String temporary = inPath + u"." + zepcore::utility::NumberToUTF16(static_cast<Kiln::SInt32>(getpid())) +
                                u"-" + zepcore::utility::NumberToUTF16(static_cast<Kiln::SInt32>(++sTemporaryCounter)) +
                                u".tmp";
  std::vector<Kiln::UInt8> bytes(inText.size() * 2);
  for (size_t i = 0; i < inText.size(); ++i) {
    bytes[2 * i] = static_cast<Kiln::UInt8>(inText[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<Kiln::UInt8>(inText[i] >> 8);
  }
  Kiln::File file;
  bool written = file.Create(temporary, Kiln::File::kAccess_Write, Kiln::File::kShare_None,
                             Kiln::File::kDisposition_CreateOrReplace, 1, false) >= 0 &&
                 file.Write(bytes.data(), bytes.size()) >= 0;
  written = file.Close() >= 0 && written;
  written = written && std::rename(zepcore::UTF16ToUTF8(temporary).c_str(), zepcore::UTF16ToUTF8(inPath).c_str()) == 0;
  if (!written) Kiln::File::Delete(temporary);
  return written;
}

enum class StateFileRead { kMissing, kUnusable, kRead };
constexpr size_t kKeptBufferUnits = 64 << 10;

// The one reader: the whole file, which must be at most the bound and a whole number of code units.
// The bytes go straight into the text: the file holds the code units little-endian.
StateFileRead ReadStateFile(const UTF16String& inPath, UTF16String& outText) {
  Kiln::File file;
  const Kiln::SInt32 opened = file.Create(inPath, Kiln::File::kAccess_Read, Kiln::File::kShare_Read,
                                          Kiln::File::kDisposition_OpenExisting, 1, false);
  if (opened == Kiln::kFileResult_NotFound) return StateFileRead::kMissing;
  if (opened < 0) return StateFileRead::kUnusable;
  Kiln::UInt64 size = 0;
  if (file.SizeOnDisk(size) < 0 || size > FileImporter::kMaxImporterStateFileSize || size % 2 != 0)
    return StateFileRead::kUnusable;
  outText.resize(static_cast<size_t>(size / 2));
  size_t read = 0;
  if (file.Read(outText.data(), static_cast<size_t>(size), read) < 0 || read != size) return StateFileRead::kUnusable;
  if constexpr (std::endian::native == std::endian::big)
    for (char16_t& unit : outText) unit = static_cast<char16_t>(unit << 8 | unit >> 8);
  return StateFileRead::kRead;
}

}  // namespace

zepcore::utility::Guid FileImporter::GetImporterStateBaseHash(const UTF16String& inNormalizedPath,
                                                              const CL::BinaryData& inPrefs,
                                                              const boost::shared_ptr<CL::StillSequence>& inStillSequence,
                                                              const UTF16String& inPluginString) {
  Kiln::MixHash hash;
  hash.MixInText(kStateHashText);
  hash.MixInText(std::u16string_view(inNormalizedPath));
  if (inPrefs.GetSize() > 0) hash.MixInData(inPrefs.GetData(), static_cast<size_t>(inPrefs.GetSize()));
  if (inStillSequence && inStillSequence->GetNumberOfFrames() > 1)
    hash.MixIn(static_cast<Kiln::UInt32>(inStillSequence->GetNumberOfFrames()));
  hash.MixInText(std::u16string_view(inPluginString));
  hash.MixIn(static_cast<Kiln::SInt32>(Keel::GetApplicationType()));
  return MixHashToGuid(hash);
}

UTF16String FileImporter::GetImporterStatePath(const UTF16String& inNormalizedPath,
                                               const zepcore::utility::Guid& inStateHash) {
  const Kiln::InterfaceRef<HW::IBackend> backend = HW::GetBackend();
  if (!backend) throw Kiln::NullInterfaceException();
  const Kiln::InterfaceRef<HW::IMediaCacheService> service = backend->GetMediaCacheService();
  if (!service) throw Kiln::NullInterfaceException();
  UTF16String folder;
  if (service->GetMediaCacheFolder(folder) < 0) return {};
  return Kiln::PathUtils::AddTrailingSlash(folder) + Kiln::PathUtils::GetFilePart(inNormalizedPath) + u"-" +
         inStateHash.AsUTF16String() + u"." + UTF16String(kImporterStateKind);
}

void FileImporter::SaveImporterStateToMediaAcceleratorDatabase(const UTF16String& inNormalizedPath,
                                                               const zepcore::utility::Guid& inStateHash,
                                                               const zepcore::utility::Guid& inContentState,
                                                               Kiln::SInt32 inOpenResult) {
  const Kiln::UInt32 serializationCount = SerializationCountOf(mModule);
  if (!UsesImporterStateCache(serializationCount, inStateHash, inContentState)) return;
  const UTF16String path = GetImporterStatePath(inNormalizedPath, inStateHash);
  if (path.empty()) return;

  ImporterState state;
  state.mVersion = ImporterState::kVersion;
  state.mSerializationCount = serializationCount;
  state.mMediaState = inContentState;
  state.mOpenResult = inOpenResult;
  if (inOpenResult >= 0) {
    {
      Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::SaveImporterState");
      state.mMembers = *members;
    }
    Kiln::CriticalSectionLock lock(Lock(), "FileImporter::SaveImporterStateToMediaAcceleratorDatabase");
    state.mAlwaysUnquiet = mAlwaysUnquiet;
    state.mHasDataRate = mHasDataRate;
    state.mSupportsGetMetadata = mSupportsGetMetadata;
    state.mMediaFiles = mMediaFiles;
    for (const StreamGroup& group : mStreamGroups)
      state.mStreamGroups.push_back({static_cast<Kiln::UInt64>(group.first), static_cast<Kiln::UInt64>(group.second)});
    state.mInstances = mInstances;
    state.mAudioStreams = mAudioStreams;
    state.mVideoStreams = mVideoStreams;
  }

  bool written = false;
  try {
    written = WriteStateFile(path, GetStateJSON(state));
  } catch (const std::exception&) {
    written = false;
  }
  if (!written) return;
  MediaAcceleratorDatabaseRef()->RegisterCacheFile(inStateHash, inContentState, inNormalizedPath, 0,
                                                   UTF16String(kImporterStateKind), path, false);
}

bool FileImporter::RestoreImporterStateFromMediaAcceleratorDatabase(
    const UTF16String& inPath, const UTF16String& inNormalizedPath, const CL::BinaryData& inPrefs,
    const zepcore::utility::Guid& inStateHash, const zepcore::utility::Guid& inContentState, bool& outXMPRead,
    Kiln::SInt32& outOpenResult) {
  const Kiln::UInt32 serializationCount = SerializationCountOf(mModule);
  if (!UsesImporterStateCache(serializationCount, inStateHash, inContentState)) return false;
  UTF16String path = GetImporterStatePath(inNormalizedPath, inStateHash);
  // Each thread reads into one buffer: a new one of a few KB per restore costs more than its parse.
  // One of a large state is given back.
  thread_local UTF16String text;
  struct BufferBound {
    ~BufferBound() {
      if (text.capacity() > kKeptBufferUnits) UTF16String().swap(text);
    }
  } bound;
  StateFileRead read = path.empty() ? StateFileRead::kMissing : ReadStateFile(path, text);
  if (read == StateFileRead::kMissing) {
    // A state file that was moved is found through its record.
    if (MediaAcceleratorDatabaseRef()->FindCacheFile(inStateHash, inContentState, 0, UTF16String(kImporterStateKind),
                                                     path) < 0 ||
        path.empty())
      return false;
    read = ReadStateFile(path, text);
  }
  if (read != StateFileRead::kRead) return false;

  ImporterState state;
  try {
    state = ParseStateJSON(text);
  } catch (const std::exception&) {
    return false;
  }
  if (state.mVersion != ImporterState::kVersion || state.mSerializationCount != serializationCount) return false;
  if (state.mOpenResult < 0) {
    if (inContentState != state.mMediaState) return false;
    outOpenResult = state.mOpenResult;
    return true;
  }
  const size_t count = state.mInstances.size();
  if (state.mStreamGroups.size() != count || state.mAudioStreams.size() > count || state.mVideoStreams.size() > count)
    return false;
  // A damaged state is read afresh rather than believed.
  for (const Kiln::InterfaceRef<AudioImporterStream>& audio : state.mAudioStreams)
    if (!IsUsableRestoredStream(*audio)) return false;
  for (const Kiln::InterfaceRef<VideoImporterStream>& video : state.mVideoStreams)
    if (!IsUsableRestoredStream(*video)) return false;

  state.mMembers.mPrefs = inPrefs;
  state.mMembers.mOpenContentStateID = inContentState;
  state.mMembers.mPath = inPath;
  state.mMembers.mNormalizedPath = inNormalizedPath;
  if (inContentState != state.mMediaState) {
    // The file changed: its state still serves when its XMP names the same document and content.
    {
      Kiln::SharedObjectWriteLock<Members> members(mMembers, "SharedObject/FileImporter::Restore1");
      members->mNormalizedPath = inNormalizedPath;
    }
    ReadXMPData();
    Kiln::SharedObjectWriteLock<Members> members(mMembers, "SharedObject/FileImporter::Restore2");
    if (members->mDocumentID != state.mMembers.mDocumentID || members->mContentStateID != state.mMembers.mContentStateID)
      return false;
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
    instance->Initialize(mModule, mFileType, false, GetCallbackInstanceID(), static_cast<Kiln::UInt32>(i),
                         state.mMembers.mPrefs, i == 0 ? GetSharedLock() : nullptr);
    instance->SetFilePath(inPath);
    const ImporterState::StreamGroup& group = state.mStreamGroups[i];
    if (group.mAudioIndex != ImporterState::kNoStream)
      state.mAudioStreams[group.mAudioIndex]->SetImporterInstance(state.mInstances[i]);
    if (group.mVideoIndex != ImporterState::kNoStream)
      state.mVideoStreams[group.mVideoIndex]->AttachImporter(state.mInstances[i], mStillSequence);
  }

  {
    Kiln::CriticalSectionLock lock(Lock(), "FileImporter::RestoreImporterStateFromMediaAcceleratorDatabase");
    mAlwaysUnquiet = state.mAlwaysUnquiet;
    mHasDataRate = state.mHasDataRate;
    mSupportsGetMetadata = state.mSupportsGetMetadata;
    mMediaFiles.swap(state.mMediaFiles);
    std::vector<StreamGroup> groups;
    for (const ImporterState::StreamGroup& group : state.mStreamGroups)
      groups.emplace_back(static_cast<Kiln::SInt64>(group.mAudioIndex), static_cast<Kiln::SInt64>(group.mVideoIndex));
    ExchangeStreamGroups(groups);
    mInstances.swap(state.mInstances);
    mAudioStreams.swap(state.mAudioStreams);
    mVideoStreams.swap(state.mVideoStreams);
    PublishStreamCounts();
  }
  if (outXMPRead) SaveImporterStateToMediaAcceleratorDatabase(inNormalizedPath, inStateHash, inContentState, 0);
  return true;
}

bool FileImporter::UsesImporterStateCache(Kiln::UInt32 inSerializationCount, const zepcore::utility::Guid& inStateHash,
                                          const zepcore::utility::Guid& inContentState) {
  return Keel::GetApplicationType() == Keel::kApplicationType_VideoEditing && !mIsDeferredProcessingClone &&
         !IsPending() && inSerializationCount != 0 && !mStateCacheDisabled &&
         inStateHash != zepcore::utility::Guid() && inContentState != zepcore::utility::Guid();
}

}  // namespace Ost
