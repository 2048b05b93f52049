// The analysis text and the data-rate analysis of the importer base, over the real test importer
// plug-in and a real media file.
#include <cstring>
#include <string>

#include "ImporterTestFixture.h"
#include "importers/ImporterAnalysis.h"
#include "kiln/DiskUtils.h"
#include "kiln/RegistryKey.h"
#include "ost/FileDesc.h"

namespace wftest {
namespace {

using zepmediatypes::kTimeDisplay_25Timecode;
using zepmediatypes::kTimeDisplay_AudioSamplesTimecode;

// Tests script the plug-in through mAnalysis, open streams with Open and then run DoAnalysis
// through one of the Analyse overloads. The returned lines show what the importer made of the
// media, and CallsSeen shows what the plug-in was asked since the last Reset.
class MediaAnalysisTest : public ImporterFixture {
 protected:
  void SetUp() override {
    ImporterFixture::SetUp();
    mAnalysis = std::make_unique<TestImporterAnalysisSymbols>(mPath);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against
    // symbols that were not attached.
    ASSERT_TRUE(mAnalysis->IsAttached());
    // Reset comes before SetEnabled. Tests that start over halfway repeat this pair, so that
    // scripts and logged calls of one case do not reach the next.
    mAnalysis->Reset();
    mAnalysis->SetEnabled(1);
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the plug-in's script is dropped while the base fixture
    // is still up.
    mAnalysis->Reset();
    ImporterFixture::TearDown();
  }

  // Passes the raw result of DoAnalysis on, so that tests can tell a refusal, a plug-in error and
  // a success apart. Only the group, the pulldown flag and the time display vary; the empty
  // BinaryData stands for no preferences.
  Kiln::SInt32 Analyse(std::vector<UTF16String>& lines, Kiln::UInt64 group = 0, bool pulldown = false,
                       zepmediatypes::TimeDisplay display = kTimeDisplay_25Timecode) {
    return mImporter->DoAnalysis(CL::BinaryData(), group, 0, zepmediatypes::kFrameRate_Audio48000, lines, false,
                                 zepmediatypes::kPixelAspectRatio_Square, display, kTimeDisplay_AudioSamplesTimecode,
                                 pulldown);
  }
  // A function that returns a value cannot use the ASSERT macros, so a failed analysis is recorded
  // here and the lines gathered so far are still returned.
  std::vector<UTF16String> Analyse() {
    std::vector<UTF16String> lines;
    EXPECT_GE(Analyse(lines), 0);
    return lines;
  }
  // Copies by size and not up to a terminator, so the text may hold NUL bytes. It must fit into
  // mText, as the copy checks no bound. A neededSize other than 0 is the size the plug-in asks for
  // in its answer.
  void SetText(const std::string& text, Kiln::SInt32 neededSize = 0) {
    TestImporterAnalysisScript script{};
    std::memcpy(script.mText, text.data(), text.size());
    script.mTextSize = static_cast<int32_t>(text.size());
    script.mNeededSize = neededSize;
    mAnalysis->SetText(&script);
  }
  // Searching backwards from position 0 can match only at the start of a line, so this is a prefix
  // test: "File Size: " finds "File Size: 10 bytes" but would not find the same words further
  // along a line.
  static bool Has(const std::vector<UTF16String>& lines, std::u16string_view prefix) {
    for (const UTF16String& line : lines)
      if (line.rfind(prefix, 0) == 0) return true;
    return false;
  }

