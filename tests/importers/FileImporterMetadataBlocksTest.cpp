// The plug-in's metadata blocks as the file importer reads them: field and alpha blocks, the scene
// list, the switch a plug-in without blocks turns off, the bound on a block's size, and the legacy
// time-info record.
#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

#include "FileImporterOpsFixture.h"
#include "XMPTestPackets.h"
#include "xmp/XMPNamespaces.h"
#include "support/WrenfoldProbeImporters.h"

namespace wftest {
namespace {

using Ost::FileImporter;
using zepmediatypes::FrameRate;
using zepmediatypes::TickTime;

// Copies the record's memory as it stands, padding included, so Record must be trivially copyable.
template <class Record>
std::vector<uint8_t> Bytes(const Record& record) {
  std::vector<uint8_t> bytes(sizeof record);
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

// Packs the words in the machine's own byte order, four bytes each: four words make a 16-byte
// block.
std::vector<uint8_t> Words(const std::vector<int32_t>& words) {
  std::vector<uint8_t> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

ksFielBlock Fiel(int32_t value) {
  ksFielBlock block{};
  block.mFieldValue = value;
  return block;
}

ksFIELBlock FIEL(int32_t interlaced, int32_t dominance) {
  ksFIELBlock block{};
  block.mInterlaced = interlaced;
  block.mDominance = dominance;
  return block;
}

// The matte bytes are filled for every kind, so a reader that took the matte for the wrong kind
// would be caught. Byte 0 is the lowest: 0x10, 0x20, 0x30 read back as 0x302010.
ksALFABlock ALFA(uint8_t kind, uint8_t flags = 0) {
  ksALFABlock block{};
  block.mKind = kind;
  block.mFlags = flags;
  block.mMatte[0] = 0x10;
  block.mMatte[1] = 0x20;
  block.mMatte[2] = 0x30;
  return block;
}

// Opens one video stream, then wipes what the open left behind, so block requests and call counts
// in the tests come from the reader under test.
class FileImporterBlocksTest : public FileImporterOpsFixture {
 protected:
  void SetUp() override {
    FileImporterOpsFixture::SetUp();
    ASSERT_GE(OpenFile({VideoStream()}), 0);
    // The open itself asks for metadata blocks, such as the scene list, and those requests would
    // otherwise show up in TypesAsked.
    Metadata().Reset();
    Control().ClearCallLog();
  }
  // Stays empty: these tests need no importer preferences.
  CL::BinaryData mPrefs;
};

// The reader asks for Fiel, then FIEL, then Mocc, and stops at the first usable block. Without one
// it sets the type to unknown, marks it uncertain and answers SuccessNoResult.
TEST_F(FileImporterBlocksTest, FieldTypeComesFromTheFirstBlockThatAnswersInItsOrder) {
  using Block = std::pair<uint32_t, std::vector<uint8_t>>;
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    zepmediatypes::FieldType type;
    bool uncertain;
    Kiln::SInt32 result;
    std::vector<uint32_t> asked;
  };
  const uint32_t fiel = kImpMetaData_Fiel, FIELt = kImpMetaData_FIEL, mocc = kImpMetaData_Mocc;
  // One byte less than the record, though its value would mean upper first if it were read.
  std::vector<uint8_t> shortFiel = Bytes(Fiel(1));
  shortFiel.pop_back();
  // In "Fiel 1" a FIEL block saying lower first is present too, but Fiel answers first and FIEL is
  // not asked. For FIEL, interlaced 1 with dominance 0 is upper first and with 5 lower first,
  // while interlaced 2 is progressive whatever its dominance of 1 might suggest.
  const Case cases[] = {
      {"Fiel 0", {{fiel, Bytes(Fiel(0))}}, zepmediatypes::kFieldType_Progressive, false, 0, {fiel}},
      {"Fiel 1", {{fiel, Bytes(Fiel(1))}, {FIELt, Bytes(FIEL(1, 1))}}, zepmediatypes::kFieldType_UpperFirst, false, 0, {fiel}},
      {"Fiel other", {{fiel, Bytes(Fiel(7))}}, zepmediatypes::kFieldType_LowerFirst, false, 0, {fiel}},
      {"FIEL upper", {{FIELt, Bytes(FIEL(1, 0))}}, zepmediatypes::kFieldType_UpperFirst, false, 0, {fiel, FIELt}},
      {"FIEL lower", {{FIELt, Bytes(FIEL(1, 5))}}, zepmediatypes::kFieldType_LowerFirst, false, 0, {fiel, FIELt}},
      {"FIEL interlace 2", {{FIELt, Bytes(FIEL(2, 1))}}, zepmediatypes::kFieldType_Progressive, false, 0, {fiel, FIELt}},
      {"Mocc", {{mocc, {1}}}, zepmediatypes::kFieldType_Progressive, false, 0, {fiel, FIELt, mocc}},
      {"none", {}, zepmediatypes::kFieldType_Unknown, true, zepcore::kResult_SuccessNoResult, {fiel, FIELt, mocc}},
      // A block shorter than its record is not read past its end: it counts as absent.
      {"short Fiel", {{fiel, shortFiel}}, zepmediatypes::kFieldType_Unknown, true, zepcore::kResult_SuccessNoResult,
       {fiel, FIELt, mocc}},
  };
  for (const Case& c : cases) {
    Metadata().Reset();
    for (const Block& block : c.blocks) Metadata().SetBlock(block.first, block.second);
    // Starts from a definite type, so the cases without a usable block prove that the reader
    // overwrites it with unknown.
    zepmediatypes::FieldType type = zepmediatypes::kFieldType_LowerFirst;
    bool uncertain = false;
    EXPECT_EQ(mFileImporter->ReadFieldType(mPrefs, type, uncertain), c.result) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(uncertain, c.uncertain) << c.name;
    // The exact list of requested types checks both the order and that asking stops at the answer.
    EXPECT_EQ(Metadata().TypesAsked(), c.asked) << c.name;
  }
}

// The kind selects the alpha type, and a matte is taken for kind 1 alone. An unknown kind keeps
// the caller's type without marking it uncertain, but a missing or short block does mark it.
TEST_F(FileImporterBlocksTest, AlphaComesFromTheALFABlock) {
  struct Case {
    const char* name;
    std::optional<std::vector<uint8_t>> block;
    HW::AlphaType type;
    Kiln::UInt32 matte;
    bool inverted;
    bool uncertain;
  };
  // The inverted flag is set in the shortened block, so an expected false shows that no part of a
  // short block is used.
  std::vector<uint8_t> shortBlock = Bytes(ALFA(1, kImpALFA_Inverted));
  shortBlock.pop_back();
  // The caller's values, which the reader keeps where the block says nothing.
  const HW::AlphaType callerType = HW::kAlphaType_Straight;
  const Kiln::UInt32 callerMatte = 0xABCDEF;
  const Case cases[] = {
      {"kind 1", Bytes(ALFA(1)), HW::kAlphaType_Premultiplied, 0x302010, false, false},
      {"kind 0", Bytes(ALFA(0)), HW::kAlphaType_Straight, callerMatte, false, false},
      {"kind 2", Bytes(ALFA(2)), HW::kAlphaType_Ignore, callerMatte, false, false},
      {"kind 3 inverted", Bytes(ALFA(3, kImpALFA_Inverted)), HW::kAlphaType_None, callerMatte, true, false},
      {"unknown kind", Bytes(ALFA(9)), callerType, callerMatte, false, false},
      {"short block", shortBlock, callerType, callerMatte, false, true},
      {"no block", std::nullopt, callerType, callerMatte, false, true},
  };
  for (const Case& c : cases) {
    Metadata().Reset();
    // An empty optional leaves the block unset, which is different from setting a block with no
    // bytes.
    if (c.block) Metadata().SetBlock(kImpMetaData_ALFA, *c.block);
    HW::AlphaType type = callerType;
    Kiln::UInt32 matte = callerMatte;
    bool inverted = false;
    bool uncertain = false;
    // A missing or short block is still no failure. The uncertain flag, not the result, tells the
    // caller that nothing was learned.
    EXPECT_GE(mFileImporter->ReadAlphaInfo(mPrefs, type, matte, inverted, uncertain), 0) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(matte, c.matte) << c.name;
    EXPECT_EQ(inverted, c.inverted) << c.name;
    EXPECT_EQ(uncertain, c.uncertain) << c.name;
  }
}

// An unsupported answer to any block request turns off later requests for the whole importer, not
// just for the type that was asked.
TEST_F(FileImporterBlocksTest, APluginWithoutBlocksIsNotAskedAgain) {
  Control().SetAnswer(kImpSel_GetMetaData, kImpErr_Unsupported);
  zepmediatypes::FieldType type;
  bool uncertain = false;
  EXPECT_EQ(mFileImporter->ReadFieldType(mPrefs, type, uncertain), zepcore::kResult_Unsupported);
  EXPECT_TRUE(uncertain);
  EXPECT_EQ(BlockCalls(), 1u) << "the first answer switched the requests off";
  EXPECT_FALSE(wftest::WrenfoldProbe::SupportsGetMetadata(*mFileImporter));

  // The plug-in would answer now; the importer no longer asks.
  Control().SetAnswer(kImpSel_GetMetaData, kImpErr_None);
  // A valid block is put in place, so the second reader would succeed if it asked. It must answer
  // unsupported from the switch, with the call count still at 1.
  Metadata().SetBlock(kImpMetaData_ALFA, Bytes(ALFA(1)));
  HW::AlphaType alpha = HW::kAlphaType_None;
  Kiln::UInt32 matte = 0;
  bool inverted = false;
  EXPECT_EQ(mFileImporter->ReadAlphaInfo(mPrefs, alpha, matte, inverted, uncertain), zepcore::kResult_Unsupported);
  EXPECT_TRUE(uncertain);
  EXPECT_EQ(BlockCalls(), 1u);
}

// Reading takes two calls, one for the size and one to fill a buffer. The size is checked in
// between, so a refused block costs one call and no allocation.
TEST_F(FileImporterBlocksTest, ABlockLargerThanTheBoundIsRefusedBeforeAnythingIsAllocated) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
  // Starts non-empty to show that a refusal clears the caller's old content.
  std::vector<uint8_t> block = {9};

  // The third argument is the size the plug-in claims, apart from the eight bytes it really has.
  Metadata().SetBlock(kImpMetaData_Mocc, bytes, FileImporter::kMaxMetaDataBlockSize + 1);
  EXPECT_LT(mFileImporter->ReadMetaData(mPrefs, kImpMetaData_Mocc, block), 0);
  EXPECT_TRUE(block.empty());
  EXPECT_EQ(BlockCalls(), 1u) << "no buffer was handed over";

  // As a signed 32-bit number this size is -1, so a signed comparison with the bound would let it
  // through.
  Metadata().SetBlock(kImpMetaData_Mocc, bytes, 0xFFFFFFFFu);
  EXPECT_LT(mFileImporter->ReadMetaData(mPrefs, kImpMetaData_Mocc, block), 0);
  EXPECT_EQ(BlockCalls(), 2u);

  // The bound itself is allowed.
  Metadata().SetBlock(kImpMetaData_Mocc, bytes, FileImporter::kMaxMetaDataBlockSize);
  EXPECT_EQ(mFileImporter->ReadMetaData(mPrefs, kImpMetaData_Mocc, block), 0);
  ASSERT_EQ(block.size(), FileImporter::kMaxMetaDataBlockSize);
  // The plug-in supplies eight bytes for a much larger claimed size. They stand at the front and
  // the last byte is zero.
  EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 8), bytes);
  EXPECT_EQ(block.back(), 0);
  EXPECT_TRUE(wftest::WrenfoldProbe::SupportsGetMetadata(*mFileImporter)) << "a refused size is no 'unsupported'";
}

