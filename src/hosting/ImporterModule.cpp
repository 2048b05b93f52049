/*
 * Answers questions about an importer plug-in from the record last published in mPublished, and
 * routes the work of making media info and moving accelerators. The capability getters read that
 * record afresh on each call and don't call the plug-in, so an answer can change once a new record
 * is published. Media info is made by one of two free functions, which get a reference to this
 * module and are chosen by the no-file capability and a caller's flag. Only the accelerator move
 * calls into the plug-in from here, and its answer is converted to a Kiln result.
 */
#include "hosting/ImporterModule.h"

#include <cstring>

#include "importers/FileMediaInfo.h"
#include "importers/ImporterErrors.h"
#include "importers/SyntheticMediaInfo.h"
#include "ostfoundation/MediaAcceleratorDatabase.h"

namespace Ost {

ImporterModule::ImporterModule() = default;

ImporterModule::~ImporterModule() = default;

void ImporterModule::GetSupportedFileTypes(std::vector<FileDesc>& ioFileTypes) {
  // One Get serves both ends of the insert. With two calls, begin and end could come from
  // different vectors if a publication fell between them.
  const std::vector<FileDesc>& descs = mPublished.Get().mFileDescs;
  // Appends, so entries the caller gathered from other modules stay, and duplicates are not
  // removed.
  ioFileTypes.insert(ioFileTypes.end(), descs.begin(), descs.end());
}

void ImporterModule::GetSupportedInstanceStrings(std::vector<UTF16String>& ioInstanceStrings) {
  // Adds one string per format, in format order; two formats with the same file type give the same
  // string twice.
  for (const FileDesc& desc : mPublished.Get().mFileDescs)
    ioInstanceStrings.push_back(zepcore::utility::NumberToUTF16(static_cast<Kiln::SInt32>(desc.mFileType)));
}

Kiln::SInt32 ImporterModule::GetPriority() { return GetPublishedField(&ksImportInfoRecord::mPriority); }
// An exact match, not a threshold: with priority 5, asking for 4 or 6 answers false.
bool ImporterModule::CheckPriority(Kiln::SInt32 inPriority) { return inPriority == GetPriority(); }
Kiln::SInt32 ImporterModule::GetDrawType() {
  return static_cast<Kiln::SInt32>(mPublished.Get().mDrawType);
}
// Any non-zero value in the record counts as yes, so 1 and -1 both answer true. The other
// yes-or-no getters follow the same rule.
bool ImporterModule::HasSetup() { return GetPublishedField(&ksImportInfoRecord::mHasSetup) != 0; }
bool ImporterModule::CanValidatePrefs() { return GetPublishedField(&ksImportInfoRecord::mCanValidatePrefs) != 0; }
bool ImporterModule::IsNoFile() { return GetPublishedField(&ksImportInfoRecord::mNoFile) != 0; }

Kiln::SInt32 ImporterModule::CreateMediaInfo(Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo,
                                             const UTF16String& inPath, Kiln::SInt32 inFileType,
                                             CL::BinaryData& ioPrefs, MetadataMap& ioMetadata,
                                             const zepmediatypes::FrameRate& inFrameRate,
                                             const zepmediatypes::FrameRate& inAudioRate, const FrameRect& inFrameRect,
                                             const zepmediatypes::PixelAspectRatio& inPixelAspectRatio,
                                             boost::shared_ptr<CL::StillSequence> inStillSequence, bool& ioPoolFlag,
                                             bool inFlag1, bool inFileFlag, bool inFlag2) {
  const Kiln::InterfaceRef<IImporterModulePrivate> self(static_cast<IImporterModulePrivate*>(this));
  // A no-file module takes the synthetic path only while inFileFlag is false; with the flag true
  // it goes down the file path like any other module. The synthetic path ignores the still
  // sequence and inFlag2, and leaves ioPoolFlag as the caller set it.
  if (IsNoFile() && !inFileFlag) {
    return CreateSyntheticMediaInfo(self, HasSetup(), outMediaInfo, inPath, inFileType, ioPrefs, ioMetadata,
                                    inFrameRate, inAudioRate, inFrameRect, inPixelAspectRatio, inFlag1);
  }
  return CreateFileMediaInfo(self, outMediaInfo, inPath, inFileType, ioPrefs, ioMetadata, inFrameRate, inAudioRate,
                             inFrameRect, inPixelAspectRatio, std::move(inStillSequence), ioPoolFlag, inFlag1, inFlag2);
}

Kiln::SInt32 ImporterModule::CreateMediaInfo(Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo,
                                             const UTF16String& inPath, Kiln::SInt32 inFileType,
                                             CL::BinaryData& ioPrefs, MetadataMap& ioMetadata,
                                             const zepmediatypes::FrameRate& inFrameRate,
                                             const zepmediatypes::FrameRate& inAudioRate, const FrameRect& inFrameRect,
                                             const zepmediatypes::PixelAspectRatio& inPixelAspectRatio,
                                             boost::shared_ptr<CL::StillSequence> inStillSequence, bool& ioPoolFlag,
                                             bool inFlag1, bool inFileFlag) {
  // Same routing as the longer overload, with inFlag2 fixed at false.
  return CreateMediaInfo(outMediaInfo, inPath, inFileType, ioPrefs, ioMetadata, inFrameRate, inAudioRate, inFrameRect,
                         inPixelAspectRatio, std::move(inStillSequence), ioPoolFlag, inFlag1, inFileFlag, false);
}

Kiln::SInt32 ImporterModule::ReattachAccelerator(const UTF16String& inOldPath, const UTF16String& inNewPath) {
  // The record borrows the characters of both strings, old path first, so its pointers hold only
  // while the caller's strings live unchanged.
  ksReattachRecord record{inOldPath.c_str(), inNewPath.c_str()};
  const Kiln::SInt32 answer = CallImportModuleStatic(kImpSel_ReattachAccelerator, reinterpret_cast<intptr_t>(&record), 0);
  return ImporterErrorToKilnResult(answer);
}

// Each getter here reads the record separately. Two asked in a row may answer from different
// publications; code needing a consistent set should take one whole copy through
// GetPublishedImportInfo.
bool ImporterModule::CanSetupOnDblClick() { return GetPublishedField(&ksImportInfoRecord::mCanSetupOnDblClick) != 0; }
bool ImporterModule::CanCreate() { return GetPublishedField(&ksImportInfoRecord::mCanCreate) != 0; }
bool ImporterModule::CanCopy() { return GetPublishedField(&ksImportInfoRecord::mCanCopy) != 0; }
bool ImporterModule::CanCalcSizes() { return GetPublishedField(&ksImportInfoRecord::mCanCalcSizes) != 0; }
bool ImporterModule::CanSave() { return GetPublishedField(&ksImportInfoRecord::mCanSave) != 0; }
bool ImporterModule::CanDelete() { return GetPublishedField(&ksImportInfoRecord::mCanDelete) != 0; }
bool ImporterModule::CanTrim() { return GetPublishedField(&ksImportInfoRecord::mCanTrim) != 0; }
bool ImporterModule::AvoidAudioConform() { return GetPublishedField(&ksImportInfoRecord::mAvoidAudioConform) != 0; }
bool ImporterModule::CanSupplyPeaks() { return GetPublishedField(&ksImportInfoRecord::mCanSupplyPeaks) != 0; }
bool ImporterModule::CanDoContinuousTime() { return GetPublishedField(&ksImportInfoRecord::mCanDoContinuousTime) != 0; }
bool ImporterModule::CanSupplyInfoName() { return GetPublishedField(&ksImportInfoRecord::mCanSupplyInfoName) != 0; }

// A fixed list, independent of the published record. An unlisted selector, even an unknown number,
// answers false, so a new static selector must be added here.
bool ImporterModule::SelectorIsStatic(Kiln::SInt32 inSelector) {
  switch (inSelector) {
    case kImpSel_Startup:
    case kImpSel_Shutdown:
    case kImpSel_GetIndFormat:
    case kImpSel_GetVersion7:
    case kImpSel_GetVersion8:
    case kImpSel_GetPrefs:
    case kImpSel_DeleteFile:
    case kImpSel_ReattachAccelerator:
    case kImpSel_GetSubTypes:
    case kImpSel_GetPluginID:
      return true;
    default:
      return false;
  }
}

void ImporterModule::RegisterAcceleratorHandler() {
  const UTF16String name = GetAcceleratorHandlerName();
  // The name is read once, at this call; a module whose name is empty now stays unregistered
  // unless this runs again.
  if (name.empty()) return;
  MediaAcceleratorDatabase::RegisterAcceleratorHandler(
      name, Kiln::InterfaceRef<Kiln::KilnUnknown>(static_cast<IMediaAcceleratorCopy*>(this)));
}

}  // namespace Ost