  // Made in SetUp and destroyed with the fixture object, which is after TearDown has used it for
  // the last time.
  std::unique_ptr<TestImporterAnalysisSymbols> mAnalysis;
};

TEST_F(MediaAnalysisTest, DefaultLinesOfAVideoWithAudio) {
  // 250 frames at 25 fps with stereo float audio; the media file holds 10 bytes.
  ASSERT_GE(Open({VideoStream()}), 0);
  // Comparing the whole vector fixes the order of the lines as well as their text. 250 frames at
  // 25 fps last 10 seconds, and 10 bytes over 10 seconds give the 1 byte per second.
  EXPECT_EQ(Analyse(), (std::vector<UTF16String>{
                           u"File Path: " + mMedia,
                           u"File Size: 10 bytes",
                           u"Image Size: 640 x 480",
                           u"Frame Rate: 25.00",
                           u"Source Audio Format: 48000 Hz - 32 bit floating point - Stereo",
                           u"Project Audio Format: 48000 Hz - 32 bit floating point - Stereo",
                           u"Total Duration: 00:00:10:00",
                           u"Average Data Rate: 1 bytes / second",
                           u"Pixel Aspect Ratio: 1.0",
                       }));
}

// The rate is the time scale divided by the sample size: 30000 / 1001 is 29.97 with two decimals,
// while 24000 / 1001 needs a third one to read 23.976. The pulldown flag adds " (24p)" to either
// rate.
TEST_F(MediaAnalysisTest, FrameRateLines) {
  struct Case {
    Kiln::SInt32 mScale;
    Kiln::SInt32 mSampleSize;
    bool mPulldown;
    std::u16string_view mLine;
  } cases[] = {
      {30000, 1001, false, u"Frame Rate: 29.97"},
      {30000, 1001, true, u"Frame Rate: 29.97 (24p)"},
      {24000, 1001, true, u"Frame Rate: 23.976 (24p)"},
      {24000, 1001, false, u"Frame Rate: 23.976"},
      {24, 1, false, u"Frame Rate: 24.00"},
  };
  for (const Case& c : cases) {
    TestImporterInfoStream stream = VideoStream();
    stream.mRecord.mVideoTimeScale = c.mScale;
    stream.mRecord.mVideoSampleSize = c.mSampleSize;
    // Durations count units of the time scale, so multiplying by the sample size keeps the clip at
    // 100 frames whatever the rate.
    stream.mRecord.mVideoDuration = 100 * c.mSampleSize;
    ASSERT_GE(Open({stream}), 0);
    std::vector<UTF16String> lines;
    ASSERT_GE(Analyse(lines, 0, c.mPulldown), 0);
    // Looks for the complete line. A prefix test as in Has would let "Frame Rate: 29.97 (24p)"
    // pass for the case that expects no suffix.
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), UTF16String(c.mLine)) != lines.end())
        << zepcore::UTF16ToUTF8(c.mLine);
  }
}

TEST_F(MediaAnalysisTest, LinesWhoseDataIsMissingAreLeftOut) {
  // A still image: no duration and no data rate, though the file has a size.
  TestImporterInfoStream still = VideoStream();
  still.mRecord.mIsStill = 1;
  ASSERT_GE(Open({still}), 0);
  std::vector<UTF16String> lines = Analyse();
  EXPECT_TRUE(Has(lines, u"File Size: "));
  EXPECT_TRUE(Has(lines, u"Image Size: "));
  EXPECT_FALSE(Has(lines, u"Total Duration: "));
  EXPECT_FALSE(Has(lines, u"Average Data Rate: "));

  // Audio only, six channels: no image, rate or ratio lines; the duration in audio samples.
  TestImporterInfoStream audio = VideoStream();
  audio.mRecord.mHasVideo = 0;
  audio.mRecord.mAudioChannels = 6;
  ASSERT_GE(Open({audio}), 0);
  // The new Open replaced the still, so the lines must be fetched again before they say anything
  // about the audio stream.
  lines = Analyse();
  EXPECT_FALSE(Has(lines, u"Image Size: "));
  EXPECT_FALSE(Has(lines, u"Frame Rate: "));
  EXPECT_FALSE(Has(lines, u"Pixel Aspect Ratio: "));
  EXPECT_TRUE(Has(lines, u"Total Duration: "));
  // The rate line needs a duration but no video: 10 bytes are again spread over the stream's
  // length, this time measured by its audio.
  EXPECT_TRUE(Has(lines, u"Average Data Rate: 1 bytes / second"));
  EXPECT_TRUE(Has(lines, u"Source Audio Format: 48000 Hz - 32 bit floating point - 6 channels"));

}