// A scene block is a header of scale and sample size, then pairs of values. Each value divided by
// the sample size gives frames at the header's rate. A header that cannot be used, or a block
// without a whole pair, leaves the earlier scene list in place.
TEST_F(FileImporterBlocksTest, ScenesComeFromTheSceneBlockAndBadBlocksChangeNothing) {
  const FrameRate ntsc = Ost::ConvertTDBToFrameRate(TDB_TimeRecord{0, 30000, 1001});
  const std::vector<Ost::FileImporterScene> primed = {{TickTime(5, ntsc), TickTime(6, ntsc)}};
  // Five and six frames at a sample size of 1001, which must read back as the primed scene.
  const std::vector<uint8_t> primer = Words({30000, 1001, 5 * 1001, 6 * 1001});
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    std::vector<Ost::FileImporterScene> scenes;
  };
  // 1001000 / 1001 gives frame 1000 and 30030 / 1001 gives 30. The fifth word of the 20-byte block
  // is half a pair and is dropped. -1000 / 1001 becomes 0, where rounding down would give -1. A
  // sample size of 0 would divide by zero, and the lowest int32 over -1 does not fit in an int32.
  const Case cases[] = {
      {"header only", Words({30000, 1001}), primed},
      {"12 bytes", Words({30000, 1001, 1001}), primed},
      {"16 bytes", Words({30000, 1001, 1001000, 30030}), {{TickTime(1000, ntsc), TickTime(30, ntsc)}}},
      {"20 bytes", Words({30000, 1001, 1001000, 30030, 77}), {{TickTime(1000, ntsc), TickTime(30, ntsc)}}},
      {"toward zero", Words({30000, 1001, -1001, 2002, -1000, 1000}),
       {{TickTime(-1, ntsc), TickTime(2, ntsc)}, {TickTime(0, ntsc), TickTime(0, ntsc)}}},
      {"sample size 0", Words({30000, 0, 1001000, 30030}), primed},
      {"most negative over -1", Words({30000, -1, INT32_MIN, INT32_MIN}), primed},
  };
  for (const Case& c : cases) {
    // Every case starts from a known, non-empty list, so "unchanged" can be told apart from
    // "cleared" and from a result left by the case before.
    Metadata().SetBlock(kImpMetaData_Scenes, primer);
    mFileImporter->ReadSceneInfo(mPrefs);
    ASSERT_EQ(mFileImporter->GetMembers().mScenes, primed);
    Metadata().SetBlock(kImpMetaData_Scenes, c.block);
    mFileImporter->ReadSceneInfo(mPrefs);
    EXPECT_EQ(mFileImporter->GetMembers().mScenes, c.scenes) << c.name;
  }
}

