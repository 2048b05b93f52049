// The file importer's media-metadata interface: getters over the per-file record, and whether the
// file and its folder can be written.
#include <unistd.h>

#include "importers/FileImporter.h"
#include "kiln/PathUtils.h"
#include "ost/FileDesc.h"
#include "ost/IMediaModule.h"
#include "wrenfold/FileTypeFlags.h"
#include "zepcore/ResultCodes.h"

namespace Ost {

// Needs three things together: the module's entry for this file type carries the flag, the
// containing folder exists and is writable, and the file itself is not read-only. The flag is
// tested first, so other types never reach the disk.
bool FileImporter::CanWriteToMediaFolder() {
  const Kiln::InterfaceRef<IMediaModule> module(GetModule());
  if (!module) throw Kiln::NullInterfaceException();
  std::vector<FileDesc> fileTypes;
  module->GetSupportedFileTypes(fileTypes);
  const UTF16String path = GetInstanceString();
  bool allowed = false;
  // One flagged entry is enough: if the type is listed twice, an entry without the flag does not
  // cancel one that has it.
  for (const FileDesc& type : fileTypes)
    if (static_cast<Kiln::SInt32>(type.mFileType) == GetFileType() &&
        (type.mFlags & Wrenfold::kFileTypeFlag_CanWriteToMediaFolder) != 0)
      allowed = true;
  if (!allowed) return false;
  const UTF16String folder = Kiln::PathUtils::GetFullDirectoryPart(path);
  if (folder.empty() || !Kiln::PathUtils::IsDirectory(folder)) return false;
  // access tests the folder for the process's real user, and W_OK on a folder is about creating
  // and removing entries; the file's own state needs the separate IsReadOnly test.
  return access(zepcore::UTF16ToUTF8(folder).c_str(), W_OK) == 0 && !Kiln::PathUtils::IsReadOnly(path);
}

// Like the getters below, it copies the value out before the lock ends. Each getter locks for
// itself, so two calls in a row may see the record before and after an update.
zepmediatypes::TickTime FileImporter::GetOrigTime() {
  Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::GetOrigTime");
  return members->mOrigTime;
}

// ReadLegacyTimeInfo sets this time and the flag behind GetUseAlternateStart together, so check
// that flag before relying on the value.
zepmediatypes::TickTime FileImporter::GetAltTime() {
  Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::GetAltTime");
  return members->mAltTime;
}

UTF16String FileImporter::GetLogComment() {
  Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::GetLogComment");
  return members->mLogComment;
}

// ReadLegacyTimeInfo fills this from the record's tape name, converted from the code page. An
// empty name there replaces an earlier one.
UTF16String FileImporter::GetOrigReel() {
  Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::GetOrigReel");
  return members->mOrigReel;
}

UTF16String FileImporter::GetAltReel() {
  Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::GetAltReel");
  return members->mAltReel;
}

bool FileImporter::GetIsDropFrame() {
  Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::GetIsDropFrame");
  return members->mDropFrame;
}

bool FileImporter::IsDropnessIndeterminate() {
  Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::IsDropnessIndeterminate");
  return members->mDropnessIndeterminate;
}

// ReadLegacyTimeInfo turns this on when the alternate text is not empty and parses to a valid
// time.
bool FileImporter::GetUseAlternateStart() {
  Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::GetUseAlternateStart");
  return members->mUseAlternateStart;
}

// ReadSceneInfo swaps in a complete list under the write lock, so the copy made here is wholly old
// or wholly new. Times are already in frames of the block's rate: a start of 3003 with sample size
// 1001 arrives as frame 3.
std::vector<HW::Deprecated::MediaScene> FileImporter::GetMediaScenes() {
  Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::GetMediaScenes");
  std::vector<HW::Deprecated::MediaScene> scenes;
  for (const FileImporterScene& scene : members->mScenes) scenes.push_back({scene.sceneStart, scene.sceneDuration});
  return scenes;
}

bool FileImporter::GetIsPreviewRenderNoAlphaDetected() {
  Kiln::SharedObjectReadLock<Members> members(mMembers,
                                              "SharedObject/FileImporter::GetIsPreviewRenderNoAlphaDetected");
  return members->mPreviewRenderOriginalHadNoAlpha;
}

// The explicit base class qualifier is needed; without it the call would recurse into itself.
void FileImporter::GetStationName(Kiln::ImmutableString& outStation) { Importer::GetStationName(outStation); }

// All four parts are read under one lock, so they belong to the same timecode.
void FileImporter::GetRawTimecode(Kiln::SInt32& outHours, Kiln::SInt32& outMinutes, Kiln::SInt32& outSeconds,
                                  Kiln::SInt32& outFrames) {
  Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::GetRawTimecode");
  outHours = members->mRawTimecode.mHours;
  outMinutes = members->mRawTimecode.mMinutes;
  outSeconds = members->mRawTimecode.mSeconds;
  outFrames = members->mRawTimecode.mFrames;
}

// Only index 0 has a packet; any other index fails and leaves outPacket alone. The two unnamed
// arguments play no part.
Kiln::SInt32 FileImporter::GetXMPBinary(Kiln::SInt32, Kiln::SInt32 inIndex, Kiln::SInt32, CL::BinaryData& outPacket) {
  if (inIndex != 0) return zepcore::kResult_Failure;
  return ReadXMPBinary(outPacket);
}

bool FileImporter::CanWriteXMPToFile() {
  UTF16String path;
  bool supported = false;
  {
    // Path and flag are taken together, and the lock is released before the disk is asked, so a
    // slow file system does not hold up writers of the record.
    Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::CanWriteXMPToFile");
    path = members->mPath;
    supported = members->mFormatSupportsXMPWrite;
  }
  return supported && !Kiln::PathUtils::IsReadOnly(path);
}

}  // namespace Ost
