/*
 * Stores an importer state as a text file in the media cache folder and reads it back on a later
 * open. Save and Load both get the file's name from StatePath, so they meet at the same file when
 * given the same path and hash. Neither calls Applies, so a caller tests those conditions first.
 * Save writes the file and then registers it. Load tries the path, falls back on the registered
 * record, then parses and checks what it read. Load takes no lock: a state file is replaced by a
 * rename, so a reader gets the old text or the new.
 */
#include "importers/ImporterStateCache.h"

#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "audio/AudioImporterStream.h"
#include "calder/StillSequence.h"
#include "harrow/Backend.h"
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

// Mixed in first by BaseHash. Editing it changes the state hashes, so states saved earlier are no
// longer found under them.
constexpr std::string_view kStateHashText = "GetImporterStateBaseHash";
static_assert(kStateHashText.size() == 24);

// Throws rather than returning an empty reference, so callers can use the result without a test.
Kiln::InterfaceRef<IMediaAcceleratorDatabase> MediaAcceleratorDatabaseRef() {
  const Kiln::InterfaceRef<IMediaAcceleratorDatabase> database(
      Kiln::CreateClassInstanceRef(kMediaAcceleratorDatabaseClassID));
  if (!database) throw Kiln::NullInterfaceException();
  return database;
}

// The one writer of state files. The text goes to a new file beside the old one, which it then
// replaces in one step: a reader, or a crash, never meets half a state.
bool WriteStateFile(const UTF16String& inPath, const UTF16String& inText) {
  // Shared by all caches of the process, since mLock covers only one of them. The process ID keeps
  // processes apart and the counter keeps threads apart: the third write in process 812 goes to
  // "<path>.812-3.tmp".
  static std::atomic<Kiln::UInt32> sTemporaryCounter{0};
  const UTF16String temporary = inPath + u"." + zepcore::utility::NumberToUTF16(static_cast<Kiln::SInt32>(getpid())) +
                                u"-" + zepcore::utility::NumberToUTF16(static_cast<Kiln::SInt32>(++sTemporaryCounter)) +
                                u".tmp";
  // Low byte first whatever the machine's own order, as ReadStateFile expects: u'A' (0x0041) is
  // stored as 41 00.
  std::vector<Kiln::UInt8> bytes(inText.size() * 2);
  for (size_t i = 0; i < inText.size(); ++i) {
    bytes[2 * i] = static_cast<Kiln::UInt8>(inText[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<Kiln::UInt8>(inText[i] >> 8);
  }
  Kiln::File file;
  bool written = file.Create(temporary, Kiln::File::kAccess_Write, Kiln::File::kShare_None,
                             Kiln::File::kDisposition_CreateOrReplace, 1, false) >= 0 &&
                 file.Write(bytes.data(), bytes.size()) >= 0;
  // Close stands first so that it runs even after a failed write. Its own failure counts too,
  // because the text may then not be complete and must not replace the old state.
  written = file.Close() >= 0 && written;
  written = written && std::rename(zepcore::UTF16ToUTF8(temporary).c_str(), zepcore::UTF16ToUTF8(inPath).c_str()) == 0;
  // The state already at inPath is untouched by a failure; only the temporary file has to go.
  if (!written) Kiln::File::Delete(temporary);
  return written;
}

// The first two differ for Load: only kMissing sends it to the database record, while kUnusable
// ends the search.
enum class StateFileRead { kMissing, kUnusable, kRead };
// In code units, so 65,536 of them or 128 KB. A file of the largest size allowed needs 8,388,608.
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
  // Tested before the resize, so that an oversized file costs no memory. An odd size, such as 7
  // bytes, would end in half a code unit.
  if (file.SizeOnDisk(size) < 0 || size > ImporterStateCache::kMaxFileSize || size % 2 != 0)
    return StateFileRead::kUnusable;
  outText.resize(static_cast<size_t>(size / 2));
  size_t read = 0;
  // A short read is refused because the buffer is reused: its tail could still hold text of an
  // earlier load.
  if (file.Read(outText.data(), static_cast<size_t>(size), read) < 0 || read != size) return StateFileRead::kUnusable;
  if constexpr (std::endian::native == std::endian::big)
    for (char16_t& unit : outText) unit = static_cast<char16_t>(unit << 8 | unit >> 8);
  return StateFileRead::kRead;
}

// A damaged state is read afresh rather than believed.
bool IsUsableOpenedState(const FileImporterState& inState) {
  // Each instance has one stream group. A group may lack audio or video, so those lists may be
  // shorter than the instances but not longer: 3 instances need 3 groups and at most 3 audio
  // streams.
  const size_t count = inState.mInstances.size();
  if (inState.mStreamGroups.size() != count || inState.mAudioStreams.size() > count ||
      inState.mVideoStreams.size() > count)
    return false;
  for (const Kiln::InterfaceRef<AudioImporterStream>& audio : inState.mAudioStreams)
    if (!IsUsableRestoredStream(*audio)) return false;
  for (const Kiln::InterfaceRef<VideoImporterStream>& video : inState.mVideoStreams)
    if (!IsUsableRestoredStream(*video)) return false;
  return true;
}

}  // namespace