// The open reads the scene list of the first file only, and asks for selector 55's date only when the
// XMP has no creation date.
TEST_F(FileImporterOpsFixture, ReadInfoReadsScenesOfTheFirstFileAndTheDateWhenTheXMPHasNone) {
  // Scale 25 with sample size 1, so the values 50 and 25 are frame counts at 25 fps as they stand.
  Metadata().SetBlock(kImpMetaData_Scenes, Words({25, 1, 50, 25}));
  // The MoreStreams answer makes the importer ask for another stream, which gives two instances.
  // The scene list and the date are still asked for once each.
  ASSERT_GE(OpenFile({VideoStream(kImpErr_MoreStreams), VideoStream()}), 0);
  EXPECT_EQ(wftest::WrenfoldProbe::InstanceCount(*mFileImporter), 2u);
  EXPECT_EQ(Metadata().TypesAsked(), std::vector<uint32_t>{kImpMetaData_Scenes});
  const std::vector<Ost::FileImporterScene> scenes = {
      {TickTime(50, zepmediatypes::kFrameRate_VideoPAL), TickTime(25, zepmediatypes::kFrameRate_VideoPAL)}};
  EXPECT_EQ(mFileImporter->GetMembers().mScenes, scenes);
  SelectorLog log = Control().CallLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), kImpSel_GetFileDateTime), 1) << testing::PrintToString(log);

  // With a creation date in the file's XMP the plug-in is not asked for one.
  TXMPMeta<std::string> dated;
  dated.SetProperty(Xmp::SchemaURI(Xmp::Schema::kXMP), FileImporter::kCreateDate, "2020-01-02T03:04:05Z");
  FakeMetadataReader reader;
  reader.Answer(mMedia, ReaderAnswer{0, Serialize(dated)});
  // The log still holds the first open's calls, including its date request, and must be emptied
  // before the second open is counted.
  Control().ClearCallLog();
  ASSERT_GE(OpenFile({VideoStream(kImpErr_MoreStreams), VideoStream()}), 0);
  // Without this check the count of 0 below could pass for some other reason than the date in the
  // XMP.
  ASSERT_TRUE(wftest::WrenfoldProbe::XMP(*mFileImporter).DoesPropertyExist(Xmp::SchemaURI(Xmp::Schema::kXMP),
                                                                  FileImporter::kCreateDate));
  log = Control().CallLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), kImpSel_GetFileDateTime), 0) << testing::PrintToString(log);
}