TEST_F(MediaAnalysisTest, TypeLineNamesTheFormatWithoutItsPatterns) {
  ksIndFormatRecord format{};
  format.mFileType = kFileType;
  format.mFlags = kImpFormat_AudioVideo;
  std::strcpy(format.mFormatName, "Test Movie");
  // Five bytes are the three letters, the written NUL and the literal's own terminator, so the
  // extension list ends with an empty entry.
  std::memcpy(format.mExtensions, "tmv\0", 5);
  // The format is scripted before the module is created and loaded, so it is in place whenever the
  // plug-in is asked for its formats.
  Control().SetFormats(&format, 1);
  Kiln::InterfaceRef<Ost::LocalImporterModule> module = Ost::Importer::CreateLocalImporterModule();
  module->SetPlugin(mPlugin);
  Kiln::RegistryKey key = Kiln::RegistryKey::Open(u"Test/Analysis", mDir.Native("registry.sqlite3"));
  bool cacheable = false;
  ASSERT_EQ(module->Load(key, cacheable), 0);
  mModule = Kiln::InterfaceRef<Ost::IImporterModulePrivate>(module);
  std::vector<Ost::FileDesc> formats;
  Kiln::InterfaceRef<Ost::IMediaModule>(mModule)->GetSupportedFileTypes(formats);
  ASSERT_EQ(formats.size(), 1u);
  // Ten is the length of "Test Movie", so the description goes on with a space and an opening
  // bracket. This makes sure there is a pattern part for the analysis to cut off.
  ASSERT_EQ(formats[0].mDescription.find(u" ("), 10u) << zepcore::UTF16ToUTF8(formats[0].mDescription);

  ASSERT_GE(Open({VideoStream()}), 0);
  const std::vector<UTF16String> lines = Analyse();
  ASSERT_GE(lines.size(), 2u);
  // The cut is made at the bracket, which leaves the space before it at the end of the line. The
  // Type line comes second, between the file path and the file size of the default lines.
  EXPECT_EQ(lines[1], u"Type: Test Movie ");
}

TEST_F(MediaAnalysisTest, PluginTextBecomesLinesAfterTheDefaultOnes) {
  ASSERT_GE(Open({VideoStream()}), 0);
  const std::vector<UTF16String> defaults = Analyse();
  // The 17 bytes are 15 of text and two NULs. The carriage return vanishes and the tab becomes a
  // space. The last line feed ends "sec ond", and the NUL after it ends one more, empty line,
  // which makes three lines.
  SetText(std::string("first\r\nsec\tond\n\0\0\0", 17));
  std::vector<UTF16String> lines;
  EXPECT_EQ(Analyse(lines), zepcore::kResult_SuccessNoResult);
  // An ASSERT, because the iterator arithmetic below would leave the vector if there were fewer
  // lines.
  ASSERT_EQ(lines.size(), defaults.size() + 3);
  EXPECT_EQ(std::vector<UTF16String>(lines.begin(), lines.begin() + defaults.size()), defaults);
  EXPECT_EQ(std::vector<UTF16String>(lines.end() - 3, lines.end()), (std::vector<UTF16String>{u"first", u"sec ond", u""}));
  // One call with the first buffer and the time display as the SDK's time format.
  const auto calls = mAnalysis->CallsSeen();
  ASSERT_EQ(calls.size(), 2u);  // the two analyses above
  EXPECT_EQ(calls[1].mSelector, kImpSel_AnalysisText);
  EXPECT_EQ(calls[1].mBufferSize, kImpAnalysisFirstBufferSize);
  EXPECT_EQ(calls[1].mTimeFormat, kImpTimeFormat_25Timecode);
  // The helper's empty BinaryData reaches the plug-in as no preferences at all.
  EXPECT_FALSE(calls[1].mHasPrefs);
}

