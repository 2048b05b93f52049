// The video importer stream set up from a plug-in's file-information record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "VideoStreamFixture.h"
#include "support/FreshProcess.h"
#include "harrow/MediaInfo.h"
#include "kiln/RegistryKey.h"
#include "zepcore/ResultCodes.h"

namespace wftest {
namespace {

using zepmediatypes::FrameRate;
using zepmediatypes::TickTime;

using VideoImporterStreamTest = VideoStreamFixture;
using Record = std::unique_ptr<ksFileInfoRecord>;

// Follows the fields of a plain record into the getters: 100 frames at the PAL rate, 720 by 576.
// Target rate and size are separate values handed to Initialize, hence a target width of 1920
// beside a frame width of 720.
TEST_F(VideoImporterStreamTest, AnOrdinaryStream) {
  auto record = VideoRecord();
  // Two of the uncertainty bits are set and the one for fields is not, so the three uncertainty
  // getters below must not all agree.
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
  // The poster frame is a frame number in the record and a time in the stream: 10 frames at 25 per
  // second are 0.4 seconds.
  EXPECT_EQ(stream->GetPosterFrameTime(), TickTime(10, zepmediatypes::kFrameRate_VideoPAL));
  EXPECT_TRUE(stream->SupportsAsyncIO());
  EXPECT_TRUE(stream->IsRollCrawl());
  EXPECT_EQ(stream->GetVideoSubType(), 0x524C4520u);
  EXPECT_EQ(stream->GetTargetVideoFrameRate(), zepmediatypes::kFrameRate_VideoPAL);
  EXPECT_EQ(stream->GetTargetFrameSize().mRight, 1920);
  EXPECT_FALSE(stream->SupportsHQScaledDecodes());
}

// Covers the ways a stream can come by its duration other than from the record's frame count.
// Where there is no usable length, a fixed twelve hours takes its place, and the duration type
// tells the cases apart.
TEST_F(VideoImporterStreamTest, DurationsOfStillsSequencesAndMediaWithoutDuration) {
  const TickTime twelveHours = TickTime::SecondsToTime(43200);
  {
    auto record = VideoRecord();
    record->mIsStill = 1;
    record->mFieldType = kImpField_Unknown;
    record->mHasPulldown = 1;
    // The second argument is the number of stills. A single still has rate zero, so pulldown is
    // dropped and an unknown field type becomes progressive without being marked uncertain.
    auto stream = Stream(*record, 1);
    EXPECT_EQ(stream->GetDurationType(), 1u);
    EXPECT_EQ(stream->GetFrameRate(), zepmediatypes::kFrameRate_Zero);
    EXPECT_EQ(stream->GetDuration(), twelveHours);
    EXPECT_EQ(stream->GetFieldType(), zepmediatypes::kFieldType_Progressive);
    EXPECT_FALSE(stream->IsFieldTypeUncertain());
    EXPECT_FALSE(stream->HasPulldown());
  }
  {
    auto record = VideoRecord();
    record->mIsStill = 1;
    record->mVideoTimeScale = 30000;
    record->mVideoSampleSize = 1001;
    auto stream = Stream(*record, 120);
    EXPECT_EQ(stream->GetDurationType(), 0u);
    EXPECT_EQ(stream->GetFrameRate(), zepmediatypes::kFrameRate_VideoPAL);  // the target's, not the record's
    // 120 stills at 25 per second last 4.8 seconds; with the record's own 30000/1001 they would
    // last 4.004.
    EXPECT_DOUBLE_EQ(stream->GetDuration().ToSeconds(), 4.8);
    EXPECT_TRUE(stream->IsNumberedStills());
  }
  {
    auto record = VideoRecord();
    // Media without a duration still has a rate, so 30000/1001 is kept while the length is
    // replaced by the fixed one.
    record->mDurationKind = kImpDuration_None;
    record->mVideoTimeScale = 30000;
    record->mVideoSampleSize = 1001;
    auto stream = Stream(*record);
    EXPECT_EQ(stream->GetDurationType(), 5u);
    EXPECT_EQ(stream->GetFrameRate(), zepmediatypes::kFrameRate_VideoNTSC);
    EXPECT_EQ(stream->GetDuration(), twelveHours);
  }
  // A time base without a positive sample size has nothing to divide by (INT_MIN / -1 overflows):
  // the stream is of rate zero with the fixed duration.
  for (const Kiln::SInt32 sampleSize : {0, -1, std::numeric_limits<Kiln::SInt32>::min()}) {
    auto record = VideoRecord();
    record->mVideoSampleSize = sampleSize;
    record->mVideoDuration = std::numeric_limits<Kiln::SInt32>::min();
    record->mPosterFrame = 3;
    auto stream = Stream(*record);
    EXPECT_EQ(stream->GetFrameRate(), zepmediatypes::kFrameRate_Zero) << sampleSize;
    EXPECT_EQ(stream->GetDuration(), twelveHours) << sampleSize;
    // The sample size is reported as the plug-in gave it, even when the rate could not be worked
    // out from it.
    EXPECT_EQ(stream->GetVideoSampleSize(), sampleSize);
  }
}

// Flag and cadence go together: at the PAL rate the cadence of 3 is cleared to 0 along with the
// flag, so a reader of the cadence alone is not misled. The same record at 30000/1001 keeps both.
TEST_F(VideoImporterStreamTest, PulldownOnlyAtTheNTSCRate) {
  auto record = VideoRecord();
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

// All three matte bytes are filled in for every case, so the zeros in the table show that they are
// read for the custom matte and ignored for the other kinds. Black and white mattes bring their
// own colour, and 8, a value outside the listed kinds, falls back to no alpha.
TEST_F(VideoImporterStreamTest, AlphaKinds) {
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
    auto record = VideoRecord();
    record->mAlphaType = c.mSDK;
    record->mMatteColorBits0To7 = 0x10;
    record->mMatteColorBits16To23 = 0x20;
    record->mMatteColorBits8To15 = 0x30;
    auto stream = Stream(*record);
    // The cast makes a failure print the kind as a number, since a uint8_t would be written as a
    // character.
    EXPECT_EQ(stream->GetAlphaType(), c.mType) << int(c.mSDK);
    EXPECT_EQ(stream->GetAlphaMatteColor(), c.mMatte) << int(c.mSDK);
    EXPECT_EQ(stream->IsAlphaTypeThree(), c.mType == HW::kAlphaType_Ignore) << int(c.mSDK);
  }
}

// Stream 0 keeps the identifier it is given. Further streams derive theirs from that identifier
// and their index, so that streams of one file are told apart. The result must be repeatable: a
// second object with index 1 arrives at the same value.
TEST_F(VideoImporterStreamTest, ContentStateOfFurtherStreamsIsDerived) {
  const zepcore::utility::Guid state{std::string_view("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}")};
  auto record = VideoRecord();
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

// Saved states and cache keys carry these identifiers, so the derivation must not depend on
// addresses or on a seed chosen per process. Comparing two objects within one process would not
// notice that.
TEST_F(VideoImporterStreamTest, ADerivedContentStateIsTheSameInAnotherProcess) {
  const zepcore::utility::Guid state{std::string_view("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}")};
  auto stream = Stream(*VideoRecord(), 0, 1);
  stream->SetContentStateID(state);
  const std::string derived = stream->GetContentStateID().AsString();
  // The child starts this test again: the value it inherits is the parent's.
  constexpr const char* kVariable = "WRENFOLD_TEST_DERIVED_CONTENT_STATE";
  // A missing variable marks the parent. The child must not set it, because it would then compare
  // its own value with itself and pass every time.
  const bool parent = std::getenv(kVariable) == nullptr;
  if (parent) setenv(kVariable, derived.c_str(), 1);
  // The value captured in the child was worked out there by running the lines above, while the
  // variable still holds the parent's.
  InFreshProcess([&] { EXPECT_EQ(std::string(std::getenv(kVariable)), derived); });
  // Removed again so that a repeated run in this process does not take itself for the child.
  if (parent) unsetenv(kVariable);
}

// The name is looked up by file type and sub-type together, in what the module read while loading.
// Formats and sub-types therefore have to be set before Load is called.
TEST_F(VideoImporterStreamTest, SubTypeNameFromTheModulesFormats) {
  ksIndFormatRecord format{};
  format.mFileType = kFileType;
  std::snprintf(format.mFormatName, sizeof format.mFormatName, "Test media");
  // The literal holds five bytes, its own zero and the one the compiler adds, so the extension is
  // followed by two zeros.
  std::memcpy(format.mExtensions, "tmv\0", 5);
  Control().SetFormats(&format, 1);
  ksSubTypeEntry entries[2]{};
  entries[0].mSubType = 0x524C4520;  // 'RLE '
  // The size of the literal is in bytes and includes the terminator: 11 units of two bytes, 22 in
  // all.
  std::memcpy(entries[0].mName, u"Run-length", sizeof(u"Run-length"));
  entries[1].mSubType = 0x52415720;  // 'RAW '
  std::memcpy(entries[1].mName, u"Raw", sizeof(u"Raw"));
  Control().SetSubTypes(kFileType, entries, 2, 0);
  // A module that starts now reads the formats and their sub-types.
  Kiln::InterfaceRef<Ost::LocalImporterModule> module = Ost::Importer::CreateLocalImporterModule();
  module->SetPlugin(mPlugin);
  Kiln::RegistryKey key = Kiln::RegistryKey::Open(u"Test/Video", mDir.Native("registry.db"));
  bool cacheable = false;
  ASSERT_EQ(module->Load(key, cacheable), 0);
  // Takes the place of the fixture's earlier module, which was loaded before these formats were
  // set.
  mModule = Kiln::InterfaceRef<Ost::IImporterModulePrivate>(module);

  auto record = VideoRecord();
  record->mVideoSubType = 0x524C4520;
  EXPECT_EQ(Stream(*record)->GetSubTypeName(), u"Run-length");
  record->mVideoSubType = 0x4E4F4E45;  // listed nowhere
  EXPECT_EQ(Stream(*record)->GetSubTypeName(), u"");
  record->mVideoSubType = 0x524C4520;  // listed for another file type only
  EXPECT_EQ(Stream(*record, 0, 0, 0x4F544852)->GetSubTypeName(), u"");
  // A stream that was never initialized has no importer instance to ask, which throws, unlike an
  // unknown sub-type, which gives an empty name.
  EXPECT_THROW(Ost::VideoImporterStream::Create()->GetSubTypeName(), Kiln::NullInterfaceException);
}

// The file type alone switches on scaled decodes here; the record is the ordinary one.
TEST_F(VideoImporterStreamTest, IdentitiesAndTheInstance) {
  auto record = VideoRecord();
  auto stream = Stream(*record, 0, 0, Ost::VideoImporterStream::kHQScaledDecodeFileType);
  EXPECT_TRUE(stream->SupportsHQScaledDecodes());
  for (const zepcore::utility::Guid& id :
       {CL::ISource::GetInterfaceID(), HW::Deprecated::IVideoSource::GetInterfaceID(),
        HW::Deprecated::IRollCrawlVideoSource::GetInterfaceID(), HW::Deprecated::IAsyncVideoSource::GetInterfaceID(),
        Ost::VideoImporterStream::GetInterfaceID(), Kiln::KilnUnknown::GetInterfaceID()}) {
    void* out = nullptr;
    EXPECT_EQ(stream->QueryInterface(id, &out), 0) << id.AsString();
    EXPECT_NE(out, nullptr);
    // Each successful query adds a reference that has to be given back. The pointer received may
    // belong to any of several bases, so the release goes through a base of the known stream.
    static_cast<CL::ISource*>(stream.Get())->Release();
  }
  // Starts as a non-null value, so the null check afterwards proves that a failed query clears the
  // output.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(stream->QueryInterface(HW::Deprecated::IMediaInfo::GetInterfaceID(), &out),
            zepcore::kResult_InterfaceNotFound);
  EXPECT_EQ(out, nullptr);

  Kiln::InterfaceRef<Ost::VideoImporterStream> empty = Ost::VideoImporterStream::Create();
  // Without an instance the stream cannot be set up, and the null is refused with an exception,
  // not a result code.
  EXPECT_THROW(empty->Initialize(*record, {}, {}, {}, {}, {}, nullptr, CL::BinaryData(), 0, false, 0, nullptr),
               Kiln::NullInterfaceException);
  // An instance without a module cannot be asked for formats.
  EXPECT_THROW(empty->Initialize(*record, {}, {}, {}, {}, {}, Ost::ImporterInstance::CreateInstance(), CL::BinaryData(),
                                 0, false, 0, nullptr),
               Kiln::NullInterfaceException);
}

}  // namespace
}  // namespace wftest
