// The file importer's XMP: what a read of the file's packet sets in the record, what a failed or
// malformed read leaves, the time info, the logging texts with the shot date, and real files tagged
// by exiftool.
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "importers/FileImporter.h"
#include "importers/XMPDates.h"
#include "kiln/File.h"
#include "support/DateTimeRecords.h"
#include "support/MediaFiles.h"
#include "support/TempDir.h"
#include "xmp/TXMPFiles.h"
#include "zepcore/DebugDatabase.h"
#include "XMPTestPackets.h"
#include "support/WrenfoldProbeImporters.h"

namespace {

using Ost::FileImporter;
using zepmediatypes::TickTime;
using zepmediatypes::kTime_Invalid;
using Meta = TXMPMeta<std::string>;
using wftest::UTCSeconds;

// The namespace that nearly all properties in these tests live in. The title and the time
// reference are the exceptions; they are set under Dublin Core and BWF.
const char* DM() { return Xmp::SchemaURI(Xmp::Schema::kDynamicMedia); }

// Counts in ticks rather than frames, so a time derived from audio samples needs no frame rate:
// 96000 samples at 48000 a second is Seconds(2).
TickTime Seconds(std::int64_t inSeconds) { return TickTime::TicksToTime(inSeconds * zepmediatypes::kTicksPerSecond); }

// Brings the XMP toolkit up before each test and down after it. The importers that the tests make
// hold toolkit objects, so they have to be gone before TearDown reaches the Terminate calls.
class FileImporterXMPTest : public wftest::TempDirTest {
 protected:
  FileImporterXMPTest() : TempDirTest("wf-xmp-read") {}
  void SetUp() override {
    ASSERT_TRUE(Meta::Initialize());
    ASSERT_TRUE(TXMPFiles<std::string>::Initialize(0));
  }
  void TearDown() override {
    // The importer's shared tables go first, then the file layer, then the toolkit core: the
    // reverse of the order in which SetUp starts the last two.
    FileImporter::ShutdownMetadataTables();
    TXMPFiles<std::string>::Terminate();
    Meta::Terminate();
  }

  // An importer of the file at the path, as an open leaves it before its XMP is read.
  static Kiln::InterfaceRef<FileImporter> ImporterFor(const UTF16String& inPath) {
    Kiln::InterfaceRef<FileImporter> importer;
    FileImporter::CreateInstance(importer);
    // This record is a local copy, so the two paths reach the importer only when the probe stores
    // it again.
    FileImporter::Members members = importer->GetMembers();
    members.mPath = inPath;
    members.mNormalizedPath = inPath;
    wftest::WrenfoldProbe::SetMembers(*importer, members);
    return importer;
  }
};

// The importer's file and the packet the reader answers for it.
class FileImporterXMPReadTest : public FileImporterXMPTest {
 protected:
  // The base comes first because the toolkit must run before an importer exists. The file holds
  // plain text and no media, since its XMP comes from the fake reader, but it must exist on disk:
  // FallbackIDs asks for its modification time.
  void SetUp() override {
    FileImporterXMPTest::SetUp();
    WriteText("clip.mov", "media");
    mPath = Path("clip.mov");
    mImporter = ImporterFor(mPath);
  }
  void TearDown() override {
    mImporter = nullptr;  // its XMP object goes while the toolkit still runs
    FileImporterXMPTest::TearDown();
  }

  // Replaces the reader's answer for the path and reads again into the same importer. State
  // therefore carries over from one call to the next within a test, which the tests use to tell
  // values that are replaced from values that are kept.
  FileImporter::Members Read(const std::string& inPacket, bool inCanWrite = false, bool inOutdated = false,
                             int32_t inResult = 0) {
    mReader.Answer(mPath, {inResult, inPacket, inCanWrite, inOutdated});
    mImporter->ReadXMPData();
    return mImporter->GetMembers();
  }

  // The pair is in the order document, content state, as in the pairs it is compared with. It
  // depends on the file's modification time at the moment of the call, so a test must not write to
  // the file between the read and the comparison.
  std::pair<zepcore::utility::Guid, zepcore::utility::Guid> FallbackIDs() const {
    std::pair<zepcore::utility::Guid, zepcore::utility::Guid> ids;
    FileImporter::ComputeFallbackXMPIDs(mPath, Kiln::File::GetLastModificationTime(mPath), ids.first, ids.second);
    return ids;
  }

