// The file importer's XMP writing and commit over the real test importer plug-in on real WAV and PNG
// files, read back by exiftool and exempi; the core rule table over plain stream objects.
#include <gtest/gtest.h>

#include <exempi/xmp.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <thread>

#include "ImporterTestFixture.h"
#include "importers/FileImporter.h"
#include "importers/MetadataService.h"
#include "support/MainThreadDrain.h"
#include "support/MediaFiles.h"
#include "support/OpenedFileImporter.h"
#include "support/WrenfoldProbeZepcore.h"
#include "tundra/SDKErrors.h"
#include "xmp/TXMPFiles.h"
#include "zepcore/Executor.h"
#include "support/WrenfoldProbeImporters.h"

namespace {

using Ost::FileImporter;
using Ost::XMPPropertyWriter;
using Meta = TXMPMeta<std::string>;
using Xmp::Schema;
using Xmp::SchemaURI;
using wftest::DrainUntil;
using wftest::ExifToolWrite;

// What exiftool reads of the file, as the file holds it (-n: no print conversion).
std::string ExifToolXML(const std::string& path) { return wftest::RunCommand("exiftool -X -n '" + path + "' 2>/dev/null"); }
// Takes the first element whose opening tag has no attributes. For "<T>25</T>" the text starts
// after 3 characters and the closing tag is at 5, so 2 characters are returned. An empty element
// gives "", which the tests tell apart from "<absent>".
std::string TagOf(const std::string& xml, const std::string& tag) {
  const std::string open = "<" + tag + ">";
  const size_t start = xml.find(open);
  if (start == std::string::npos) return "<absent>";
  const size_t end = xml.find("</" + tag + ">", start);
  return end == std::string::npos ? "<absent>" : xml.substr(start + open.size(), end - start - open.size());
}
// Starts exiftool on each call. A test that checks many tags reads the XML once and uses TagOf on
// it.
std::string ExifToolTag(const std::string& path, const std::string& tag) { return TagOf(ExifToolXML(path), tag); }

// A success code, unlike 0, that the importer answers when a call had nothing to change.
constexpr Kiln::SInt32 kNoResult = zepcore::kResult_SuccessNoResult;

// A video stream whose every answer the test sets.
class PlainVideoSource final : public HW::Deprecated::IVideoSource {
  KILN_IMPLEMENT_UNKNOWN(HW::Deprecated::IVideoSource)

 public:
  // By default each value is known for certain and has a text of its own, so a rule that fails to
  // write it shows. A case changes just the fields it is about.
  HW::FrameRect mRect{0, 0, 1920, 1080};
  zepmediatypes::PixelAspectRatio mRatio{1, 1};
  bool mRatioUncertain = false;
  zepmediatypes::FieldType mField = zepmediatypes::kFieldType_Progressive;
  bool mFieldUncertain = false;
  HW::AlphaType mAlpha = HW::kAlphaType_None;
  bool mAlphaUncertain = false;
  bool mPulldown = false;
  Kiln::SInt32 mCadence = 0;

  zepmediatypes::FrameRate GetFrameRate() override { return zepmediatypes::kFrameRate_VideoPAL; }
  HW::FrameRect GetFrameRect() override { return mRect; }
  zepmediatypes::PixelAspectRatio GetPixelAspectRatio() override { return mRatio; }
  bool IsPixelAspectRatioUncertain() override { return mRatioUncertain; }
  zepmediatypes::FieldType GetFieldType() override { return mField; }
  bool IsFieldTypeUncertain() override { return mFieldUncertain; }
  HW::AlphaType GetAlphaType() override { return mAlpha; }
  bool IsAlphaInverted() override { return false; }
  bool IsAlphaTypeThree() override { return false; }
  Kiln::UInt32 GetAlphaMatteColor() override { return 0; }
  bool IsAlphaInfoUncertain() override { return mAlphaUncertain; }
  bool IsNumberedStills() override { return false; }
  Kiln::UInt32 GetVideoSubType() override { return 0; }
  bool CanMatrixTransform() override { return false; }
  bool HasPulldown() override { return mPulldown; }
  Kiln::SInt32 GetPulldownCadence() override { return mCadence; }
  zepmediatypes::TickTime GetPosterFrameTime() override { return {}; }
  bool SupportsGetSourceVideo() override { return false; }
  zepcore::utility::Guid GetContentStateID() override { return {}; }
};

// Fixed answers: the cases expect "48000", "Stereo" and "16Int" from them wherever the audio
// properties may be written.
class PlainAudioSource final : public SN::IAudioSource {
  KILN_IMPLEMENT_UNKNOWN(SN::IAudioSource)

 public:
  zepmediatypes::FrameRate GetFrameRate() override { return zepmediatypes::kFrameRate_Audio48000; }
  Kiln::UInt32 GetChannelType() override { return 1; }  // stereo
  Kiln::UInt32 GetSampleType() override { return 3; }   // 16-bit
};

// Returns a marker for an absent property, since some cases must tell it from a present empty one.
std::string Get(const Meta& meta, Schema schema, const std::string& path) {
  std::string value;
  return meta.GetProperty(SchemaURI(schema), path.c_str(), &value) ? value : "<absent>";
}
// The frame size is a structure, so its width, height and unit are reached by a path through the
// structure, with the fields in a namespace of their own.
std::string FrameSize(const char* field) {
  return XMPPropertyWriter::FieldPath(Schema::kDynamicMedia, "videoFrameSize", Schema::kDimensions, field);
}

// The metadata tables are set up after the toolkit and shut down before it. No plug-in or file is
// involved: the rules run on an XMP object in memory.
class XMPCoreRuleTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Meta::Initialize());
    FileImporter::InitializeMetadataTables();
  }
  void TearDown() override {
    FileImporter::ShutdownMetadataTables();
    Meta::Terminate();
  }
};

