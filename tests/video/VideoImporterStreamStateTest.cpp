// The video stream's saved state: its 33 fields through the importer state's JSON text and back.
#include <gtest/gtest.h>

#include <cstring>

#include "VideoStreamFixture.h"
#include "video/VideoImporterStream.h"
#include "zepmarshal/Marshal.h"

namespace wftest {
namespace {

using zepmarshal::Variant;
using VideoImporterStreamState = VideoStreamFixture;

// Every saved field away from its empty value, written as the JSON text would hold it.
constexpr char16_t kFullState[] =
    uR"({"mTargetVideoFrameRate":{"ticksperframe":10160640000},"mTargetAudioFrameRate":{"ticksperframe":5292000},)"
    uR"("mTargetFrameSize":{"mLeft":-1,"mTop":2,"mRight":1920,"mBottom":1080},)"
    uR"("mTargetPixelAspectRatio":{"numerator":10,"denominator":11},"mFrameRate":{"ticksperframe":8475667200},)"
    uR"("mDuration":{"ticks":-254016000000},"mFieldType":-2,"mFieldTypeUncertain":true,"mFrameAlphaType":2,)"
    uR"("mFrameAlphaInverted":true,"mFrameAlphaMatteColor":{"mRed":1,"mGreen":2,"mBlue":3},)"
    uR"("mFrameAlphaInfoUncertain":true,"mFrameRect":{"mLeft":0,"mTop":0,"mRight":720,"mBottom":576},)"
    uR"("mPixelAspectRatio":{"numerator":4294967295,"denominator":2147483648},"mPixelAspectRatioUncertain":true,)"
    uR"("mVideoSampleSize":4294967295,"mPosterFrameTime":{"ticks":42},"mDurationType":5,"mSupportsAsync":true,)"
    uR"("mIsRollCrawl":true,"mFrameVidSubType":1380013856,"mHasPulldown":true,"mCanMatrixTransform":true,)"
    uR"("mPulldownCadence":18446744073709551615,"mPixelTypes":[{"fourcc":1111970369,"properties":7},)"
    uR"({"fourcc":1448433985,"properties":245760}],"mSupportsGetSourceVideo":true,"mSupportsHQScaledDecodes":true,)"
    uR"("mNumberOfStills":-3,"mContentStateID":"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}","mStreamIndex":7,)"
    uR"("mPreferredFrameRects":[[{"fourcc":1,"properties":2},[{"mLeft":0,"mTop":0,"mRight":8,"mBottom":9}]],)"
    uR"([{"fourcc":1,"properties":3},[]]],)"
    uR"("mFixedColorProfiles":[{"mName":"sRGB \u00e9","mData":"AAEC/w=="},{"mName":"empty","mData":""}],)"
    uR"("mColorProfileIsUncertain":true})";

// Parsing and writing the text again brings it into the writer's own form, with members in name
// order, so the comparison does not depend on how the literal above is laid out.
UTF16String Canonical(std::u16string_view text) { return zepmarshal::GetJSONString(zepmarshal::JSONParse(text)); }

// Turns the whole state into one string, so a single comparison covers all saved fields, including
// those without a check of their own.
UTF16String MarshalText(Ost::VideoImporterStream& stream) {
  Variant state;
  stream.Marshal(state);
  return zepmarshal::GetJSONString(state);
}

// The stream is created but not initialized, so what it holds afterwards comes from the text or is
// an empty value. Exceptions from Unmarshal pass through to the caller, which the tests of wrong
// kinds rely on.
Kiln::InterfaceRef<Ost::VideoImporterStream> Restored(std::u16string_view text) {
  Kiln::InterfaceRef<Ost::VideoImporterStream> stream = Ost::VideoImporterStream::Create();
  stream->Unmarshal(zepmarshal::JSONParse(text));
  return stream;
}

// The text comparison shows that nothing is lost. The getters after it are needed as well, because
// a field misread on the way in and reversed on the way out would still give the same text.
TEST_F(VideoImporterStreamState, EverySavedFieldComesBackAndIsWrittenAgainAsItWasRead) {
  auto stream = Restored(kFullState);
  EXPECT_EQ(MarshalText(*stream), Canonical(kFullState));
  // The cut to 32 bits: all ones as unsigned 64-bit is a cadence of -1, 4294967295 a sample size of -1.
  EXPECT_EQ(stream->GetPulldownCadence(), -1);
  EXPECT_EQ(stream->GetVideoSampleSize(), -1);
  EXPECT_EQ(stream->GetFieldType(), static_cast<zepmediatypes::FieldType>(-2));
  // Red lies in the lowest byte: 1 + (2 << 8) + (3 << 16) is 0x030201.
  EXPECT_EQ(stream->GetAlphaMatteColor(), 0x030201u);
  // Both parts are unsigned 32-bit values above the signed range, so reading them as signed would
  // make them negative.
  EXPECT_EQ(stream->GetPixelAspectRatio(), zepmediatypes::PixelAspectRatio(0xFFFFFFFFu, 0x80000000u));
  // The identifier comes back exactly as saved although the stream index is 7. Unmarshal must not
  // derive it again as SetContentStateID does for further streams, or it would change with every
  // save and load.
  EXPECT_EQ(stream->GetContentStateID(), zepcore::utility::Guid(std::string_view("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}")));
}

// Here the state starts from a plug-in's record, so the values that Initialize works out, such as
// duration, profiles and preferred sizes, also have to survive the text.
TEST_F(VideoImporterStreamState, AStreamSetUpFromFileInformationRoundTrips) {
  auto record = VideoRecord();
  record->mFrameWidth = 1920;
  record->mFrameHeight = 1080;
  record->mAlphaType = kImpAlpha_Matte;
  record->mMatteColorBits0To7 = 0x10;
  record->mMatteColorBits16To23 = 0x30;
  // A rate of 30000/1001 is needed for the pulldown flag below to be kept; at another rate it is
  // dropped. The duration of 1001 * 300 units is then 300 frames, or 10.01 seconds.
  record->mVideoTimeScale = 30000;
  record->mVideoSampleSize = 1001;
  record->mVideoDuration = 1001 * 300;
  record->mHasPulldown = 1;
  record->mHasFixedColorProfiles = 1;
  Video().SetPixelFormats({{0, kKsPixelFormat_VUYA_4444_8u, 0, 0}, {0, kKsPixelFormat_BGRA_4444_8u, 0, 0}});
  Video().SetFrameSizes(kKsPixelFormat_BGRA_4444_8u, {{kImpResult_MoreFrameSizes, 0, 960, 540}, {0, 0, 480, 270}});
  TestImporterVideoProfile profile{0, 5, 0x7F, "Rec. 709"};
  Video().SetColorProfiles({profile});
  auto stream = Stream(*record, 0, 2);
  // The stream has index 2, so the identifier it keeps is derived from this one. That is why the
  // restored stream is compared with the first stream's getter and not with the value passed here.
  stream->SetContentStateID(zepcore::utility::Guid::CreateUnique());
  const UTF16String text = MarshalText(*stream);
  auto back = Restored(text);
  EXPECT_EQ(MarshalText(*back), text);
  EXPECT_EQ(back->GetDuration(), stream->GetDuration());
  // Red 0x10 is in the lowest byte and 0x30 in the third; the middle byte was not set and stays
  // zero.
  EXPECT_EQ(back->GetAlphaMatteColor(), 0x300010u);
  EXPECT_EQ(back->GetContentStateID(), stream->GetContentStateID());
  EXPECT_EQ(back->GetStreamIndex(), 2u);
  EXPECT_EQ(back->GetFixedColorProfiles(), stream->GetFixedColorProfiles());
  EXPECT_EQ(back->GetPreferredFrameRectCount(CL::kPixelFormat_BGRA_4444_8u), 2u);

  // A wrong kind in the middle of a state throws and leaves the stream as it was.
  Variant state = zepmarshal::JSONParse(text);
  // The same digits as a string are still the wrong kind. Other members of this state are valid,
  // so the unchanged text after the throw shows that Unmarshal stores nothing until everything has
  // been read.
  zepmarshal::AddToObject(state, "mVideoSampleSize", zepmarshal::MakeString(u"1001"));
  auto unchanged = Restored(text);
  EXPECT_THROW(unchanged->Unmarshal(state), boost::bad_any_cast);
  EXPECT_EQ(MarshalText(*unchanged), text);
}

// The second entry for the pixel type with fourcc 1 is dropped, so its rectangle keeps mRight 5
// and not 6. Sides that are missing from a rectangle are written as 0.
TEST_F(VideoImporterStreamState, MissingMembersGiveEmptyValuesAndDuplicatePixelTypesKeepTheFirst) {
  auto stream = Restored(
      uR"({"mPixelTypes":[{"fourcc":9}],"mPreferredFrameRects":[[{"fourcc":1},[{"mRight":5}]],)"
      uR"([{"fourcc":1},[{"mRight":6}]],[]]})");
  const Variant state = zepmarshal::JSONParse(MarshalText(*stream));
  // A missing "properties" is the default word; an entry without parts is the invalid pixel type.
  EXPECT_EQ(zepmarshal::GetJSONString(zepmarshal::GetVariantInObject(state, u"mPixelTypes")),
            u"[{\"fourcc\":9,\"properties\":245760}]");
  EXPECT_EQ(zepmarshal::GetJSONString(zepmarshal::GetVariantInObject(state, u"mPreferredFrameRects")),
            u"[[{\"fourcc\":1,\"properties\":245760},[{\"mBottom\":0,\"mLeft\":0,\"mRight\":5,\"mTop\":0}]],"
            u"[{\"fourcc\":1650549862,\"properties\":0},[]]]");
  EXPECT_EQ(stream->GetFrameRate(), zepmediatypes::FrameRate());
  EXPECT_FALSE(stream->IsRollCrawl());
  EXPECT_TRUE(stream->GetContentStateID().IsNull());
  // An empty object is a valid state, and its lists are written as empty lists and not left out.
  auto empty = Restored(u"{}");
  EXPECT_EQ(zepmarshal::GetJSONString(zepmarshal::GetVariantInObject(zepmarshal::JSONParse(MarshalText(*empty)),
                                                                      u"mPixelTypes")),
            u"[]");
}

// No kind is converted into another: 1 is not taken for true, nor true for a number. The last text
// is an array where the state itself must be an object.
TEST_F(VideoImporterStreamState, AValueOfAnotherKindThrowsBadAnyCast) {
  for (std::u16string_view text : {u"{\"mSupportsAsync\":1}", u"{\"mFieldType\":true}", u"{\"mFrameRect\":[]}",
                                   u"{\"mPixelTypes\":{}}", u"{\"mContentStateID\":5}", u"[]"})
    EXPECT_THROW(Restored(text), boost::bad_any_cast) << zepcore::UTF16ToUTF8(text);
}

}  // namespace
}  // namespace wftest