  // Answers are registered by path, so a test that makes further importers of mPath gets the same
  // answers for them.
  wftest::FakeMetadataReader mReader;
  UTF16String mPath;
  Kiln::InterfaceRef<FileImporter> mImporter;
};

// An empty list gives a valid packet without any of these properties. That is how the tables
// express an absent property, as opposed to one that is present with an empty text.
std::string PacketWith(const std::vector<std::pair<const char*, std::string>>& inDynamicMedia) {
  Meta meta;
  for (const auto& [name, value] : inDynamicMedia) meta.SetProperty(DM(), name, value.c_str());
  return wftest::Serialize(meta);
}

// All rows go through one importer, so they also show that a good read without a usable value
// resets the field. After "40//33" has set 40 to 33, "10/11/12" must give unknown and not the
// earlier ratio. A doubled slash between the numbers is accepted, but a leading slash or a third
// number is not.
TEST_F(FileImporterXMPReadTest, PixelAspectRatioAndFieldOrderTextsAreReadStrictly) {
  const struct {
    std::optional<std::string> mText;
    zepmediatypes::PixelAspectRatio mRatio;
  } ratios[] = {
      {"10/11", {10, 11}},       {"40//33", {40, 33}},
      {"10/11/12", zepmediatypes::kPixelAspectRatio_Unknown}, {"10", zepmediatypes::kPixelAspectRatio_Unknown},
      {"", zepmediatypes::kPixelAspectRatio_Unknown},         {"/10/11", zepmediatypes::kPixelAspectRatio_Unknown},
      {std::nullopt, zepmediatypes::kPixelAspectRatio_Unknown},
  };
  for (const auto& c : ratios) {
    SCOPED_TRACE(c.mText.value_or("<absent>"));
    // An absent property takes the empty packet, while "" is written as a property of its own.
    // Both must end as unknown.
    const std::string packet = c.mText ? PacketWith({{FileImporter::kPixelAspectRatio, *c.mText}}) : PacketWith({});
    EXPECT_EQ(Read(packet).mPixelAspectRatio, c.mRatio);
  }

  const struct {
    std::optional<std::string> mText;
    // The match is exact and case-sensitive: "upper" gives 3, the same as an unknown word or no
    // property at all, while "Upper" gives 1.
    Kiln::SInt32 mFieldType;
  } orders[] = {{"Progressive", 0}, {"Upper", 1}, {"Lower", 2}, {"upper", 3}, {"Interlaced", 3}, {std::nullopt, 3}};
  for (const auto& c : orders) {
    SCOPED_TRACE(c.mText.value_or("<absent>"));
    const std::string packet = c.mText ? PacketWith({{FileImporter::kVideoFieldOrder, *c.mText}}) : PacketWith({});
    EXPECT_EQ(Read(packet).mFieldType, c.mFieldType);
  }
}

TEST_F(FileImporterXMPReadTest, AReadSetsTheWriteAnswerThePreviewFlagAndTheIdentifiers) {
  // The packet text is built twice, once for its characters and once for its length, so both calls
  // must take the same arguments. Both temporaries live until the constructor has returned.
  Meta meta(wftest::IdentifiedPacket("xmp.did:7", "xmp.iid:7").c_str(),
            wftest::IdentifiedPacket("xmp.did:7", "xmp.iid:7").size());
  meta.SetProperty(DM(), FileImporter::kPreviewRenderOriginalHadNoAlpha, "True");
  const std::string packet = wftest::Serialize(meta);

  FileImporter::Members members = Read(packet, true);
  EXPECT_TRUE(members.mFormatSupportsXMPWrite);
  EXPECT_TRUE(members.mPreviewRenderOriginalHadNoAlpha);
  // The two identifiers differ, so a mix-up would show: the document ID is the hash of the "did"
  // text and the content state ID that of the "iid" text.
  EXPECT_EQ(members.mDocumentID, FileImporter::HashXMPIDString("xmp.did:7"));
  EXPECT_EQ(members.mContentStateID, FileImporter::HashXMPIDString("xmp.iid:7"));
  EXPECT_FALSE(mReader.LastFlag()) << "the reader adds no identifiers unless the host allows it";

  // The reader says the identifiers are outdated: path and time name the file instead.
  members = Read(packet, false, true);
  EXPECT_FALSE(members.mFormatSupportsXMPWrite);
  EXPECT_EQ(std::make_pair(members.mDocumentID, members.mContentStateID), FallbackIDs());

  // The debug database is one instance for the whole process, so the entry is cleared right after
  // the read to keep it from later tests. The check can follow the clearing because the reader
  // remembers the flag of its last call.
  zepcore::debug::DebugDatabase::Instance().SetEntry("AddMissingXMPIdentifiers", "1");
  Read(packet);
  zepcore::debug::DebugDatabase::Instance().ClearEntry("AddMissingXMPIdentifiers");
  EXPECT_TRUE(mReader.LastFlag());
}

// Each bad read follows a good one on the same importer. The ratio, field order and write answer
// must survive from the good read, while the two identifiers must not: they change to the values
// made from path and time.
TEST_F(FileImporterXMPReadTest, AFailedOrMalformedReadKeepsTheXMPAndTheRecordAndFallsBack) {
  Meta meta(wftest::IdentifiedPacket("xmp.did:7", "xmp.iid:7").c_str(),
            wftest::IdentifiedPacket("xmp.did:7", "xmp.iid:7").size());
  meta.SetProperty(DM(), FileImporter::kPixelAspectRatio, "10/11");
  meta.SetProperty(DM(), FileImporter::kVideoFieldOrder, "Lower");
  const std::string good = wftest::Serialize(meta);

  // The failed read is given the good packet together with a nonzero result, so it shows that the
  // result decides and the packet is then ignored. The packet that is no XML starts with a null
  // byte; without its explicit length of 10 the string would end up empty.
  const struct {
    const char* mName;
    std::string mPacket;
    int32_t mResult;
  } cases[] = {
      {"malformed packet", "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description", 0},
      {"packet that is no XML", std::string("\x00\xff\x01garbage", 10), 0},
      {"failed read", good, static_cast<int32_t>(0xA0070077u)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mName);
    // Sets the state afresh for each row, since the row before has left fallback identifiers
    // behind. It also answers true for writing, so that the false passed with the bad read below
    // would be noticed if it were taken over.
    ASSERT_EQ(Read(good, true).mPixelAspectRatio, zepmediatypes::PixelAspectRatio(10, 11));
    FileImporter::Members members;
    EXPECT_NO_THROW(members = Read(c.mPacket, false, false, c.mResult));
    EXPECT_EQ(members.mPixelAspectRatio, zepmediatypes::PixelAspectRatio(10, 11));
    EXPECT_EQ(members.mFieldType, 2);
    EXPECT_TRUE(members.mFormatSupportsXMPWrite);
    EXPECT_EQ(std::make_pair(members.mDocumentID, members.mContentStateID), FallbackIDs());
    // The XMP object is the last one that was read.
    CL::BinaryData packet;
    // The record alone can't prove that the XMP object was kept, as its fields might survive
    // without it. So the object is fetched as a packet and parsed again.
    ASSERT_EQ(mImporter->ReadXMPBinary(packet), 0);
    const Meta kept(static_cast<const char*>(packet.GetData()), packet.GetSize());
    std::string ratio;
    EXPECT_TRUE(kept.GetProperty(DM(), FileImporter::kPixelAspectRatio, &ratio));
    EXPECT_EQ(ratio, "10/11");
  }
}

// Covers the two sources of a start time. A timecode needs scale and size for its frame rate,
// 30000 over 1001 or 25 over 1 here; a sample count needs a sample rate. Where both are present,
// the sample count wins for the start time.
TEST_F(FileImporterXMPReadTest, TimeInfoComesFromTheTimecodesOrTheBroadcastWaveReference) {
  const zepmediatypes::FrameRate ntsc = zepmediatypes::kFrameRate_VideoNTSC;
  const zepmediatypes::FrameRate pal = zepmediatypes::kFrameRate_VideoPAL;
  struct Case {
    const char* mName;
    std::vector<std::pair<const char*, std::string>> mProperties;  // start and alternate timecodes by their names
    // The expected answer of ReadXMPTimeInfo: true as soon as one source gives a time, even if
    // that is only the alternate one.
    bool mFound;
    TickTime mStart;      // kTime_Invalid: left as it was
    TickTime mAlternate;  // kTime_Invalid: left as it was
    bool mDropFrame;
    // True in the rows without a usable start time scale. The unreadable timecode has a scale of
    // 25 and expects false, so this doesn't depend on a time being found.
    bool mIndeterminate;
    // A time from the sample count alone doesn't keep the texts, though the answer is then true.
    bool mTextsStored;  // tape name and log comment, read with the timecodes and kept only with a time
  };
  // At a nominal 30 frames, one minute and two frames is 60 * 30 + 2 = 1802. The drop-frame
  // reading takes off the two skipped labels and gives 1800. In the last row 96000 samples at
  // 48000 replace the ten-second start with two seconds, but the alternate stays at its own
  // twenty; with no alternate timecode, the sample time fills both.
  const Case cases[] = {
      // A minute past the hour shows the format: drop-frame labels skip frames 0 and 1 there.
      {"drop-frame timecode at 29.97", {{"scale", "30000"}, {"size", "1001"}, {"start", "00;01;00;02"}}, true,
       TickTime(1800, ntsc), kTime_Invalid, true, false, true},
      {"non-drop timecode at 29.97", {{"scale", "30000"}, {"size", "1001"}, {"start", "00:01:00:02"}}, true,
       TickTime(1802, ntsc), kTime_Invalid, false, false, true},
      {"a ';' anywhere makes it drop-frame", {{"scale", "30000"}, {"size", "1001"}, {"start", "00:01:00;02"}}, true,
       TickTime(1800, ntsc), kTime_Invalid, true, false, true},
      {"a frame count", {{"scale", "25"}, {"size", "1"}, {"start", "1234"}}, true, TickTime(1234, pal),
       kTime_Invalid, false, false, true},
      {"no start time scale", {{"size", "1"}, {"start", "00:00:10:00"}}, false, kTime_Invalid, kTime_Invalid, false,
       true, false},
      {"a scale that is no number", {{"scale", "fast"}, {"size", "1"}, {"start", "00:00:10:00"}}, false,
       kTime_Invalid, kTime_Invalid, false, true, false},
      {"an unreadable timecode", {{"scale", "25"}, {"size", "1"}, {"start", "00:99:00:00"}}, false, kTime_Invalid,
       kTime_Invalid, false, false, false},
      {"an alternate timecode", {{"scale", "25"}, {"size", "1"}, {"alternate", "00:00:01:00"}}, true, kTime_Invalid,
       TickTime(25, pal), false, false, true},
      {"a sample count at the written rate", {{"reference", "48000"}, {FileImporter::kAudioSampleRate, "48000"}}, true,
       Seconds(1), Seconds(1), false, true, false},
      {"a written rate that is not all digits, and no audio stream",
       {{"reference", "48000"}, {FileImporter::kAudioSampleRate, "48 kHz"}}, false, kTime_Invalid, kTime_Invalid,
       false, true, false},
      {"a written rate below 1000", {{"reference", "48000"}, {FileImporter::kAudioSampleRate, "999"}}, false,
       kTime_Invalid, kTime_Invalid, false, true, false},
      {"a sample count with an alternate timecode of its own",
       {{"scale", "25"},
        {"size", "1"},
        {"start", "00:00:10:00"},
        {"alternate", "00:00:20:00"},
        {"reference", "96000"},
        {FileImporter::kAudioSampleRate, "48000"}},
       true, Seconds(2), Seconds(20), false, false, true},
  };
  // A new importer for each row, so that a field a row leaves alone still has its initial value
  // and not that of the row before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    Meta meta;
    meta.SetProperty(DM(), FileImporter::kTapeName, "Reel 1");
    meta.SetProperty(DM(), FileImporter::kLogComment, "Take two");
    for (const auto& [name, value] : c.mProperties) {
      // The names are plain character pointers, and == on those would compare addresses. The copy
      // into a string makes the comparisons below look at the text.
      const std::string key = name;
      // Timecodes are structures, so their text goes into a field of the structure. No row sets
      // the format field beside it, which leaves the ';' in the text as the only sign of
      // drop-frame.
      if (key == "scale") meta.SetProperty(DM(), FileImporter::kStartTimeScale, value.c_str());
      else if (key == "size") meta.SetProperty(DM(), FileImporter::kStartTimeSampleSize, value.c_str());
      else if (key == "start") meta.SetStructField(DM(), FileImporter::kStartTimecode, DM(), FileImporter::kTimeValue, value.c_str());
      else if (key == "alternate") meta.SetStructField(DM(), FileImporter::kAltTimecode, DM(), FileImporter::kTimeValue, value.c_str());
      else if (key == "reference") meta.SetProperty(Xmp::SchemaURI(Xmp::Schema::kBWF), FileImporter::kTimeReference, value.c_str());
      else meta.SetProperty(DM(), name, value.c_str());
    }
    const Kiln::InterfaceRef<FileImporter> importer = ImporterFor(mPath);
    mReader.Answer(mPath, {0, wftest::Serialize(meta)});
    importer->ReadXMPData();
    // Taken after the XMP is loaded and before the time info is read, so the comparisons below see
    // only what ReadXMPTimeInfo changes.
    const FileImporter::Members before = importer->GetMembers();

    EXPECT_EQ(importer->ReadXMPTimeInfo(), c.mFound);
    const FileImporter::Members after = importer->GetMembers();
    EXPECT_EQ(after.mOrigTime, c.mStart != kTime_Invalid ? c.mStart : before.mOrigTime);
    EXPECT_EQ(after.mAltTime, c.mAlternate != kTime_Invalid ? c.mAlternate : before.mAltTime);
    EXPECT_EQ(after.mUseAlternateStart, c.mAlternate != kTime_Invalid);
    EXPECT_EQ(after.mDropFrame, c.mDropFrame);
    EXPECT_EQ(after.mDropnessIndeterminate, c.mIndeterminate);
    EXPECT_EQ(after.mOrigReel, c.mTextsStored ? u"Reel 1" : u"");
    EXPECT_EQ(after.mLogComment, c.mTextsStored ? u"Take two" : u"");
  }
}