TEST_F(XMPCoreRuleTest, WhatTheMediaSayReplacesOnlyWhatTheRulesAllow) {
  // The expected list names just the properties a case is about, and "<absent>" in it means that
  // the property must not be there. A case without a video function runs on the default stream.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> existing;  // xmpDM path, value
    std::function<void(PlainVideoSource&)> video;
    bool force;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  const auto lower = [](PlainVideoSource& v) { v.mField = zepmediatypes::kFieldType_LowerFirst; };
  // Two rules are easy to miss here. A value counts as absent when it is a known legacy text or
  // malformed, so it is replaced even without force, while an empty text counts as present and
  // stays. And the unit is written together with a changed frame size: with 1920 by 1080 already
  // there, even force adds no unit.
  const std::vector<Case> cases = {
      {"an existing field order stays without force", {{"videoFieldOrder", "Upper"}}, lower, false,
       {{"videoFieldOrder", "Upper"}}},
      {"force replaces it", {{"videoFieldOrder", "Upper"}}, lower, true, {{"videoFieldOrder", "Lower"}}},
      {"a legacy localized alpha mode counts as absent", {{"videoAlphaMode", "Gerade"}},
       [](PlainVideoSource& v) { v.mAlpha = HW::kAlphaType_Straight; }, false, {{"videoAlphaMode", "straight"}}},
      {"a legacy field order too", {{"videoFieldOrder", "Unteres Halbbild"}}, lower, false,
       {{"videoFieldOrder", "Lower"}}},
      {"a current English text is no legacy value", {{"videoAlphaMode", "No Alpha2"}}, nullptr, false,
       {{"videoAlphaMode", "No Alpha2"}}},
      {"a sample rate that is not all digits counts as absent", {{"audioSampleRate", "48000.0"}}, nullptr, false,
       {{"audioSampleRate", "48000"}}},
      {"an empty present value counts as present", {{"audioChannelType", ""}}, nullptr, false,
       {{"audioChannelType", ""}}},
      {"frame size on empty XMP comes with its unit", {}, nullptr, false,
       {{FrameSize("w"), "1920"}, {FrameSize("h"), "1080"}, {FrameSize("unit"), "pixel"}, {"videoPixelAspectRatio", "1/1"},
        {"videoFieldOrder", "Progressive"}, {"videoAlphaMode", "none"}, {"audioSampleRate", "48000"},
        {"audioSampleType", "16Int"}, {"audioChannelType", "Stereo"}, {"pullDown", "<absent>"}}},
      {"an equal width and height write no unit", {{FrameSize("w"), "1920"}, {FrameSize("h"), "1080"}}, nullptr, true,
       {{FrameSize("unit"), "<absent>"}}},
      {"field type 3 and alpha 4 have no text and write nothing", {}, [](PlainVideoSource& v) {
         // Force is on in this case, so nothing but the lack of a text for these two values keeps
         // them out.
         v.mField = zepmediatypes::kFieldType_Unknown;
         v.mAlpha = static_cast<HW::AlphaType>(4);
       }, true, {{"videoFieldOrder", "<absent>"}, {"videoAlphaMode", "<absent>"}}},
      {"uncertain values are not written", {}, [](PlainVideoSource& v) {
         // Force does not overrule uncertainty either: a guess by the importer never becomes a
         // statement in the file.
         v.mRatioUncertain = v.mFieldUncertain = v.mAlphaUncertain = true;
       }, true, {{"videoPixelAspectRatio", "<absent>"}, {"videoFieldOrder", "<absent>"}, {"videoAlphaMode", "<absent>"}}},
      {"pulldown with its cadence", {}, [](PlainVideoSource& v) { v.mPulldown = true, v.mCadence = 2; }, false,
       {{"pullDown", "SSWWW"}}},
  };
  for (const Case& c : cases) {
    Meta meta;
    for (const auto& [path, value] : c.existing) meta.SetProperty(SchemaURI(Schema::kDynamicMedia), path.c_str(), value.c_str());
    // New streams for each case, so settings from one do not leak into the next.
    Kiln::InterfaceRef<PlainVideoSource> video(new PlainVideoSource());
    Kiln::InterfaceRef<PlainAudioSource> audio(new PlainAudioSource());
    if (c.video) c.video(*video);
    // The writer changes the object and notes each change in the log, numbered by the sequence.
    // The replay further down works from this log alone.
    std::vector<Ost::XMPEdit> log;
    Kiln::UInt64 sequence = 0;
    XMPPropertyWriter writer(meta, &log, &sequence);
    Ost::WriteCoreVideoXMPProperties(writer, *video, c.force);
    Ost::WriteCoreAudioXMPProperties(writer, *audio, c.force);
    for (const auto& [path, value] : c.expected) EXPECT_EQ(Get(meta, Schema::kDynamicMedia, path), value) << c.name << ": " << path;
    // The log makes the same changes on a packet that has none of them.
    Meta again;
    // Starts from the same existing values as the first object. A change the rules refused must be
    // absent from the log too: an "Upper" that was kept has to survive the replay.
    for (const auto& [path, value] : c.existing) again.SetProperty(SchemaURI(Schema::kDynamicMedia), path.c_str(), value.c_str());
    XMPPropertyWriter::Replay(again, log);
    for (const auto& [path, value] : c.expected) EXPECT_EQ(Get(again, Schema::kDynamicMedia, path), value) << c.name << " (replayed): " << path;
  }
}

