// Refreshing a file importer whose file changed on disk, cloning it and releasing its resources:
// the real test importer, a real file, the fake XMP reader.
#include <algorithm>
#include <filesystem>

#include "FileImporterRefreshFixture.h"
#include "hosting/ImporterPool.h"
#include "wrenfold/Hosting.h"

namespace wftest {
namespace {

using Kinds = std::vector<std::string>;

// std::count returns a signed difference type; the cast to int lets the result compare with plain
// literals such as 0 and 1.
int Count(const SelectorLog& log, int32_t selector) {
  return static_cast<int>(std::count(log.begin(), log.end(), selector));
}

class FileImporterRefreshTest : public FileImporterRefreshFixture {
 protected:
  // The modification time is fixed before the open, so the content state recorded at the open
  // belongs to a known time that the later Touch values differ from. The call log is cleared last,
  // so a test counts the plug-in calls made after the open.
  void SetUp() override {
    FileImporterRefreshFixture::SetUp();
    Touch(1000000);
    mFile = OpenFile(mPrefsA);
    ASSERT_TRUE(mFile);
    mLog = std::make_unique<MessageLog>(StationOf(*mFile));
    mFirstInstance = mFile->GetInstance(0);
    Control().ClearCallLog();
  }
  // The log goes first because its destructor removes the listener from the station of the
  // importer, which the base TearDown releases. The extra instance reference must also go before
  // the base tears the plug-in down.
  void TearDown() override {
    mLog.reset();
    mFirstInstance = nullptr;
    FileImporterRefreshFixture::TearDown();
  }