// Of the eight texts, those the packet lacks or holds empty start as "kept" and must stay so. The
// others start empty and must be filled. The date and the flag start at values that differ from
// the expected ones.
TEST_F(FileImporterXMPReadTest, CapturePropertiesReplaceOnlyWhatTheXMPHolds) {
  Meta meta;
  meta.SetProperty(DM(), FileImporter::kTapeName, "Reel 1");
  meta.SetLocalizedText(Xmp::SchemaURI(Xmp::Schema::kDublinCore), FileImporter::kTitle, "", "x-default", "Title");
  meta.SetProperty(DM(), FileImporter::kScene, "Scene 4");
  meta.SetProperty(DM(), FileImporter::kShotName, "");
  meta.SetProperty(DM(), FileImporter::kClient, "Client");
  meta.SetProperty(DM(), FileImporter::kShotDate, "2011-03-04T05:06:07+09:00");
  meta.SetProperty(DM(), FileImporter::kGood, "True");
  mReader.Answer(mPath, {0, wftest::Serialize(meta)});

  UTF16String tape, title, description = u"kept", scene, shot = u"kept", log = u"kept", comment = u"kept", client;
  Kiln::SInt64 date = -1;
  bool good = false;
  // Loads the XMP itself the first time.
  EXPECT_EQ(mImporter->GetXMPCaptureProperties(tape, title, description, scene, shot, log, comment, client, date, good),
            zepcore::kResult_SuccessNoResult);
  EXPECT_EQ(tape, u"Reel 1");
  EXPECT_EQ(title, u"Title");
  EXPECT_EQ(description, u"kept");
  EXPECT_EQ(scene, u"Scene 4");
  EXPECT_EQ(shot, u"kept") << "an empty text replaces nothing";
  EXPECT_EQ(log, u"kept");
  EXPECT_EQ(comment, u"kept");
  EXPECT_EQ(client, u"Client");
  // 05:06:07 at nine hours ahead of UTC is 20:06:07 on the day before.
  EXPECT_EQ(date, UTCSeconds(2011, 3, 3, 20, 6, 7)) << "the date's own zone holds";
  EXPECT_TRUE(good);
}

