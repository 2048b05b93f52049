// Sizes on disk, copying and saving media through the importer plug-in or on disk.
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "audio/AudioImporterStream.h"
#include "audio/SyntheticAudioSource.h"
#include "calder/MediaTypes.h"
#include "importers/FileImporterTrimSupport.h"
#include "importers/ImporterErrors.h"
#include "kiln/File.h"
#include "kiln/ObjectPtr.h"
#include "kiln/PathUtils.h"
#include "video/NumberedStills.h"
#include "video/VideoImporterStream.h"

namespace Ost {
namespace {

// The text of a plug-in's path buffer up to its first zero; empty when none comes within the units
// the buffer holds.
UTF16String ReadBoundedPath(const ksUTF16Char* inBuffer, size_t inUnits) {
  if (!inBuffer) return {};
  // The bound is tested before each read, so a buffer without a zero is not read past its end.
  // Four units holding a, b, zero, c give the text ab.
  for (size_t i = 0; i < inUnits; ++i)
    if (inBuffer[i] == 0) return UTF16String(reinterpret_cast<const char16_t*>(inBuffer), i);
  return {};
}

// Turns a stream's sample type into the factor that EstimateTrimmedSize multiplies by. Type 4
// gives 3 bytes; a type that is not listed counts as 1 byte, the smallest answer.
Kiln::UInt64 BytesPerSample(Kiln::UInt32 inSampleType) {
  switch (inSampleType) {
    case 3:
    case 11:
      return 2;
    case 4:
    case 12:
      return 3;
    case 5:
    case 6:
    case 13:
    case 14:
      return 4;
    default:
      return 1;
  }
}

// Adds the sizes of the files `inFrom` to `inTo` - 1 after the path (0 names the path itself).
Kiln::SInt32 AddStillSizes(const UTF16String& inPath, Kiln::SInt64 inFrom, Kiln::SInt64 inTo, Kiln::UInt64& ioSize) {
  Kiln::SInt32 result = 0;
  // The range is half open: 2 to 5 adds the files 2, 3 and 4 steps after the path. An empty range
  // adds nothing and returns 0.
  for (Kiln::SInt64 i = inFrom; i < inTo; ++i) {
    UTF16String file;
    if (i == 0 || i > std::numeric_limits<int>::max())
      file = inPath;
    else
      NumberedStills::IncrementFilePath(inPath, file, static_cast<int>(i));
    Kiln::UInt64 size = 0;
    result = Kiln::File::SizeOnDisk(file, size);
    // The first file that cannot be measured ends the sum, and ioSize keeps what was added before
    // it.
    if (result < 0) return result;
    ioSize += size;
  }
  return result;
}

}  // namespace

// --- sizes --------------------------------------------------------------------------------------

Kiln::SInt32 FileImporter::GetSizeOnDisk(const CL::BinaryData& inPrefs, Kiln::UInt64& outSize) {
  // Numbered stills are summed file by file and do not ask the plug-in. For other media the
  // plug-in's answer comes first, and the size of the single file serves when it gives none.
  if (IsNumberedStillSequence()) return GetNumberedStillsSizeOnDisk(outSize);
  if (GetModule()->CanCalcSizes() && !IsStill() && GetSizeOnDiskFromImporter(inPrefs, outSize)) return 0;
  return Kiln::File::SizeOnDisk(GetInstanceString(), outSize);
}

Kiln::SInt32 FileImporter::GetNumberedStillsSizeOnDisk(Kiln::UInt64& outSize) {
  outSize = 0;
  const UTF16String path = GetInstanceString();
  const int count = NumberedStills::CountNumberedStillsFrames(path);
  // An empty sequence is an error, not a size of 0.
  if (count == 0) return zepcore::kResult_FileNotFound;
  return AddStillSizes(path, 0, count, outSize);
}

bool FileImporter::GetSizeOnDiskFromImporter(const CL::BinaryData& inPrefs, Kiln::UInt64& outSize) {
  return EstimateTrimmedSizeFromImporter(inPrefs, zepmediatypes::kTime_Invalid, zepmediatypes::kTime_Invalid, outSize);
}

// Asks the plug-in for a size in its own time units. outSize is written only when the answer is
// true, so a caller can go on to its own estimate after false.
bool FileImporter::EstimateTrimmedSizeFromImporter(const CL::BinaryData& inPrefs, const zepmediatypes::TickTime& inStart,
                                                   const zepmediatypes::TickTime& inDuration, Kiln::UInt64& outSize) {
  if (!GetModule()->CanCalcSizes()) return false;
  UnquietBracket bracket(*this, true);
  // The plug-in is not asked when the importer could not be made ready for the call.
  if (bracket.GetFailure() < 0) return false;

  ksCalcSizeRecord record;
  std::memset(&record, 0, sizeof record);
  TimeBase base;
  if (!GetTimeBase(base)) return false;
  // The whole file is asked for with start and duration 0 (kTime_Invalid marks that call here).
  const bool whole = inStart == zepmediatypes::kTime_Invalid && inDuration == zepmediatypes::kTime_Invalid;
  // A time that does not convert to the plug-in's units ends the attempt. When just one of the two
  // times is kTime_Invalid, the request is not for the whole file and both go through ToUnits.
  if (!whole && (!base.ToUnits(inStart, record.mStart) || !base.ToUnits(inDuration, record.mDuration))) return false;
  const Kiln::InterfaceRef<IImporterInstance> first = GetFirstInstance();
  record.mPrivateData = first->GetPrivateData();
  record.mPrefs = PrefsPointer(inPrefs);
  // Starts below zero so that a plug-in that reports no error but leaves the field alone is caught
  // by the test for a size above 0.
  record.mSize = -1;
  record.mScale = base.mScale;
  record.mSampleSize = base.mSampleSize;
  const Kiln::SInt32 answer = first->CallCalcSizeSelector(inPrefs, reinterpret_cast<intptr_t>(&record));
  if (answer != kImpErr_None || record.mSize <= 0) return false;
  outSize = static_cast<Kiln::UInt64>(record.mSize);
  return true;
}

Kiln::SInt32 FileImporter::EstimateTrimmedSize(const CL::BinaryData& inPrefs, const zepmediatypes::TickTime& inStart,
                                               const zepmediatypes::TickTime& inDuration, Kiln::UInt64& outSize) {
  if (GetModule()->CanCalcSizes() && EstimateTrimmedSizeFromImporter(inPrefs, inStart, inDuration, outSize)) return 0;
  Kiln::UInt64 fileSize = 0;
  // Measured before the sequence is singled out, so a path that cannot be measured fails for both
  // kinds of media.
  if (const Kiln::SInt32 result = Kiln::File::SizeOnDisk(GetInstanceString(), fileSize); result < 0) return result;
  if (IsNumberedStillSequence()) return EstimateStillSequenceTrimSize(inStart, inDuration, outSize);

  // This stays the answer when there are no streams or when the arithmetic below gives no usable
  // number.
  outSize = fileSize;
  VisitStreams([&](const auto& audioStreams, const auto& videoStreams) {
    if (!videoStreams.empty()) {
      // A share of the file; a stream without duration, or a share that is no number, leaves the
      // whole file's size.
      const double whole = videoStreams.front()->GetDuration().ToSeconds();
      const double share = inDuration.ToSeconds() / whole;
      // Bytes are taken as spread evenly over the duration, so the start plays no part. A file of
      // 1000 bytes and 10 seconds, trimmed to 2.5 seconds, has a share of 0.25 and gives 250
      // bytes.
      const double size = static_cast<double>(fileSize) * share;
      // The upper bound is 2 to the power of 64. Casting a double outside the range of the integer
      // type is undefined in C++, so the range is checked before the cast. A zero duration has
      // already been divided by, but its result is dropped here.
      if (whole > 0.0 && std::isfinite(size) && size >= 0.0 && size < 18446744073709551616.0)
        outSize = static_cast<Kiln::UInt64>(size);
    } else if (!audioStreams.empty()) {
      AudioImporterStream& audio = *audioStreams.front();
      // Without video the estimate is the size of plain samples, not a share of the file: 48000
      // frames of 2 channels at 2 bytes give 192000 bytes.
      const Kiln::SInt64 frames = inDuration.ToFrame64(audio.GetFrameRate());
      const Kiln::UInt64 channels = GetChannelCountForChannelType(static_cast<Kiln::SInt32>(audio.GetChannelType()));
      Kiln::UInt64 size = 0;
      // The sign is tested before the cast, which would turn -1 into a huge count. A negative
      // count or an overflowing product leaves the whole file's size in outSize.
      if (frames >= 0 && !__builtin_mul_overflow(static_cast<Kiln::UInt64>(frames), channels, &size) &&
          !__builtin_mul_overflow(size, BytesPerSample(audio.GetSampleType()), &size))
        outSize = size;
    }
  });
  return 0;
}

Kiln::SInt32 FileImporter::EstimateStillSequenceTrimSize(const zepmediatypes::TickTime& inStart,
                                                         const zepmediatypes::TickTime& inDuration,
                                                         Kiln::UInt64& outSize) {
  outSize = 0;
  const UTF16String path = GetInstanceString();
  if (NumberedStills::CountNumberedStillsFrames(path) == 0) return zepcore::kResult_FileNotFound;
  zepmediatypes::FrameRate rate;
  // The rate of the first video stream maps times to files; a sequence without a video stream
  // throws.
  VisitStreams([&rate](const auto&, const auto& video) {
    if (video.empty()) throw Kiln::NullInterfaceException();
    rate = video.front()->GetFrameRate();
  });
  // One file holds one frame, so frame numbers serve as file offsets. At 25 frames a second, a
  // start of 2 seconds and a duration of 1 second give the range 50 to 75, which adds files 50
  // through 74.
  const Kiln::SInt64 start = inStart.ToFrame32(rate);
  const Kiln::SInt64 duration = inDuration.ToFrame32(rate);
  // The first file is read to see that the sequence is there; it counts only inside the range.
  Kiln::UInt64 firstSize = 0;
  if (const Kiln::SInt32 result = Kiln::File::SizeOnDisk(path, firstSize); result < 0) return result;
  return AddStillSizes(path, start, start + duration, outSize);
}

// --- copying ------------------------------------------------------------------------------------

Kiln::SInt32 FileImporter::CopyFile(const CL::BinaryData& inPrefs, UTF16String& ioDestinationPath,
                                    ImportProgressFunction inProgress, void* inContext) {
  const UTF16String path = GetInstanceString();
  if (!Kiln::PathUtils::ExistsOnDisk(path)) return zepcore::kResult_FileNotFound;
  // The scope spans all three ways of copying. The disk copy is not handed inProgress: its
  // callback gets this importer and reports through mJobProgress.
  ProgressScope scope(*this, inProgress, inContext);
  // Comes before the other ways because the plain copy at the end carries only the one file at
  // path.
  if (IsNumberedStillSequence()) return CopyNumberedStills(path, ioDestinationPath, inProgress, inContext);
  if (CanCopy()) return CopyUsingImporter(inPrefs, path, ioDestinationPath, inProgress, inContext);
  return Kiln::File::CopyWithProgress(path, ioDestinationPath, &CopyProgressCallback, this);
}

Kiln::SInt32 FileImporter::CopyNumberedStills(const UTF16String& inSourcePath, const UTF16String& inDestinationPath,
                                              ImportProgressFunction inProgress, void* inContext) {
  const int count = NumberedStills::CountNumberedStillsFrames(inSourcePath);
  if (count == 0) return zepcore::kResult_FileNotFound;
  return CopyNumberedFiles(inSourcePath, inDestinationPath, count, inProgress, inContext);
}

// Passed as a plain function pointer, so the importer travels in inData. Without one there is
// nothing to report to and the answer is true; otherwise the answer is that of ReportCopy.
bool FileImporter::CopyProgressCallback(float inFraction, void* inData) {
  auto* const importer = static_cast<FileImporter*>(inData);
  if (!importer) return true;
  return importer->mJobProgress.ReportCopy(inFraction);
}

Kiln::SInt32 FileImporter::CopyUsingImporter(const CL::BinaryData& inPrefs, const UTF16String& inSourcePath,
                                             UTF16String& ioDestinationPath, ImportProgressFunction inProgress,
                                             void* inContext) {
  // CopyFile already holds a scope; this one supplies the token that goes to the plug-in and the
  // cancel state read after the copy.
  ProgressScope scope(*this, inProgress, inContext);
  UnquietBracket bracket(*this, true);
  if (bracket.GetFailure() < 0) return bracket.GetFailure();

  const UTF16String source = Kiln::PathUtils::ToNormalizedPath(inSourcePath);
  const UTF16String destination = Kiln::PathUtils::ToNormalizedPath(ioDestinationPath);
  // The plug-in gets a buffer that always ends in a zero: a longer path is refused.
  if (destination.size() >= kImportCopyPathLength) return Kiln::kFileResult_InvalidPath;
  // The plug-in gets a block it may write to, so that it can change the destination in place
  // without touching the local string. It starts filled with zeros, and since the text is shorter
  // than the block, a zero follows it.
  Kiln::ObjectPtr<std::vector<ksUTF16Char>> buffer(new std::vector<ksUTF16Char>(kImportCopyPathLength, 0));
  std::memcpy(buffer->data(), destination.data(), destination.size() * sizeof(ksUTF16Char));

  const Kiln::InterfaceRef<IImporterInstance> first = GetFirstInstance();
  ksPrepareCopyRecord prepare;
  std::memset(&prepare, 0, sizeof prepare);
  prepare.mPrivateData = first->GetPrivateData();
  prepare.mPrefs = PrefsPointer(inPrefs);
  prepare.mSourcePath = reinterpret_cast<const ksUTF16Char*>(source.c_str());
  prepare.mDestinationBuffer = buffer->data();
  ksCopyFileRecord copy;
  std::memset(&copy, 0, sizeof copy);
  copy.mPrivateData = prepare.mPrivateData;
  copy.mPrefs = prepare.mPrefs;
  copy.mSourcePath = prepare.mSourcePath;
  // Points at the buffer rather than at destination, so a path that the prepare call rewrites in
  // place is the one the copy uses.
  copy.mDestinationPath = buffer->data();
  copy.mProgress = &ImportProgressCallback;
  copy.mProgressData = scope.GetToken();

  // A cancel removes only what the copy made at the path the host asked for.
  const bool destinationWasThere = Kiln::PathUtils::ExistsOnDisk(destination);
  UTF16String returned;
  Kiln::SInt32 answer;
  {
    // One lock covers both calls, because the copy depends on the buffer and the path that the
    // prepare call leaves behind.
    Kiln::CriticalSectionLock lock(Lock(), "FileImporter::CopyUsingImporter");
    const Kiln::SInt32 prepared = GetModule()->CallImportModuleInstance(
        inPrefs, kImpSel_PrepareCopy, reinterpret_cast<intptr_t>(&prepare), 0, zepcore::utility::kNullGuid, 0);
    (*buffer)[kImportCopyPathLength - 1] = 0;
    // The block is released whatever the prepare call answered, but its text counts only after
    // kImpErr_None. A failed prepare does not stop the copy, which then uses the buffer.
    if (prepare.mReturnedPath) {
      // Read no further than the block the plug-in allocated; a block the runtime did not make
      // measures 0 and gives no path.
      if (prepared == kImpErr_None) {
        const char* const block = reinterpret_cast<const char*>(prepare.mReturnedPath);
        // The block is measured in bytes and read in units, so 512 bytes allow 256 units of two
        // bytes.
        const UTF16String text = ReadBoundedPath(prepare.mReturnedPath, KsGetPtrSize(block) / sizeof(ksUTF16Char));
        if (Kiln::PathUtils::IsValidPath(text)) returned = Kiln::PathUtils::ToNormalizedPath(text);
      }
      KsDisposePtr(reinterpret_cast<char*>(prepare.mReturnedPath));
    }
    // The record holds only a pointer into returned, so that string must stay alive and unchanged
    // until the copy call is over.
    if (!returned.empty()) copy.mDestinationPath = reinterpret_cast<const ksUTF16Char*>(returned.c_str());
    answer = GetModule()->CallImportModuleInstance(inPrefs, kImpSel_CopyFile, reinterpret_cast<intptr_t>(&copy), 0,
                                                   zepcore::utility::kNullGuid, 0);
  }
  // Comparing pointers tells which path the copy was given. The buffer is read after the call, so
  // a change made during the copy is seen as well.
  const UTF16String written =
      copy.mDestinationPath == buffer->data() ? ReadBoundedPath(buffer->data(), kImportCopyPathLength) : returned;
  Kiln::SInt32 result = ImporterErrorToKilnResult(answer);
  // A cancel wins over the plug-in's answer, even over success, and leaves ioDestinationPath as
  // the caller passed it. The destination is removed only if it was absent before the copy and
  // differs from the source.
  if (scope.WasCancelled()) {
    result = zepcore::kResult_Cancelled;
    // Never a path the plug-in left in the buffer: it may name any file.
    if (!destinationWasThere && destination != source && Kiln::PathUtils::ExistsOnDisk(destination))
      RemoveFiles({destination});
  } else if (!written.empty() && Kiln::PathUtils::IsValidPath(written) && Kiln::PathUtils::ExistsOnDisk(written)) {
    // The caller learns where the copy really went, which may differ from the path asked for; only
    // a valid path that exists on disk gets here.
    ioDestinationPath = written;
  }
  bracket.Close();
  return result;
}

// --- saving -------------------------------------------------------------------------------------

Kiln::SInt32 FileImporter::SaveMediaFile(const CL::BinaryData& inPrefs, const UTF16String& inSourcePath,
                                         const UTF16String& inDestinationPath, bool inFlag,
                                         ImportProgressFunction inProgress, void* inContext) {
  ProgressScope scope(*this, inProgress, inContext);
  // A module without this support is refused before anything is opened, with the refusal mapped
  // like an answer from the plug-in.
  if (!GetModule()->GetSupportsVersion8()) return ImporterErrorToKilnResult(1);
  UnquietBracket bracket(*this, true);
  if (bracket.GetFailure() < 0) return bracket.GetFailure();

  const UTF16String source = Kiln::PathUtils::ToNormalizedPath(inSourcePath);
  const UTF16String destination = Kiln::PathUtils::ToNormalizedPath(inDestinationPath);
  ksSaveFileRecord record;
  std::memset(&record, 0, sizeof record);
  record.mPrivateData = GetFirstInstance()->GetPrivateData();
  record.mPrefs = PrefsPointer(inPrefs);
  // The record keeps bare pointers, so source and destination are locals that outlive the call.
  record.mSourcePath = reinterpret_cast<const ksUTF16Char*>(source.c_str());
  record.mDestinationPath = reinterpret_cast<const ksUTF16Char*>(destination.c_str());
  record.mFlag = inFlag ? 1 : 0;
  record.mProgress = &ImportProgressCallback;
  record.mProgressData = scope.GetToken();
  Kiln::SInt32 answer;
  {
    Kiln::CriticalSectionLock lock(Lock(), "FileImporter::SaveMediaFile");
    answer = GetModule()->CallImportModuleInstance(inPrefs, kImpSel_SaveFile, reinterpret_cast<intptr_t>(&record), 0,
                                                   zepcore::utility::kNullGuid, 0);
  }
  bracket.Close();
  // Only a successful save moves the importer to the new path. Both forms change under one write
  // lock, so a reader does not meet a new path beside an old normalized one; RefreshFile compares
  // against the caller's form, which mPath keeps.
  if (answer == kImpErr_None) {
    // The importer now stands for the saved file.
    Kiln::SharedObjectWriteLock<Members> members(mMembers, "SharedObject/FileImporter::SaveMediaFile");
    members->mPath = inDestinationPath;
    members->mNormalizedPath = destination;
  }
  return ImporterErrorToKilnResult(answer);
}

}  // namespace Ost
