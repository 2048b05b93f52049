#include "media/MediaImporterModuleShim.h"

#include "calder/StillSequence.h"
#include "wrenfold/plugin/WrenfoldImporter.h"
#include "zepcore/Contract.h"
#include "zepcore/ResultCodes.h"

namespace Ost {
namespace {

constexpr Kiln::UInt32 kShimFileTypeBase = 0xFFFF0000u;
constexpr Kiln::UInt32 kShimFileTypeFlags = kImpFormat_AudioOnly | kImpFormat_AudioVideo;

// Process-wide, shared by every shim.
std::atomic<Kiln::UInt32> sNextShimNumber{1};
std::atomic<Kiln::UInt32> sNextFileTypeNumber{0};

}  // namespace

MediaImporterModuleShim::MediaImporterModuleShim() : mNumber(sNextShimNumber.fetch_add(1)) {}

void MediaImporterModuleShim::SetModule(const Kiln::InterfaceRef<Wrenfold::MediaImporterModule>& inModule) {
  mModule = inModule;
}

Wrenfold::MediaImporterModule& MediaImporterModuleShim::Module() const {
  if (!mModule) throw Kiln::NullInterfaceException();
  return *mModule;
}

UTF16String MediaImporterModuleShim::GetMatchName() {
  UTF16String name;
  Module().GetMatchName(name);
  return name;
}

UTF16String MediaImporterModuleShim::GetTitle() {
  UTF16String title;
  Module().GetTitle(title);
  return title;
}

void MediaImporterModuleShim::GetSupportedFileTypes(std::vector<FileDesc>& ioFileTypes) {
  Wrenfold::MediaImporterModule& module = Module();
  std::call_once(mFileTypesMade, [&] {
    for (const Wrenfold::MediaImporterModule::FileType& pair : module.GetFileTypes()) {
      FileDesc desc;
      desc.mFileType = kShimFileTypeBase | sNextFileTypeNumber.fetch_add(1);
      desc.mDescription = zepcore::UTF8ToUTF16(pair.second);
      desc.mExtensionPatterns = u"*." + zepcore::UTF8ToUTF16(pair.first);
      desc.mFlags = kShimFileTypeFlags;
      mFileTypes.push_back(std::move(desc));
    }
  });
  ioFileTypes.insert(ioFileTypes.end(), mFileTypes.begin(), mFileTypes.end());
}

Kiln::SInt32 MediaImporterModuleShim::GetPriority() { return static_cast<Kiln::SInt32>(Module().GetPriority()); }

bool MediaImporterModuleShim::CheckPriority(Kiln::SInt32 inPriority) { return inPriority == GetPriority(); }

Kiln::SInt32 MediaImporterModuleShim::CreateMediaInfo(
    Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo, const UTF16String& inPath, Kiln::SInt32 inFileType,
    CL::BinaryData& ioPrefs, MetadataMap& ioMetadata, const zepmediatypes::FrameRate& inFrameRate,
    const zepmediatypes::FrameRate& inAudioRate, const FrameRect& inFrameRect,
    const zepmediatypes::PixelAspectRatio& inPixelAspectRatio, boost::shared_ptr<CL::StillSequence> inStillSequence,
    bool& ioPoolFlag, bool inFlag1, bool inFileFlag, bool) {
  return CreateMediaInfo(outMediaInfo, inPath, inFileType, ioPrefs, ioMetadata, inFrameRate, inAudioRate, inFrameRect,
                         inPixelAspectRatio, std::move(inStillSequence), ioPoolFlag, inFlag1, inFileFlag);
}

Kiln::SInt32 MediaImporterModuleShim::CreateMediaInfo(Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>&,
                                                      const UTF16String&, Kiln::SInt32, CL::BinaryData&, MetadataMap&,
                                                      const zepmediatypes::FrameRate&, const zepmediatypes::FrameRate&,
                                                      const FrameRect&, const zepmediatypes::PixelAspectRatio&,
                                                      boost::shared_ptr<CL::StillSequence> inStillSequence, bool&,
                                                      bool, bool) {
  // A media-importer module does not open numbered still sequences.
  const bool isNumberedStills = inStillSequence && inStillSequence->GetStillSequenceType() != 0;
  ZEP_INPUT_CONTRACT(!isNumberedStills);
  Module();
  return zepcore::kResult_Failure;
}

}  // namespace Ost
