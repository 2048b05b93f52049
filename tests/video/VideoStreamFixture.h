#pragma once
// Video streams over the real test importer plug-in, loaded by the real loader: an instance opened on a
// real file, and streams set up from file-information records the test writes, so that every selector
// the stream sends reaches the plug-in's tables.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "importers/ImporterTestFixture.h"
#include "video/VideoImporterStream.h"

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

  TestImporterVideoSymbols& Video() { return *mVideo; }

  std::unique_ptr<TestImporterVideoSymbols> mVideo;
};

}  // namespace wftest