// Calls the splitter directly, without a plug-in. A NUL ends the text, so bytes after it are
// dropped, and a NUL at the very start gives no line. Carriage returns vanish, while the control
// bytes 0x01 and 0x7F each become a space, hence the two before "b".
TEST_F(MediaAnalysisTest, SplittingThePluginText) {
  struct Case {
    std::string mText;
    std::vector<UTF16String> mLines;
  } cases[] = {
      {std::string("\0abc", 4), {}},
      {"one\ntwo", {u"one", u"two"}},  // no terminator: the buffer's end ends the last line
      {"a\r\r\n\x01\x7f" "b\n", {u"a", u"  b"}},  // the buffer ends after the line feed
      {std::string("a\0b\n", 4), {u"a"}},
  };
  // The size is passed along because the text may contain NULs and need not end with one.
  for (const Case& c : cases) EXPECT_EQ(Ost::SplitAnalysisText(c.mText.data(), c.mText.size()), c.mLines) << c.mText;
}

// The first call always offers a buffer of the fixed first size. If the plug-in answers with an
// acceptable needed size, a second call follows with exactly that many bytes; a negative size or
// one above the maximum ends the matter after one call.
TEST_F(MediaAnalysisTest, ANeededSizeGetsASecondCallWithABufferOfThatSize) {
  struct Case {
    Kiln::SInt32 mNeeded;
    size_t mCalls;
  } cases[] = {
      {40000, 2},
      {100, 2},
      {kImpAnalysisMaxBufferSize + 1, 1},  // refused: no buffer that large is made
      {-5, 1},
  };
  ASSERT_GE(Open({VideoStream()}), 0);
  // Counted before any text is scripted, so it covers the importer's own lines alone.
  const size_t defaultCount = Analyse().size();
  for (const Case& c : cases) {
    // Clears the call log too, which makes the count below that of a single analysis.
    mAnalysis->Reset();
    mAnalysis->SetEnabled(1);
    TestImporterAnalysisScript script{};
    script.mTextSize = -1;  // fills every buffer it gets
    script.mNeededSize = c.mNeeded;
    mAnalysis->SetText(&script);
    std::vector<UTF16String> lines;
    // A refused size does not fail the analysis: the result is the same as for text that was
    // shown.
    EXPECT_EQ(Analyse(lines), zepcore::kResult_SuccessNoResult);
    const auto calls = mAnalysis->CallsSeen();
    ASSERT_EQ(calls.size(), c.mCalls) << c.mNeeded;
    if (c.mCalls == 2) {
      EXPECT_EQ(calls[1].mBufferSize, c.mNeeded);
      ASSERT_EQ(lines.size(), defaultCount + 1);
      // The filled buffer becomes one line, one character shorter than the buffer: 40000 bytes
      // give 39999 characters.
      EXPECT_EQ(lines.back().size(), static_cast<size_t>(c.mNeeded - 1));
    } else {
      EXPECT_EQ(lines.size(), defaultCount) << "a refused size shows no plug-in text";
    }
  }
}

TEST_F(MediaAnalysisTest, PluginFailureIsAnsweredAndItsTextNotShown) {
  ASSERT_GE(Open({VideoStream()}), 0);
  const std::vector<UTF16String> defaults = Analyse();
  SetText(std::string("left over\n", 10));
  // The text is scripted as well, so the buffer may be filled although the call fails. The error
  // decides, and the default lines stay in the result.
  Control().SetAnswer(kImpSel_AnalysisText, kImpErr_OutOfMemory);
  std::vector<UTF16String> lines;
  EXPECT_EQ(Analyse(lines), Ost::Importer::ImporterErrorToKilnResult(kImpErr_OutOfMemory));
  EXPECT_EQ(lines, defaults);
}

