// The video importer stream set up from a plug-in's file-information record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "harrow/MediaInfo.h"
#include "hosting/ImporterInstance.h"
#include "video/VideoImporterStream.h"
#include "zepcore/ResultCodes.h"

namespace {

using zepmediatypes::FrameRate;
using zepmediatypes::TickTime;

Kiln::InterfaceRef<Ost::IImporterInstance> InstanceOfType(Kiln::SInt32 fileType) {
  Kiln::InterfaceRef<Ost::IImporterInstance> instance = Ost::ImporterInstance::CreateInstance();
  instance->SetFilePath(u"/media/clip.tmv");
  Kiln::InterfaceRef<Ost::ImporterInstance>(instance)->Initialize(nullptr, fileType, false, 0, 0, CL::BinaryData(),
                                                                  nullptr);
  return instance;
}

std::unique_ptr<ksFileInfoRecord> Record() {
  auto record = std::make_unique<ksFileInfoRecord>();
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

Kiln::InterfaceRef<Ost::VideoImporterStream> Stream(const ksFileInfoRecord& record, Kiln::SInt32 stills = 0,
                                                    Kiln::UInt64 index = 0, Kiln::SInt32 fileType = 0) {
  Kiln::InterfaceRef<Ost::VideoImporterStream> stream = Ost::VideoImporterStream::Create();
  stream->Initialize(record, zepmediatypes::PixelAspectRatio(59, 54), zepmediatypes::kFrameRate_VideoPAL,
                     zepmediatypes::kFrameRate_Audio48000, Ost::FrameRect{0, 0, 1920, 1080},
                     zepmediatypes::kPixelAspectRatio_Square, InstanceOfType(fileType), CL::BinaryData(), index, false,
                     stills, nullptr);
  return stream;
}

TEST(VideoImporterStreamTest, AnOrdinaryStream) {
  auto record = Record();
  record->mUncertainty = kImpUncertain_PixelAspectRatio | kImpUncertain_Alpha;
  record->mPosterFrame = 10;
  record->mCanAsync = 1;
  record->mIsRollCrawl = 1;
  record->mVideoSubType = 0x524C4520;
  auto stream = Stream(*record);
  EXPECT_EQ(stream->GetFrameRate(), zepmediatypes::kFrameRate_VideoPAL);
  EXPECT_EQ(stream->GetDuration(), TickTime(100, zepmediatypes::kFrameRate_VideoPAL));
  EXPECT_EQ(stream->GetDurationType(), 0u);
  EXPECT_EQ(stream->GetFrameRect(), (HW::FrameRect{0, 0, 720, 576}));
  EXPECT_EQ(stream->GetPixelAspectRatio(), zepmediatypes::PixelAspectRatio(59, 54));
  EXPECT_TRUE(stream->IsPixelAspectRatioUncertain());
  EXPECT_EQ(stream->GetFieldType(), zepmediatypes::kFieldType_UpperFirst);
  EXPECT_FALSE(stream->IsFieldTypeUncertain());
  EXPECT_TRUE(stream->IsAlphaInfoUncertain());
  EXPECT_EQ(stream->GetPosterFrameTime(), TickTime(10, zepmediatypes::kFrameRate_VideoPAL));
  EXPECT_TRUE(stream->SupportsAsyncIO());
  EXPECT_TRUE(stream->IsRollCrawl());
  EXPECT_EQ(stream->GetVideoSubType(), 0x524C4520u);
  EXPECT_EQ(stream->GetTargetVideoFrameRate(), zepmediatypes::kFrameRate_VideoPAL);
  EXPECT_EQ(stream->GetTargetFrameSize().mRight, 1920);
  EXPECT_FALSE(stream->SupportsHQScaledDecodes());
}

TEST(VideoImporterStreamTest, DurationsOfStillsSequencesAndMediaWithoutDuration) {
  const TickTime twelveHours = TickTime::SecondsToTime(43200);
  {
    auto record = Record();
    record->mIsStill = 1;
    record->mFieldType = kImpField_Unknown;
    record->mHasPulldown = 1;
    auto stream = Stream(*record, 1);
    EXPECT_EQ(stream->GetDurationType(), 1u);
    EXPECT_EQ(stream->GetFrameRate(), zepmediatypes::kFrameRate_Zero);
    EXPECT_EQ(stream->GetDuration(), twelveHours);
    EXPECT_EQ(stream->GetFieldType(), zepmediatypes::kFieldType_Progressive);
    EXPECT_FALSE(stream->IsFieldTypeUncertain());
    EXPECT_FALSE(stream->HasPulldown());
  }
  {
    auto record = Record();
    record->mIsStill = 1;
    record->mVideoTimeScale = 30000;
    record->mVideoSampleSize = 1001;
    auto stream = Stream(*record, 120);
    EXPECT_EQ(stream->GetDurationType(), 0u);
    EXPECT_EQ(stream->GetFrameRate(), zepmediatypes::kFrameRate_VideoPAL);  // the target's, not the record's
    EXPECT_DOUBLE_EQ(stream->GetDuration().ToSeconds(), 4.8);
    EXPECT_TRUE(stream->IsNumberedStills());
  }
  {
    auto record = Record();
    record->mDurationKind = kImpDuration_None;
    record->mVideoTimeScale = 30000;
    record->mVideoSampleSize = 1001;
    auto stream = Stream(*record);
    EXPECT_EQ(stream->GetDurationType(), 5u);
    EXPECT_EQ(stream->GetFrameRate(), zepmediatypes::kFrameRate_VideoNTSC);
    EXPECT_EQ(stream->GetDuration(), twelveHours);
  }
  {
    // A time base without a sample size has nothing to divide by.
    auto record = Record();
    record->mVideoSampleSize = 0;
    auto stream = Stream(*record);
    EXPECT_EQ(stream->GetFrameRate(), zepmediatypes::kFrameRate_Zero);
    EXPECT_EQ(stream->GetDuration(), twelveHours);
  }
}

TEST(VideoImporterStreamTest, PulldownOnlyAtTheNTSCRate) {
  auto record = Record();
  record->mHasPulldown = 1;
  record->mPulldownCadence = 3;
  auto pal = Stream(*record);
  EXPECT_FALSE(pal->HasPulldown());
  EXPECT_EQ(pal->GetPulldownCadence(), 0);
  record->mVideoTimeScale = 30000;
  record->mVideoSampleSize = 1001;
  auto ntsc = Stream(*record);
  EXPECT_TRUE(ntsc->HasPulldown());
  EXPECT_EQ(ntsc->GetPulldownCadence(), 3);
}

TEST(VideoImporterStreamTest, AlphaKinds) {
  struct Case {
    uint8_t mSDK;
    HW::AlphaType mType;
    Kiln::UInt32 mMatte;
  };
  const Case cases[] = {
      {kImpAlpha_Straight, HW::kAlphaType_Straight, 0},
      {kImpAlpha_BlackMatte, HW::kAlphaType_Premultiplied, 0x000000},
      {kImpAlpha_WhiteMatte, HW::kAlphaType_Premultiplied, 0xFFFFFF},
      {kImpAlpha_Matte, HW::kAlphaType_Premultiplied, 0x203010},  // red 0x10, green 0x30, blue 0x20
      {kImpAlpha_None, HW::kAlphaType_None, 0},
      {kImpAlpha_Ignore, HW::kAlphaType_Ignore, 0},
      {kImpAlpha_IgnoreOther, HW::kAlphaType_Ignore, 0},
      {8, HW::kAlphaType_None, 0},
  };
  for (const Case& c : cases) {
    auto record = Record();
    record->mAlphaType = c.mSDK;
    record->mMatteColorBits0To7 = 0x10;
    record->mMatteColorBits16To23 = 0x20;
    record->mMatteColorBits8To15 = 0x30;
    auto stream = Stream(*record);
    EXPECT_EQ(stream->GetAlphaType(), c.mType) << int(c.mSDK);
    EXPECT_EQ(stream->GetAlphaMatteColor(), c.mMatte) << int(c.mSDK);
    EXPECT_EQ(stream->IsAlphaTypeThree(), c.mType == HW::kAlphaType_Ignore) << int(c.mSDK);
  }
}

TEST(VideoImporterStreamTest, ContentStateOfFurtherStreamsIsDerived) {
  const zepcore::utility::Guid state{std::string_view("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}")};
  auto record = Record();
  auto first = Stream(*record, 0, 0);
  first->SetContentStateID(state);
  EXPECT_EQ(first->GetContentStateID(), state);
  auto second = Stream(*record, 0, 1);
  second->SetContentStateID(state);
  auto again = Stream(*record, 0, 1);
  again->SetContentStateID(state);
  auto third = Stream(*record, 0, 2);
  third->SetContentStateID(state);
  EXPECT_NE(second->GetContentStateID(), state);
  EXPECT_EQ(again->GetContentStateID(), second->GetContentStateID());
  EXPECT_NE(third->GetContentStateID(), second->GetContentStateID());
}

TEST(VideoImporterStreamTest, IdentitiesAndTheInstance) {
  auto record = Record();
  auto stream = Stream(*record, 0, 0, Ost::VideoImporterStream::kHQScaledDecodeFileType);
  EXPECT_TRUE(stream->SupportsHQScaledDecodes());
  for (const zepcore::utility::Guid& id :
       {CL::ISource::GetInterfaceID(), HW::Deprecated::IVideoSource::GetInterfaceID(),
        HW::Deprecated::IRollCrawlVideoSource::GetInterfaceID(), HW::Deprecated::IAsyncVideoSource::GetInterfaceID(),
        Ost::VideoImporterStream::GetInterfaceID(), Kiln::KilnUnknown::GetInterfaceID()}) {
    void* out = nullptr;
    EXPECT_EQ(stream->QueryInterface(id, &out), 0) << id.AsString();
    EXPECT_NE(out, nullptr);
    static_cast<CL::ISource*>(stream.Get())->Release();
  }
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(stream->QueryInterface(HW::Deprecated::IMediaInfo::GetInterfaceID(), &out),
            zepcore::kResult_InterfaceNotFound);
  EXPECT_EQ(out, nullptr);

  Kiln::InterfaceRef<Ost::VideoImporterStream> empty = Ost::VideoImporterStream::Create();
  EXPECT_THROW(empty->Initialize(*record, {}, {}, {}, {}, {}, nullptr, CL::BinaryData(), 0, false, 0, nullptr),
               Kiln::NullInterfaceException);
}

}  // namespace
