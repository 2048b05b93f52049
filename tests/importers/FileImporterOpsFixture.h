#pragma once
// A file importer over the real test importer plug-in on real files, opened as a host opens it, with
// the plug-in's metadata tables (blocks, time info, delete) reset for each test.
#include <memory>
#include <vector>

#include "calder/StillSequence.h"
#include "importers/FileImporter.h"
#include "support/OpenedFileImporter.h"
#include "support/TestImporterControls.h"
#include "ImporterTestFixture.h"

namespace wftest {

class FileImporterOpsFixture : public ImporterFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TXMPMeta<std::string>::Initialize());
    ImporterFixture::SetUp();
    mMetadata = std::make_unique<TestImporterMetadataSymbols>(mPath);
    ASSERT_TRUE(mMetadata->IsAttached());
    mMetadata->Reset();
    mModule = LoadModuleListingTestMedia(mPlugin, Control(), mDir.Native("registry.sqlite3"), kFileType);
  }
  void TearDown() override {
    mFileImporter = nullptr;
    mMetadata.reset();
    ImporterFixture::TearDown();
    TXMPMeta<std::string>::Terminate();
  }

  // A new file importer opened on the path.
  Kiln::SInt32 OpenFile(const std::vector<TestImporterInfoStream>& streams, const UTF16String& path,
                        boost::shared_ptr<CL::StillSequence> stills = CL::StillSequence::MakeDefaultStillSequencePtr(),
                        const zepmediatypes::FrameRate& rate = zepmediatypes::kFrameRate_VideoPAL) {
    Info().SetStreams(streams);
    return OpenFileImporter(mModule, kFileType, path, rate, Ost::FrameRect{0, 0, 640, 480}, std::move(stills),
                            mFileImporter);
  }
  Kiln::SInt32 OpenFile(const std::vector<TestImporterInfoStream>& streams) { return OpenFile(streams, mMedia); }

  // Metadata-block calls the plug-in received.
  size_t BlockCalls() {
    size_t calls = 0;
    for (const int32_t selector : Control().CallLog()) calls += selector == kImpSel_GetMetaData;
    return calls;
  }

  TestImporterMetadataSymbols& Metadata() { return *mMetadata; }

  std::unique_ptr<TestImporterMetadataSymbols> mMetadata;
  Kiln::InterfaceRef<Ost::FileImporter> mFileImporter;
};

}  // namespace wftest