TEST_F(MediaAnalysisTest, AGroupBeyondTheInstancesOrGroupsIsRefused) {
  ASSERT_GE(Open({VideoStream()}), 0);
  auto expectRefusedBeforeAnyRead = [&](const char* what) {
    SCOPED_TRACE(what);
    // The outputs start with old content, here and in value below, so that a refusal which leaves
    // them untouched is told apart from one that clears them.
    std::vector<UTF16String> lines{u"old"};
    EXPECT_EQ(Analyse(lines, 1), zepcore::kResult_Failure);
    EXPECT_TRUE(lines.empty());
    std::vector<HW::Deprecated::DataRateSample> samples;
    Kiln::UInt32 value = 5;
    EXPECT_EQ(mImporter->DoDataRateAnalysis(CL::BinaryData(), 1, samples, value), zepcore::kResult_Failure);
    EXPECT_TRUE(samples.empty());
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(mAnalysis->CallsSeen().empty());
  };
  expectRefusedBeforeAnyRead("no instance and no group");
  // An instance of its own is not enough: without a stream group at the index nothing is read.
  ASSERT_GE(mImporter->AppendInstanceWithoutGroup(), 0);
  // Confirms that index 1 now has an instance while the group count is still 1, so the second
  // refusal can come only from the missing group.
  ASSERT_TRUE(mImporter->GetInstance(1));
  ASSERT_EQ(mImporter->GetStreamGroupCount(), 1u);
  expectRefusedBeforeAnyRead("an instance without a group");
}

TEST_F(MediaAnalysisTest, UnsetTimeDisplayIsSentAsFrames) {
  ASSERT_GE(Open({VideoStream()}), 0);
  std::vector<UTF16String> lines;
  ASSERT_GE(Analyse(lines, 0, false, zepmediatypes::kTimeDisplay_Unset), 0);
  const auto calls = mAnalysis->CallsSeen();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].mTimeFormat, kImpTimeFormat_Frames);
}

// --- data rate -----------------------------------------------------------------------------------

class DataRateTest : public MediaAnalysisTest {
 protected:
  // Entries take 8 bytes each. The extra bytes lie behind them in the zeroed script and count in
  // both sizes, so the plug-in delivers them along with the entries.
  void SetEntries(const std::vector<ksDataRateEntry>& entries, size_t extraBytes, Kiln::UInt32 value) {
    TestImporterDataRateScript script{};
    std::memcpy(script.mEntries, entries.data(), entries.size() * sizeof(ksDataRateEntry));
    script.mEntriesSize = static_cast<int32_t>(entries.size() * sizeof(ksDataRateEntry) + extraBytes);
    // The claimed size is the answer to the first call, which brings no buffer, and it decides how
    // large the buffer of the second call is.
    script.mClaimedSize = script.mEntriesSize;
    script.mValue = value;
    mAnalysis->SetDataRate(&script);
  }
  Kiln::SInt32 Run(std::vector<HW::Deprecated::DataRateSample>& samples, Kiln::UInt32& value) {
    return mImporter->DoDataRateAnalysis(CL::BinaryData(), 0, samples, value);
  }
};