// Counts the metadata messages that reach the importer's station.
class MetadataMessages final : public Kiln::Listener {
 public:
  // Listens from construction to destruction, so a test makes it after opening the file and
  // messages sent during the open are not counted.
  explicit MetadataMessages(const Kiln::ImmutableString& station) : mStation(station) {
    Kiln::StationUtils::AddListener(mStation, this);
  }
  ~MetadataMessages() override { Kiln::StationUtils::RemoveListener(mStation, this); }
  void ReceiveMessage(const Kiln::Message& message) override {
    // The two kinds are tested separately and other messages are ignored, so a test can require
    // that exactly one kind was sent.
    if (HW::Deprecated::MediaMetaDataLoggingInfoChangedMessage::FromMessage(message)) ++mLogging;
    if (HW::Deprecated::MediaMetaDataChangedMessage::FromMessage(message)) ++mChanged;
  }
  int mLogging = 0;
  int mChanged = 0;

 private:
  Kiln::ImmutableString mStation;
};

// Sets up the whole chain: toolkit, file handlers, metadata tables and the test plug-in's module,
// with its registry in the test's own folder. A change to an importer becomes a queued packet in
// MetadataService, an executor writes it, and the completion comes back through the main-thread
// queue. Tests therefore have to flush or drain before they look at the file.
class XMPWriteTest : public wftest::ImporterFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Meta::Initialize());
    ASSERT_TRUE(TXMPFiles<std::string>::Initialize(0));
    FileImporter::InitializeMetadataTables();
    ImporterFixture::SetUp();
    mModule = wftest::LoadModuleListingTestMedia(mPlugin, Control(), mDir.Native("registry.sqlite3"), kFileType);
  }
  void TearDown() override {
    // The order matters. The importer is released first, then the service is stopped, and the
    // queue is run empty so that no completion is left to meet the tables or the toolkit after
    // they have ended.
    mFile = nullptr;
    Ost::MetadataService::Shutdown();
    DrainUntil([] { return Kiln::MainThreadQueue::PendingCount() == 0; });
    // Takes out a manual executor that a test may have put in, so the next test does not inherit
    // one that runs nothing by itself.
    wftest::WrenfoldProbe::SetSharedExecutors(nullptr, nullptr);
    ImporterFixture::TearDown();
    FileImporter::ShutdownMetadataTables();
    TXMPFiles<std::string>::Terminate();
    Meta::Terminate();
  }

  // A file importer opened on the file, its video lower field first.
  Kiln::InterfaceRef<FileImporter> OpenFile(const std::string& path) {
    // The stream has to be set before the open, which is when the importer learns of it. The tests
    // expect the frame size 640 by 480 in the file, not the 1920 by 1080 passed to the open.
    TestImporterInfoStream stream = wftest::VideoStream();
    stream.mRecord.mFieldType = kImpField_LowerFirst;
    Info().SetStreams({stream});
    EXPECT_GE(wftest::OpenFileImporter(mModule, kFileType, zepcore::UTF8ToUTF16(path), zepmediatypes::kFrameRate_VideoPAL,
                                       Ost::FrameRect{0, 0, 1920, 1080}, nullptr, mFile),
              0);
    // Also kept in mFile, so a second call in the same test replaces the importer opened before.
    return mFile;
  }
  std::string Wav(const std::string& name = "clip.wav") {
    const std::string path = mDir.Native(name);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(wftest::WriteWav(path));
    return path;
  }
  // exiftool writes PNG, not WAV.
  std::string Png(const std::string& name = "clip.png") {
    const std::string path = mDir.Native(name);
    EXPECT_TRUE(wftest::WritePng(path));
    return path;
  }
  // A write that finds the file changed since the read is made again from its completion, after the
  // flush it was part of; a few rounds let such a second write land too.
  static void Flush() {
    for (int round = 0; round < 3; ++round) {
      // The callback refers to this round's flag. Waiting for it before the next round keeps the
      // flag alive for as long as the callback needs it, and makes the rounds run one after the
      // other.
      bool done = false;
      Ost::MetadataService::FlushPendingMetadataWrites([&done] { done = true; });
      ASSERT_TRUE(DrainUntil([&] { return done; }));
    }
  }

  Kiln::InterfaceRef<FileImporter> mFile;
};