TEST_F(FileImporterXMPReadTest, ShotDatesKeepOneConventionBothWays) {
  // The zone of the test is Central European time, an hour ahead of UTC in winter and two in summer.
  const struct {
    const char* mText;
    // UTC seconds. An offset in the text is taken off: 05:06:07 at -02:30 is 07:36:07. Without one
    // the local zone counts, so the same clock time is 04:06:07 in March and 03:06:07 in July, and
    // a bare date falls on 23:00 of the day before.
    Kiln::SInt64 mSeconds;
  } reads[] = {
      {"2011-03-04T05:06:07+09:00", UTCSeconds(2011, 3, 3, 20, 6, 7)},
      {"2011-03-04T05:06:07-02:30", UTCSeconds(2011, 3, 4, 7, 36, 7)},
      {"2011-03-04T05:06:07Z", UTCSeconds(2011, 3, 4, 5, 6, 7)},
      {"2011-03-04T05:06:07", UTCSeconds(2011, 3, 4, 4, 6, 7)},  // local winter time
      {"2011-07-04T05:06:07", UTCSeconds(2011, 7, 4, 3, 6, 7)},  // local summer time
      {"2011-03-04", UTCSeconds(2011, 3, 3, 23, 0, 0)},          // local midnight
  };
  for (const auto& c : reads) {
    SCOPED_TRACE(c.mText);
    // The capture call loads the XMP by itself only the first time, so a reused importer could
    // answer with the date of an earlier row.
    const Kiln::InterfaceRef<FileImporter> importer = ImporterFor(mPath);
    mReader.Answer(mPath, {0, PacketWith({{FileImporter::kShotDate, c.mText}})});
    UTF16String t1, t2, t3, t4, t5, t6, t7, t8;
    Kiln::SInt64 date = 0;
    // Starts as true so that the false below must have been written. An absent flag is thus reset,
    // unlike an absent text, which leaves the caller's value.
    bool good = true;
    importer->GetXMPCaptureProperties(t1, t2, t3, t4, t5, t6, t7, t8, date, good);
    EXPECT_EQ(date, c.mSeconds);
    EXPECT_FALSE(good) << "absent is not good";
  }

  // What is written reads back as the same second, in winter, in summer and in the hour that repeats.
  for (const Kiln::SInt64 seconds : {UTCSeconds(2011, 1, 15, 23, 30, 0), UTCSeconds(2011, 7, 4, 23, 30, 0),
                                     UTCSeconds(2011, 10, 30, 0, 30, 0), UTCSeconds(2011, 10, 30, 1, 30, 0)}) {
    SCOPED_TRACE(seconds);
    // Both October values are 02:30 on the local clock, first at two hours ahead of UTC and then
    // at one. Only the offset in the written text tells them apart, so dropping it would break the
    // way back.
    const std::string text = Xmp::ConvertFromDate(Ost::SecondsToXMPDate(seconds));
    XMP_DateTime parsed;
    ASSERT_TRUE(Xmp::ConvertToDate(text, &parsed)) << text;
    Kiln::SInt64 back = 0;
    ASSERT_TRUE(Ost::XMPDateToSeconds(parsed, back));
    EXPECT_EQ(back, seconds) << text;
  }
  // 23:30 UTC is 01:30 of the next day in local summer time, so the day changes too. The formatted
  // date below must use that same local day.
  EXPECT_EQ(Xmp::ConvertFromDate(Ost::SecondsToXMPDate(UTCSeconds(2011, 7, 4, 23, 30, 0))), "2011-07-05T01:30:00+02:00");
  EXPECT_EQ(Ost::FormatXMPDate(UTCSeconds(2011, 7, 4, 23, 30, 0), "%Y-%m-%dT"), u"2011-07-05T");
}

