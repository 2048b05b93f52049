// The synthetic importer over the real test importer plug-in as a no-file module.
#include "ImporterTestFixture.h"
#include "audio/SyntheticAudioSource.h"
#include "hosting/ImporterPool.h"
#include "importers/SyntheticImporter.h"
#include "video/VideoImporterStream.h"
#include "xmp/TXMPMeta.h"
#include "zepcore/Contract.h"
#include "support/WrenfoldProbeHosting.h"

namespace wftest {
namespace {

// Runs synthetic importers over a module whose capabilities say it needs no file. Opened() scripts
// the plug-in's streams, creates an importer, opens it and stores a reference in mSynthetic; that
// reference is what keeps the returned C++ reference valid, until the test removes it or TearDown
// clears the list. Tests that need other capabilities replace the module first, since an importer
// is bound to the module it was created with.
class SyntheticImporterTest : public ImporterFixture {
 protected:
  void SetUp() override {
    ImporterFixture::SetUp();
    // A file asked for of a no-file module takes the file road, whose importer holds an XMP object.
    ASSERT_TRUE(TXMPMeta<std::string>::Initialize());
    ksImportInfoRecord caps{};
    caps.mNoFile = 1;
    UseModuleWith(caps);
  }
  // The order is the rule here: the importers are released while the base fixture is still up, and
  // the XMP core goes last, after everything that may hold an XMP object.
  void TearDown() override {
    mSynthetic.clear();
    ImporterFixture::TearDown();
    TXMPMeta<std::string>::Terminate();
  }

  // A new importer made with these values and opened, its media as the streams given.
  Ost::SyntheticImporter& Opened(const zepmediatypes::FrameRate& audioRate,
                                 const std::vector<TestImporterInfoStream>& streams = {VideoStream()},
                                 const zepmediatypes::FrameRate& frameRate = zepmediatypes::kFrameRate_VideoPAL) {
    // Has to come before Open, which reads the streams from the plug-in.
    Info().SetStreams(streams);
    Kiln::InterfaceRef<Ost::SyntheticImporter> importer = Ost::SyntheticImporter::Create(
        mModule, kFileType, frameRate, audioRate, Ost::FrameRect{0, 0, 1920, 1080}, zepmediatypes::kPixelAspectRatio_Square);
    CL::BinaryData prefs;
    Ost::MetadataMap metadata;
    // An ASSERT needs a function that returns void, so a failed open is only recorded here and the
    // test goes on with the importer as it is.
    EXPECT_GE(importer->Open(prefs, metadata, u"/generated/matte"), 0);
    mSynthetic.push_back(importer);
    return *importer;
  }

  static zepcore::utility::Guid ContentState(Ost::SyntheticImporter& importer) {
    zepcore::utility::Guid state;
    importer.GetContentState(state);
    return state;
  }

