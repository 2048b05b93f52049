/*
 * Keeps the audio of one source in a pair of files, a .cfa with the samples and a .pek with the
 * peaks, and reads it back in blocks. OpenOrCreateConformedFile looks for a finished pair that
 * matches the source and otherwise prepares a new one; AdvanceConformedDuration then counts one
 * more written block per call, and PurgeBlockCache marks the source complete. Reads use two
 * handles, prefetch and read, each with its own lock and its own registration with the file
 * manager, which may ask for it to be closed. The block count and the durations change under the
 * source lock.
 */
#include "audio/AudioSourceFileImpl.h"

#include "audio/KnownPeakFiles.h"
#include "audio/PeakFileFormat.h"
#include "calder/FileManager.h"
#include "harrow/Backend.h"
#include "kiln/ClassFactory.h"
#include "kiln/Directory.h"
#include "kiln/DiskUtils.h"
#include "kiln/PathUtils.h"
#include "ostfoundation/MediaAcceleratorDatabase.h"

namespace Ost {
namespace {

// Kiln::File arguments: (access, share, disposition, attributes).
constexpr Kiln::UInt32 kReaderAttributes = 4;
constexpr Kiln::UInt32 kNormalAttributes = 1;

// Sharing for writing as well lets the file be opened while another handle is still writing into
// it.
Kiln::SInt32 OpenForReading(Kiln::File& ioFile, const UTF16String& inPath) {
  return ioFile.Create(inPath, Kiln::File::kAccess_Read, Kiln::File::kShare_ReadWrite,
                       Kiln::File::kDisposition_OpenExisting, kReaderAttributes, false);
}

UTF16String ReplaceExtension(const UTF16String& inPath, std::u16string_view inExtension) {
  // A path too short to hold a three-letter extension comes back unchanged.
  if (inPath.size() < 3) return inPath;
  // Swaps the last three characters and keeps the dot, so "a/b.cfa" becomes "a/b.pek". Nothing
  // checks that a dot is there: the caller must pass a path with a three-letter extension.
  return inPath.substr(0, inPath.size() - 3) + UTF16String(inExtension);
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A full disk stays recognisable; every other failure of the .cfa is the one failure of its kind.
Kiln::SInt32 ConformedFileFailure(Kiln::SInt32 inResult) {
  return inResult == Kiln::kFileResult_DiskFull ? inResult : kResult_ConformedFileError;
}

}  // namespace

Kiln::InterfaceRef<HW::IFileRegistry> AudioSourceFileImpl::BackendFileRegistry() { return FileRegistryRef(); }

UTF16String MakePeakFilePath(const UTF16String& inConformedPath) { return ReplaceExtension(inConformedPath, u"pek"); }
UTF16String MakeConformedFilePath(const UTF16String& inPeakPath) { return ReplaceExtension(inPeakPath, u"cfa"); }

// Cuts a name to two limits at once, a number of characters and a number of UTF-8 bytes, without
// splitting a character. The result can be empty, for example when every character was illegal.
UTF16String MakeSafeFileName(const UTF16String& inName) {
  const UTF16String cleaned = Kiln::PathUtils::RemoveIllegalFileNameCharacters(inName);
  UTF16String safe;
  size_t characters = 0;
  size_t bytes = 0;
  for (size_t i = 0; i < cleaned.size() && characters < kSafeFileNameCharacters; ++i) {
    const char16_t c = cleaned[i];
    size_t units = 1;
    // The UTF-8 length of one UTF-16 unit: "A" counts 1 byte, U+00E9 counts 2 and U+20AC counts 3.
    // Surrogates are sorted out below.
    size_t length = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    // A valid pair is one character of two units and 4 bytes. The test on i + 1 comes first, so a
    // high surrogate at the end of the name does not read past it.
    if (IsHighSurrogate(c) && i + 1 < cleaned.size() && IsLowSurrogate(cleaned[i + 1])) {
      units = 2;
      length = 4;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      continue;  // half a character names no file
    }
    // Tested before the append, so a character that would cross the byte limit is left out whole.
    // With 2 bytes left, a 3-byte character ends the name even if a shorter one follows.
    if (bytes + length > kSafeFileNameBytes) break;
    safe.append(cleaned, i, units);
    bytes += length;
    ++characters;
    // The loop itself steps over one unit; this steps over the second half of a pair, which would
    // otherwise be seen as a lone surrogate.
    i += units - 1;
  }
  return safe;
}

AudioSourceFileImpl::~AudioSourceFileImpl() {
  // The file manager holds this owner by plain pointer.
  ClosePrefetchFile();
  // Closing a handle that is not open only returns -1, so both calls may run whatever the state of
  // the files.
  CloseReadFile();
}

// Answers for the three interfaces this class adds and leaves the rest, and a null outInterface,
// to the base class.
Kiln::SInt32 AudioSourceFileImpl::QueryInterface(const Kiln::Guid& inID, void** outInterface) {
  if (outInterface && (inID == GetInterfaceID() || inID == HW::IFileOwner::GetInterfaceID() ||
                       inID == CL::IOpenFileOwner::GetInterfaceID())) {
    // Each base class has its own subobject, so the pointer must be cast to the requested
    // interface before it becomes a void pointer. Storing plain this for all three would give
    // callers the wrong address.
    if (inID == GetInterfaceID())
      *outInterface = this;
    else if (inID == HW::IFileOwner::GetInterfaceID())
      *outInterface = static_cast<HW::IFileOwner*>(this);
    else
      *outInterface = static_cast<CL::IOpenFileOwner*>(this);
    // The caller receives a reference of its own and has to release it.
    AddRef();
    return zepcore::kResult_Success;
  }
  return AudioSourceImpl::QueryInterface(inID, outInterface);
}

// Gives silence and reports success, whatever position is asked for.
Kiln::SInt32 AudioSourceFileImpl::GenerateBlock(Kiln::SInt64, SN::AudioBuffer& ioBlock) {
  ioBlock.Zero();
  return zepcore::kResult_Success;
}

// Offers a single folder, the media cache. CreateConformedFile counts the index up until this
// fails, so the failure for index 1 is what ends its search.
Kiln::SInt32 AudioSourceFileImpl::GetConformFolder(Kiln::UInt32 inIndex, UTF16String& outFolder) {
  if (inIndex != 0) return zepcore::kResult_Failure;
  return MediaCacheFolder(outFolder);
}

// Reports that no pair is on record; OpenExistingConformedFile then goes on to its next place to
// look.
Kiln::SInt32 AudioSourceFileImpl::FindCacheFiles(UTF16String&, UTF16String&) { return -1; }

Kiln::SInt32 AudioSourceFileImpl::GetSideBySideConformFolder(Kiln::UInt32 inIndex, UTF16String& outFolder) {
  return SideBySideCacheFolder(GetMediaPath(), inIndex, outFolder);
}

// Looks up both files of the pair under keys that include the rate, so the same media conformed at
// two rates has two entries. The peak file is looked up only after the .cfa was found. On failure
// the caller must not use either path, since the first may already be filled in.
Kiln::SInt32 AudioSourceFileImpl::FindCacheFilesInDatabase(const Kiln::Guid& inMediaGuid,
                                                           UTF16String& outConformedPath, UTF16String& outPeakPath) {
  Kiln::InterfaceRef<IMediaAcceleratorDatabase> database = MediaAcceleratorDatabaseRef();
  const UTF16String rate = RateText(GetFrameRate());
  Kiln::SInt32 result =
      database->FindCacheFile(inMediaGuid, GetGuid(), GetStreamIndex(), u"cfa" + rate, outConformedPath);
  if (result >= 0)
    result = database->FindCacheFile(inMediaGuid, GetGuid(), GetStreamIndex(), u"pek" + rate, outPeakPath);
  return result;
}

// The keys must be built exactly as in FindCacheFilesInDatabase, or the entries will not be found
// again.
void AudioSourceFileImpl::RegisterCacheFilesInDatabase(const Kiln::Guid& inMediaGuid) {
  Kiln::InterfaceRef<IMediaAcceleratorDatabase> database = MediaAcceleratorDatabaseRef();
  Kiln::InterfaceRef<AudioPeakFile> peakFile = GetPeakFile();
  // Checked before the first entry is made, so a source without a peak file does not leave half a
  // pair in the database.
  if (!peakFile) throw Kiln::NullInterfaceException();
  const UTF16String rate = RateText(GetFrameRate());
  const UTF16String mediaPath = GetMediaPath();
  database->RegisterCacheFile(inMediaGuid, GetGuid(), mediaPath, GetStreamIndex(), u"cfa" + rate, GetFilePath(), false);
  database->RegisterCacheFile(inMediaGuid, GetGuid(), mediaPath, GetStreamIndex(), u"pek" + rate, peakFile->GetPath(),
                              false);
}

// With inAllowPartial, a source that can produce missing blocks on demand counts as complete too.
// The acquire load pairs with the release stores in StartOver and PurgeBlockCache.
bool AudioSourceFileImpl::IsComplete(bool inAllowPartial) {
  const bool complete = mComplete.load(std::memory_order_acquire);
  return inAllowPartial ? complete || mOnDemand.load(std::memory_order_relaxed) : complete;
}

bool AudioSourceFileImpl::Enqueue() {
  // One hold of the source lock over the queueing and the reset, so that nobody sees one without the other.
  Kiln::CriticalSectionLock lock(GetSourceLock(), "AudioSourceFileImpl::Enqueue");
  // When the base class refuses, the written blocks and the complete flag stay as they are.
  if (!AudioSourceImpl::Enqueue()) return false;
  StartOver();
  return true;
}

// Both files go in under the same key with this object as owner, so UpdateInBackend can reach the
// pair with that key.
void AudioSourceFileImpl::RegisterWithBackend(Kiln::UInt64 inKey) {
  Kiln::InterfaceRef<HW::IFileRegistry> registry = BackendFileRegistry();
  registry->RegisterFile(inKey, GetFilePath(), static_cast<HW::IFileOwner*>(this));
  registry->RegisterFile(inKey, GetPeakFilePath(), static_cast<HW::IFileOwner*>(this));
}

void AudioSourceFileImpl::UpdateInBackend(Kiln::UInt64 inKey, Kiln::UInt32 inValue) {
  Kiln::InterfaceRef<HW::IFileRegistry> registry = BackendFileRegistry();
  registry->UpdateFile(inKey, GetFilePath(), inValue);
  registry->UpdateFile(inKey, GetPeakFilePath(), inValue);
}

// Returns a copy made under the name lock, so the caller can use the path while SetConformedPath
// replaces it. OpenHandle calls this with a handle lock held, so code holding the name lock must
// not take a handle lock.
UTF16String AudioSourceFileImpl::GetFilePath() {
  Kiln::CriticalSectionLock lock(mNameLock, "AudioSourceFileImpl::GetFilePath");
  return mConformedFilePath;
}

UTF16String AudioSourceFileImpl::GetPeakFilePath() {
  const UTF16String path = GetFilePath();
  if (path.empty()) return path;
  return Kiln::PathUtils::GetFullDirectoryPart(path) + Kiln::PathUtils::GetFilePart(path) + u".pek";
}

void AudioSourceFileImpl::SetConformedPath(const UTF16String& inPath) {
  Kiln::CriticalSectionLock lock(mNameLock, "AudioSourceFileImpl::SetConformedPath");
  mConformedFilePath = inPath;
}

// Sets the conformed and the published duration in one hold of the lock, so they do not drift
// apart. Callers here already hold the source lock, which therefore has to allow the same thread
// in again.
void AudioSourceFileImpl::SetConformedDurations(zepmediatypes::TickTime inDuration) {
  Kiln::CriticalSectionLock lock(GetSourceLock(), "AudioSourceFileImpl::SetConformedDurations");
  SetConformedDuration(inDuration);
  SetPublishedConformedDuration(inDuration);
}

void AudioSourceFileImpl::SizeBlockCache() {
  Kiln::InterfaceRef<BlockCache> cache = GetBlockCache();
  // Only an empty cache is sized. Later calls, as from CreateConformedFile after a refused pair,
  // leave its size and blocks alone.
  if (cache && cache->GetSize() == 0) cache->Resize(GetBlockCount());
}

// The .cfa holds whole blocks of float samples, so the last block takes full room even when the
// audio ends inside it. Two channels and 10 blocks give 2 * 10 * 4 = 80 bytes for each frame of a
// block. The cast comes first so that the product is computed in 64 bits.
Kiln::UInt64 AudioSourceFileImpl::GetExpectedFileSize() const {
  return static_cast<Kiln::UInt64>(GetChannelCount()) * kBlockFrames * GetBlockCount() * sizeof(float);
}

Kiln::SInt32 AudioSourceFileImpl::GetDiskSpaceEstimate(Kiln::UInt64& outBytes) {
  outBytes = GetExpectedFileSize();
  if (Kiln::InterfaceRef<AudioPeakFile> peakFile = GetPeakFile())
    outBytes += peakFile->EstimateFileSize(static_cast<Kiln::UInt64>(GetBlockCount()) * kBlockFrames);
  return zepcore::kResult_SuccessNoResult;
}

// Copies the .cfa first and then the peak file, which is given this source's GUID. It succeeds
// only with both; without a peak file nothing is copied.
Kiln::SInt32 AudioSourceFileImpl::CopyFilesTo(const UTF16String&, const UTF16String& inDestination) {
  Kiln::InterfaceRef<AudioPeakFile> peakFile = GetPeakFile();
  if (!peakFile) return kResult_NoPeakFile;
  const Kiln::SInt32 result = Kiln::File::Copy(GetFilePath(), inDestination);
  if (result < 0) return result;
  const UTF16String peakDestination =
      Kiln::PathUtils::GetFullDirectoryPart(inDestination) +
      Kiln::PathUtils::RemoveIllegalFileNameCharacters(Kiln::PathUtils::GetFilePart(inDestination)) + u".pek";
  const Kiln::SInt32 peakResult = peakFile->CopyTo(peakDestination, GetGuid());
  if (peakResult < 0) {
    // Half a pair is no copy.
    Kiln::File::Delete(inDestination);
    return peakResult;
  }
  return result;
}

void AudioSourceFileImpl::UpdatePeakGuid() {
  if (Kiln::InterfaceRef<AudioPeakFile> peakFile = GetPeakFile()) peakFile->UpdateGuid(GetGuid());
}

// Drops the cached blocks and closes both handles and the peak file, but leaves the files on disk
// and the count of written blocks untouched.
void AudioSourceFileImpl::ReleaseFiles() {
  if (Kiln::InterfaceRef<BlockCache> cache = GetBlockCache()) cache->Clear();
  ClosePrefetchFile();
  CloseReadFile();
  if (Kiln::InterfaceRef<AudioPeakFile> peakFile = GetPeakFile()) peakFile->ClosePeakFile();
}

// Resets the count and the durations but not mComplete; StartOver is the variant that clears that
// flag as well.
void AudioSourceFileImpl::ForgetWrittenBlocks() {
  Kiln::CriticalSectionLock lock(GetSourceLock(), "AudioSourceFileImpl::ForgetWrittenBlocks");
  mBlocksWritten.store(0, std::memory_order_release);
  SetConformedDurations({});
}

void AudioSourceFileImpl::StartOver() {
  // The flag falls before the count, so the source stops calling itself complete before its blocks
  // are taken away.
  mComplete.store(false, std::memory_order_release);
  ForgetWrittenBlocks();
}

// Checks a pair whose prefetch handle was closed in the meantime. If the .cfa still opens and the
// peak file still matches, the written blocks stay valid; otherwise the source starts over with a
// new conformed file, using the old path as the hint.
Kiln::SInt32 AudioSourceFileImpl::RevalidateFiles() {
  {
    Kiln::CriticalSectionLock lock(mPrefetch.mLock, "AudioSourceFileImpl::RevalidateFiles");
    // An open handle, or a source with nothing written yet, leaves nothing to check.
    if (mPrefetch.mFile.IsOpen() || GetBlocksWritten() == 0) return zepcore::kResult_SuccessNoResult;
  }
  const Kiln::SInt32 result = OpenPrefetchFile();
  Kiln::InterfaceRef<AudioPeakFile> peakFile = GetPeakFile();
  if (result >= 0 && peakFile &&
      KnownPeakFiles::DoesPeakFileMatchOriginal(peakFile->GetPath(), GetChannelCount(), GetFrameRate(),
                                                GetStreamIndex(), GetGuid()))
    return result;
  StartOver();
  Initialize(GetChannelType(), GetFrameRate(), GetDuration());
  UTF16String displayName;
  {
    Kiln::CriticalSectionLock lock(mNameLock, "AudioSourceFileImpl::RevalidateFiles");
    // Copied in a scope of its own because CreateConformedFile takes the name lock again further
    // down.
    displayName = mDisplayName;
  }
  return CreateConformedFile(GetFilePath(), displayName);
}

Kiln::SInt32 AudioSourceFileImpl::DeleteFiles() {
  // A running step writes into the files: it ends first, and no step starts until they are gone.
  StepExclusion exclusion(*this);
  // The handles close before the deletion: they were opened to share reading and writing, not
  // deleting.
  ReleaseFiles();
  StartOver();
  // If the .cfa cannot be deleted, the peak file is kept as well, but the source has already been
  // reset to no written blocks.
  if (Kiln::File::Delete(GetFilePath()) < 0) return -1;
  if (Kiln::InterfaceRef<AudioPeakFile> peakFile = GetPeakFile()) peakFile->Delete();
  return zepcore::kResult_SuccessNoResult;
}

// Closes one of the two handles at the file manager's request. An unknown index gets -1.
Kiln::SInt32 AudioSourceFileImpl::OnCloseRequest(Kiln::SInt32 inFileIndex) {
  FileHandle* handle = inFileIndex == kPrefetchFileIndex ? &mPrefetch : inFileIndex == kReadFileIndex ? &mRead : nullptr;
  if (!handle) return -1;
  // Only tries the lock, so the file manager does not wait for a read in progress; a busy handle
  // is refused with -1. CloseHandle takes the same lock again on this thread, so the lock must be
  // recursive.
  Kiln::CriticalSectionTryLock lock(handle->mLock, "AudioSourceFileImpl::OnCloseRequest");
  if (!lock) return -1;
  return CloseHandle(*handle, inFileIndex, "AudioSourceFileImpl::OnCloseRequest");
}

// Looks for a usable pair and adopts it step by step; a failure at any step after the search falls
// back to CreateConformedFile. Blocks are marked written only once every check has passed, so a
// refused pair does not make the source look finished.
Kiln::SInt32 AudioSourceFileImpl::OpenOrCreateConformedFile(Kiln::UInt32 inChannelType,
                                                            zepmediatypes::FrameRate inSampleRate,
                                                            zepmediatypes::TickTime inDuration,
                                                            const UTF16String& inPathHint,
                                                            const UTF16String& inDisplayName) {
  const Kiln::SInt32 initialized = Initialize(inChannelType, inSampleRate, inDuration);
  if (initialized < 0) {
    PostError(initialized, GetStationName());
    return initialized;
  }
  {
    Kiln::CriticalSectionLock lock(mNameLock, "AudioSourceFileImpl::OpenOrCreateConformedFile");
    mDisplayName = inDisplayName;
  }
  UTF16String conformedPath, peakPath;
  if (OpenExistingConformedFile(inPathHint, inDisplayName, conformedPath, peakPath) < 0)
    return CreateConformedFile(inPathHint, inDisplayName);
  // Must come before the handles are opened and ReadBufferParameter runs, since they work on the
  // current conformed path.
  SetConformedPath(conformedPath);
  if (OpenPrefetchFile() < 0) return CreateConformedFile(inPathHint, inDisplayName);
  OpenReadFile();
  // Makes the peak file object that the next line checks; GetPeakFile would otherwise give
  // nothing, or the one of an earlier path.
  CreatePeakFile(peakPath, GetMediaPath(), GetGuid());
  if (!GetPeakFile()->ValidateExistingPeakFile(false)) return CreateConformedFile(inPathHint, inDisplayName);
  if (ReadBufferParameter() < 0) return CreateConformedFile(inPathHint, inDisplayName);
  // An existing pair was already checked for size and coverage, so the source goes straight to all
  // blocks written and then to complete.
  MarkAllBlocksWritten();
  SizeBlockCache();
  PurgeBlockCache();
  RegisterCacheFiles();
  return zepcore::kResult_SuccessNoResult;
}

// Tries the candidates in a fixed order: the hint, the recorded pair, the index of known peak
// files and last the folder of the media. The first valid pair wins and fills in both paths.
Kiln::SInt32 AudioSourceFileImpl::OpenExistingConformedFile(const UTF16String& inPathHint, const UTF16String&,
                                                            UTF16String& outConformedPath, UTF16String& outPeakPath) {
  Kiln::SInt32 result = -1;
  // Tries one candidate; true when it is the pair.
  auto tryCandidate = [&](const UTF16String& inConformedPath) {
    Kiln::File file;
    Kiln::UInt64 size = 0;
    if (OpenForReading(file, inConformedPath) < 0 || file.SizeOnDisk(size) < 0) {
      result = -1;
      return false;
    }
    // ValidateConformedFile opens the file itself; here the handle served only to prove that it
    // opens and to get its size.
    file.Close();
    UTF16String peakPath;
    result = ValidateConformedFile(inConformedPath, size, peakPath);
    if (result < 0) return false;
    outConformedPath = inConformedPath;
    outPeakPath = peakPath;
    return true;
  };

  if (!inPathHint.empty() && tryCandidate(inPathHint)) return 0;

  UTF16String recordedConformed, recordedPeak;
  result = FindCacheFiles(recordedConformed, recordedPeak);
  if (result >= 0 && tryCandidate(recordedConformed)) return 0;

  // The index matched only the header; the whole pair is checked as every other candidate is.
  UTF16String knownPeak;
  KnownPeakFiles::FindPathByContentStateID(knownPeak, GetChannelCount(), GetFrameRate(), GetStreamIndex(), GetGuid());
  if (!knownPeak.empty() && tryCandidate(MakeConformedFilePath(knownPeak))) return 0;

  const UTF16String mediaPath = GetMediaPath();
  if (!mediaPath.empty())
    result = FindExistingConformedFile(Kiln::PathUtils::GetFullDirectoryPart(mediaPath), outConformedPath, outPeakPath);
  // Without a media path this still returns the failure of an earlier attempt, since every success
  // has already returned 0.
  return result;
}

Kiln::SInt32 AudioSourceFileImpl::FindExistingConformedFile(const UTF16String& inFolder, UTF16String& outConformedPath,
                                                            UTF16String& outPeakPath) {
  if (!Kiln::PathUtils::IsDirectory(inFolder)) return zepcore::kResult_Failure;
  Kiln::SInt32 result = zepcore::kResult_Failure;
  for (const UTF16String& path : Kiln::Directory::GetContainedFilePaths(inFolder, u".cfa", 0, -1)) {
    Kiln::File file;
    Kiln::UInt64 size = 0;
    // A file that cannot be opened or measured is passed over without changing result, which keeps
    // the verdict on the last file that was validated.
    if (OpenForReading(file, path) < 0 || file.SizeOnDisk(size) < 0) continue;
    file.Close();
    UTF16String peakPath;
    result = ValidateConformedFile(path, size, peakPath);
    if (result >= 0) {
      outConformedPath = path;
      outPeakPath = peakPath;
      return 0;
    }
  }
  return result;
}

// Accepts a .cfa only if its peak file belongs to this source, its size is exactly the expected
// one and the peak file is complete with a plausible number of records. It returns 0 and sets
// outPeakPath, or returns -1 and leaves it alone.
Kiln::SInt32 AudioSourceFileImpl::ValidateConformedFile(const UTF16String& inConformedPath, Kiln::UInt64 inSizeOnDisk,
                                                        UTF16String& outPeakPath) {
  if (inConformedPath.empty()) return -1;
  const UTF16String peakPath = MakePeakFilePath(inConformedPath);
  if (!KnownPeakFiles::DoesPeakFileMatchOriginal(peakPath, GetChannelCount(), GetFrameRate(), GetStreamIndex(),
                                                 GetGuid()))
    return -1;
  if (inSizeOnDisk != GetExpectedFileSize()) return -1;
  // The peak file is written last: only a complete one that covers the whole duration vouches for
  // the samples.
  Kiln::File peakFile;
  PeakFileHeader header;
  if (OpenForReading(peakFile, peakPath) < 0 || !ReadPeakFileHeader(peakFile, header) || !header.mComplete ||
      header.mChannelCount != GetChannelCount() || header.mChannelCount == 0)
    return -1;
  // A record takes 4 bytes per channel, so 4000 bytes of data in two channels are 4000 / (2 * 4) =
  // 500 records per channel.
  const Kiln::UInt64 records = header.mDataSize / (static_cast<Kiln::UInt64>(header.mChannelCount) * 4);
  const Kiln::UInt64 frames = static_cast<Kiln::UInt64>(GetDuration().ToFrame64(GetFrameRate()));
  // The lower bound is the duration rounded up to whole records: at 256 frames per record, 1000
  // frames need (1000 + 255) / 256 = 4. The upper bound is the record count of all blocks filled
  // to the end, since the peaks may cover the padding of the last block.
  if (records < (frames + kPeakFramesPerRecord - 1) / kPeakFramesPerRecord ||
      records > static_cast<Kiln::UInt64>(GetBlockCount()) * (kBlockFrames / kPeakFramesPerRecord))
    return -1;
  Kiln::File file;
  if (OpenForReading(file, inConformedPath) < 0) return -1;
  outPeakPath = peakPath;
  return 0;
}

// Prepares a fresh pair, over the hinted one if that belongs to this source, else under a new name
// in the first conform folder that works. Only the final failure is posted as an error.
Kiln::SInt32 AudioSourceFileImpl::CreateConformedFile(const UTF16String& inPathHint, const UTF16String&) {
  SizeBlockCache();
  // Handles on a pair that was found and then refused would read the wrong file.
  ClosePrefetchFile();
  CloseReadFile();
  bool prepared = false;
  Kiln::SInt32 result = zepcore::kResult_Failure;
  // The hinted file is replaced only if it exists in a writable folder and its peak file names
  // this very instance. This keeps the source from overwriting a pair that belongs to something
  // else.
  if (!inPathHint.empty() && !Kiln::PathUtils::IsReadOnly(Kiln::PathUtils::GetFullDirectoryPart(inPathHint)) &&
      Kiln::PathUtils::ExistsOnDisk(inPathHint)) {
    const UTF16String peakPath = MakePeakFilePath(inPathHint);
    if (KnownPeakFiles::DoesPeakFileMatchInstance(peakPath, GetChannelCount(), GetFrameRate(), GetStreamIndex(),
                                                  GetMediaPath())) {
      // The index entry goes before the file is rebuilt, since it describes the header that is
      // about to be replaced.
      KnownPeakFiles::RemovePeakFileFromCache(peakPath);
      result = PrepareNewConformedFile(inPathHint);
      prepared = result >= 0;
    }
  }
  for (Kiln::UInt32 index = 0; !prepared; ++index) {
    UTF16String folder;
    const Kiln::SInt32 found = GetConformFolder(index, folder);
    if (found < 0) {
      // Only a failure for the first folder is reported as such. When later folders run out,
      // result keeps the reason the last attempt failed.
      if (index == 0) result = found;
      break;
    }
    // A read-only folder is skipped without touching result, so an earlier and more telling
    // failure survives.
    if (Kiln::PathUtils::IsReadOnly(folder)) continue;
    UTF16String conformedPath;
    result = ReserveNewName(folder, conformedPath);
    if (result < 0) continue;
    result = PrepareNewConformedFile(conformedPath);
    prepared = result >= 0;
    // A reserved name that could not be prepared is given back.
    if (!prepared) Kiln::File::Delete(MakePeakFilePath(conformedPath));
  }
  if (!prepared) {
    PostError(result, GetStationName());
    return result;
  }
  // The path has been set by PrepareNewConformedFile at this point, which this query depends on.
  if (ReadBufferParameter() < 0) {
    PostError(kResult_ConformedFileError, GetStationName());
    return GetStatus();
  }
  return zepcore::kResult_SuccessNoResult;
}

Kiln::SInt32 AudioSourceFileImpl::ReserveNewName(const UTF16String& inFolder, UTF16String& outConformedPath) {
  UTF16String displayName;
  {
    Kiln::CriticalSectionLock lock(mNameLock, "AudioSourceFileImpl::ReserveNewName");
    displayName = mDisplayName;
  }
  // The folder is joined without a separator, so it must already end in one. The name is cut to
  // safe limits before the rate and the extension are added, so these are not cut off. The name is
  // reserved through its .pek, and the .cfa path is derived from whichever name was granted.
  const UTF16String peakBase =
      MakePeakFilePath(inFolder + MakeSafeFileName(displayName) + u" " + RateText(GetFrameRate()) + u".cfa");
  UTF16String peakPath;
  // A name is free only when neither file of the pair exists.
  const Kiln::SInt32 result = ReserveUniqueFile(
      peakBase, [](const UTF16String& inPeak) { return Kiln::PathUtils::ExistsOnDisk(MakeConformedFilePath(inPeak)); },
      peakPath);
  if (result < 0) return result;
  outConformedPath = MakeConformedFilePath(peakPath);
  return 0;
}

// Points the source at the new pair and, where wanted, reserves the room of both files. The path
// and the peak file object are replaced even if a later step fails; CreateConformedFile then tries
// another name or gives up.
Kiln::SInt32 AudioSourceFileImpl::PrepareNewConformedFile(const UTF16String& inConformedPath) {
  SetConformedPath(inConformedPath);
  CreatePeakFile(MakePeakFilePath(inConformedPath), GetMediaPath(), GetGuid());
  // Without preallocation this is already a success, and no room is reserved for either file.
  if (!PreallocatePeakFile()) return 0;
  Kiln::File file;
  Kiln::SInt32 result = file.Create(inConformedPath, Kiln::File::kAccess_Write, Kiln::File::kShare_ReadWrite,
                                    Kiln::File::kDisposition_CreateOrReplace, kNormalAttributes, false);
  if (result < 0) return kResult_ConformedFileError;
  // Real space now, so that a full disk fails here and not in the middle of the conform.
  result = file.Preallocate(GetExpectedFileSize());
  // Both files get room for whole blocks, and the peak file is tried only after the .cfa has its
  // space.
  if (result >= 0) result = GetPeakFile()->Preallocate(static_cast<Kiln::UInt64>(GetBlockCount()) * kBlockFrames);
  file.Close();
  if (result < 0) {
    // Only the .cfa is removed here; for a newly reserved name the caller deletes the peak file.
    Kiln::File::Delete(inConformedPath);
    return ConformedFileFailure(result);
  }
  return 0;
}

Kiln::SInt32 AudioSourceFileImpl::ReadBufferParameter() {
  Kiln::UInt32 bytes = 0;
  const Kiln::SInt32 result = Kiln::DiskUtils::GetEfficientDiskBufferSizeFromPath(GetFilePath(), bytes);
  // A failed query keeps the previous value.
  if (result >= 0) mBufferParameter.store(bytes, std::memory_order_relaxed);
  return result;
}

// Failures are ignored because ReadBlockFromFile opens its handle again when it needs it.
void AudioSourceFileImpl::OpenFiles() {
  OpenPrefetchFile();
  OpenReadFile();
}

void AudioSourceFileImpl::ResetConformedState() {
  // The count is reset before the handles close, so GetBlockState stops reporting blocks as
  // written first.
  ForgetWrittenBlocks();
  ClosePrefetchFile();
  CloseReadFile();
}

void AudioSourceFileImpl::MarkAllBlocksWritten() {
  Kiln::CriticalSectionLock lock(GetSourceLock(), "AudioSourceFileImpl::MarkAllBlocksWritten");
  mBlocksWritten.store(GetBlockCount(), std::memory_order_release);
  // The duration is counted in whole blocks and so can be longer than the audio, up to the end of
  // the last block.
  SetConformedDurations(zepmediatypes::TickTime(static_cast<std::int64_t>(GetBlockCount()) * kBlockFrames, GetFrameRate()));
}

void AudioSourceFileImpl::AdvanceConformedDuration() {
  Kiln::CriticalSectionLock lock(GetSourceLock(), "AudioSourceFileImpl::AdvanceConformedDuration");
  // fetch_add returns the old count, hence the + 1: the call that finds 2 blocks publishes a
  // duration of 3 blocks. Holding the source lock keeps the count and the durations in step.
  const Kiln::UInt32 written = mBlocksWritten.fetch_add(1, std::memory_order_acq_rel) + 1;
  SetConformedDurations(
      zepmediatypes::TickTime(static_cast<std::int64_t>(written) * kBlockFrames, GetFrameRate()));
}

// Opens the file unless it is open already. Success always ends with a touch, which tells the file
// manager that the handle is in use.
Kiln::SInt32 AudioSourceFileImpl::OpenHandle(FileHandle& ioHandle, Kiln::SInt32 inIndex, const char* inLabel) {
  Kiln::CriticalSectionLock lock(ioHandle.mLock, inLabel);
  Kiln::SInt32 result = 0;
  if (!ioHandle.mFile.IsOpen()) {
    const UTF16String path = GetFilePath();
    result = OpenForReading(ioHandle.mFile, path);
    if (result < 0) return result;
    // Registered only on a real opening and undone in CloseHandle only on a real closing, so each
    // open handle has one entry.
    CL::FileManager::RegisterOpenFile(static_cast<CL::IOpenFileOwner*>(this), path, inIndex, 1);
  }
  CL::FileManager::TouchOpenFile(static_cast<CL::IOpenFileOwner*>(this), inIndex);
  return result;
}

Kiln::SInt32 AudioSourceFileImpl::CloseHandle(FileHandle& ioHandle, Kiln::SInt32 inIndex, const char* inLabel) {
  Kiln::CriticalSectionLock lock(ioHandle.mLock, inLabel);
  if (!ioHandle.mFile.IsOpen()) return -1;
  ioHandle.mFile.Close();
  CL::FileManager::UnregisterOpenFile(static_cast<CL::IOpenFileOwner*>(this), inIndex);
  return 0;
}

Kiln::SInt32 AudioSourceFileImpl::OpenPrefetchFile() {
  return OpenHandle(mPrefetch, kPrefetchFileIndex, "AudioSourceFileImpl::OpenPrefetchFile");
}
Kiln::SInt32 AudioSourceFileImpl::ClosePrefetchFile() {
  return CloseHandle(mPrefetch, kPrefetchFileIndex, "AudioSourceFileImpl::ClosePrefetchFile");
}
Kiln::SInt32 AudioSourceFileImpl::OpenReadFile() {
  return OpenHandle(mRead, kReadFileIndex, "AudioSourceFileImpl::OpenReadFile");
}
Kiln::SInt32 AudioSourceFileImpl::CloseReadFile() {
  return CloseHandle(mRead, kReadFileIndex, "AudioSourceFileImpl::CloseReadFile");
}

bool AudioSourceFileImpl::ReadPeakHeaderForConformedFile(const UTF16String& inConformedPath, Kiln::Guid& outMediaGuid) {
  // The path must be longer than ".cfa" alone, so that a name is left in front of the extension.
  if (inConformedPath.size() <= 4) return false;
  return KnownPeakFiles::GetPeakFileMediaGuid(MakePeakFilePath(inConformedPath), outMediaGuid);
}

// Uses the prefetch handle, which has its own lock and file position and so does not move the
// position of the read handle.
void AudioSourceFileImpl::Prefetch(zepmediatypes::TickTime inStart, Kiln::SInt64 inFrames) {
  PrefetchBlocks(inStart, inFrames, ReadHandle::kPrefetch);
}

Kiln::SInt32 AudioSourceFileImpl::ReadCachedAudio(zepmediatypes::TickTime inStart, SN::AudioBuffer& ioBuffer) {
  return ReadCachedBlocks(inStart, ioBuffer);
}

Kiln::SInt32 AudioSourceFileImpl::ReadCachedAudioReentrant(zepmediatypes::TickTime inStart,
                                                           SN::AudioBuffer& ioBuffer) {
  return ReadCachedBlocks(inStart, ioBuffer);
}

// The binary data and the flag play no part here; the audio comes from the blocks alone.
Kiln::SInt32 AudioSourceFileImpl::GetAudio(const CL::BinaryData&, SN::AudioBuffer& ioBuffer,
                                           zepmediatypes::TickTime inStart, bool) {
  return ReadBlocks(inStart, ioBuffer);
}

AudioSourceImpl::BlockState AudioSourceFileImpl::GetBlockState(Kiln::UInt32 inBlock) {
  // Blocks are written in order from 0, so one count describes them all: with a count of 5, blocks
  // 0 to 4 are written and block 5 is on demand or missing.
  if (inBlock < GetBlocksWritten()) return BlockState::kWritten;
  return mOnDemand.load(std::memory_order_relaxed) ? BlockState::kOnDemand : BlockState::kMissing;
}

// Reads one block for every channel of ioBlock, which must have the channel count of the file and
// room for kBlockFrames frames per channel. A file that ends early is not turned into an error:
// the caller has to compare outBytesRead with the size of the block.
Kiln::SInt32 AudioSourceFileImpl::ReadBlockFromFile(ReadHandle inHandle, Kiln::UInt32 inBlock,
                                                    SN::AudioBuffer& ioBlock, Kiln::UInt64& outBytesRead) {
  outBytesRead = 0;
  const bool prefetch = inHandle == ReadHandle::kPrefetch;
  FileHandle& handle = prefetch ? mPrefetch : mRead;
  // Held from the open to the last byte, so that the file manager's close request is refused meanwhile.
  Kiln::CriticalSectionLock lock(handle.mLock, "AudioSourceFileImpl::ReadBlockFromFile");
  // Takes the handle's lock a second time on this thread, and reopens the file if the file manager
  // had it closed.
  Kiln::SInt32 result = prefetch ? OpenPrefetchFile() : OpenReadFile();
  if (result < 0) return result;
  const Kiln::UInt64 channelBytes = Kiln::UInt64(kBlockFrames) * sizeof(float);
  // Within a block the channels follow one another, each with all its frames. Block 3 of a
  // two-channel file therefore starts at 3 * 2 = 6 times channelBytes, and one seek is enough for
  // all channels.
  result = handle.mFile.SetPosition(Kiln::UInt64(inBlock) * ioBlock.GetNumChannels() * channelBytes);
  for (Kiln::UInt32 c = 0; result >= 0 && c < ioBlock.GetNumChannels(); ++c) {
    size_t read = 0;
    result = handle.mFile.Read(ioBlock.GetChannel(c), channelBytes, read);
    outBytesRead += read;
    if (read != channelBytes) break;  // the file ends inside the block
  }
  return result;
}

// Also the step that makes the source complete, whether or not there was a cache to clear, so it
// belongs after the last block has been counted. The flag is stored last with release order: a
// thread that sees it through IsComplete also sees the clearing.
void AudioSourceFileImpl::PurgeBlockCache() {
  // Generated blocks stand in for audio the file now holds.
  if (mOnDemand.load(std::memory_order_relaxed))
    if (Kiln::InterfaceRef<BlockCache> cache = GetBlockCache()) cache->Clear();
  mComplete.store(true, std::memory_order_release);
}

}  // namespace Ost
