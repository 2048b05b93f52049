// The colour profiles a plug-in fixes for a stream (selector 58) and the one a request uses.
#include <cstring>

#include "VideoStreamFixture.h"

namespace wftest {
namespace {

using VideoStreamColorProfileTest = VideoStreamFixture;

TestImporterVideoProfile Profile(int32_t answer, int32_t size, uint8_t fill, const char* name) {
  TestImporterVideoProfile profile{};
  profile.mAnswer = answer;
  profile.mSize = size;
  profile.mFill = fill;
  std::snprintf(profile.mName, sizeof profile.mName, "%s", name);
  return profile;
}

std::unique_ptr<ksFileInfoRecord> WithProfiles(uint32_t uncertainty = 0) {
  auto record = VideoRecord();
  record->mHasFixedColorProfiles = 1;
  record->mUncertainty = uncertainty;
  return record;
}

zepmediatypes::ColorProfile Named(const char* name) { return zepmediatypes::ColorProfile(name, {}); }

TEST_F(VideoStreamColorProfileTest, ProfilesAAndBThenAFailure) {
  Video().SetColorProfiles({Profile(0, 100, 0xA5, "A"), Profile(0, 0, 0, "B"), Profile(kImpErr_Unsupported, 8, 1, "C")});
  auto stream = Stream(*WithProfiles(kImpUncertain_ColorProfile));
  ASSERT_TRUE(stream->HasFixedColorProfiles());
  const std::vector<zepmediatypes::ColorProfile> profiles = stream->GetFixedColorProfiles();
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0], zepmediatypes::ColorProfile("A", std::vector<uint8_t>(100, 0xA5)));
  EXPECT_EQ(profiles[1].GetName(), "B");
  EXPECT_EQ(profiles[1].GetSize(), 0u);
  EXPECT_TRUE(stream->IsColorProfileUncertain());

  EXPECT_EQ(stream->SelectColorProfile(Named("B")).GetName(), "B");
  EXPECT_EQ(stream->SelectColorProfile(Named("C")).GetName(), "A");
  EXPECT_EQ(stream->SelectColorProfile(zepmediatypes::ColorProfile()).GetName(), "A");
  // The asked data never counts: a request only picks a profile by name.
  EXPECT_EQ(stream->SelectColorProfile(zepmediatypes::ColorProfile("B", {1, 2})), profiles[1]);

  // Two calls per index (the failing one once), each record zeroed with the file's handle; the
  // second carries the size and a block. Every name the plug-in handed back was freed.
  const auto calls = Video().Calls(kImpSel_GetFixedColorProfiles);
  ASSERT_EQ(calls.size(), 5u);
  for (size_t i = 0; i < calls.size(); ++i) {
    ksColorProfileRecord record;
    std::memcpy(&record, calls[i].mRecord, sizeof record);
    EXPECT_EQ(calls[i].mParam1, static_cast<intptr_t>(i / 2));
    EXPECT_EQ(record.mData == nullptr, i % 2 == 0) << i;  // also for the empty profile B
    EXPECT_EQ(record.mSize, i % 2 == 0 ? 0 : (i == 1 ? 100 : 0)) << i;
    EXPECT_EQ(KsSDKStringGetText(&record.mName, nullptr, 0), -1) << "the host passes no name in";
    EXPECT_EQ(KsSDKStringGetText(&calls[i].mNameGiven, nullptr, 0), -1) << "name of call " << i << " not freed";
  }
}

TEST_F(VideoStreamColorProfileTest, NoProfilesGiveTheEmptyProfile) {
  struct Case {
    const char* mWhat;
    int32_t mField;
    std::vector<TestImporterVideoProfile> mProfiles;
    size_t mCalls;
  };
  const Case cases[] = {
      {"the record offers none", 0, {Profile(0, 4, 1, "A")}, 0},
      {"the record's field is not exactly 1", 2, {Profile(0, 4, 1, "A")}, 0},
      {"the first index fails", 1, {Profile(kImpErr_Unsupported, 4, 1, "A")}, 1},
      {"a negative size", 1, {Profile(0, -1, 1, "A")}, 1},
      {"a profile without a name ends the list", 1, {Profile(0, 4, 1, ""), Profile(0, 4, 1, "B")}, 2},
      // Nothing that large is allocated: the second call never comes.
      {"a profile of 17 MiB", 1, {Profile(0, 17 * 1024 * 1024, 1, "big")}, 1},
  };
  for (const Case& c : cases) {
    Video().Reset();
    Video().SetColorProfiles(c.mProfiles);
    auto record = WithProfiles(kImpUncertain_ColorProfile);
    record->mHasFixedColorProfiles = c.mField;
    auto stream = Stream(*record);
    EXPECT_FALSE(stream->HasFixedColorProfiles()) << c.mWhat;
    EXPECT_FALSE(stream->IsColorProfileUncertain()) << c.mWhat;
    EXPECT_EQ(stream->SelectColorProfile(Named("A")), zepmediatypes::ColorProfile()) << c.mWhat;
    EXPECT_EQ(Video().Calls(kImpSel_GetFixedColorProfiles).size(), c.mCalls) << c.mWhat;
  }
}

TEST_F(VideoStreamColorProfileTest, ListsWithoutAnEndAreBounded) {
  // 16 MiB is still taken; then a list that never ends stops at the bound, and one that gives the
  // same profile for ever at its second answer.
  Video().SetColorProfiles({Profile(0, kImpMaxColorProfileSize, 7, "large"), Profile(0, 1, 2, "next")},
                           kTestImporterVideoEnd_Distinct);
  auto endless = Stream(*WithProfiles());
  const auto profiles = endless->GetFixedColorProfiles();
  ASSERT_EQ(profiles.size(), size_t{kImpMaxColorProfiles});
  EXPECT_EQ(profiles[0].GetSize(), size_t{kImpMaxColorProfileSize});
  EXPECT_EQ(profiles[0].GetData()[kImpMaxColorProfileSize - 1], 7);
  EXPECT_EQ(profiles.back().GetName(), "endless 31");

  Video().Reset();
  Video().SetColorProfiles({Profile(0, 3, 2, "same")}, kTestImporterVideoEnd_Repeat);
  EXPECT_EQ(Stream(*WithProfiles())->GetFixedColorProfiles().size(), 1u);
  EXPECT_EQ(Video().Calls(kImpSel_GetFixedColorProfiles).size(), 4u);
}

}  // namespace
}  // namespace wftest
