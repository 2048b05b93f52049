/*
 * Checks the conversions between the host's media values and the plug-in SDK's: frame rates, field
 * types, alpha types and plug-in identifiers. A rate becomes a time record whose scale divided by
 * its sample size is the rate, and common rates must survive the trip there and back unchanged.
 * Values without a counterpart are expected to fall back to a defined answer, such as a zero rate,
 * an unknown field type or no alpha.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "trellis/SDKConversions.h"

namespace {

using zepmediatypes::FrameRate;

// The expected terms form the rate as a fraction: 24000 / 1001 is about 23.976, and 25 / 1 is PAL.
// The way back must give an equal rate, not just a close one.
TEST(SDKConversions, CommonRatesConvertExactlyBothWays) {
  struct Case {
    FrameRate mRate;
    int32_t mScale;
    int32_t mSampleSize;
  };
  const Case cases[] = {
      {zepmediatypes::kFrameRate_23976, 24000, 1001},    {zepmediatypes::kFrameRate_Film24, 24, 1},
      {zepmediatypes::kFrameRate_VideoPAL, 25, 1},       {zepmediatypes::kFrameRate_VideoNTSC, 30000, 1001},
      {zepmediatypes::kFrameRate_VideoNTSC_HD, 60000, 1001}, {zepmediatypes::kFrameRate_Audio44100, 44100, 1},
      {zepmediatypes::kFrameRate_Audio48000, 48000, 1},  {zepmediatypes::kFrameRate_Audio192000, 192000, 1},
  };
  for (const Case& c : cases) {
    const TDB_TimeRecord time = Ost::ConvertFrameRateToTDB(c.mRate);
    EXPECT_EQ(time.mValue, 0);
    EXPECT_EQ(time.mScale, c.mScale) << c.mRate.GetValue();
    EXPECT_EQ(time.mSampleSize, c.mSampleSize) << c.mRate.GetValue();
    EXPECT_EQ(Ost::ConvertTDBToFrameRate(time), c.mRate) << c.mRate.GetValue();
  }
}

TEST(SDKConversions, ZeroAndUnusableValues) {
  const TDB_TimeRecord zero = Ost::ConvertFrameRateToTDB(zepmediatypes::kFrameRate_Zero);
  EXPECT_EQ(zero.mScale, 0);
  EXPECT_EQ(zero.mSampleSize, 0);
  // A zero or negative term in either place gives the zero rate, so 25/0 causes no division by
  // zero.
  for (const TDB_TimeRecord& time : {TDB_TimeRecord{0, 0, 1}, TDB_TimeRecord{0, 25, 0}, TDB_TimeRecord{0, -25, 1},
                                     TDB_TimeRecord{0, 25, -1}})
    EXPECT_TRUE(Ost::ConvertTDBToFrameRate(time).IsZero()) << time.mScale << "/" << time.mSampleSize;
  // The value field is not part of the rate.
  EXPECT_EQ(Ost::ConvertTDBToFrameRate(TDB_TimeRecord{1234, 25, 1}), zepmediatypes::kFrameRate_VideoPAL);
}

TEST(SDKConversions, RatesWithoutSmallTermsGetTheNearestFittingFraction) {
  // Faster than any 32-bit scale can say: the fastest rate the record holds.
  const TDB_TimeRecord fast = Ost::ConvertFrameRateToTDB(FrameRate::Create(7));
  // This is the largest signed 32-bit value, so the result is clamped and does not wrap to a
  // negative scale.
  EXPECT_EQ(fast.mScale, 2147483647);
  EXPECT_EQ(fast.mSampleSize, 1);

  // An odd tick count: a fraction near the rate whose terms both fit.
  const FrameRate odd = FrameRate::Create(10000000019);
  const TDB_TimeRecord time = Ost::ConvertFrameRateToTDB(odd);
  // Both terms must be positive before the division below means anything.
  ASSERT_GT(time.mScale, 0);
  ASSERT_GT(time.mSampleSize, 0);
  // The tolerance is relative: one part in a thousand million of the rate itself.
  EXPECT_NEAR(static_cast<double>(time.mScale) / time.mSampleSize, odd.GetValue(), odd.GetValue() * 1e-9);
}

}  // namespace

TEST(SDKConversions, FieldTypesBothWays) {
  using namespace zepmediatypes;
  for (FieldType type : {kFieldType_Progressive, kFieldType_UpperFirst, kFieldType_LowerFirst, kFieldType_Unknown})
    EXPECT_EQ(Ost::SDKToHWFieldType(Ost::HWToSDKFieldType(type)), type) << type;
  EXPECT_EQ(Ost::HWToSDKFieldType(kFieldType_Unknown), kImpField_Unknown);
  // kFieldType_Any shares its answer with kFieldType_Unknown and so cannot come back as itself,
  // which is why the round trip above leaves it out.
  EXPECT_EQ(Ost::HWToSDKFieldType(kFieldType_Any), kImpField_Unknown);
  EXPECT_EQ(Ost::SDKToHWFieldType(-1), kFieldType_Unknown);
  EXPECT_EQ(Ost::SDKToHWFieldType(9), kFieldType_Unknown);
}

// The matte colour counts for premultiplied alpha alone: 0 is black, 0xFFFFFF is white and
// anything between, such as 0x102030, is a general matte. Straight alpha ignores the colour it is
// given.
TEST(SDKConversions, AlphaNamesItsMatte) {
  EXPECT_EQ(Ost::HWToSDKAlphaType(HW::kAlphaType_None, 0), kImpAlpha_None);
  EXPECT_EQ(Ost::HWToSDKAlphaType(HW::kAlphaType_Straight, 0x123456), kImpAlpha_Straight);
  EXPECT_EQ(Ost::HWToSDKAlphaType(HW::kAlphaType_Premultiplied, 0), kImpAlpha_BlackMatte);
  EXPECT_EQ(Ost::HWToSDKAlphaType(HW::kAlphaType_Premultiplied, 0xFFFFFF), kImpAlpha_WhiteMatte);
  EXPECT_EQ(Ost::HWToSDKAlphaType(HW::kAlphaType_Premultiplied, 0x102030), kImpAlpha_Matte);
  EXPECT_EQ(Ost::HWToSDKAlphaType(HW::kAlphaType_Ignore, 0), kImpAlpha_Ignore);
  // A value outside the enumeration is answered with no alpha.
  EXPECT_EQ(Ost::HWToSDKAlphaType(static_cast<HW::AlphaType>(42), 0), kImpAlpha_None);
}

TEST(SDKConversions, PluginIDIsTheGuidTextWithoutBraces) {
  ksPluginID id;
  // Fills the record with non-zero bytes, so a missing end mark after the 36 characters would show
  // up in the comparison.
  std::memset(&id, 0x7F, sizeof id);
  Ost::GuidToPluginID(zepcore::utility::Guid(std::string_view("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}")), id);
  EXPECT_STREQ(id.mText, "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
  // Writes over the earlier text in the same record; a default Guid is all zeros and still gives
  // full-length text.
  Ost::GuidToPluginID(zepcore::utility::Guid(), id);
  EXPECT_STREQ(id.mText, "00000000-0000-0000-0000-000000000000");
}