// Real files whose XMP another program wrote, read through the library's own metadata reader: a PNG
// that exiftool tags in place, and a WAV (which this exiftool does not write) carrying the packet
// exiftool made, in the RIFF chunk XMP lives in.
class FileImporterRealXMPTest : public FileImporterXMPTest {};

// Goes through a shell, so values with spaces are in single quotes. The '#' after the tag name
// makes exiftool take the format value as it is stored, without converting it from its display
// form.
constexpr const char* kExifToolTags =
    "-XMP-xmpDM:StartTimecodeTimeValue=00:00:10:05 -XMP-xmpDM:StartTimecodeTimeFormat#=25Timecode "
    "-XMP-xmpDM:StartTimeScale=25 -XMP-xmpDM:StartTimeSampleSize=1 '-XMP-xmpDM:TapeName=Reel 7' "
    "'-XMP-xmpDM:LogComment=Take two, wide' -XMP-xmpDM:VideoPixelAspectRatio=10/11 -XMP-xmpDM:VideoFieldOrder=Lower";

// The shell appends the exit code to the output, and success is read from that text. Error output
// is merged in, so a failing check prints what exiftool said. The result is also returned, so that
// a caller can stop.
bool ExifTool(const std::string& inArguments) {
  const std::string out = wftest::RunCommand("exiftool -q " + inArguments + " 2>&1; echo rc=$?");
  EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
  return out.find("rc=0") != std::string::npos;
}