// The defaults are what the tests expect to read back: 1300000000 appears in the file as
// 2011:03:13 07:06:40Z. None of these texts is empty, so each should lead to a property.
Kiln::InterfaceRef<HW::ICaptureSettings> Capture(zepmediatypes::FrameRate rate = zepmediatypes::kFrameRate_VideoPAL,
                                                 Kiln::SInt64 shotDate = 1300000000) {
  HW::CaptureSettings::Values values;
  values.mTapeName = u"Tape 4";
  values.mDescription = u"Harbour at dawn";
  values.mScene = u"12";
  values.mShotName = u"Wide";
  values.mLogComment = u"gulls";
  values.mFrameRate = rate;
  values.mShotDate = shotDate;
  return HW::CaptureSettings::Create(values);
}

TEST_F(XMPWriteTest, AnExistingFieldOrderIsKeptFromMediaAndReplacedByInjection) {
  const std::string path = Png();
  // Written before the open, so the importer reads the rate as part of the file's own XMP.
  ASSERT_TRUE(ExifToolWrite(path, "XMP-xmpDM:VideoFrameRate=29.97003"));
  OpenFile(path);
  ASSERT_TRUE(mFile->CanWriteXMPToFile());
  // A field order in the file at the open would become the stream's; one the XMP holds since differs
  // from the stream's lower field first.
  wftest::WrenfoldProbe::XMP(*mFile).SetProperty(SchemaURI(Schema::kDynamicMedia), "videoFieldOrder", "Upper");

  EXPECT_EQ(mFile->UpdateXMPMetadataFromMedia(true), 0) << "the frame size and audio were new: committed";
  Flush();
  // Media facts fill gaps but do not overrule: the stream says lower field first, yet "Upper"
  // stays, while the frame size that was absent is added.
  EXPECT_EQ(ExifToolTag(path, "XMP-xmpDM:VideoFieldOrder"), "Upper");
  EXPECT_EQ(ExifToolTag(path, "XMP-xmpDM:VideoFrameSizeW"), "640");

  const Kiln::InterfaceRef<HW::ICompressorInfo> compressor = HW::CompressorInfo::Create(u"RAW ", u"PCM");
  // Injection is the forced path, so the stream's field order now wins. The rate is the exception:
  // 29.97 and the 29.97003 in the file differ by 0.00003, which counts as equal, and the more
  // exact text is kept.
  EXPECT_EQ(mFile->InjectMetadata(Capture(zepmediatypes::FrameRate::CreateFromValue(29.97)), compressor), 0);
  Flush();
  EXPECT_EQ(ExifToolTag(path, "XMP-xmpDM:VideoFieldOrder"), "Lower");
  EXPECT_EQ(ExifToolTag(path, "XMP-xmpDM:VideoFrameRate"), "29.97003") << "within 0.0001: not rewritten";
  // The capture settings are required. The compressor info is not: another test passes null for it
  // and succeeds.
  EXPECT_THROW(mFile->InjectMetadata(nullptr, compressor), Kiln::NullInterfaceException);
}

TEST_F(XMPWriteTest, SetTimeInfoCommitsAndTellsOnlyWhenSomethingChanged) {
  const std::string path = Wav();
  OpenFile(path);
  MetadataMessages messages(wftest::StationOf(*mFile));
  // Writes wait in this executor until RunAll is called. With a real one the write could finish
  // before the test has seen it pending.
  auto manual = zepcore::threads::CreateManualExecutor();
  wftest::WrenfoldProbe::SetSharedExecutors(nullptr, manual);
  const UTF16String media = zepcore::UTF8ToUTF16(path);
  const auto hour = zepmediatypes::TickTime::SecondsToTime(3600);
  // Repeats the call with everything but the tape name the same, so the tape name alone decides
  // whether there is a change.
  const auto set = [&](const UTF16String& tape) {
    return mFile->SetTimeInfo(0, hour, hour, tape, u"B-roll", u"note", zepmediatypes::kFrameRate_VideoPAL, false);
  };

  EXPECT_EQ(set(u"Reel 1"), 0);
  EXPECT_TRUE(wftest::WrenfoldProbe::HasPendingMetadataWrite(media)) << "one commit queued";
  // The getters answer the new values at once, before anything has been written to the file.
  EXPECT_EQ(mFile->GetOrigTime(), hour);
  EXPECT_EQ(mFile->GetAltTime(), hour);
  EXPECT_EQ(mFile->GetOrigReel(), u"Reel 1");
  EXPECT_EQ(mFile->GetAltReel(), u"B-roll");
  EXPECT_EQ(mFile->GetLogComment(), u"note");
  EXPECT_FALSE(mFile->GetIsDropFrame());
  manual->RunAll();
  ASSERT_TRUE(DrainUntil([&] { return messages.mLogging >= 1; }));
  EXPECT_EQ(messages.mLogging, 1);
  EXPECT_FALSE(wftest::WrenfoldProbe::HasPendingMetadataWrite(media));

  // The whole call compares equal, so it neither queues a packet nor sends a message.
  EXPECT_EQ(set(u"Reel 1"), kNoResult) << "identical values";
  EXPECT_FALSE(wftest::WrenfoldProbe::HasPendingMetadataWrite(media)) << "no commit";
  // Gives a message that was sent by mistake the chance to arrive. Without it the check below
  // would pass simply by being early.
  DrainUntil([] { return true; });
  EXPECT_EQ(messages.mLogging, 1) << "no message";

  // Empty is a value here and not "leave as it is"; otherwise a tape name could not be removed.
  EXPECT_EQ(set(u""), 0) << "an empty tape name replaces the old one";
  // The file changed with the first write, so this one reads it again first and is queued again.
  ASSERT_TRUE(DrainUntil([&] {
    manual->RunAll();
    // The write is finished when nothing is pending and the queue is empty. Pending alone is not
    // enough, as a completion still in the queue may queue the packet again.
    return !wftest::WrenfoldProbe::HasPendingMetadataWrite(media) && Kiln::MainThreadQueue::PendingCount() == 0;
  }));
  EXPECT_EQ(messages.mLogging, 2);
  // The property is there with an empty text: had it been deleted, the answer would be "<absent>".
  EXPECT_EQ(ExifToolTag(path, "XMP-xmpDM:TapeName"), "");
  // 3600 seconds at 25 frames a second are one hour and no frames. The rate is also stored as
  // scale over sample size, here 25 over 1.
  EXPECT_EQ(ExifToolTag(path, "XMP-xmpDM:StartTimecodeTimeValue"), "01:00:00:00");
  EXPECT_EQ(ExifToolTag(path, "XMP-xmpDM:StartTimecodeTimeFormat"), "25Timecode");
  EXPECT_EQ(ExifToolTag(path, "XMP-xmpDM:StartTimeScale"), "25");
  EXPECT_EQ(ExifToolTag(path, "XMP-xmpDM:StartTimeSampleSize"), "1");
  EXPECT_EQ(ExifToolTag(path, "XMP-xmpDM:AltTapeName"), "B-roll");
}

