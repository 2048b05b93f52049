// Creating a file importer and opening its file: the format check, the restore of a saved importer
// state, the reads through the plug-in (one instance per media file) and the save of the outcome.
#include <sys/stat.h>

#include <vector>

#include "calder/StillSequence.h"
#include "audio/AudioImporterStream.h"
#include "hosting/FileDesc.h"
#include "hosting/ImporterInstance.h"
#include "importers/FileImporter.h"
#include "importers/FileMediaInfo.h"
#include "importers/MetadataService.h"
#include "kiln/File.h"
#include "kiln/PathUtils.h"
#include "zepcore/Contract.h"
#include "zepcore/Localizer.h"
#include "video/VideoImporterStream.h"
#include "zepcore/ResultCodes.h"

namespace Ost {
namespace {

// Ends the metadata service's use of a path on every way out, so that a queued XMP write of the file
// waits only while the file is read.
class ScopedFileUse {
 public:
  // BeginFileUse gets the stored copy, not the argument, so the destructor ends the use of exactly
  // the same path even if the caller's string has changed or gone.
  explicit ScopedFileUse(const UTF16String& inPath) : mPath(inPath) { MetadataService::BeginFileUse(mPath); }
  ~ScopedFileUse() { MetadataService::EndFileUse(mPath); }
  // A copy would call EndFileUse a second time for a single BeginFileUse.
  ScopedFileUse(const ScopedFileUse&) = delete;
  ScopedFileUse& operator=(const ScopedFileUse&) = delete;