TEST_F(DataRateTest, EntriesBecomeSamplesInTheVideoTimeBase) {
  // 29.97 fps: lengths count frames x 1001.
  TestImporterInfoStream stream = VideoStream();
  stream.mRecord.mVideoTimeScale = 30000;
  stream.mRecord.mVideoSampleSize = 1001;
  stream.mRecord.mVideoDuration = 250 * 1001;
  stream.mRecord.mHasDataRate = 1;
  ASSERT_GE(Open({stream}), 0);
  // This stream has both video and the data-rate flag, which are the two conditions tested one by
  // one further down.
  EXPECT_TRUE(mImporter->CanDoDataRateAnalysis());
  // Two entries, exactly (16 bytes: the last entry ends at the buffer's end) and with four bytes
  // after them that make no entry.
  for (const size_t extraBytes : {size_t{0}, size_t{4}}) {
    SCOPED_TRACE(testing::Message() << extraBytes << " bytes after the entries");
    mAnalysis->Reset();
    mAnalysis->SetEnabled(1);
    // The flag shares a field with the length and must be masked off before dividing: 2002 / 1001
    // gives 2 frames and 3003 / 1001 gives 3.
    SetEntries({{2 * 1001 | kImpDataRateFlag, 700}, {3 * 1001, 900}}, extraBytes, 0xCAFE);
    std::vector<HW::Deprecated::DataRateSample> samples;
    Kiln::UInt32 value = 0;
    EXPECT_EQ(Run(samples, value), 0);
    EXPECT_EQ(value, 0xCAFEu);
    const zepmediatypes::FrameRate ntsc = zepmediatypes::kFrameRate_VideoNTSC;
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].mStart, zepmediatypes::TickTime(0, ntsc));
    EXPECT_EQ(samples[0].mDuration, zepmediatypes::TickTime(2, ntsc));  // the flag is no part of the length
    EXPECT_TRUE(samples[0].mFlag);
    EXPECT_EQ(samples[0].mValue, 700u);
    // Entries carry no start of their own. Each sample begins where the lengths before it end, so
    // the second one starts at frame 2.
    EXPECT_EQ(samples[1].mStart, zepmediatypes::TickTime(2, ntsc));
    EXPECT_EQ(samples[1].mDuration, zepmediatypes::TickTime(3, ntsc));
    EXPECT_FALSE(samples[1].mFlag);
    EXPECT_EQ(samples[1].mValue, 900u);
    const auto calls = mAnalysis->CallsSeen();
    ASSERT_EQ(calls.size(), 2u);
    // The first call has no buffer and asks for the size; the second one fetches the entries into
    // a buffer of that size. With 20 bytes, two entries fit and the 4 left over are too few for a
    // third.
    EXPECT_FALSE(calls[0].mHasBuffer);
    EXPECT_EQ(calls[0].mBufferSize, 0);
    EXPECT_TRUE(calls[1].mHasBuffer);
    EXPECT_EQ(calls[1].mBufferSize, static_cast<int32_t>(16 + extraBytes));
  }
}

TEST_F(DataRateTest, SizesAndTimeBasesThatGiveNoSamples) {
  TestImporterInfoStream zeroSampleSize = VideoStream();
  // The sample size is the divisor that turns an entry's length into frames.
  zeroSampleSize.mRecord.mVideoSampleSize = 0;
  struct Case {
    const char* mWhat;
    TestImporterInfoStream mStream;
    Kiln::SInt32 mClaimedSize;
    Kiln::SInt32 mResult;
    size_t mCalls;
  } cases[] = {
      {"no size", VideoStream(), 0, 0, 1},
      {"negative size", VideoStream(), -8, zepcore::kResult_Failure, 1},
      {"size beyond the cap", VideoStream(), kImpAnalysisMaxBufferSize + 8, zepcore::kResult_Failure, 1},
      {"sample size 0: entries are skipped, not divided by", zeroSampleSize, 16, 0, 2},
  };
  for (const Case& c : cases) {
    ASSERT_GE(Open({c.mStream}), 0) << c.mWhat;
    mAnalysis->Reset();
    mAnalysis->SetEnabled(1);
    SetEntries({{1, 1}, {2, 2}}, 0, 1);
    TestImporterDataRateScript script{};
    script.mEntriesSize = 16;
    // The entries stay at 16 bytes and only the claimed size changes. One call means that the
    // importer stopped after asking for the size; two mean that it fetched the entries and then
    // made no samples of them.
    script.mClaimedSize = c.mClaimedSize;
    mAnalysis->SetDataRate(&script);
    std::vector<HW::Deprecated::DataRateSample> samples;
    Kiln::UInt32 value = 9;
    EXPECT_EQ(Run(samples, value), c.mResult) << c.mWhat;
    EXPECT_TRUE(samples.empty()) << c.mWhat;
    EXPECT_EQ(mAnalysis->CallsSeen().size(), c.mCalls) << c.mWhat;
  }
}

TEST_F(DataRateTest, PluginFailureIsAnswered) {
  ASSERT_GE(Open({VideoStream()}), 0);
  SetEntries({{1, 1}}, 0, 1);
  Control().SetAnswer(kImpSel_DataRateAnalysis, kImpErr_Unsupported);
  std::vector<HW::Deprecated::DataRateSample> samples;
  // Starts at 9 so that the 0 expected below proves the output was cleared on failure.
  Kiln::UInt32 value = 9;
  EXPECT_EQ(Run(samples, value), Ost::Importer::ImporterErrorToKilnResult(kImpErr_Unsupported));
  EXPECT_TRUE(samples.empty());
  EXPECT_EQ(value, 0u);
}

