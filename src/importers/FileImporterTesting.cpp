// What tests reach of the file importer before an open through the factory.
#include "hosting/ImporterInstance.h"
#include "importers/FileImporter.h"
#include "kiln/PathUtils.h"

namespace Ost {

// Gives a test an opened importer with one instance, built step by step here. The path goes into
// the members first because ReadXMPData later takes the normalized path from there. The importer
// is then initialized, and one instance is created on its shared lock, added to the list and
// opened. After a successful open the XMP, the media info for index 0 and the stream counts follow
// in that order.
Kiln::SInt32 FileImporter::OpenFirstFileForTesting(const Kiln::InterfaceRef<IImporterModulePrivate>& inModule,
                                                   const UTF16String& inPath, Kiln::SInt32 inFileType,
                                                   const zepmediatypes::FrameRate& inFrameRate) {
  {
    Kiln::SharedObjectWriteLock<Members> members(mMembers, "SharedObject/FileImporter::OpenFirstFileForTesting");
    members->mPath = inPath;
    members->mNormalizedPath = Kiln::PathUtils::ToNormalizedPath(inPath);
  }
  Initialize(inModule, inFileType, inFrameRate, zepmediatypes::kFrameRate_Audio48000, FrameRect{0, 0, 1920, 1080},
             zepmediatypes::kPixelAspectRatio_Square);
  Kiln::CriticalSectionLock lock(Lock(), "FileImporter::OpenFirstFileForTesting");
  Kiln::InterfaceRef<IImporterInstance> first = ImporterInstance::CreateInstance();
  CL::BinaryData prefs;
  Kiln::InterfaceRef<ImporterInstance>(first)->Initialize(inModule, inFileType, false, GetCallbackInstanceID(), 0,
                                                          prefs, GetSharedLock());
  first->SetFilePath(inPath);
  first->SetTitle(inPath);
  mInstances.push_back(first);
  const Kiln::SInt32 opened = first->Open();
  // The instance is already in mInstances and stays there after a failed open; XMP, info and
  // stream counts are left unread.
  if (opened < 0) return opened;
  ReadXMPData();
  MetadataMap metadata;
  bool more = false;
  bool multiple = false;
  const Kiln::SInt32 result = Importer::ReadInfo(
      prefs, metadata, 0, inFrameRate, zepmediatypes::kFrameRate_Audio48000, FrameRect{0, 0, 1920, 1080},
      zepmediatypes::kPixelAspectRatio_Square, zepmediatypes::kPixelAspectRatio_Unknown,
      zepmediatypes::kFieldType_Unknown, more, multiple, false, nullptr, 0);
  PublishStreamCounts();
  return result;
}

}  // namespace Ost