// --- legacy time info -----------------------------------------------------------------------------

ksTimeInfoRecord TimeInfo(const char* start, int32_t scale = 0, int32_t sampleSize = 0) {
  // Zeroing first gives every text a terminator and leaves the alternate fields empty unless a
  // test fills them.
  ksTimeInfoRecord record{};
  // strncpy adds no terminator when the text fills the field, so the start text must be shorter
  // than the field.
  std::strncpy(record.mStartTimecode, start, sizeof record.mStartTimecode);
  record.mStartScale = scale;
  record.mStartSampleSize = sampleSize;
  std::strcpy(record.mTapeName, "Reel 7");
  // The two bytes are the UTF-8 form of U+00E9, so the comment checks the conversion to UTF-16 as
  // well.
  std::strcpy(record.mLogComment, "take two \xC3\xA9");
  return record;
}

TEST_F(FileImporterOpsFixture, LegacyTimeInfoIsReadAtTheFilesRateInItsFormat) {
  ASSERT_GE(OpenFile({VideoStream()}), 0);
  ksTimeInfoRecord record = TimeInfo("01:00:00:00");
  std::strcpy(record.mAltTimecode, "00:00:10;00");
  std::strcpy(record.mAltTapeName, "B");
  Metadata().SetTimeInfo(&record, 0);
  CL::BinaryData prefs;
  // The NTSC rate passed in differs from the stream's 25 fps on purpose. 01:00:00:00 is 90000
  // frames, or 3600 seconds at 25 fps; counted as 108000 frames at 29.97 it would be 3603.6
  // seconds.
  EXPECT_EQ(mFileImporter->ReadLegacyTimeInfo(prefs, zepmediatypes::kFrameRate_VideoNTSC, 0), 0);

  const Ost::FileImporter::Members members = mFileImporter->GetMembers();
  EXPECT_EQ(members.mOrigTime, TickTime::SecondsToTime(3600)) << "25 fps timecode, the video stream's rate";
  EXPECT_EQ(members.mRawTimecode, (Ost::RawTimecode{1, 0, 0, 0}));
  EXPECT_TRUE(members.mUseAlternateStart);
  // The semicolon does not bring in a drop-frame rate here: 250 frames at 25 fps are exactly 10
  // seconds.
  EXPECT_EQ(members.mAltTime, TickTime::SecondsToTime(10));
  EXPECT_EQ(members.mOrigReel, u"Reel 7");
  EXPECT_EQ(members.mAltReel, u"B");
  EXPECT_EQ(members.mLogComment, u"take two \u00E9");

  ksTimeInfoRecord seen{};
  ASSERT_EQ(Metadata().GetTimeInfoSeen(&seen), 1);
  EXPECT_EQ(seen.mHostVersion, 1);
  EXPECT_NE(seen.mPrivateData, nullptr);
  EXPECT_EQ(seen.mPrefs, nullptr) << "an empty preferences block is no pointer";
  EXPECT_EQ(seen.mStartTimecode[0], 0) << "the host zeroes the plug-in's fields";
}