  std::vector<Kiln::InterfaceRef<Ost::SyntheticImporter>> mSynthetic;
};

TEST_F(SyntheticImporterTest, OpensThroughANoFileModuleAndAnswersForGeneratedMedia) {
  Ost::SyntheticImporter& importer = Opened(zepmediatypes::kFrameRate_Audio48000);
  EXPECT_EQ(importer.GetStreamCount(CL::kMediaType_Video), 1u);
  EXPECT_EQ(importer.GetStreamCount(CL::kMediaType_Audio), 1u);
  // The file type given at creation, as one number: the bytes of T, M, O, V are 0x54, 0x4D, 0x4F,
  // 0x56, and 0x544D4F56 is 1414352726.
  EXPECT_EQ(importer.GetInstanceString(), u"1414352726");  // 'TMOV' in decimal
  EXPECT_EQ(importer.GetImplementationID(), Ost::GetSyntheticImporterImplementationID());
  EXPECT_EQ(Ost::GetSyntheticImporterImplementationID(),
            zepcore::utility::Guid(std::string_view("{42008E7A-DE6F-4270-96DE-7E287ABB9B4B}")));
  // Starts non-empty, so that the empty result shows the name was cleared and not just skipped.
  UTF16String name = u"x";
  importer.GetFilenameForStream(name, 0);
  EXPECT_EQ(name, u"") << "the plug-in named a media file, but generated media has none";

  zepmediatypes::PixelAspectRatio ratio;
  bool uncertain = false;
  // The odd 123 by 45 frame does not matter: the answer is the square ratio given at creation,
  // marked as uncertain.
  EXPECT_EQ(importer.ReadPixelAspectRatio(CL::BinaryData(), Ost::FrameRect{0, 0, 123, 45}, ratio, uncertain), 0);
  EXPECT_EQ(ratio, zepmediatypes::kPixelAspectRatio_Square);
  EXPECT_TRUE(uncertain);
  zepmediatypes::FieldType field = zepmediatypes::kFieldType_Progressive;
  // Reset because the call above left it true; otherwise the check below would pass without the
  // field type call setting it.
  uncertain = false;
  EXPECT_EQ(importer.ReadFieldType(CL::BinaryData(), field, uncertain), 0);
  EXPECT_EQ(field, zepmediatypes::kFieldType_Unknown);
  EXPECT_TRUE(uncertain);
  // Each output starts at a value other than the expected one, so an output that was never written
  // fails its check.
  HW::AlphaType alpha = HW::kAlphaType_None;
  Kiln::UInt32 matte = 7;
  bool inverted = true;
  EXPECT_EQ(importer.ReadAlphaInfo(CL::BinaryData(), alpha, matte, inverted, uncertain), 0);
  EXPECT_EQ(alpha, HW::kAlphaType_Ignore);
  EXPECT_EQ(matte, 0u);
  EXPECT_FALSE(inverted);

  CL::BinaryData match;
  importer.GetSecondaryModificationState(match);
  const UTF8String expected = zepcore::UTF16ToUTF8(Kiln::InterfaceRef<Ost::IMediaModule>(mModule)->GetMatchName());
  // Stops the test on a wrong size, since the next line reads expected.size() bytes from the
  // buffer. The match name is stored as bare UTF-8 with no terminator counted.
  ASSERT_EQ(match.GetSize(), expected.size());
  EXPECT_EQ(std::string(static_cast<const char*>(match.GetData()), expected.size()), expected);
}

TEST_F(SyntheticImporterTest, SourcesForItsStreams) {
  Ost::SyntheticImporter& importer = Opened(zepmediatypes::kFrameRate_Audio48000);
  Kiln::InterfaceRef<CL::ISource> video;
  // The same result code comes back whether a source was set, as here, or the output was left
  // alone, as for the unknown media type below. A caller can tell the two apart only by the
  // output.
  EXPECT_EQ(importer.CreateSourceForStream(CL::kMediaType_Video, 0, CL::BinaryData(), zepmediatypes::kFrameRate_VideoPAL,
                                           u"", video),
            zepcore::kResult_SuccessNoResult);
  Kiln::InterfaceRef<CL::ISource> stream;
  importer.GetStreams(stream, CL::kMediaType_Video, 0);
  EXPECT_TRUE(video == stream) << "the video stream is its own source";

  Kiln::InterfaceRef<CL::ISource> audio;
  EXPECT_EQ(importer.CreateSourceForStream(CL::kMediaType_Audio, 0, CL::BinaryData(),
                                           zepmediatypes::kFrameRate_Audio44100, u"", audio),
            zepcore::kResult_SuccessNoResult);
  // A conversion to another interface, empty when the object is not of that kind; the check after
  // it guards the calls that follow.
  const Kiln::InterfaceRef<Ost::SyntheticAudioSource> synthetic(audio);
  ASSERT_TRUE(synthetic);
  // The source runs at the rate asked for, 44.1 kHz, and not at the importer's 48 kHz, while its
  // duration stays that of the stream.
  EXPECT_EQ(synthetic->GetFrameRate(), zepmediatypes::kFrameRate_Audio44100);
  EXPECT_EQ(synthetic->GetNumChannels(), 2u);
  importer.GetStreams(stream, CL::kMediaType_Audio, 0);
  EXPECT_EQ(audio->GetDuration(), stream->GetDuration());

  // Filled with the audio stream beforehand, so that a cleared or replaced output would show.
  Kiln::InterfaceRef<CL::ISource> other = stream;
  EXPECT_EQ(importer.CreateSourceForStream(zepcore::utility::Guid::CreateUnique(), 0, CL::BinaryData(),
                                           zepmediatypes::kFrameRate_Audio44100, u"", other),
            zepcore::kResult_SuccessNoResult);
  EXPECT_EQ(other.Get(), stream.Get()) << "another media type leaves the output alone";

  // An index past the streams is reported and refused, never read.
  zepcore::contract::ScopedRecordingSink sink;
  Kiln::InterfaceRef<CL::ISource> none;
  // The importer has one video stream, so index 1 is the first one past the end.
  EXPECT_EQ(importer.CreateSourceForStream(CL::kMediaType_Video, 1, CL::BinaryData(), zepmediatypes::kFrameRate_VideoPAL,
                                           u"", none),
            zepcore::kResult_Failure);
  EXPECT_EQ(importer.CreateSourceForStream(CL::kMediaType_Audio, 5, CL::BinaryData(),
                                           zepmediatypes::kFrameRate_Audio44100, u"", none),
            zepcore::kResult_Failure);
  EXPECT_FALSE(none);
  ASSERT_EQ(sink.Count(), 2u);
  // The text of the condition is compared as it stands in the source, so renaming the parameter or
  // the member it mentions breaks this check.
  EXPECT_EQ(sink.Reports()[0].mCondition, "inIndex < mVideoStreams.size()");
}

TEST_F(SyntheticImporterTest, EqualCreationValuesGiveEqualContentStatesAndOnlyStillsIgnoreTheRates) {
  // The state follows from the creation values and not from the object: a second importer with
  // equal values matches it, while a change of either the audio rate or the frame rate alone does
  // not.
  const zepcore::utility::Guid first = ContentState(Opened(zepmediatypes::kFrameRate_Audio48000));
  EXPECT_EQ(ContentState(Opened(zepmediatypes::kFrameRate_Audio48000)), first);
  EXPECT_NE(ContentState(Opened(zepmediatypes::kFrameRate_Audio44100)), first);
  EXPECT_NE(ContentState(Opened(zepmediatypes::kFrameRate_Audio48000, {VideoStream()},
                                zepmediatypes::kFrameRate_VideoNTSC)),
            first);

  TestImporterInfoStream still = VideoStream();
  still.mRecord.mIsStill = 1;
  // Refers to the importer itself and not to an element of mSynthetic, so it stays valid when the
  // later calls of Opened() make that list grow.
  Ost::SyntheticImporter& stillAt48k = Opened(zepmediatypes::kFrameRate_Audio48000, {still});
  ASSERT_TRUE(stillAt48k.IsStill());
  EXPECT_EQ(ContentState(Opened(zepmediatypes::kFrameRate_Audio44100, {still})), ContentState(stillAt48k));
  EXPECT_NE(ContentState(stillAt48k), first);

  CL::BinaryData modification;
  stillAt48k.GetModificationState(modification);
  // The modification state is the 16 bytes of the content state's Guid; the size is settled first
  // because the comparison reads all 16.
  ASSERT_EQ(modification.GetSize(), 16u);
  EXPECT_EQ(std::memcmp(modification.GetData(), ContentState(stillAt48k).Bytes().data(), 16), 0);
}

TEST_F(SyntheticImporterTest, CreateWithoutAModuleIsAContractViolation) {
  // Has to exist before the call, as it records the violation while in scope. Creation then
  // carries on to return an empty reference.
  zepcore::contract::ScopedRecordingSink sink;
  EXPECT_FALSE(Ost::SyntheticImporter::Create(nullptr, kFileType, zepmediatypes::kFrameRate_VideoPAL,
                                              zepmediatypes::kFrameRate_Audio48000, Ost::FrameRect{},
                                              zepmediatypes::kPixelAspectRatio_Square));
  ASSERT_EQ(sink.Count(), 1u);
  EXPECT_EQ(sink.Reports()[0].mCondition, "inModule != NULL");
}

// A no-file module's CreateMediaInfo: a synthetic importer unless a file is asked for; a module with a
// setup reads its preferences first, unless it was given some or flag 1 says not to; a preferences
// call that made a file, or failed, ends it with no importer.
TEST_F(SyntheticImporterTest, ANoFileModuleMakesGeneratedMediaAndReadsPreferencesFirstWhenItHasASetup) {
  constexpr Kiln::SInt32 kMadeAFile = zepcore::kResult_PrefsCreatedFile;
  struct Case {
    const char* mWhat;
    bool mHasSetup;
    std::vector<uint8_t> mPrefs;
    bool mFlag1;
    bool mFileFlag;
    int32_t mPrefsAnswer;  // what the plug-in answers to its preferences call
    Kiln::SInt32 mResult;  // < 0: any failure
    int mPrefsCalls;
    bool mSynthetic;
  };
  // Two preferences calls mean a sizing and a filling, as the buffer starts empty. They are made
  // only with a setup, no given preferences and flag 1 off; given {7}, the same module is not
  // asked at all.
  const Case cases[] = {
      {"no setup", false, {}, false, false, 0, 0, 0, true},
      {"setup, no preferences", true, {}, false, false, 0, 0, 2, true},
      {"setup, preferences given", true, {7}, false, false, 0, 0, 0, true},
      {"setup, flag 1", true, {}, true, false, 0, 0, 0, true},
      {"setup, the plug-in made a file", true, {}, false, false, kImpErr_PrefsCreatedFile, kMadeAFile, 2, false},
      {"setup, the preferences failed", true, {}, false, false, kImpErr_Cancelled, -1, 2, false},
      {"a file asked for", false, {}, false, true, 0, -1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mWhat);
    ksImportInfoRecord caps{};
    caps.mNoFile = 1;
    caps.mCanCreate = 1;
    caps.mHasSetup = c.mHasSetup;
    UseModuleWith(caps);
    Info().SetStreams({VideoStream()});
    TestImporterPrefsScript script{};
    // The sizing answer stays 0, so the sizing succeeds and mPrefsAnswer is met only at the
    // filling. That is why the rows that end there still count two calls.
    script.mSizingLength = 2;
    script.mLength = 2;
    script.mAnswer = c.mPrefsAnswer;
    Info().SetPrefs(&script);
    // Cleared after the module is loaded, so that the count covers CreateMediaInfo alone.
    Control().ClearCallLog();

    Kiln::InterfaceRef<Ost::IMediaModule> module(mModule);
    CL::BinaryData prefs = c.mPrefs.empty() ? CL::BinaryData() : CL::BinaryData(c.mPrefs.data(), c.mPrefs.size());
    Ost::MetadataMap metadata;
    bool poolFlag = false;
    Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> out;
    const Kiln::SInt32 result = module->CreateMediaInfo(
        out, u"/generated/matte", kFileType, prefs, metadata, zepmediatypes::kFrameRate_VideoPAL,
        zepmediatypes::kFrameRate_Audio48000, Ost::FrameRect{0, 0, 720, 576}, zepmediatypes::kPixelAspectRatio_Square,
        nullptr, poolFlag, c.mFlag1, c.mFileFlag, false);
    if (c.mResult < 0) {
      EXPECT_LT(result, 0);
    } else {
      EXPECT_EQ(result, c.mResult);
    }
    const std::vector<int32_t> log = Control().CallLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), kImpSel_GetPrefs), c.mPrefsCalls);
    // The reference is tested first because several rows end with no importer to ask.
    const bool synthetic = out && out->GetImplementationID() == Ost::GetSyntheticImporterImplementationID();
    EXPECT_EQ(synthetic, c.mSynthetic);
    // The row that asks for a file is left out: for it only the failure and the absence of a
    // synthetic importer are checked.
    if (!c.mSynthetic && !c.mFileFlag) {
      EXPECT_FALSE(out) << "an importer came with " << result;
    }
    if (synthetic) {
      EXPECT_EQ(out->GetInstanceString(), u"1414352726");
      // The stream is known only once the importer has been opened, so a count of 1 shows that
      // CreateMediaInfo opened it as well.
      EXPECT_EQ(out->GetStreamCount(CL::kMediaType_Video), 1u) << "not opened";
    }
  }
}