TEST_F(DataRateTest, OnlyVideoWithTheDataRateFlagCanBeAnalysed) {
  ASSERT_GE(Open({VideoStream()}), 0);
  EXPECT_FALSE(mImporter->CanDoDataRateAnalysis());  // the plug-in gave no data rate
  TestImporterInfoStream audio = VideoStream();
  audio.mRecord.mHasVideo = 0;
  audio.mRecord.mHasDataRate = 1;
  ASSERT_GE(Open({audio}), 0);
  EXPECT_FALSE(mImporter->CanDoDataRateAnalysis());
}

// --- testing info and texts ----------------------------------------------------------------------

TEST_F(MediaAnalysisTest, TestingInfo) {
  std::vector<UTF16String> lines;
  wftest::TestMediaImporter::Make()->WriteTestingInfo(lines);  // no module: nothing
  EXPECT_TRUE(lines.empty());

  ASSERT_GE(Open({VideoStream()}), 0);
  mImporter->WriteTestingInfo(lines);
  ASSERT_EQ(lines.size(), 1u);
  // The whole report is one string with line feeds inside, which is why the checks search within
  // it.
  const std::string text = zepcore::UTF16ToUTF8(lines[0]);
  EXPECT_EQ(text.rfind("*********** Begin Importer Testing Info ***********\n\n", 0), 0u) << text;
  // The number is the four characters read as one big-endian value: 0x54 'T', 0x4D 'M', 0x4F 'O'
  // and 0x56 'V' make 0x544D4F56, or 1414352726. The codec below is built the same way and ends in
  // a space.
  EXPECT_NE(text.find("FileType =  1414352726 ['TMOV']\n"), std::string::npos) << text;
  EXPECT_NE(text.find("StreamGroup Indecies: [A=0 | V=0] \n"), std::string::npos) << text;
  EXPECT_NE(text.find("\tReported codec = 1380013856 ['RAW '] - Description = \n"), std::string::npos) << text;
  EXPECT_NE(text.find("Additional Media Files Reported : \nclip.tmv\n"), std::string::npos) << text;
}

TEST(AnalysisTexts, NumbersChannelsAndSizes) {
  EXPECT_EQ(Ost::GetAudioChannelTypeString(1), u"Mono");
  EXPECT_EQ(Ost::GetAudioChannelTypeString(2), u"Stereo");
  EXPECT_EQ(Ost::GetAudioChannelTypeString(6), u"6 channels");
  EXPECT_EQ(Ost::FormatNumber(29.97002997, true, 2), u"29.97");
  EXPECT_EQ(Ost::FormatNumber(23.976023976, true, 3), u"23.976");
  EXPECT_EQ(Ost::FormatNumber(29.97, true, 0), u"30");
  // With the second argument false the number of decimals is ignored, so 1.5 is not rounded,
  // unlike 29.97 above.
  EXPECT_EQ(Ost::FormatNumber(1.5, false, 0), u"1.5");
  struct Size {
    Kiln::UInt64 mBytes;
    std::u16string_view mText;
  } sizes[] = {{0, u"0 bytes"},           {1023, u"1023 bytes"},         {1024, u"1.00 KB"},
               {1572864, u"1.50 MB"},     {5ull << 30, u"5.00 GB"},      {3ull << 50, u"3072.00 TB"}};
  // Units change at multiples of 1024, and whole bytes have no decimals: 1572864 is 1.5 x 1024 x
  // 1024. Terabytes are the largest unit, so 3 x 2^50 bytes stay at 3072.00 TB.
  for (const Size& s : sizes) EXPECT_EQ(Kiln::DiskUtils::MakeDiskSpaceString(s.mBytes), s.mText) << s.mBytes;
}

}  // namespace
}  // namespace wftest