// Time info is read for the first file only; a start time in the XMP wins, and only without one is the
// plug-in's record asked.
TEST_F(FileImporterOpsFixture, TimeInfoComesFromTheXMPFirstAndFromThePluginOnlyWithoutIt) {
  ASSERT_GE(OpenFile({VideoStream()}), 0);
  ksTimeInfoRecord record = TimeInfo("01:00:00:00");
  Metadata().SetTimeInfo(&record, 0);
  // Counts time-info requests since the last clearing of the log, so the expected values run on
  // through the test: 0, 1, then still 1.
  const auto asked = [this] {
    const SelectorLog log = Control().CallLog();
    return std::count(log.begin(), log.end(), kImpSel_GetTimeInfo);
  };
  // Removes the open's own calls, so that the counts cover the direct ReadTimeInfo calls.
  Control().ClearCallLog();
  CL::BinaryData prefs;

  EXPECT_EQ(mFileImporter->ReadTimeInfo(prefs, zepmediatypes::kFrameRate_VideoPAL, 1), zepcore::kResult_SuccessNoResult);
  EXPECT_EQ(asked(), 0) << "a later file reads nothing";
  EXPECT_EQ(mFileImporter->GetMembers().mOrigTime, TickTime()) << "a later file reads nothing";

  EXPECT_EQ(mFileImporter->ReadTimeInfo(prefs, zepmediatypes::kFrameRate_VideoPAL, 0), 0);
  EXPECT_EQ(asked(), 1);
  EXPECT_EQ(mFileImporter->GetMembers().mOrigTime, TickTime::SecondsToTime(3600));

  const char* dm = Xmp::SchemaURI(Xmp::Schema::kDynamicMedia);
  TXMPMeta<std::string>& xmp = wftest::WrenfoldProbe::XMP(*mFileImporter);
  // At 25/1 the timecode 00:00:02:00 is 50 frames, or 2 seconds. That differs from the plug-in's
  // 3600, so the check below shows which source was used.
  xmp.SetProperty(dm, FileImporter::kStartTimeScale, "25");
  xmp.SetProperty(dm, FileImporter::kStartTimeSampleSize, "1");
  xmp.SetStructField(dm, FileImporter::kStartTimecode, dm, FileImporter::kTimeValue, "00:00:02:00");
  // SuccessNoResult is the answer when the XMP supplied the time; 0 came back when the plug-in's
  // record was read.
  EXPECT_EQ(mFileImporter->ReadTimeInfo(prefs, zepmediatypes::kFrameRate_VideoPAL, 0), zepcore::kResult_SuccessNoResult);
  EXPECT_EQ(asked(), 1) << "the plug-in is not asked when the XMP has a time";
  EXPECT_EQ(mFileImporter->GetMembers().mOrigTime, TickTime::SecondsToTime(2));
}