TEST_F(XMPWriteTest, SetXMPBinaryTakesOnlyIndexZeroAndTellsTheStation) {
  const std::string path = Wav();
  OpenFile(path);
  MetadataMessages messages(wftest::StationOf(*mFile));
  Meta meta;
  meta.SetProperty(SchemaURI(Schema::kDynamicMedia), "scene", "from the back end");
  std::string text;
  meta.SerializeToBuffer(&text);
  const CL::BinaryData packet(text.data(), text.size());

  // The second argument is the index that is refused; the same call with 0 succeeds below.
  EXPECT_EQ(mFile->SetXMPBinary(0, 1, 0, packet, true), zepcore::kResult_Failure);
  // Three bytes that differ in size from the real packet, so the size check shows whether a failed
  // call wrote to its output.
  CL::BinaryData untouched(text.data(), 3);
  EXPECT_EQ(mFile->GetXMPBinary(0, 1, 0, untouched), zepcore::kResult_Failure);
  EXPECT_EQ(untouched.GetSize(), 3u);
  DrainUntil([] { return true; });
  // A refused packet must not make listeners reload.
  EXPECT_EQ(messages.mChanged, 0);

  EXPECT_EQ(mFile->SetXMPBinary(0, 0, 0, packet, true), 0);
  Flush();
  EXPECT_EQ(messages.mChanged, 1);
  EXPECT_EQ(ExifToolTag(path, "XMP-xmpDM:Scene"), "from the back end");
  CL::BinaryData read;
  EXPECT_EQ(mFile->GetXMPBinary(0, 0, 0, read), 0);
  // The file was checked through exiftool; this reads the same value from the importer, so the
  // object in memory and the file agree.
  EXPECT_EQ(Get(Meta(static_cast<const char*>(read.GetData()), read.GetSize()), Schema::kDynamicMedia, "scene"),
            "from the back end");
}

TEST_F(XMPWriteTest, AFileAnotherProgramChangedSinceTheReadGetsTheChangesOnTop) {
  const std::string path = Png();
  ASSERT_TRUE(ExifToolWrite(path, "XMP-dc:Title=First"));
  // The error text is shared state. Clearing it first means that the check at the end sees just
  // what this test caused.
  Ost::SDKErrors::ClearSDKErrorString();
  OpenFile(path);
  // Keeps the second save from falling on the same file time as the one read at the open, which
  // would hide the change.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(ExifToolWrite(path, "XMP-dc:Title=Changed elsewhere"));

  // This change is made on the XMP read at the open, so the packet it queues still has the title
  // "First".
  EXPECT_EQ(mFile->SetTimeInfo(0, {}, {}, u"Reel 7", u"", u"", zepmediatypes::kFrameRate_VideoPAL, false), 0);
  Flush();  // answered 0xA00F0009: read again, changed again, queued again
  Flush();
  // A plain overwrite would have brought "First" back. The title survives because the packet is
  // made again from the file's current XMP with the logged edits on top.
  EXPECT_EQ(ExifToolTag(path, "XMP-dc:Title"), "Changed elsewhere") << "the other program's change survives";
  EXPECT_EQ(ExifToolTag(path, "XMP-xmpDM:TapeName"), "Reel 7") << "and the importer's is on top";
  // Meeting a changed file is settled by the merge and is not reported to the user as an error.
  EXPECT_TRUE(Ost::SDKErrors::GetSDKErrorString().empty());
}