 private:
  const UTF16String mPath;
};

// "*.MOV;*.QT" lists ".MOV" and ".QT": tokens between the delimiter characters, each cut at its ";".
bool ExtensionMatches(const std::vector<FileDesc>& inFormats, const UTF16String& inPath) {
  // The localized text is used as a set of characters, so with "*." both '*' and '.' split on
  // their own. For "*.MOV;*.QT" the pieces are two empties, "MOV;", another empty and "QT".
  const UTF16String delimiters = zepcore::config::Localizer::Localize(u"$$$/Halvard/Ostrum/Importer/ExtensionPrefix=*.");
  const UTF16String extension = zepcore::utility::FoldCase(Kiln::PathUtils::GetExtensionPart(inPath));
  for (const FileDesc& format : inFormats) {
    const UTF16String& patterns = format.mExtensionPatterns;
    size_t at = 0;
    while (at < patterns.size()) {
      // The last token has no delimiter after it; the minimum turns "not found" into the end of
      // the string, and the next value of at then ends the loop.
      const size_t end = std::min(patterns.find_first_of(delimiters, at), patterns.size());
      UTF16String token = patterns.substr(at, end - at);
      at = end + 1;
      if (token.empty()) continue;
      // A token without a semicolon is kept whole, since a failed find gives a length that substr
      // cuts to what is there.
      token = token.substr(0, token.find(u';'));
      if (zepcore::utility::FoldCase(u"." + token) == extension) return true;
    }
  }
  return false;
}

// A FIFO, socket or device would hold the plug-in's open, or the XMP reader's, until a peer came;
// only files and folders go on.
bool IsSpecialFile(const UTF16String& inPath) {
  struct stat status {};
  // stat follows links, so a link to a device is judged by its target. A path that cannot be
  // examined counts as not special and is left for the real open to report.
  return ::stat(zepcore::UTF16ToUTF8(inPath).c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
         !S_ISDIR(status.st_mode);
}

bool FileTypeMatches(const std::vector<FileDesc>& inFormats, const UTF16String& inPath) {
  const Kiln::UInt32 type = Kiln::File::GetOSFileType(inPath);
  // Zero means there is no type to compare; without this test a format whose mFileType is 0 would
  // match such files.
  if (type == 0) return false;
  for (const FileDesc& format : inFormats)
    if (format.mFileType == type) return true;
  return false;
}

}  // namespace

// Builds an importer with exactly one instance, which Open and CreateFileMediaInfo both fetch and
// require. The media file is not opened here. A null module gives an empty reference, which the
// caller has to test.
Kiln::InterfaceRef<FileImporter> FileImporter::Create(const Kiln::InterfaceRef<IImporterModulePrivate>& inModule,
                                                      Kiln::SInt32 inFileType, const zepmediatypes::FrameRate& inFrameRate,
                                                      const zepmediatypes::FrameRate& inAudioRate,
                                                      const FrameRect& inFrameRect,
                                                      const zepmediatypes::PixelAspectRatio& inPixelAspectRatio,
                                                      boost::shared_ptr<CL::StillSequence> inStillSequence,
                                                      bool inCreateFlag) {
  if (!ZEP_INPUT_CONTRACT(inModule != NULL)) return {};
  Kiln::InterfaceRef<FileImporter> importer;
  CreateInstance(importer);
  if (!importer) throw Kiln::NullInterfaceException();
  importer->Initialize(inModule, inFileType, inFrameRate, inAudioRate, inFrameRect, inPixelAspectRatio);
  const Kiln::InterfaceRef<IImporterInstance> first = ImporterInstance::CreateInstance();
  importer->AddInstance(first);
  const Kiln::InterfaceRef<ImporterInstance> concrete(first);
  if (!concrete) throw Kiln::NullInterfaceException();
  // The instance receives the importer's callback ID and shared lock, so the importer must be
  // initialized before this point.
  concrete->Initialize(inModule, inFileType, false, importer->GetCallbackInstanceID(), 0, CL::BinaryData(),
                       importer->GetSharedLock());
  importer->mStillSequence = std::move(inStillSequence);
  if (inCreateFlag) importer->mStateCache.Disable();
  return importer;
}

// Runs in a fixed order: reject unsuitable paths, compute the identifiers of the saved state, try
// to restore it, and only if that fails read through the plug-in and save the outcome. A restored
// state returns early, without opening the first instance.
Kiln::SInt32 FileImporter::Open(const UTF16String& inFilePath, bool& ioPoolFlag, CL::BinaryData& ioPrefs,
                                MetadataMap& ioMetadata, bool inFlag1) {
  if (!ZEP_INPUT_CONTRACT(!inFilePath.empty())) return zepcore::kResult_Failure;
  const Kiln::InterfaceRef<IMediaModule> media(GetModule());
  if (!media) throw Kiln::NullInterfaceException();
  std::vector<FileDesc> formats;
  media->GetSupportedFileTypes(formats);
  // Either match is enough, so a file with an unfamiliar extension still passes when its OS file
  // type is listed.
  if (!ExtensionMatches(formats, inFilePath) && !FileTypeMatches(formats, inFilePath)) return zepcore::kResult_NoMedia;
  // Must come before the content state query and the XMP read, which may both open the file.
  if (IsSpecialFile(inFilePath)) return zepcore::kResult_FileOpenFailed;

  const UTF16String normalizedPath = Kiln::PathUtils::ToNormalizedPath(inFilePath);
  const UTF16String pluginString = GetModule()->GetPluginString();
  zepcore::utility::Guid contentState;
  GetContentStateIDForPath(contentState, normalizedPath);
  zepcore::utility::Guid stateHash = GetImporterStateBaseHash(normalizedPath, ioPrefs, mStillSequence, pluginString);

  bool xmpRead = false;
  Kiln::SInt32 result = 0;
  // When this returns true, result is the saved outcome, which can be a failure. When it returns
  // false, xmpRead can still have been set, and the XMP is then not read again below.
  if (RestoreImporterStateFromMediaAcceleratorDatabase(inFilePath, normalizedPath, ioPrefs, stateHash, contentState,
                                                       xmpRead, result))
    return result;

  {
    // Declared before the lock, so it is destroyed after it: the file use ends once the lock is
    // released, and both are over before the state is saved.
    const ScopedFileUse fileUse(normalizedPath);
    Kiln::CriticalSectionLock lock(Lock(), "FileImporter::Open");
    {
      // Kept in its own scope so that the members are not write-locked during the long reads that
      // follow.
      Kiln::SharedObjectWriteLock<Members> members(mMembers, "SharedObject/FileImporter::Open2");
      members->mPath = inFilePath;
      members->mNormalizedPath = normalizedPath;
    }
    const Kiln::InterfaceRef<IImporterInstance> first = FirstInstance();
    if (!first) throw Kiln::NullInterfaceException();
    // Title and path go in before the instance's Open, which takes no path of its own.
    first->SetTitle(Kiln::PathUtils::GetFullFilePart(inFilePath));
    first->SetFilePath(inFilePath);
    if (!xmpRead) ReadXMPData();
    result = first->Open();
    if (result >= 0) {
      // Cleared first so that nothing from an earlier open remains beside what ReadRemainingFiles
      // adds.
      DropStreamsAndFiles();
      result = ReadRemainingFiles(ioPrefs, ioMetadata, inFlag1, &ioPoolFlag);
    }
    // After a failed read this block is skipped, so the failure is saved under the identifiers
    // computed before the read.
    if (result >= 0) {
      // Reading the file may have changed what names its state.
      GetContentStateIDForPath(contentState, normalizedPath);
      // The preferences are an input to this hash and ReadRemainingFiles may have changed them;
      // the old hash would file the state under the wrong preferences.
      stateHash = GetImporterStateBaseHash(normalizedPath, ioPrefs, mStillSequence, pluginString);
      PublishStreamCounts();
      Kiln::SharedObjectWriteLock<Members> members(mMembers, "SharedObject/FileImporter::Open3");
      members->mPrefs = ioPrefs;
      members->mOpenContentStateID = contentState;
    }
  }
  // A failure is saved too: the next open of the unchanged file answers it without the plug-in.
  SaveImporterStateToMediaAcceleratorDatabase(normalizedPath, stateHash, contentState, result);
  return result;
}

// Creates the importer, obtains preferences if the module needs them, then opens the file.
// outMediaInfo is assigned only when the open succeeds, so on other results the caller keeps what
// it passed in.
Kiln::SInt32 CreateFileMediaInfo(const Kiln::InterfaceRef<IImporterModulePrivate>& inModule,
                                 Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo, const UTF16String& inPath,
                                 Kiln::SInt32 inFileType, CL::BinaryData& ioPrefs, MetadataMap& ioMetadata,
                                 const zepmediatypes::FrameRate& inFrameRate, const zepmediatypes::FrameRate& inAudioRate,
                                 const FrameRect& inFrameRect, const zepmediatypes::PixelAspectRatio& inPixelAspectRatio,
                                 boost::shared_ptr<CL::StillSequence> inStillSequence, bool& ioPoolFlag, bool inFlag1,
                                 bool inFlag2) {
  const Kiln::InterfaceRef<FileImporter> importer =
      FileImporter::Create(inModule, inFileType, inFrameRate, inAudioRate, inFrameRect, inPixelAspectRatio,
                           std::move(inStillSequence), inFlag2);
  if (!importer) return zepcore::kResult_Failure;
  const bool hasSetup = importer->ModuleHasSetup();
  // Preferences are requested only when the module has a setup, none were given and inFlag1 is
  // false; with inFlag1 set, Open gets the empty preferences as they are.
  if (hasSetup && ioPrefs.IsEmpty() && !inFlag1) {
    const Kiln::InterfaceRef<IImporterInstance> first = importer->GetInstance(0);
    if (!first) throw Kiln::NullInterfaceException();
    // Open would set this path, but it has not run yet and ReadPrefs comes first.
    first->SetFilePath(inPath);
    // No active sequence in this host: timeline 0 at time zero.
    UTF16String createdFile;
    const Kiln::SInt32 prefs = importer->ReadPrefs(ioPrefs, ioMetadata, 0, 0, zepmediatypes::TickTime(), createdFile);
    // kResult_PrefsCreatedFile ends the call as well, before any open.
    if (prefs < 0 || prefs == zepcore::kResult_PrefsCreatedFile) return prefs;
  }
  // Preferences mean nothing to a module without setup. Left in, they would enter the state hash
  // and give one file several saved states. The caller's copy is emptied too, as it is passed by
  // reference.
  if (!hasSetup && !ioPrefs.IsEmpty()) ioPrefs = CL::BinaryData();
  const Kiln::SInt32 result = importer->Open(inPath, ioPoolFlag, ioPrefs, ioMetadata, inFlag1);
  // This reference keeps the importer alive after the local one goes; on failure no reference is
  // handed out here.
  if (result >= 0) outMediaInfo = Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>(importer);
  return result;
}

}  // namespace Ost