// A synthetic importer takes its own pool entry with it and leaves a live twin's.
TEST_F(SyntheticImporterTest, ADestroyedImporterLeavesThePoolAndItsTwinStays) {
  Kiln::InterfaceRef<Ost::ImporterPool> pool;
  Wrenfold::GetImporterPool(pool);
  const UTF16String key = u"1414352726";
  // The twins share the key, which is the file type, so only their preferences, {1} and {2}, tell
  // their entries apart.
  const uint8_t first[] = {1}, second[] = {2};
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> one(&Opened(zepmediatypes::kFrameRate_Audio48000));
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> two(&Opened(zepmediatypes::kFrameRate_Audio48000));
  pool->Add(one, CL::BinaryData(first, 1), CL::BinaryData(), {}, false);
  pool->Add(two, CL::BinaryData(second, 1), CL::BinaryData(), {}, false);
  ASSERT_EQ(WrenfoldProbe::PoolCount(*pool, key), 2u);

  // The twin made second goes first: the first's entry, ahead of it under the key, stays.
  two = nullptr;
  // Each importer has two owners, the local reference and the list. Opened() appends, so the last
  // element is the second twin, and it is destroyed here. The pool's entry does not keep it alive.
  mSynthetic.pop_back();
  EXPECT_EQ(WrenfoldProbe::PoolCount(*pool, key), 1u);
  CL::BinaryData prefs(first, 1);
  Ost::MetadataMap metadata;
  bool poolFlag = false;
  // The count alone would not show which entry went; finding the first importer by its preferences
  // does.
  EXPECT_EQ(pool->Find(key, prefs, metadata, poolFlag).Get(), one.Get());

  one = nullptr;
  mSynthetic.clear();
  EXPECT_EQ(WrenfoldProbe::PoolCount(*pool, key), 0u);
}

}  // namespace
}  // namespace wftest