// After the library wrote the importer's packet, the file is newer than the importer's read; the
// importer's next commit is still its own change of the file, not one made before another program's.
TEST_F(XMPWriteTest, ASecondCommitReachesTheFileWithOneFlush) {
  const std::string path = Wav();
  OpenFile(path);
  const UTF16String media = zepcore::UTF8ToUTF16(path);
  const auto setTape = [&](const UTF16String& tape) {
    return mFile->SetTimeInfo(0, {}, {}, tape, u"", u"", zepmediatypes::kFrameRate_VideoPAL, false);
  };
  // A single flush, unlike the fixture's Flush with its three rounds, which would hide a second
  // commit that needed a merge to get through.
  const auto flushOnce = [] {
    bool done = false;
    Ost::MetadataService::FlushPendingMetadataWrites([&done] { done = true; });
    ASSERT_TRUE(DrainUntil([&] { return done; }));
  };
  // Asks by path, as a reader without the importer would, and not through mFile.
  const auto readTape = [&] {
    CL::BinaryData packet;
    EXPECT_EQ(Ost::MetadataService::ReadMetadataFromPath(media, false, packet, nullptr, nullptr), 0);
    return packet.IsEmpty() ? std::string("<empty>")
                            : Get(Meta(static_cast<const char*>(packet.GetData()), packet.GetSize()),
                                  Schema::kDynamicMedia, "tapeName");
  };
  ASSERT_EQ(setTape(u"Reel 1"), 0);
  flushOnce();
  // The first write's completion has to be handled before the next change, since that is how the
  // importer learns that the newer file is its own work.
  ASSERT_TRUE(DrainUntil([&] { return !wftest::WrenfoldProbe::HasPendingMetadataWrite(media); }));
  EXPECT_EQ(ExifToolTag(path, "XMP-xmpDM:TapeName"), "Reel 1");

  Ost::SDKErrors::ClearSDKErrorString();
  ASSERT_EQ(setTape(u"Reel 2"), 0);
  // The file still has "Reel 1" at this point. A reader that got that text would miss a change
  // already accepted.
  EXPECT_EQ(readTape(), "Reel 2") << "the queued packet is what readers get";
  flushOnce();
  // If the importer took its own first write for another program's, this commit would be answered
  // with a merge and one flush would not bring it to the file.
  EXPECT_EQ(ExifToolTag(path, "XMP-xmpDM:TapeName"), "Reel 2");
  EXPECT_EQ(readTape(), "Reel 2");
  EXPECT_TRUE(Ost::SDKErrors::GetSDKErrorString().empty());
}

// What reached the file is not made again when another program changed the file since: its value
// stays, and only the importer's newer edit goes on top.
TEST_F(XMPWriteTest, AnEditAlreadyWrittenIsNotMadeAgainOverAnotherProgramsValue) {
  const std::string path = Png();
  OpenFile(path);
  // The tape name is the same in each call and the log comment varies, so the second call has one
  // new edit.
  const auto set = [&](const UTF16String& log) {
    return mFile->SetTimeInfo(0, {}, {}, u"Reel 1", u"", log, zepmediatypes::kFrameRate_VideoPAL, false);
  };
  ASSERT_EQ(set(u""), 0);
  // Once this write is complete its edits leave the log. Were they kept, the merge below would put
  // "Reel 1" over the other program's name.
  Flush();
  ASSERT_EQ(ExifToolTag(path, "XMP-xmpDM:TapeName"), "Reel 1");
  ASSERT_TRUE(ExifToolWrite(path, "XMP-xmpDM:TapeName=Renamed elsewhere"));

  ASSERT_EQ(set(u"a note"), 0);  // the tape name is as the importer left it: only the note is new
  Flush();
  // The merge took the other program's tape name from the file, and the log had no tape edit left
  // to replay over it.
  EXPECT_EQ(ExifToolTag(path, "XMP-xmpDM:TapeName"), "Renamed elsewhere");
  EXPECT_EQ(ExifToolTag(path, "XMP-xmpDM:LogComment"), "a note");
}

// A packet made before the importer read the file again (another program changed it) is checked
// against the time of its own making, not the new read: the other program's change stays.
TEST_F(XMPWriteTest, APacketQueuedBeforeAReReadDoesNotWriteOverTheChangeItMissed) {
  const std::string path = Png();
  OpenFile(path);
  auto manual = zepcore::threads::CreateManualExecutor();
  // Holds the packet back, so that the other save and the new read both happen while it is
  // waiting.
  wftest::WrenfoldProbe::SetSharedExecutors(nullptr, manual);
  const UTF16String media = zepcore::UTF8ToUTF16(path);
  // The packet is made here, from XMP without a title.
  ASSERT_EQ(mFile->SetTimeInfo(0, {}, {}, u"Reel 1", u"", u"", zepmediatypes::kFrameRate_VideoPAL, false), 0);
  ASSERT_TRUE(ExifToolWrite(path, "XMP-dc:Title=Named elsewhere"));
  // The importer's known file time is now the newer one. Checking the waiting packet against that
  // time would find no conflict and write over the title.
  mFile->ReadXMPData();  // as a refresh does
  // The held packet is turned down and a merged one is queued from its completion, so one RunAll
  // is not enough.
  ASSERT_TRUE(DrainUntil([&] {
    manual->RunAll();
    return !wftest::WrenfoldProbe::HasPendingMetadataWrite(media) && Kiln::MainThreadQueue::PendingCount() == 0;
  }));
  EXPECT_EQ(ExifToolTag(path, "XMP-dc:Title"), "Named elsewhere");
  EXPECT_EQ(ExifToolTag(path, "XMP-xmpDM:TapeName"), "Reel 1") << "the importer's edit goes on top";
}