bool TagPng(const wftest::TempDir& inDir, const std::string& inName) {
  // The option keeps exiftool from leaving a backup copy of the untagged file in the folder.
  return wftest::WritePng(inDir.Native(inName)) &&
         ExifTool(std::string("-overwrite_original ") + kExifToolTags + " '" + inDir.Native(inName) + "'");
}

// Overwrites four bytes in place, lowest first: 258 becomes 2, 1, 0, 0. The string must already
// reach that far.
void PutLittleEndian32(std::string& ioBytes, size_t inAt, uint32_t inValue) {
  for (int i = 0; i < 4; ++i) ioBytes[inAt + i] = static_cast<char>(inValue >> (8 * i));
}

// Lets exiftool write the packet to a file of its own, then appends it to the WAV as one more
// chunk and corrects the length in the RIFF header.
bool TagWav(const wftest::TempDir& inDir, const std::string& inName) {
  if (!wftest::WriteWav(inDir.Native(inName))) return false;
  if (!ExifTool(std::string("-o '") + inDir.Native("tags.xmp") + "' " + kExifToolTags)) return false;
  const std::string packet = inDir.ReadText("tags.xmp");
  std::string wav = inDir.ReadText(inName);
  // A chunk is a four-byte name, a four-byte length and the data. The four spaces only hold the
  // place of the length, which the next step fills in.
  std::string chunk = "_PMX    " + packet;
  PutLittleEndian32(chunk, 4, static_cast<uint32_t>(packet.size()));
  // RIFF chunks start at even offsets, so odd data gets a pad byte that the chunk's own length
  // leaves out. A packet of 101 bytes has length 101 but takes up 110 bytes with its header.
  if (packet.size() % 2) chunk += '\0';
  wav += chunk;
  // The RIFF length counts everything after the first eight bytes, pad byte included, so it can be
  // set only once the chunk is in place.
  PutLittleEndian32(wav, 4, static_cast<uint32_t>(wav.size() - 8));
  inDir.WriteText(inName, wav);
  return !packet.empty();
}

