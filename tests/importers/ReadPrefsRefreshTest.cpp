// The preferences call and the refresh of an importer.
#include <algorithm>

#include "ImporterTestFixture.h"
#include "ost/ImporterMessages.h"
#include "trellis/CallbackInstanceID.h"
#include "zepcore/Executor.h"
#include "support/TimeScale.h"

namespace wftest {
namespace {

using ReadPrefsTest = ImporterFixture;
using RefreshTest = ImporterFixture;

// An empty buffer comes out as an empty vector, because both iterators are then the same pointer.
// That lets an emptied preferences buffer be compared with {} in the table below.
std::vector<uint8_t> Bytes(const CL::BinaryData& data) {
  const auto* bytes = static_cast<const uint8_t*>(data.GetData());
  return std::vector<uint8_t>(bytes, bytes + data.GetSize());
}

// Pairs a length and an answer for each of the two calls a preferences read can make: first the
// sizing, then the filling. Byte i is 0xA0 + i, so a buffer of {0xA0, 0xA1} shows both that the
// plug-in's bytes arrived and that they stop after two. The sizing answer is the last parameter,
// though not the last field, so that it can default to 0: Script(4, 4, 0, 6) fails the sizing with
// 6.
TestImporterPrefsScript Script(int32_t sizingLength, int32_t length, int32_t answer, int32_t sizingAnswer = 0) {
  TestImporterPrefsScript script{};
  script.mSizingLength = sizingLength;
  script.mSizingAnswer = sizingAnswer;
  script.mLength = length;
  script.mAnswer = answer;
  for (int i = 0; i < kTestImporterInfoPrefsBytes; ++i) script.mBytes[i] = static_cast<uint8_t>(0xA0 + i);
  return script;
}

int CountOf(const std::vector<int32_t>& log, int32_t selector) {
  return static_cast<int>(std::count(log.begin(), log.end(), selector));
}

TEST_F(ReadPrefsTest, CancelAndFailure) {
  constexpr int32_t kBound = 16 * 1024 * 1024;
  ASSERT_GE(Open({VideoStream()}), 0);
  const CL::BinaryData earlier(std::vector<uint8_t>{1, 2, 3}.data(), 3);
  struct Case {
    const char* mWhat;
    CL::BinaryData mPrefs;
    TestImporterPrefsScript mScript;
    Kiln::SInt32 mResult;
    std::vector<uint8_t> mExpected;
    int mCalls;
  };
  // Empty preferences cost two calls, sizing then filling, while existing ones skip the sizing and
  // cost one. The buffer ends at the shorter of its own size and the answered length: over three
  // earlier bytes, an answer of 2 leaves two and an answer of 100 leaves three. A cancel keeps
  // what was there, but another failure empties it. A sizing that fails or exceeds the bound stops
  // before the filling, hence one call.
  const Case cases[] = {
      {"first time, cancelled", CL::BinaryData(), Script(4, 4, kImpErr_Cancelled), zepcore::kResult_Cancelled, {}, 2},
      {"later, cancelled: kept", earlier, Script(0, 3, kImpErr_Cancelled), zepcore::kResult_Cancelled, {1, 2, 3}, 1},
      {"first time, chosen", CL::BinaryData(), Script(4, 4, 0), 0, {0xA0, 0xA1, 0xA2, 0xA3}, 2},
      {"later, chosen", earlier, Script(0, 2, 0), 0, {0xA0, 0xA1}, 1},
      {"a longer answer than the buffer", earlier, Script(0, 100, 0), 0, {0xA0, 0xA1, 0xA2}, 1},
      {"failed: emptied", earlier, Script(0, 3, 6), zepcore::kResult_NoFrameSize, {}, 1},
      {"sizing failed", CL::BinaryData(), Script(4, 4, 0, 6), zepcore::kResult_NoFrameSize, {}, 1},
      // The sizing answer is the plug-in's word: no more than 16 MiB is made for it.
      {"sizing at the bound", CL::BinaryData(), Script(kBound, 4, 0), 0, {0xA0, 0xA1, 0xA2, 0xA3}, 2},
      {"sizing one over the bound", CL::BinaryData(), Script(kBound + 1, 4, 0), zepcore::kResult_OutOfMemory, {}, 1},
      {"sizing of 2 GiB", CL::BinaryData(), Script(0x7FFFFFFF, 4, 0), zepcore::kResult_OutOfMemory, {}, 1},
  };
  for (const Case& c : cases) {
    Info().SetPrefs(&c.mScript);
    // Opening and the earlier cases also leave entries in the log; without this the counts would
    // add up from case to case.
    Control().ClearCallLog();
    // ReadPrefs changes the buffer in place, so each case works on its own copy.
    CL::BinaryData prefs = c.mPrefs;
    Ost::MetadataMap metadata;
    // A marker rather than an empty string: it shows that the path is not even cleared when no
    // file was created.
    UTF16String created = u"untouched";
    EXPECT_EQ(mImporter->ReadPrefs(prefs, metadata, 0, 0, zepmediatypes::kTime_Zero, created), c.mResult) << c.mWhat;
    EXPECT_EQ(Bytes(prefs), c.mExpected) << c.mWhat;
    EXPECT_EQ(CountOf(Control().CallLog(), kImpSel_GetPrefs), c.mCalls) << c.mWhat;
    EXPECT_EQ(created, u"untouched") << c.mWhat;
  }
}

TEST_F(ReadPrefsTest, TheRecordsOfBothCalls) {
  ASSERT_GE(Open({VideoStream()}), 0);
  const TestImporterPrefsScript script = Script(4, 4, 0);
  Info().SetPrefs(&script);
  CL::BinaryData prefs;
  Ost::MetadataMap metadata;
  UTF16String created;
  ASSERT_GE(mImporter->OpenPreferences(prefs, metadata, 0, nullptr, zepmediatypes::TickTime::SecondsToTime(2), 3,
                                       created),
            0);
  // Both records are kept, since the empty preferences below lead to a sizing call and then a
  // filling call. The sizing goes out with length 0, and the filling carries the 4 that the script
  // answered to it.
  ksGetPrefsRecord sizing{}, real{};
  ASSERT_EQ(Info().GetPrefsSeen(&sizing, &real), 3);
  EXPECT_EQ(+sizing.mFirstTime, 1);
  EXPECT_EQ(+sizing.mPrefsLength, 0);
  EXPECT_NE(+sizing.mSessionID, 0);
  EXPECT_EQ(+real.mFirstTime, 1);
  EXPECT_EQ(+real.mPrefsLength, 4);
  EXPECT_NE(+real.mTimelineID, 0);
  EXPECT_EQ(+real.mTimelineID, +sizing.mTimelineID);
  // Two seconds at the importer's 25 frames per second.
  EXPECT_EQ(+real.mTimeScale, 25);
  // The rate is the time scale over the sample size, 25 / 1, and the time value counts in those
  // units: 2 s * 25 = 50.
  EXPECT_EQ(+real.mSampleSize, 1);
  EXPECT_EQ(+real.mTimeValue, 50);
  EXPECT_EQ(+real.mFrameWidth, 1920);
  // The timeline's ID is gone with the call.
  EXPECT_FALSE(Ost::GetRefFromCallbackInstanceID(real.mTimelineID));

  // Without a timeline the time fields stay zero.
  prefs = CL::BinaryData();
  // The preferences were emptied again so that the sizing is repeated and both records are written
  // anew. The same two seconds are passed, yet without a timeline they are not converted.
  ASSERT_GE(mImporter->ReadPrefs(prefs, metadata, 0, 0, zepmediatypes::TickTime::SecondsToTime(2), created), 0);
  ASSERT_EQ(Info().GetPrefsSeen(&sizing, &real), 3);
  EXPECT_EQ(+real.mTimelineID, 0);
  EXPECT_EQ(+real.mTimeScale, 0);
  EXPECT_EQ(+real.mTimeValue, 0);
}

TEST_F(ReadPrefsTest, NoFileModules) {
  ksImportInfoRecord caps{};
  caps.mNoFile = 1;
  caps.mCanCreate = 1;
  UseModuleWith(caps);
  ASSERT_GE(Open({VideoStream()}), 0);
  EXPECT_EQ(+InfoSeen().mPixelAspectNum, 0u);  // it can create files: no ratio
  Files().SetNewPath(kTestImporterNewPath_Text, u"/media/made.tmv");
  // This answer is passed on as a result of its own, not as a plain success, and the path the
  // plug-in named comes back through the last argument.
  const TestImporterPrefsScript created = Script(0, 3, kImpErr_PrefsCreatedFile);
  Info().SetPrefs(&created);
  CL::BinaryData prefs(std::vector<uint8_t>{1, 2, 3}.data(), 3);
  Ost::MetadataMap metadata;
  UTF16String path;
  EXPECT_EQ(mImporter->ReadPrefs(prefs, metadata, 0, 0, zepmediatypes::kTime_Zero, path), zepcore::kResult_PrefsCreatedFile);
  EXPECT_EQ(path, u"/media/made.tmv");

  // One that cannot create files gets the importer's ratio, and its title follows its path.
  caps.mCanCreate = 0;
  UseModuleWith(caps);
  ASSERT_GE(Open({VideoStream()}), 0);
  EXPECT_EQ(+InfoSeen().mPixelAspectNum, 1u);
  EXPECT_EQ(+InfoSeen().mPixelAspectDen, 1u);
  Files().SetNewPath(kTestImporterNewPath_None, u"");
  const TestImporterPrefsScript chosen = Script(0, 3, 0);
  Info().SetPrefs(&chosen);
  // Sets a title that differs from the path, so that the check below can tell a title rewritten by
  // ReadPrefs from one that was merely left alone.
  mImporter->GetInstance(0)->SetTitle(u"Generated");
  // Still holds the path of the file made above, which would hide whether this call wrote one.
  path.clear();
  EXPECT_GE(mImporter->ReadPrefs(prefs, metadata, 0, 0, zepmediatypes::kTime_Zero, path), 0);
  EXPECT_EQ(path, u"");
  UTF16String title;
  mImporter->GetTitle(title, 0);
  EXPECT_EQ(title, mMedia);
}

TEST_F(RefreshTest, ReadsEveryFileAgainAndPostsOneMessage) {
  ASSERT_GE(Open({VideoStream(kImpErr_MoreStreams, u"a"), VideoStream(kImpErr_MoreStreams, u"b"),
                  VideoStream(kImpErr_LastStream, u"c")}),
            0);
  ChangeCounter changes(StationOf(*mImporter));
  mImporter->SetIsPending(true);
  // The count is a running total: this one comes from the pending flag, and the step to 2 is the
  // single message of the refresh, though it read three files.
  EXPECT_EQ(changes.Delivered(), 1);
  mImporter->Refresh();
  EXPECT_EQ(changes.Delivered(), 2);
  EXPECT_FALSE(mImporter->IsPending());
  // Three and not six: a refresh replaces the streams it had and does not append to them.
  EXPECT_EQ(mImporter->GetStreamGroupCount(), 3u);
  EXPECT_EQ(mImporter->InstanceCount(), 3u);
  EXPECT_EQ(mImporter->MediaFiles(), (std::vector<UTF16String>{u"a", u"b", u"c"}));
  EXPECT_EQ(VideoCount(), 3u);
  EXPECT_EQ(AudioCount(), 3u);
}

TEST_F(RefreshTest, AFailedReadStillPostsOneMessageAndInvalidatesTheInstances) {
  ASSERT_GE(Open({VideoStream()}), 0);
  ChangeCounter changes(StationOf(*mImporter));
  TestImporterInfoStream broken = VideoStream();
  // A video stream without a width makes the read of the info fail.
  broken.mRecord.mFrameWidth = 0;
  Info().SetStreams({broken});
  mImporter->Refresh();
  EXPECT_EQ(changes.Delivered(), 1);
  EXPECT_EQ(mImporter->GetStreamGroupCount(), 0u);
  EXPECT_EQ(VideoCount() + AudioCount(), 0u);

  // Invalidated for good: a later refresh reads nothing, and still reports.
  Info().SetStreams({VideoStream()});
  mImporter->Refresh();
  EXPECT_EQ(changes.Delivered(), 2);
  EXPECT_EQ(mImporter->GetStreamGroupCount(), 0u);
}

TEST_F(RefreshTest, MessagesOnTheStation) {
  ASSERT_GE(Open({VideoStream()}), 0);
  ChangeCounter changes(StationOf(*mImporter));
  Control().ClearCallLog();
  // The host's refresh runs as it is delivered.
  Kiln::StationUtils::PostMessageToUIThread(StationOf(*mImporter), Ost::RefreshMediaMessage());
  // Posting only queues the message. Asking for the delivered count is what runs the queue, so the
  // order of these four checks matters: the first ask runs the refresh but still answers 0, and
  // the second delivers the message that refresh posted.
  EXPECT_EQ(CountOf(Control().CallLog(), kImpSel_GetInfo), 0);
  EXPECT_EQ(changes.Delivered(), 0);
  EXPECT_EQ(CountOf(Control().CallLog(), kImpSel_GetInfo), 1);
  EXPECT_EQ(changes.Delivered(), 1);

  // Indexing's refresh runs on an IO-bound thread, the importer kept alive until it has.
  Kiln::StationUtils::PostMessageToUIThread(StationOf(*mImporter), Ost::IndexingRefreshMessage());
  EXPECT_EQ(changes.Delivered(), 1);
  // Drops the test's own reference while the refresh may still be waiting or running. The second
  // info call in the log then proves that the importer outlived it. The log is read only once the
  // executor is idle, or the count would race with that thread.
  mImporter = nullptr;
  ASSERT_TRUE(zepcore::threads::CreateIOBoundExecutor()->WaitForIdle(wftest::ScaledMs(10000)));
  EXPECT_EQ(CountOf(Control().CallLog(), kImpSel_GetInfo), 2);
}

}  // namespace
}  // namespace wftest
