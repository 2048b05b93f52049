#pragma once
// A media-importer module as an importer module of the plug-in hosting: the media-importer factory
// registers one shim per module with the importer factory, which reads its names, priority, file
// types and draw type like those of any importer module.
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include <boost/function.hpp>

#include "media/MediaImporterModule.h"
#include "ost/FileDesc.h"
#include "ost/IMediaModule.h"

namespace wftest {
class WrenfoldProbe;
}  // namespace wftest

namespace Ost {

class MediaImporterModuleShim final : public IMediaModule {
  KILN_IMPLEMENT_UNKNOWN(IMediaModule, MediaImporterModuleShim)

 public:
  // The implementation id.
  KILN_INTERFACE_ID("{FE6CDF35-B11A-442A-8FF8-4647CD7EA5A1}")

  // Takes the next identifying number of the process, the first 1.
  MediaImporterModuleShim();

  // Keeps the module; called once, right after construction.
  void SetModule(const Kiln::InterfaceRef<Wrenfold::MediaImporterModule>& inModule);
  // Empty before SetModule.
  Kiln::InterfaceRef<Wrenfold::MediaImporterModule> GetModule() const { return mModule; }

  // Every operation that reaches the module throws Kiln::NullInterfaceException without one.
  UTF16String GetMatchName() override;
  UTF16String GetTitle() override;
  // One record per (extension, description) pair of the module, in order: file type 0xFFFF0000 | a
  // process-wide running number, "*." + the extension, flags 0x0C. The records are made once per
  // shim, on the first call, so that every later call answers the file types registered then.
  void GetSupportedFileTypes(std::vector<FileDesc>& ioFileTypes) override;
  void GetSupportedInstanceStrings(std::vector<UTF16String>&) override {}
  Kiln::SInt32 GetPriority() override;
  bool CheckPriority(Kiln::SInt32 inPriority) override;
  // The identifying number.
  Kiln::SInt32 GetDrawType() override { return static_cast<Kiln::SInt32>(mNumber); }
  bool HasSetup() override { return false; }
  bool CanValidatePrefs() override { return false; }
  bool IsNoFile() override { return false; }
  Kiln::SInt32 CreateMediaInfo(Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo, const UTF16String& inPath,
                               Kiln::SInt32 inFileType, CL::BinaryData& ioPrefs, MetadataMap& ioMetadata,
                               const zepmediatypes::FrameRate& inFrameRate, const zepmediatypes::FrameRate& inAudioRate,
                               const FrameRect& inFrameRect, const zepmediatypes::PixelAspectRatio& inPixelAspectRatio,
                               boost::shared_ptr<CL::StillSequence> inStillSequence, bool& ioPoolFlag, bool inFlag1,
                               bool inFileFlag, bool inFlag2) override;
  // Opens a document of the path, asks its first clip for its information and hands out the media
  // information over that clip. Blocks until the module answered, each wait at most the request time
  // limit; a time-out fails with 0xA00F0001. Numbered still sequences are a contract violation.
  Kiln::SInt32 CreateMediaInfo(Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo, const UTF16String& inPath,
                               Kiln::SInt32 inFileType, CL::BinaryData& ioPrefs, MetadataMap& ioMetadata,
                               const zepmediatypes::FrameRate& inFrameRate, const zepmediatypes::FrameRate& inAudioRate,
                               const FrameRect& inFrameRect, const zepmediatypes::PixelAspectRatio& inPixelAspectRatio,
                               boost::shared_ptr<CL::StillSequence> inStillSequence, bool& ioPoolFlag, bool inFlag1,
                               bool inFileFlag) override;
  virtual Kiln::InterfaceRef<MediaImporterModuleShim> GetSelfRef() { return Kiln::GetSelfRef(this); }
  virtual UTF16String GetEmptyText() { return UTF16String(); }

 private:
  friend class wftest::WrenfoldProbe;

  Wrenfold::MediaImporterModule& Module() const;
  // Starts a request with a completion of its own and waits for it; the start's failure, the
  // completion's result, or 0xA00F0001 when the completion did not come in time.
  Kiln::SInt32 RunRequest(const std::function<Kiln::SInt32(const boost::function<void(int)>&)>& inStart) const;

  Kiln::InterfaceRef<Wrenfold::MediaImporterModule> mModule;
  const Kiln::UInt32 mNumber;
  std::once_flag mFileTypesMade;
  std::vector<FileDesc> mFileTypes;  // written once, under mFileTypesMade
  int32_t mRequestTimeoutMs = 10000;  // for each of the document's open and the clip's request
};

}  // namespace Ost
