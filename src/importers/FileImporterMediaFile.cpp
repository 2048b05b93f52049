// The file importer's field, alpha and file-information readers, and deleting its media files.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "calder/StillSequence.h"
#include "hosting/ImporterInstance.h"
#include "importers/FileImporter.h"
#include "kiln/File.h"
#include "kiln/PathUtils.h"
#include "video/NumberedStills.h"
#include "video/VideoImporterStream.h"
#include "xmp/XMPNamespaces.h"
#include "zepcore/ResultCodes.h"

namespace Ost {
namespace {

// A block found: read and not the "none" answer.
bool Found(Kiln::SInt32 inResult) { return inResult >= 0 && inResult != zepcore::kResult_SuccessNoResult; }

// The block's record when the block holds all of it; a shorter block counts as absent.
template <class Block>
bool ReadBlock(Kiln::SInt32 inResult, const std::vector<uint8_t>& inBytes, Block& outBlock) {
  // A longer block is accepted and its extra bytes are ignored. On false outBlock is left unset,
  // so callers read it only inside the branch where this returned true.
  if (!Found(inResult) || inBytes.size() < sizeof(Block)) return false;
  // Copied rather than cast, because the language does not let a byte buffer be read through a
  // pointer to an unrelated record type.
  std::memcpy(&outBlock, inBytes.data(), sizeof(Block));
  return true;
}

}  // namespace

// Asks for up to three blocks in a fixed order and stops at the first usable one. outUncertain is
// the answer to trust: it stays true when no block settled the field type. The return value is
// just the result of the last block asked for, so after three misses it describes the third
// request alone.
Kiln::SInt32 FileImporter::ReadFieldType(const CL::BinaryData& inPrefs, zepmediatypes::FieldType& outFieldType,
                                         bool& outUncertain) {
  outFieldType = zepmediatypes::kFieldType_Unknown;
  outUncertain = true;
  std::vector<uint8_t> bytes;
  Kiln::SInt32 result = ReadMetaData(inPrefs, kImpMetaData_Fiel, bytes);
  if (ksFielBlock fiel; ReadBlock(result, bytes, fiel)) {
    outUncertain = false;
    // Values other than 0 and 1 count as lower field first: 0 gives progressive, 1 upper first,
    // and 6 would give lower first.
    outFieldType = fiel.mFieldValue == 0   ? zepmediatypes::kFieldType_Progressive
                   : fiel.mFieldValue == 1 ? zepmediatypes::kFieldType_UpperFirst
                                           : zepmediatypes::kFieldType_LowerFirst;
  }
  if (outUncertain) {
    result = ReadMetaData(inPrefs, kImpMetaData_FIEL, bytes);
    if (ksFIELBlock block; ReadBlock(result, bytes, block)) {
      outUncertain = false;
      // mDominance matters only when mInterlaced is exactly 1. So 1 with dominance 0 is upper
      // first, 1 with dominance 1 is lower first, and an mInterlaced of 2 is progressive whatever
      // the dominance says.
      outFieldType = block.mInterlaced != 1   ? zepmediatypes::kFieldType_Progressive
                     : block.mDominance == 0 ? zepmediatypes::kFieldType_UpperFirst
                                             : zepmediatypes::kFieldType_LowerFirst;
    }
  }
  if (outUncertain) {
    result = ReadMetaData(inPrefs, kImpMetaData_Mocc, bytes);
    // The presence of this block is enough; its bytes are not looked at, so no size is checked.
    if (Found(result)) {
      outUncertain = false;
      outFieldType = zepmediatypes::kFieldType_Progressive;
    }
  }
  return result;
}

// The type, matte colour and inverted flag are written only where the block supplies them, so the
// caller must set its defaults first. Without a usable block all three keep those defaults and
// outUncertain stays true.
Kiln::SInt32 FileImporter::ReadAlphaInfo(const CL::BinaryData& inPrefs, HW::AlphaType& outAlphaType,
                                         Kiln::UInt32& outMatteColor, bool& outInverted, bool& outUncertain) {
  outUncertain = true;
  std::vector<uint8_t> bytes;
  const Kiln::SInt32 result = ReadMetaData(inPrefs, kImpMetaData_ALFA, bytes);
  ksALFABlock block;
  if (!ReadBlock(result, bytes, block)) return result;
  outUncertain = false;
  switch (block.mKind) {
    case kImpALFA_Premultiplied:
      // Byte 0 lands in the lowest bits: matte bytes 0x10, 0x20, 0x30 give 0x302010. Only this
      // kind sets a matte colour.
      outMatteColor = Kiln::UInt32{block.mMatte[2]} << 16 | Kiln::UInt32{block.mMatte[1]} << 8 | block.mMatte[0];
      outAlphaType = HW::kAlphaType_Premultiplied;
      break;
    case kImpALFA_Straight:
      outAlphaType = HW::kAlphaType_Straight;
      break;
    case kImpALFA_Ignore:
      outAlphaType = HW::kAlphaType_Ignore;
      break;
    case kImpALFA_None:
      outAlphaType = HW::kAlphaType_None;
      break;
    default:
      break;
  }
  // The flag is only ever raised here; a block without the bit leaves the caller's value alone.
  if (block.mFlags & kImpALFA_Inverted) outInverted = true;
  return result;
}

Kiln::SInt32 FileImporter::ReadInfo(CL::BinaryData& ioPrefs, MetadataMap& ioMetadata,
                                    const zepmediatypes::FrameRate& inFrameRate,
                                    const zepmediatypes::FrameRate& inAudioRate, const FrameRect& inFrameRect,
                                    const zepmediatypes::PixelAspectRatio& inPixelAspectRatio, Kiln::UInt64 inIndex,
                                    bool& outMoreStreams, bool& outMultipleStreams, bool, UTF16String&) {
  zepmediatypes::PixelAspectRatio xmpRatio;
  Kiln::SInt32 xmpFieldType = 0;
  {
    // Both values are copied in this short scope so that the read lock is gone before
    // ReadSceneInfo, which takes the write lock on the same members.
    Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::ReadInfo");
    xmpRatio = members->mPixelAspectRatio;
    xmpFieldType = members->mFieldType;
  }
  const Kiln::SInt32 stills = IsNumberedStillSequence() ? mStillSequence->GetNumberOfFrames() : 0;
  const Kiln::SInt32 result = Importer::ReadInfo(
      ioPrefs, ioMetadata, inIndex, inFrameRate, inAudioRate, inFrameRect, inPixelAspectRatio, xmpRatio,
      static_cast<zepmediatypes::FieldType>(xmpFieldType), outMoreStreams, outMultipleStreams, false, mStillSequence,
      stills);
  // Time and scene information come from the first file only, and scenes are read only after the
  // time information succeeded. A failure of either is not reported: the caller still gets the
  // result of the base class read.
  if (result >= 0 && inIndex == 0 && ReadTimeInfo(ioPrefs, inFrameRate, 0) >= 0) ReadSceneInfo(ioPrefs);
  if (result < 0 || inIndex != 0) return result;

  // Held across the test and the write, so no other holder of this lock can come between finding
  // the creation date missing and setting it.
  Kiln::CriticalSectionLock lock(Lock(), "FileImporter::ReadInfo2");
  if (!mXMPSession.Inspect([](const TXMPMeta<std::string>& inXMP) {
        return inXMP.DoesPropertyExist(Xmp::SchemaURI(Xmp::Schema::kXMP), kCreateDate);
      })) {
    // The current time is only the value handed in to GetFileAttributes; nothing is written to the
    // XMP unless that call succeeds.
    Kiln::SInt64 created = static_cast<Kiln::SInt64>(std::time(nullptr));
    zepmediatypes::TickTime timeOfDay;
    if (GetFileAttributes(0, created, timeOfDay, ioPrefs) >= 0) SetXMPMediaCreationDate(created, timeOfDay);
  }
  return result;
}

// A path other than this importer's own is answered with kResult_SuccessNoResult and nothing is
// touched. Otherwise the instances are quieted and the deferred clone dropped before any file
// goes, and the deletion is done by the host or the plug-in, depending on the module's CanDelete.
Kiln::SInt32 FileImporter::DeleteFile(const UTF16String& inPath) {
  Kiln::CriticalSectionLock lock(Lock(), "FileImporter::DeleteFile");
  Kiln::SInt32 result = zepcore::kResult_SuccessNoResult;
  if (inPath != GetInstanceString()) return result;
  VisitInstances([](const Kiln::InterfaceRef<IImporterInstance>& instance) {
    if (!instance) throw Kiln::NullInterfaceException();
    instance->QuietSynchronousB(true, 1000);
  });
  DropDeferredProcessingClone();

  const Kiln::InterfaceRef<IImporterModulePrivate> module = GetModule();
  const bool hostDeletes = !module->CanDelete();
  // The plug-in's answer for one file: 0 when it deleted the file.
  auto pluginDelete = [this, &module](const UTF16String& inFile) {
    // The record only borrows this string's buffer, so the string has to live until the plug-in
    // call returns.
    const UTF16String normalized = Kiln::PathUtils::ToNormalizedPath(inFile);
    ksDeleteFileRecord record;
    std::memset(&record, 0, sizeof record);
    record.mFileType = GetFileType();
    record.mPath = normalized.c_str();
    return module->CallImportModuleStatic(kImpSel_DeleteFile, reinterpret_cast<intptr_t>(&record), 0);
  };

  if (IsNumberedStillSequence()) {
    // Every member of the opened count, none past it. A member gone since the open (a gap, or the
    // first file) is no failure and does not end the loop; the plug-in is not asked for it.
    const int count = VisitStreams([](const auto&, const auto& video) {
      if (video.empty() || !video.front()) throw Kiln::NullInterfaceException();
      return video.front()->GetNumberOfStills();
    });
    bool failed = false;
    for (int i = 0; i < count; ++i) {
      UTF16String name;
      NumberedStills::IncrementFilePath(inPath, name, i);
      // The first failure is the one answered; the other files are still deleted.
      if (hostDeletes) {
        const Kiln::SInt32 deleted = Kiln::File::Delete(name);
        if (deleted == Kiln::kFileResult_NotFound) continue;
        // With answers 0, -5, 0 the result becomes 0, then -5, and stays -5. If every member is
        // missing, it keeps its initial kResult_SuccessNoResult.
        if (!failed) result = deleted;
        failed = failed || deleted < 0;
      } else if (!Kiln::PathUtils::ExistsOnDisk(name)) {
        continue;
      } else if (const Kiln::SInt32 answer = pluginDelete(name); answer != kImpErr_None && !failed) {
        // The condition calls the plug-in before it tests failed, so deletion goes on after a
        // failure. Swapping the two tests would stop it.
        result = ImporterErrorToKilnResult(answer);
        failed = result < 0;
      }
    }
    return result;
  }

  const Kiln::InterfaceRef<IImporterInstance> first = FirstInstance();
  if (!first) throw Kiln::NullInterfaceException();
  if (hostDeletes) return Kiln::File::Delete(first->GetFilePath());
  const Kiln::SInt32 answer = pluginDelete(first->GetFilePath());
  // Returning here skips the invalidation below, so a refused deletion leaves the instances as
  // they were.
  if (answer != kImpErr_None) return ImporterErrorToKilnResult(answer);
  // The plug-in removed the file: the importer is done with.
  VisitInstances([](const Kiln::InterfaceRef<IImporterInstance>& instance) { instance->Invalidate(); });
  return result;
}

}  // namespace Ost