// A Broadcast Wave start counts samples at the rate the XMP states, which wins over the stream's.
TEST_F(XMPWriteTest, TheWrittenAudioRateCountsTheBroadcastWaveStart) {
  const std::string path = Wav();
  {
    // Written with the toolkit, as exiftool cannot write WAV, and before the open, so that the
    // importer finds the values there. The block ends the file object's life first.
    Meta meta;
    // 44100 samples at the stated 44100 Hz make exactly one second. At the stream's 48000 Hz they
    // would be 0.91875 seconds, so the result shows which rate was used.
    meta.SetProperty(SchemaURI(Schema::kBWF), FileImporter::kTimeReference, "44100");
    meta.SetProperty(SchemaURI(Schema::kDynamicMedia), FileImporter::kAudioSampleRate, "44100");
    TXMPFiles<std::string> file;
    ASSERT_TRUE(file.OpenFile(path.c_str(), kXMP_UnknownFile, kXMPFiles_OpenForUpdate | kXMPFiles_OpenUseSmartHandler));
    file.PutXMP(meta);
    // The toolkit writes the updated packet when the file is closed; PutXMP by itself leaves the
    // file unchanged.
    file.CloseFile();
  }
  OpenFile(path);
  ASSERT_EQ(mFile->GetStreamCount(CL::kMediaType_Audio), 1u);  // at 48 kHz
  EXPECT_TRUE(mFile->ReadXMPTimeInfo()) << "read again, now that the stream is there";
  EXPECT_EQ(mFile->GetOrigTime(), zepmediatypes::TickTime::SecondsToTime(1));
  EXPECT_EQ(mFile->GetAltTime(), zepmediatypes::TickTime::SecondsToTime(1));
}

TEST_F(XMPWriteTest, ACommitThatCannotReachTheFileSaysSo) {
  // A format without XMP, and a WAV the user may not write.
  mDir.WriteText("notes.tmv", "test media");
  const std::string readOnly = Wav("locked.wav");
  for (const std::string& path : {mDir.Native("notes.tmv"), readOnly}) {
    if (path == readOnly) {
      // Locked after it was written and before it is opened. The test needs an ordinary user,
      // since root may write in spite of the mode.
      ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    }
    OpenFile(path);
    EXPECT_FALSE(mFile->CanWriteXMPToFile()) << path;
    const Kiln::SInt32 result =
        mFile->SetTimeInfo(0, {}, {}, u"Reel 9", u"", u"", zepmediatypes::kFrameRate_VideoPAL, false);
    // A success code of its own: the change was made in memory, so the call did not fail, but the
    // caller can tell the user that the file does not have it. It must differ from 0, which stands
    // for a queued commit, and from the code for no change.
    EXPECT_EQ(result, zepcore::kResult_MetadataNotWritten) << path;
    EXPECT_TRUE(zepcore::ResultSucceeded(result));
    EXPECT_NE(result, kNoResult);
    EXPECT_EQ(mFile->GetOrigReel(), u"Reel 9") << "the change lives on in memory";
    // The user asked for nothing here, so there is nothing to warn about even though the file
    // cannot be written.
    EXPECT_EQ(mFile->UpdateXMPMetadataFromMedia(true), kNoResult) << "media facts are not a user change";
  }
}

// The instant an exempi date record stands for.
time_t InstantOf(const XmpDateTime& d) {
  tm fields{};
  // struct tm counts years from 1900 and months from 0, while the record uses plain calendar
  // numbers.
  fields.tm_year = d.year - 1900;
  fields.tm_mon = d.month - 1;
  fields.tm_mday = d.day;
  fields.tm_hour = d.hour;
  fields.tm_min = d.minute;
  fields.tm_sec = d.second;
  // The fields are local to the record's zone, so the offset is taken off after reading them as
  // UTC. With +05:30 it is 19800 seconds: 04:00:05 on the 8th becomes 22:30:05 on the 7th. A zero
  // sign counts as positive and gives no shift with zero hours and minutes.
  const long offset = (d.tzSign < 0 ? -1 : 1) * (d.tzHour * 3600L + d.tzMinute * 60L);
  return timegm(&fields) - offset;
}