zepcore::utility::Guid ImporterStateCache::BaseHash(const UTF16String& inNormalizedPath, const CL::BinaryData& inPrefs,
                                                    const boost::shared_ptr<CL::StillSequence>& inStillSequence,
                                                    const UTF16String& inPluginString) {
  Kiln::MixHash hash;
  hash.MixInText(kStateHashText);
  hash.MixInText(std::u16string_view(inNormalizedPath));
  if (inPrefs.GetSize() > 0) hash.MixInData(inPrefs.GetData(), static_cast<size_t>(inPrefs.GetSize()));
  // No sequence and a sequence of one frame hash alike. From two frames on the count takes part,
  // so a sequence that grows from 10 to 11 frames gets a new hash.
  if (inStillSequence && inStillSequence->GetNumberOfFrames() > 1)
    hash.MixIn(static_cast<Kiln::UInt32>(inStillSequence->GetNumberOfFrames()));
  hash.MixInText(std::u16string_view(inPluginString));
  hash.MixIn(static_cast<Kiln::SInt32>(Keel::GetApplicationType()));
  return MixHashToGuid(hash);
}

// An empty result is no error to Load, which then tries the record; Save gives up on it.
UTF16String ImporterStateCache::StatePath(const UTF16String& inNormalizedPath,
                                          const zepcore::utility::Guid& inStateHash) {
  const Kiln::InterfaceRef<HW::IBackend> backend = HW::GetBackend();
  if (!backend) throw Kiln::NullInterfaceException();
  const Kiln::InterfaceRef<HW::IMediaCacheService> service = backend->GetMediaCacheService();
  if (!service) throw Kiln::NullInterfaceException();
  UTF16String folder;
  if (service->GetMediaCacheFolder(folder) < 0) return {};
  // With the folder "/cache", "/media/clip.mov" becomes "/cache/clip-<hash>.ims". BaseHash takes
  // in the whole path, which tells apart files of one name in different folders.
  return Kiln::PathUtils::AddTrailingSlash(folder) + Kiln::PathUtils::GetFilePart(inNormalizedPath) + u"-" +
         inStateHash.AsUTF16String() + u"." + UTF16String(kKind);
}

// There is no way back: no method clears the flag. A call made during a save waits until that save
// has finished.
void ImporterStateCache::Disable() {
  Kiln::CriticalSectionLock lock(mLock, "ImporterStateCache::Disable");
  mDisabled = true;
}

bool ImporterStateCache::IsDisabled() const {
  Kiln::CriticalSectionLock lock(mLock, "ImporterStateCache::IsDisabled");
  return mDisabled;
}

bool ImporterStateCache::Applies(Kiln::UInt32 inSerializationCount, const zepcore::utility::Guid& inStateHash,
                                 const zepcore::utility::Guid& inContentState) const {
  return Keel::GetApplicationType() == Keel::kApplicationType_VideoEditing && !IsDisabled() &&
         inSerializationCount != 0 && inStateHash != zepcore::utility::Guid() &&
         inContentState != zepcore::utility::Guid();
}

bool ImporterStateCache::Save(const UTF16String& inNormalizedPath, const zepcore::utility::Guid& inStateHash,
                              const zepcore::utility::Guid& inContentState, const FileImporterState& inState) {
  const UTF16String path = StatePath(inNormalizedPath, inStateHash);
  if (path.empty()) return false;
  Kiln::CriticalSectionLock lock(mLock, "ImporterStateCache::Save");
  bool written = false;
  // A state that cannot be marshalled or written is simply not saved. The database call stays
  // outside the try, so its exceptions reach the caller.
  try {
    written = WriteStateFile(path, GetStateJSON(inState));
  } catch (const std::exception&) {
    written = false;
  }
  if (!written) return false;
  // Done only once the file is in place, so that no record is made for a failed write.
  MediaAcceleratorDatabaseRef()->RegisterCacheFile(inStateHash, inContentState, inNormalizedPath, 0,
                                                   UTF16String(kKind), path, false);
  return true;
}

std::optional<FileImporterState> ImporterStateCache::Load(const UTF16String& inNormalizedPath,
                                                          const zepcore::utility::Guid& inStateHash,
                                                          const zepcore::utility::Guid& inContentState,
                                                          Kiln::UInt32 inSerializationCount) {
  UTF16String path = StatePath(inNormalizedPath, inStateHash);
  // Each thread reads into one buffer: a new one of a few KB per load costs more than its parse.
  // One of a large state is given back.
  thread_local UTF16String text;
  // A destructor does this because the function has many returns. The swap frees the memory, which
  // clear() need not do.
  struct BufferBound {
    ~BufferBound() {
      if (text.capacity() > kKeptBufferUnits) UTF16String().swap(text);
    }
  } bound;
  StateFileRead read = path.empty() ? StateFileRead::kMissing : ReadStateFile(path, text);
  if (read == StateFileRead::kMissing) {
    // A state file that was moved is found through its record.
    if (MediaAcceleratorDatabaseRef()->FindCacheFile(inStateHash, inContentState, 0, UTF16String(kKind), path) < 0 ||
        path.empty())
      return std::nullopt;
    // FindCacheFile has put the recorded path into path. If that file is missing too, the search
    // ends.
    read = ReadStateFile(path, text);
  }
  if (read != StateFileRead::kRead) return std::nullopt;

  FileImporterState state;
  try {
    state = ParseStateJSON(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // A state of another version holds nothing but its version, so it must be dropped before the
  // other members are used. A state saved at serialization count 3 is likewise no use to a module
  // now at 4.
  if (state.mVersion != FileImporterState::kVersion || state.mSerializationCount != inSerializationCount)
    return std::nullopt;
  // A remembered failure holds only for the same content: a file changed since then may open now.
  // For an opened state the content states are not compared here.
  if (state.mOpenResult < 0) {
    if (inContentState != state.mMediaState) return std::nullopt;
    return state;
  }
  if (!IsUsableOpenedState(state)) return std::nullopt;
  return state;
}

}  // namespace Ost
