/*
 * Pins the texts that FileImporter's conversion functions give for plug-in values, the names of
 * some metadata properties, the lookup of legacy texts, and the number and slash helpers. Most
 * tests are tables of rows run through one loop, with the failing input streamed into the message.
 * The legacy lookup depends on a table held in static state, so it answers true only between
 * InitializeMetadataTables and ShutdownMetadataTables. The fixture makes those two calls around
 * its tests, while one plain test makes them itself to see both states.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "importers/FileImporter.h"

using Ost::FileImporter;

namespace {

// The six conversion functions share one signature, so a row can carry the function to call as a
// plain pointer and a single loop serves them all.
struct TableCase {
  UTF16String (*mTable)(int);
  int mValue;
  const char16_t* mText;
};

// The legacy table is started and stopped around each test, as the library does.
class LegacyValuesTest : public ::testing::Test {
 protected:
  // Without this call every row that expects true would fail, because the lookups answer false
  // while the table is absent.
  void SetUp() override { FileImporter::InitializeMetadataTables(); }
  void TearDown() override { FileImporter::ShutdownMetadataTables(); }
};

}  // namespace

// Rows sit on the edges of each table, where a shifted index shows first. Timecode formats 99 and
// 113 lie just outside the run from 100 to 112 and give InvalidTimecode, while 200 and 201 form a
// second run. Defaults differ by table: a pulldown of 0 or 11 gives Unknown and a sample type of 0
// gives Other, but an alpha mode of 4 or a field order of 3 gives an empty text.
TEST(MetadataValueTablesTest, ValueTablesAnswerTheirTextsAndTheirDefaults) {
  const std::vector<TableCase> cases = {
      {&FileImporter::TimecodeFormatToXMP, 100, u"24Timecode"},
      {&FileImporter::TimecodeFormatToXMP, 102, u"2997DropTimecode"},
      {&FileImporter::TimecodeFormatToXMP, 103, u"2997NonDropTimecode"},
      {&FileImporter::TimecodeFormatToXMP, 106, u"5994DropTimecode"},
      {&FileImporter::TimecodeFormatToXMP, 109, u"Frames"},
      {&FileImporter::TimecodeFormatToXMP, 110, u"23976Timecode"},
      {&FileImporter::TimecodeFormatToXMP, 112, u"35mmFeetFrames"},
      {&FileImporter::TimecodeFormatToXMP, 200, u"AudioSamplesTimecode"},
      {&FileImporter::TimecodeFormatToXMP, 201, u"AudioMsTimecode"},
      {&FileImporter::TimecodeFormatToXMP, 113, u"InvalidTimecode"},
      {&FileImporter::TimecodeFormatToXMP, 99, u"InvalidTimecode"},
      {&FileImporter::AlphaModeToXMP, 0, u"none"},
      {&FileImporter::AlphaModeToXMP, 2, u"pre-multiplied"},
      {&FileImporter::AlphaModeToXMP, 3, u"none"},
      {&FileImporter::AlphaModeToXMP, 4, u""},
      {&FileImporter::AlphaModeToXMP, -1, u""},
      {&FileImporter::FieldOrderToXMP, 0, u"Progressive"},
      {&FileImporter::FieldOrderToXMP, 2, u"Lower"},
      {&FileImporter::FieldOrderToXMP, 3, u""},
      {&FileImporter::PulldownToXMP, 1, u"WSSWW"},
      {&FileImporter::PulldownToXMP, 10, u"WWWWS"},
      {&FileImporter::PulldownToXMP, 0, u"Unknown"},
      {&FileImporter::PulldownToXMP, 11, u"Unknown"},
      {&FileImporter::SampleTypeToXMP, 2, u"8Int"},
      {&FileImporter::SampleTypeToXMP, 11, u"16Int"},
      {&FileImporter::SampleTypeToXMP, 14, u"32Float"},
      {&FileImporter::SampleTypeToXMP, 8, u"Packed"},
      {&FileImporter::SampleTypeToXMP, 9, u"Other"},
      {&FileImporter::SampleTypeToXMP, 0, u"Other"},
      {&FileImporter::AudioChannelTypeToXMP, 1, u"Mono"},
      {&FileImporter::AudioChannelTypeToXMP, 6, u"5.1"},
      {&FileImporter::AudioChannelTypeToXMP, 16, u"16 Channel"},
      {&FileImporter::AudioChannelTypeToXMP, 4, u"Other"},
  };
  // The left side is a string object, so the comparison is by characters and not by address. The
  // message holds just the number, and values such as 0 and 2 occur for several tables, so the
  // expected text is what identifies the row.
  for (const TableCase& c : cases) EXPECT_EQ(c.mTable(c.mValue), c.mText) << c.mValue;
}

TEST(MetadataValueTablesTest, PropertyNamesAreTheWrittenOnes) {
  // EXPECT_STREQ compares the characters; EXPECT_EQ on two char pointers would compare addresses.
  EXPECT_STREQ(FileImporter::kXMP_NS_XMP_Prefix, "stDim");
  EXPECT_STREQ(FileImporter::kXMPPartID_Content, "/content");
  EXPECT_STREQ(FileImporter::kPixelAspectRatio, "videoPixelAspectRatio");
  EXPECT_STREQ(FileImporter::kCreateDate, "CreateDate");
  EXPECT_STREQ(FileImporter::kStartTimeSampleSize, "startTimeSampleSize");
}

TEST_F(LegacyValuesTest, MembershipIsExactPerProperty) {
  struct Case {
    bool (*mIsLegacy)(const std::string&);
    std::string mText;
    bool mLegacy;
  };
  // Matching is by exact bytes, with no folding of case: "8 Bit" and "8 bit" are both legacy
  // because each is held, while "8 BIT" is not. The accented literals therefore depend on this
  // source being read and compiled as UTF-8; C3 A4 is the same encoding written out for one of
  // them.
  const std::vector<Case> cases = {
      // The current texts are not legacy; their localized forms are.
      {&FileImporter::IsLegacyChannelTypeValue, "Mono", false},
      {&FileImporter::IsLegacyChannelTypeValue, "Stereo", false},
      {&FileImporter::IsLegacyChannelTypeValue, "Estéreo", true},
      {&FileImporter::IsLegacyChannelTypeValue, "Stéréo", true},
      {&FileImporter::IsLegacyChannelTypeValue, "6 Kan\xC3\xA4le", true},
      {&FileImporter::IsLegacyChannelTypeValue, "16 canali", true},
      {&FileImporter::IsLegacySampleTypeValue, "8 Bit", true},
      {&FileImporter::IsLegacySampleTypeValue, "8 bit", true},
      {&FileImporter::IsLegacySampleTypeValue, "8 BIT", false},
      {&FileImporter::IsLegacySampleTypeValue, "packed", true},
      {&FileImporter::IsLegacySampleTypeValue, "Packed", false},
      {&FileImporter::IsLegacySampleTypeValue, "compressé", true},
      {&FileImporter::IsLegacyAlphaModeValue, "Straight", true},
      {&FileImporter::IsLegacyAlphaModeValue, "straight", false},
      {&FileImporter::IsLegacyFieldOrderValue, "Upper Field", true},
      {&FileImporter::IsLegacyFieldOrderValue, "Upper", false},
      {&FileImporter::IsLegacyFieldOrderValue, "Progressivo", true},
      // A text of one property is not legacy for another.
      {&FileImporter::IsLegacyFieldOrderValue, "Straight", false},
      {&FileImporter::IsLegacyChannelTypeValue, "8 bit", false},
      {&FileImporter::IsLegacySampleTypeValue, "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.mIsLegacy(c.mText), c.mLegacy) << c.mText;
}

TEST_F(LegacyValuesTest, JapaneseTextsMatchOnlyInTheirOldEncoding) {
  // モノラル: Shift-JIS 83 82 83 6D 83 89 83 8B read as Windows-1252, stored as UTF-8.
  const std::string monaural("\xC6\x92\xE2\x80\x9A\xC6\x92m\xC6\x92\xE2\x80\xB0\xC6\x92\xE2\x80\xB9");
  // The eight Shift-JIS bytes grow to 2+3+2+1+2+3+2+3 = 18 in UTF-8. Asserting the size first
  // keeps a mistyped escape from looking like a failed lookup.
  ASSERT_EQ(monaural.size(), 18u);
  EXPECT_TRUE(FileImporter::IsLegacyChannelTypeValue(monaural));
  // The same word in proper UTF-8 has other bytes, so it is not found.
  EXPECT_FALSE(FileImporter::IsLegacyChannelTypeValue("モノラル"));
  // ストレート holds 0x81, which Windows-1252 leaves unassigned: it becomes U+0081 (C2 81).
  const std::string straight("\xC6\x92X\xC6\x92g\xC6\x92\xC5\x92\xC2\x81[\xC6\x92g");
  EXPECT_TRUE(FileImporter::IsLegacyAlphaModeValue(straight));
  EXPECT_FALSE(FileImporter::IsLegacyAlphaModeValue("ストレート"));
  // その他: 82 BB 82 CC 91 BC, bytes of the upper half kept as Latin-1 code points.
  EXPECT_TRUE(FileImporter::IsLegacySampleTypeValue("\xE2\x80\x9A\xC2\xBB\xE2\x80\x9A\xC3\x8C\xE2\x80\x98\xC2\xBC"));
}

TEST(MetadataValueTablesTest, AnAbsentTableHoldsNoLegacyValues) {
  // Called whatever state earlier tests left, so the checks below start from an absent table.
  // After a fixture test this is a second shutdown in a row, which has to be harmless.
  FileImporter::ShutdownMetadataTables();
  EXPECT_FALSE(FileImporter::HasMetadataTables());
  EXPECT_FALSE(FileImporter::IsLegacyChannelTypeValue("Estéreo"));
  FileImporter::InitializeMetadataTables();
  EXPECT_TRUE(FileImporter::HasMetadataTables());
  EXPECT_TRUE(FileImporter::IsLegacyChannelTypeValue("Estéreo"));
  // Leaves the table absent, as the fixture's TearDown does, and shows that a lookup stops
  // matching once the table is gone.
  FileImporter::ShutdownMetadataTables();
  EXPECT_FALSE(FileImporter::IsLegacyChannelTypeValue("Estéreo"));
}

TEST(MetadataValueTablesTest, NumberTexts) {
  EXPECT_EQ(Ost::IntToString(-42), "-42");
  // The largest 32-bit unsigned value; a conversion through a signed int would print -1. The
  // 64-bit maximum below tests the same for the long form.
  EXPECT_EQ(Ost::UnsignedToUTF16(4294967295u), u"4294967295");
  EXPECT_EQ(Ost::LongToUTF16(-9000000000L), u"-9000000000");
  EXPECT_EQ(Ost::UnsignedLongToUTF16(18446744073709551615ul), u"18446744073709551615");

  // Parsing skips leading spaces, takes an optional sign and stops at the first character that is
  // no digit, so "7 8" gives 7. Text without digits gives 0, which a caller cannot tell from a
  // real zero.
  const std::vector<std::pair<const char*, int>> cases = {
      {"12abc", 12}, {"abc", 0}, {"", 0}, {"  48000", 48000}, {"7 8", 7}, {"+5", 5},
  };
  for (auto [text, value] : cases) {
    EXPECT_EQ(Ost::ParseUTF16Number(zepcore::UTF8ToUTF16(text)), value) << text;
    EXPECT_EQ(Ost::ParseLong(text), value) << text;
  }
  EXPECT_EQ(Ost::ParseLong("-25"), -25);
}

TEST(MetadataValueTablesTest, SplittingAtSlashes) {
  // Empty pieces in the middle or at the end are dropped, so "10//11" still gives two tokens. A
  // leading slash is different: "/10/11" gives no tokens at all, not the two that follow it.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"10/11", {"10", "11"}},
      {"10/11/12", {"10", "11", "12"}},
      {"10//11", {"10", "11"}},
      {"10/11/", {"10", "11"}},
      {"/10/11", {}},
      {"", {}},
      {"1", {"1"}},
  };
  for (const auto& [text, tokens] : cases) EXPECT_EQ(Ost::SplitAtSlashes(text), tokens) << text;
}