TEST_F(XMPWriteTest, DatesReadBackAsTheSameInstantByExempiAndExiftool) {
  const std::string path = Wav();
  OpenFile(path);
  // Local midnight of 2011-03-04 in the test's zone, and a time of day of 100 hours and 5 seconds.
  tm midnight{};
  // Month 2 is March. The -1 leaves it to mktime to find out whether daylight saving applies.
  midnight.tm_year = 111, midnight.tm_mon = 2, midnight.tm_mday = 4, midnight.tm_isdst = -1;
  const time_t day = mktime(&midnight);
  // 100 hours are 4 days and 4 hours, so the 4th at midnight becomes the 8th at 04:00:05. A time
  // of day above 24 hours has to move the date and not be cut off.
  mFile->SetXMPMediaCreationDate(day, zepmediatypes::TickTime::SecondsToTime(100 * 3600 + 5));
  const Kiln::SInt64 shot = 1299204367;  // 2011-03-04T02:06:07Z
  ASSERT_EQ(mFile->InjectMetadata(Capture(zepmediatypes::kFrameRate_VideoPAL, shot), nullptr), 0);
  Flush();

  const Meta meta = wftest::WrenfoldProbe::XMP(*mFile);
  const std::string created = Get(meta, Schema::kXMP, "CreateDate");
  // The text fixes the offset, so the test process must run in a zone at +05:30. The checks after
  // it compare instants and hold in any zone.
  EXPECT_EQ(created, "2011-03-08T04:00:05+05:30") << "hours carried into the date, the local offset given";
  XmpDateTime record{};
  ASSERT_TRUE(xmp_get_property_date(meta.GetInternalRef(), SchemaURI(Schema::kXMP), "CreateDate", &record, nullptr));
  EXPECT_EQ(InstantOf(record), day + 100 * 3600 + 5);
  ASSERT_TRUE(xmp_get_property_date(meta.GetInternalRef(), SchemaURI(Schema::kDynamicMedia), "shotDate", &record, nullptr));
  EXPECT_EQ(InstantOf(record), shot);
  const auto exiftoolSeconds = [&](const std::string& tag) {
    // "-d %s" prints a date as seconds since 1970 and "-s3" the bare value, which ends in a line
    // break; hence the "\n" in the expected texts.
    return wftest::RunCommand("exiftool -s3 -d %s -" + tag + " '" + path + "'");
  };
  EXPECT_EQ(exiftoolSeconds("XMP-xmp:CreateDate"), std::to_string(day + 100 * 3600 + 5) + "\n");
  EXPECT_EQ(exiftoolSeconds("XMP-xmpDM:ShotDate"), std::to_string(shot) + "\n");
}

TEST_F(XMPWriteTest, WhatTheImporterWritesExiftoolReadsBackInWavAndPng) {
  // Two containers that store XMP in different ways, given the same calls and the same expected
  // values.
  for (const char* name : {"take.wav", "still.png"}) {
    const std::string path = mDir.Native(name);
    ASSERT_TRUE(std::string(name).ends_with(".wav") ? wftest::WriteWav(path) : wftest::WritePng(path));
    OpenFile(path);
    ASSERT_TRUE(mFile->CanWriteXMPToFile()) << name;
    ASSERT_EQ(mFile->InjectMetadata(Capture(), HW::CompressorInfo::Create(u"RAW ", u"PCM")), 0) << name;
    // Comes after the injection and overrides part of it: the tape name goes from "Tape 4" to
    // "Reel 2" and the comment from "gulls" to "gulls and wind". "Tape 4" then returns as the
    // alternate tape name. In the other order the injected texts would be the last ones written.
    ASSERT_EQ(mFile->SetTimeInfo(0, zepmediatypes::TickTime::SecondsToTime(10), zepmediatypes::TickTime::SecondsToTime(20),
                                 u"Reel 2", u"Tape 4", u"gulls and wind", zepmediatypes::kFrameRate_VideoPAL, false),
              0);
    Flush();
    // The values are as exiftool reports them and not always as stored: a ratio written as "1/1"
    // is given as 1. The start times of 10 and 20 seconds come out as timecodes at 25 frames a
    // second.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"XMP-xmpDM:VideoFrameSizeW", "640"},        {"XMP-xmpDM:VideoFrameSizeH", "480"},
        {"XMP-xmpDM:VideoFrameSizeUnit", "pixel"},   {"XMP-xmpDM:VideoPixelAspectRatio", "1"},
        {"XMP-xmpDM:VideoFieldOrder", "Lower"},      {"XMP-xmpDM:VideoAlphaMode", "none"},
        {"XMP-xmpDM:AudioSampleRate", "48000"},      {"XMP-xmpDM:AudioSampleType", "32Float"},
        {"XMP-xmpDM:AudioChannelType", "Stereo"},    {"XMP-xmpDM:VideoFrameRate", "25.000000"},
        {"XMP-dc:Description", "Harbour at dawn"},   {"XMP-xmpDM:Scene", "12"},
        {"XMP-xmpDM:ShotName", "Wide"},              {"XMP-xmpDM:LogComment", "gulls and wind"},
        {"XMP-xmpDM:VideoCompressor", "RAW "},       {"XMP-xmpDM:AudioCompressor", "PCM"},
        {"XMP-xmpDM:TapeName", "Reel 2"},            {"XMP-xmpDM:AltTapeName", "Tape 4"},
        {"XMP-xmpDM:StartTimecodeTimeValue", "00:00:10:00"}, {"XMP-xmpDM:AltTimecodeTimeValue", "00:00:20:00"},
        {"XMP-xmpDM:AltTimecodeTimeFormat", "25Timecode"},   {"XMP-xmpDM:ShotDate", "2011:03:13 07:06:40Z"},
    };
    // Read once for the whole table, so exiftool does not start again for each tag and the tags
    // come from one state of the file.
    const std::string xml = ExifToolXML(path);
    for (const auto& [tag, value] : expected) EXPECT_EQ(TagOf(xml, tag), value) << name << " " << tag;
  }
}

}  // namespace