  // One differing byte is enough to make a refresh see changed preferences; importers in these
  // tests start out with A unless a test opens one without preferences.
  const CL::BinaryData mPrefsA{"A", 1};
  const CL::BinaryData mPrefsB{"B", 1};
  std::unique_ptr<MessageLog> mLog;
  Kiln::InterfaceRef<Ost::IImporterInstance> mFirstInstance;
};

// Every row of the table but the deleted file and the failed re-open: what is read again, what is
// posted, and whether the plug-in opens the file anew.
TEST_F(FileImporterRefreshTest, DoesOnlyWhatTheChangeNeeds) {
  struct Case {
    const char* mName;
    // Refreshes with a path the importer was not opened on. The row also passes preferences B, to
    // show that they are not taken over.
    bool mOtherPath;
    time_t mModified;  // 0: unchanged
    const char* mContentID;
    bool mPrefsB;
    Kinds mPosted;
    bool mReopened;
  };
  // The modification times grow from row to row, so each touch is a real change against the open
  // that precedes it. A touched file with the same XMP content id posts "metadata" without a
  // re-open; a new id as well brings "changed" and a re-open.
  const Case cases[] = {
      {"another path", true, 0, "xmp.iid:1", true, {}, false},
      {"nothing changed", false, 0, "xmp.iid:1", false, {}, false},
      {"preferences only", false, 0, "xmp.iid:1", true, {"changed"}, false},
      {"content, same XMP content id", false, 2000000, "xmp.iid:1", false, {"metadata"}, false},
      {"content and preferences, same XMP", false, 3000000, "xmp.iid:1", true, {"changed", "metadata"}, false},
      {"XMP changed", false, 4000000, "xmp.iid:2", false, {"changed", "metadata"}, true},
  };
  // Every row starts from a newly opened importer with preferences A, so no row depends on what
  // the refresh before it stored.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    mFile = OpenFile(mPrefsA);
    ASSERT_TRUE(mFile);
    MessageLog log(StationOf(*mFile));
    // Holding the old instance keeps its address from being reused, which makes the pointer
    // comparison below a reliable sign of a re-open.
    const Kiln::InterfaceRef<Ost::IImporterInstance> before = mFile->GetInstance(0);
    Control().ClearCallLog();
    if (c.mModified) Touch(c.mModified);
    SetXMP(c.mContentID);
    // Taken after the open, which may itself read the XMP, so the difference belongs to the
    // refresh.
    const int readsBefore = mReader.Calls();

    Ost::MetadataMap metadata;
    const UTF16String path = c.mOtherPath ? mDir.UTF16("other.tmv") : mMedia;
    EXPECT_EQ(mFile->RefreshFile(path, c.mPrefsB ? mPrefsB : mPrefsA, metadata), 0);
    EXPECT_EQ(log.Take(), c.mPosted);
    const SelectorLog calls = Control().CallLog();
    EXPECT_EQ(Count(calls, kImpSel_OpenFile), c.mReopened ? 1 : 0) << testing::PrintToString(calls);
    EXPECT_EQ(Count(calls, kImpSel_GetInfo), c.mReopened ? 1 : 0);
    EXPECT_EQ(mFile->GetInstance(0) != before, c.mReopened);
    const Ost::FileImporter::Members members = mFile->GetMembers();
    EXPECT_EQ(members.mPrefs == mPrefsB, c.mPrefsB && !c.mOtherPath);
    // The XMP was read again when the content changed.
    EXPECT_EQ(mReader.Calls() > readsBefore, c.mModified != 0);
    // The recorded content state must match the file on disk after every row, including the
    // touched rows that keep the old instance.
    EXPECT_EQ(members.mOpenContentStateID, Ost::Importer::ComputeContentStateIDForPath(members.mNormalizedPath));
    EXPECT_EQ(mFile->GetStreamCount(CL::kMediaType_Video), 1u);
  }
}

// The importer is put into the pool and its file removed before the refresh. The refresh then
// reports the missing file, takes the importer out of the pool and does not ask the plug-in to
// open anything.
TEST_F(FileImporterRefreshTest, ADeletedFileLeavesThePoolAndPostsOneDeletedMessage) {
  Kiln::InterfaceRef<Ost::ImporterPool> pool;
  Wrenfold::GetImporterPool(pool);
  pool->Add(Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>(mFile), mPrefsA, mPrefsA, {}, false);
  std::filesystem::remove(mDir.Native("clip.tmv"));

  // The code has its top bit set, so it is written as an unsigned literal and cast to the signed
  // result type.
  EXPECT_EQ(Refresh(mPrefsA), static_cast<Kiln::SInt32>(0xA00C012Du));
  EXPECT_EQ(mLog->Take(), (Kinds{"deleted"}));
  CL::BinaryData prefs = mPrefsA;
  Ost::MetadataMap metadata;
  bool poolFlag = false;
  EXPECT_FALSE(pool->Find(mMedia, prefs, metadata, poolFlag));
  // What was read stays usable.
  EXPECT_EQ(mFile->GetStreamCount(CL::kMediaType_Video), 1u);
  EXPECT_EQ(Count(Control().CallLog(), kImpSel_OpenFile), 0);
}

TEST_F(FileImporterRefreshTest, AFailedReopenPostsNothingAndTurnsABadFileIntoUnreadable) {
  struct Case {
    int32_t mPluginAnswer;
    Kiln::SInt32 mResult;
  };
  // The plug-in's bad-file answer and its not-my-format answer come back from the refresh as two
  // different results.
  for (const Case& c : {Case{kImpErr_BadMediaFile, static_cast<Kiln::SInt32>(0xA00C012Eu)},
                        Case{kImpErr_NotMyFormat, static_cast<Kiln::SInt32>(0xA0070010u)}}) {
    mFile = OpenFile(mPrefsA);
    ASSERT_TRUE(mFile);
    MessageLog log(StationOf(*mFile));
    const Kiln::InterfaceRef<Ost::IImporterInstance> old = mFile->GetInstance(0);
    // A re-open needs both a new modification time and a new XMP content id. Deriving both from
    // the plug-in's answer makes them differ between the two rounds.
    Touch(5000000 + c.mPluginAnswer);
    SetXMP("xmp.iid:" + std::to_string(c.mPluginAnswer));
    Control().SetAnswer(kImpSel_OpenFile, c.mPluginAnswer);

    EXPECT_EQ(Refresh(mPrefsA), c.mResult) << c.mPluginAnswer;
    EXPECT_EQ(log.Take(), Kinds{});
    // The old instance no longer calls the plug-in, and no stream is announced that is gone.
    EXPECT_EQ(old->CallSelector48(CL::BinaryData(), 0), zepcore::kResult_Failure);
    EXPECT_EQ(mFile->GetStreamCount(CL::kMediaType_Video), 0u);
    // Without this the OpenFile at the start of the next round would get the failing answer too.
    Control().SetAnswer(kImpSel_OpenFile, kImpErr_None);
  }
}

TEST_F(FileImporterRefreshTest, ACloneIsASecondImporterOnTheFileThatAnswersTheGivenStation) {
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> clone;
  mFile->CloneImporter(clone, "Served.Station");
  ASSERT_TRUE(clone);
  const Kiln::InterfaceRef<Ost::FileImporter> concrete = Kiln::QueryConcrete<Ost::FileImporter>(clone);
  EXPECT_NE(concrete.Get(), mFile.Get());
  EXPECT_TRUE(concrete->IsDeferredProcessingClone());
  EXPECT_EQ(std::string(concrete->GetOriginStationName().GetCString()), "Served.Station");
  EXPECT_NE(StationOf(*clone), StationOf(*mFile));
  EXPECT_EQ(clone->GetInstanceString(), mMedia);
  EXPECT_NE(concrete->GetInstance(0), mFile->GetInstance(0));
  EXPECT_EQ(clone->GetStreamCount(CL::kMediaType_Video), 1u);

  // A file that no longer opens gives no clone.
  Control().SetAnswer(kImpSel_OpenFile, kImpErr_NotMyFormat);
  // The reference still holds the first clone here, so finding it null afterwards shows that a
  // failed clone clears the output.
  mFile->CloneImporter(clone, "Served.Station");
  EXPECT_FALSE(clone);
}

// With true as the last argument, the release closes the one open file, taking the count from 1 to
// 0. Once deferred processing has made a clone, neither form of the call changes the count.
TEST_F(FileImporterRefreshTest, ReleasingResourcesQuietsOrClosesTheFilesUnlessAClonesWorkRuns) {
  ASSERT_EQ(Files().GetOpenFileCount(), 1);
  mFile->ReleaseResources(0, 0, true);
  EXPECT_EQ(Files().GetOpenFileCount(), 0);

  // With a clone the served importer's files stay as they are.
  mFile = OpenFile();
  ASSERT_TRUE(mFile);
  mFile->QueueDeferredProcessing(0, 0);
  DrainDeferredQueue();
  ASSERT_TRUE(mFile->GetDeferredProcessingClone());
  // Counted after the queue has drained, so that files opened by the deferred work are already
  // included.
  const int32_t open = Files().GetOpenFileCount();
  mFile->ReleaseResources(0, 0, true);
  mFile->ReleaseResources(0, 0);
  EXPECT_EQ(Files().GetOpenFileCount(), open);
}

}  // namespace
}  // namespace wftest
