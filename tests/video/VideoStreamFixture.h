#pragma once
// Video streams over the real test importer plug-in, loaded by the real loader: an instance opened on a
// real file, and streams set up from file-information records the test writes, so that every selector
// the stream sends reaches the plug-in's tables.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "calder/StillSequence.h"
#include "hosting/ImporterFactory.h"
#include "importers/ImporterTestFixture.h"
#include "support/OpenedFileImporter.h"
#include "support/TempDir.h"
#include "support/TestImporterStreams.h"
#include "video/StillSequenceFactory.h"
#include "video/VideoImporterStream.h"
#include "xmp/TXMPMeta.h"

namespace wftest {

// A plain progressive PAL record of 720x576 and 100 frames, to be changed per case.
inline std::unique_ptr<ksFileInfoRecord> VideoRecord() {
  auto record = std::make_unique<ksFileInfoRecord>();  // too large for a thread's stack in places
  std::memset(record.get(), 0, sizeof(ksFileInfoRecord));
  record->mHasVideo = 1;
  record->mFrameWidth = 720;
  record->mFrameHeight = 576;
  record->mFieldType = kImpField_UpperFirst;
  record->mAlphaType = kImpAlpha_None;
  record->mVideoTimeScale = 25;
  record->mVideoSampleSize = 1;
  record->mVideoDuration = 100;
  return record;
}

// The importer tests' fixture (the plug-in loaded by the real loader, its module, a media file) with the
// controls of the video selectors.
class VideoStreamFixture : public ImporterFixture {
 protected:
  void SetUp() override {
    ImporterFixture::SetUp();
    mVideo = std::make_unique<TestImporterVideoSymbols>(mPath);
    ASSERT_TRUE(mVideo->IsAttached()) << mPath;
    mVideo->Reset();
  }

  void TearDown() override {
    if (mVideo) mVideo->Reset();
    mVideo.reset();
    ImporterFixture::TearDown();
  }

  // A new instance of the file type, opened on the media file.
  Kiln::InterfaceRef<Ost::IImporterInstance> OpenInstance(Kiln::SInt32 fileType = kFileType) {
    Kiln::InterfaceRef<Ost::IImporterInstance> instance = Ost::ImporterInstance::CreateInstance();
    Kiln::InterfaceRef<Ost::ImporterInstance>(instance)->Initialize(mModule, fileType, false, 0, 0, CL::BinaryData(),
                                                                    nullptr);
    instance->SetFilePath(mMedia);
    EXPECT_GE(instance->Open(), 0);
    return instance;
  }

  // A stream set up from the record through a new instance, at a PAL target, with the importer's
  // pixel aspect ratio 59:54 unless given.
  Kiln::InterfaceRef<Ost::VideoImporterStream> Stream(
      const ksFileInfoRecord& record, Kiln::SInt32 stills = 0, Kiln::UInt64 index = 0,
      Kiln::SInt32 fileType = kFileType, const CL::BinaryData& privateData = CL::BinaryData(),
      const zepmediatypes::PixelAspectRatio& ratio = zepmediatypes::PixelAspectRatio(59, 54)) {
    Kiln::InterfaceRef<Ost::VideoImporterStream> stream = Ost::VideoImporterStream::Create();
    stream->Initialize(record, ratio, zepmediatypes::kFrameRate_VideoPAL, zepmediatypes::kFrameRate_Audio48000,
                       Ost::FrameRect{0, 0, 1920, 1080}, zepmediatypes::kPixelAspectRatio_Square,
                       OpenInstance(fileType), privateData, index, false, stills, nullptr);
    return stream;
  }

  // A stream over the given instance at a PAL target with square pixels, optionally of numbered stills.
  static Kiln::InterfaceRef<Ost::VideoImporterStream> StreamOn(
      const Kiln::InterfaceRef<Ost::IImporterInstance>& instance, const ksFileInfoRecord& record,
      Kiln::SInt32 stills = 0, boost::shared_ptr<CL::StillSequence> sequence = nullptr) {
    Kiln::InterfaceRef<Ost::VideoImporterStream> stream = Ost::VideoImporterStream::Create();
    stream->Initialize(record, zepmediatypes::kPixelAspectRatio_Square, zepmediatypes::kFrameRate_VideoPAL,
                       zepmediatypes::kFrameRate_Audio48000, Ost::FrameRect{0, 0, 1920, 1080},
                       zepmediatypes::kPixelAspectRatio_Square, instance, CL::BinaryData(), 0, false, stills,
                       std::move(sequence));
    return stream;
  }

  TestImporterVideoSymbols& Video() { return *mVideo; }

  // The numbered stills img0000.tst and on in the folder; the files for which `exists` holds are
  // written, each beginning with its number (which the plug-in adds to its pattern).
  template <class Exists>
  static boost::shared_ptr<CL::StillSequence> MakeStills(TempDir& folder, int count, Exists exists) {
    std::vector<UTF16String> names;
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "img%04d.tst", i);
      names.push_back(zepcore::UTF8ToUTF16(name));
      if (exists(i)) folder.WriteText(name, std::to_string(i));
    }
    boost::shared_ptr<CL::StillSequence> sequence;
    EXPECT_EQ(Ost::StillSequenceFactory::MakeNumericStillSequence(zepcore::filesupport::Dir(folder.UTF16("")),
                                                                  u"img0000.tst", names, sequence),
              0);
    return sequence;
  }

  // While it lives, the factory opens the stills of the folder with the loaded plug-in's module (found
  // by extension), whose file information is a still of 16 x 8 read through selector 47.
  class StillsFactory {
   public:
    StillsFactory(VideoStreamFixture& fixture, TempDir& folder) {
      EXPECT_TRUE(TXMPMeta<std::string>::Initialize());  // the factory's open reads side-car metadata
      Wrenfold::GetImporterFactory(mFactory);
      if (!mFactory) throw Kiln::NullInterfaceException();
      const auto module = LoadModuleListingTestMedia(fixture.mPlugin, fixture.Control(),
                                                     folder.Native("registry.sqlite3"), kFileType);
      mFactory->RegisterImporterModule(Kiln::InterfaceRef<Ost::IMediaModule>(module));
      TestImporterInfoStream still = VideoStream(kImpErr_LastStream, u"img0000.tst");
      still.mRecord.mHasAudio = 0;
      still.mRecord.mFrameWidth = 16;
      still.mRecord.mFrameHeight = 8;
      still.mRecord.mCanSourceVideo = 1;
      still.mRecord.mIsStill = 1;
      fixture.Info().SetStreams({still});
    }
    ~StillsFactory() {
      mFactory->ReleaseModules();
      TXMPMeta<std::string>::Terminate();
    }
    StillsFactory(const StillsFactory&) = delete;
    StillsFactory& operator=(const StillsFactory&) = delete;

   private:
    Kiln::InterfaceRef<Ost::ImporterFactory> mFactory;
  };

  std::unique_ptr<TestImporterVideoSymbols> mVideo;
};

}  // namespace wftest
