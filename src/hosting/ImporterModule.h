#pragma once
// The abstract base of every importer module: the capabilities its plug-in reported, its formats and
// its draw type. The concrete class supplies the identity and the calls into the plug-in.
#include <vector>

#include "hosting/FileDesc.h"
#include "hosting/PublishedModuleRecord.h"
#include "ost/IImporterModulePrivate.h"
#include "ost/IMediaAcceleratorCopy.h"
#include "ost/IMediaModule.h"
#include "wrenfold/plugin/WrenfoldImporter.h"

namespace Ost {

class ImporterModule : public IMediaModule, public IMediaAcceleratorCopy, public IImporterModulePrivate {
 public:
  ImporterModule();
  ~ImporterModule() override;

  // IMediaModule
  void GetSupportedFileTypes(std::vector<FileDesc>& ioFileTypes) override;
  void GetSupportedInstanceStrings(std::vector<UTF16String>& ioInstanceStrings) override;
  Kiln::SInt32 GetPriority() override;
  bool CheckPriority(Kiln::SInt32 inPriority) override;
  Kiln::SInt32 GetDrawType() override;
  bool HasSetup() override;
  bool CanValidatePrefs() override;
  bool IsNoFile() override;
  Kiln::SInt32 CreateMediaInfo(Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo, const UTF16String& inPath,
                               Kiln::SInt32 inFileType, CL::BinaryData& ioPrefs, MetadataMap& ioMetadata,
                               const zepmediatypes::FrameRate& inFrameRate, const zepmediatypes::FrameRate& inAudioRate,
                               const FrameRect& inFrameRect, const zepmediatypes::PixelAspectRatio& inPixelAspectRatio,
                               boost::shared_ptr<CL::StillSequence> inStillSequence, bool& ioPoolFlag, bool inFlag1,
                               bool inFileFlag, bool inFlag2) override;
  Kiln::SInt32 CreateMediaInfo(Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo, const UTF16String& inPath,
                               Kiln::SInt32 inFileType, CL::BinaryData& ioPrefs, MetadataMap& ioMetadata,
                               const zepmediatypes::FrameRate& inFrameRate, const zepmediatypes::FrameRate& inAudioRate,
                               const FrameRect& inFrameRect, const zepmediatypes::PixelAspectRatio& inPixelAspectRatio,
                               boost::shared_ptr<CL::StillSequence> inStillSequence, bool& ioPoolFlag, bool inFlag1,
                               bool inFileFlag) override;

  // IMediaAcceleratorCopy: the plug-in moves its accelerator from the old path to the new one.
  Kiln::SInt32 ReattachAccelerator(const UTF16String& inOldPath, const UTF16String& inNewPath) override;

  // IImporterModulePrivate
  bool CanSetupOnDblClick() override;
  bool CanCreate() override;
  bool CanCopy() override;
  bool CanCalcSizes() override;
  bool CanSave() override;
  bool CanDelete() override;
  bool CanTrim() override;
  bool AvoidAudioConform() override;
  bool CanSupplyPeaks() override;
  bool CanDoContinuousTime() override;
  bool CanSupplyInfoName() override;
  bool SelectorIsStatic(Kiln::SInt32 inSelector) override;

 protected:
  // Registers the module with the media accelerator database under its handler name, if it has one.
  void RegisterAcceleratorHandler();

  // The record as last published, whole; any thread may ask while another publishes.
  ksImportInfoRecord GetPublishedImportInfo() const { return mPublished.Get().mImportInfo; }
  template <class T>
  T GetPublishedField(T ksImportInfoRecord::*inField) const {
    return mPublished.Get().mImportInfo.*inField;
  }

  // The record, the draw type, the formats and the handler name; the plug-in fills a copy of the
  // record, never a published one.
  PublishedModuleRecord mPublished;
};

}  // namespace Ost