TEST_F(FileImporterRealXMPTest, XMPWrittenByExifToolReadsBackWithTheSameValues) {
  // If exiftool is missing, the shell's error is discarded and the output is empty, so the test is
  // skipped and doesn't fail.
  if (wftest::RunCommand("exiftool -ver 2>/dev/null").empty()) GTEST_SKIP() << "exiftool is not installed";
  const struct {
    const char* mName;
    bool (*mMake)(const wftest::TempDir&, const std::string&);
  } files[] = {{"still.png", &TagPng}, {"sound.wav", &TagWav}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.mName);
    ASSERT_TRUE(f.mMake(mTemp, f.mName));
    const Kiln::InterfaceRef<FileImporter> importer = ImporterFor(Path(f.mName));
    importer->ReadXMPData();
    // Works on the XMP that ReadXMPData has just loaded, so the two calls can't be swapped.
    ASSERT_TRUE(importer->ReadXMPTimeInfo());
    const FileImporter::Members members = importer->GetMembers();
    EXPECT_EQ(members.mPixelAspectRatio, zepmediatypes::PixelAspectRatio(10, 11));
    EXPECT_EQ(members.mFieldType, 2);
    // Ten seconds and five frames at 25 frames a second: 10 * 25 + 5 = 255.
    EXPECT_EQ(members.mOrigTime, TickTime(255, zepmediatypes::kFrameRate_VideoPAL));
    EXPECT_FALSE(members.mDropFrame);
    EXPECT_EQ(members.mOrigReel, u"Reel 7");
    EXPECT_EQ(members.mLogComment, u"Take two, wide");
    // exiftool keeps no document history, so path and time name the file.
    zepcore::utility::Guid document, content;
    // The time is asked for after the tagging, which rewrote the file, so it is the one the
    // importer saw.
    FileImporter::ComputeFallbackXMPIDs(Path(f.mName), Kiln::File::GetLastModificationTime(Path(f.mName)), document,
                                        content);
    EXPECT_EQ(members.mDocumentID, document);
    EXPECT_EQ(members.mContentStateID, content);
  }
}

}  // namespace