TEST_F(FileImporterOpsFixture, LegacyTimeInfoOfAnAudioOnlyFileUsesAudioSamples) {
  TestImporterInfoStream audio = VideoStream();
  audio.mRecord.mHasVideo = 0;
  ASSERT_GE(OpenFile({audio}), 0);
  // With no video stream the record's own scale of 48000 over 1 applies. The text is then a
  // timecode with audio samples in its last field, and one second comes out whatever video rate is
  // passed.
  ksTimeInfoRecord record = TimeInfo("00:00:01:00", 48000, 1);
  Metadata().SetTimeInfo(&record, 0);
  CL::BinaryData prefs;
  EXPECT_EQ(mFileImporter->ReadLegacyTimeInfo(prefs, zepmediatypes::kFrameRate_VideoPAL, 0), 0);
  EXPECT_EQ(mFileImporter->GetMembers().mOrigTime, TickTime::SecondsToTime(1));
}

TEST_F(FileImporterOpsFixture, LegacyTimeOfDVAt23976IsReadAt2997) {
  TestImporterInfoStream dv = VideoStream();
  dv.mRecord.mVideoTimeScale = 24000;
  dv.mRecord.mVideoSampleSize = 1001;
  dv.mRecord.mVideoSubType = 0x64767364;  // 'dvsd'
  ASSERT_GE(OpenFile({dv}), 0);
  // Text without separators is a frame count. 100 frames at 29.97 last about 3.34 seconds, and at
  // the stream's own 23.976 they would last about 4.17.
  ksTimeInfoRecord record = TimeInfo("100");
  Metadata().SetTimeInfo(&record, 0);
  CL::BinaryData prefs;
  EXPECT_EQ(mFileImporter->ReadLegacyTimeInfo(prefs, zepmediatypes::kFrameRate_VideoPAL, 0), 0);
  EXPECT_EQ(mFileImporter->GetMembers().mOrigTime, TickTime(100, zepmediatypes::kFrameRate_VideoNTSC));
}

TEST_F(FileImporterOpsFixture, ALegacyRecordWithABadTextOrAnUnreadAnswerChangesNothing) {
  ASSERT_GE(OpenFile({VideoStream()}), 0);
  // The whole member state is compared after each case, so a record that is refused halfway
  // through would be noticed.
  const Ost::FileImporter::Members before = mFileImporter->GetMembers();
  ksTimeInfoRecord unterminated = TimeInfo("");
  // Fills the field to its last byte, leaving no terminator, so reading it as a plain C string
  // would run on into the next field.
  std::memset(unterminated.mStartTimecode, '1', sizeof unterminated.mStartTimecode);
  ksTimeInfoRecord tab = TimeInfo("01:00:00:00");
  // The start time is valid here, yet one control character in another text makes the whole record
  // unused.
  std::strcpy(tab.mLogComment, "a\tb");
  const ksTimeInfoRecord good = TimeInfo("01:00:00:00");
  struct Case {
    const char* name;
    const ksTimeInfoRecord* record;
    int32_t answer;
    Kiln::SInt32 result;
  };
  // Bad text and the generic error 99 both end as plain success with nothing read. Other answers
  // reach the caller in converted form: 12 as a positive code, out of memory as a failure.
  const Case cases[] = {
      {"unterminated start", &unterminated, 0, 0},
      {"tab in the log comment", &tab, 0, 0},
      {"generic error: no time info", &good, 99, 0},
      {"number 12 passed on", &good, 12, 0x20070002},
      {"failure passed on", &good, kImpErr_OutOfMemory, zepcore::kResult_OutOfMemory},
  };
  CL::BinaryData prefs;
  for (const Case& c : cases) {
    Metadata().SetTimeInfo(c.record, c.answer);
    EXPECT_EQ(mFileImporter->ReadLegacyTimeInfo(prefs, zepmediatypes::kFrameRate_VideoPAL, 0), c.result) << c.name;
    EXPECT_EQ(mFileImporter->GetMembers(), before) << c.name;
  }
}

TEST(FileImporterLegacyTimecodeFormat, FollowsTheTextTheFileAndTheRate) {
  using zepmediatypes::TimeDisplay;
  // Create takes ticks per frame, so dividing the ticks of one second by 48000 gives a rate of
  // 48000 frames per second.
  const FrameRate fps48000 = FrameRate::Create(zepmediatypes::kTicksPerSecond / 48000);
  const FrameRate fps1000 = zepmediatypes::kFrameRate_Video1000;
  const FrameRate fps1001 = FrameRate::Create(zepmediatypes::kTicksPerSecond / 1001);
  struct Case {
    bool frameCount;
    bool audioOnly;
    FrameRate rate;
    bool drop;
    TimeDisplay format;
  };
  // A frame count wins over everything, even for an audio-only file. Next, audio-only files and
  // rates above 1000 fps use audio samples: 1001 does, 1000 does not. Otherwise the rate picks the
  // timecode, and at NTSC the drop flag chooses between the two 29.97 forms. The 1000 fps rate
  // gives 29.97 drop even with the flag off.
  const Case cases[] = {
      {true, false, zepmediatypes::kFrameRate_VideoPAL, false, zepmediatypes::kTimeDisplay_Frames},
      {true, true, fps48000, false, zepmediatypes::kTimeDisplay_Frames},
      {false, false, zepmediatypes::kFrameRate_VideoPAL, false, zepmediatypes::kTimeDisplay_25Timecode},
      {false, false, zepmediatypes::kFrameRate_VideoNTSC, true, zepmediatypes::kTimeDisplay_2997DropTimecode},
      {false, false, zepmediatypes::kFrameRate_VideoNTSC, false, zepmediatypes::kTimeDisplay_2997NonDropTimecode},
      {false, true, zepmediatypes::kFrameRate_VideoPAL, false, zepmediatypes::kTimeDisplay_AudioSamplesTimecode},
      {false, false, fps48000, false, zepmediatypes::kTimeDisplay_AudioSamplesTimecode},
      {false, false, fps1001, false, zepmediatypes::kTimeDisplay_AudioSamplesTimecode},
      {false, false, fps1000, false, zepmediatypes::kTimeDisplay_2997DropTimecode},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FileImporter::LegacyTimecodeFormat(c.frameCount, c.audioOnly, c.rate, c.drop), c.format)
        << c.frameCount << c.audioOnly << " ticks " << c.rate.GetTicksPerFrame() << " drop " << c.drop;
}

}  // namespace
}  // namespace wftest
