// The media cache files' database on a real SQLite file in a temporary media cache folder, shared by
// threads and by processes.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "kiln/ClassFactory.h"
#include "ostfoundation/MediaAcceleratorDatabase.h"
#include "zepcore/DebugDatabase.h"
#include "zepcore/Executor.h"
#include "zepcore/HighPrecisionTime.h"
#include "support/WrenfoldProbeZepcore.h"

namespace {

namespace fs = std::filesystem;
using zepcore::utility::Guid;

Guid KeyOf(int inNumber) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-0000-4000-8000-000000000001}", static_cast<unsigned>(inNumber));
  return Guid(std::string_view(text));
}

class MediaAcceleratorDatabaseTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/wf-madb-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    mFolder = pattern;
    zepcore::debug::DebugDatabase::Instance().SetEntry("MEDIA_CACHE_DIR", (mFolder / "cache").string());
    Ost::MediaAcceleratorDatabase::RegisterDatabaseClass();
    mDatabase = Kiln::InterfaceRef<Ost::IMediaAcceleratorDatabase>(
        Kiln::CreateClassInstanceRef(Ost::kMediaAcceleratorDatabaseClassID));
    ASSERT_TRUE(mDatabase);
  }
  void TearDown() override {
    mDatabase = nullptr;
    zepcore::debug::DebugDatabase::Instance().ClearEntry("MEDIA_CACHE_DIR");
    fs::remove_all(mFolder);
  }

  UTF16String Find(const Guid& key, const Guid& state, Kiln::UInt64 index, const UTF16String& kind) {
    UTF16String path = u"untouched";
    const Kiln::SInt32 result = mDatabase->FindCacheFile(key, state, index, kind, path);
    return result == 0 ? path : (result == Ost::kResult_CacheFileNotFound ? u"<none>" : u"<error>");
  }

  // Records (writer, i) for i below count, each with its own path.
  void Write(int inWriter, int inCount) {
    for (int i = 0; i < inCount; ++i)
      ASSERT_EQ(mDatabase->RegisterCacheFile(KeyOf(inWriter * 100000 + i), KeyOf(i), u"/media", 0, u"ims",
                                             zepcore::UTF8ToUTF16(std::to_string(inWriter) + "/" + std::to_string(i)),
                                             false),
                0);
  }

  fs::path mFolder;
  Kiln::InterfaceRef<Ost::IMediaAcceleratorDatabase> mDatabase;
};

TEST_F(MediaAcceleratorDatabaseTest, KeepsOneRecordPerKeyContentStateStreamAndKind) {
  const Guid key = KeyOf(1), state = KeyOf(2);
  EXPECT_EQ(Find(key, state, 0, u"ims"), u"<none>");
  ASSERT_EQ(mDatabase->RegisterCacheFile(key, state, u"/m/clip.mov", 0, u"ims", u"/c/old.ims", false), 0);
  ASSERT_EQ(mDatabase->RegisterCacheFile(key, state, u"/m/clip.mov", 0, u"ims", u"/c/new.ims", false), 0);
  // A path of any code units comes back as it went in.
  const UTF16String odd = u"/c/\xD800 half \x00E9.cfa";
  ASSERT_EQ(mDatabase->RegisterCacheFile(key, state, u"/m/clip.mov", 1, u"cfa48000", odd, false), 0);
  struct Case {
    Guid mKey, mState;
    Kiln::UInt64 mIndex;
    const char16_t* mKind;
    UTF16String mPath;
  };
  for (const Case& c : {Case{key, state, 0, u"ims", u"/c/new.ims"}, Case{key, state, 1, u"cfa48000", odd},
                        Case{key, state, 0, u"cfa48000", u"<none>"}, Case{key, state, 1, u"ims", u"<none>"},
                        Case{key, KeyOf(3), 0, u"ims", u"<none>"}, Case{KeyOf(3), state, 0, u"ims", u"<none>"}})
    EXPECT_EQ(Find(c.mKey, c.mState, c.mIndex, c.mKind), c.mPath) << zepcore::UTF16ToUTF8(c.mKind) << c.mIndex;
  EXPECT_TRUE(fs::exists(mFolder / "cache" / "media-accelerators.sqlite3"));

  // Another media cache folder is another database.
  zepcore::debug::DebugDatabase::Instance().SetEntry("MEDIA_CACHE_DIR", (mFolder / "other").string());
  EXPECT_EQ(Find(key, state, 0, u"ims"), u"<none>");
  // A folder that cannot be made: no database, and the failure says so.
  zepcore::debug::DebugDatabase::Instance().SetEntry("MEDIA_CACHE_DIR", "/proc/no-such/folder");
  EXPECT_EQ(Find(key, state, 0, u"ims"), u"<error>");
  EXPECT_EQ(mDatabase->RegisterCacheFile(key, state, u"/m", 0, u"ims", u"/c", false), Ost::kResult_CacheDatabaseError);
}

TEST_F(MediaAcceleratorDatabaseTest, ProcessesAndThreadsWritingAtOnceLoseNothing) {
  constexpr int kWriters = 4, kRecords = 150;
  // Two processes of two threads each, all writing into the one file at the same time.
  std::vector<pid_t> children;
  for (int process = 0; process < 2; ++process) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::thread other([&] { Write(process * 2 + 1, kRecords); });
      Write(process * 2, kRecords);
      other.join();
      std::_Exit(testing::Test::HasFailure() ? 1 : 0);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int writer = 0; writer < kWriters; ++writer)
    for (int i = 0; i < kRecords; ++i)
      ASSERT_EQ(Find(KeyOf(writer * 100000 + i), KeyOf(i), 0, u"ims"),
                zepcore::UTF8ToUTF16(std::to_string(writer) + "/" + std::to_string(i)));
}

// Within a batch the records are found at once by this process, and other processes see them when
// a transaction of the batch commits: after a bounded number of writes, after a short while even when
// no further write comes (a worker commits it), and at the batch's end.
TEST_F(MediaAcceleratorDatabaseTest, ABatchCommitsItsRecordsTogether) {
  const auto committed = [this] {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2((mFolder / "cache" / "media-accelerators.sqlite3").c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT count(*) FROM cache_file", -1, &statement, nullptr) == SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int(statement, 0);
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
  };
  zepcore::utility::ScopedFakeClock clock;
  const auto worker = zepcore::threads::CreateManualExecutor();
  wftest::WrenfoldProbe::SetSharedExecutors(worker, nullptr);
  zepcore::debug::DebugDatabase::Instance().SetEntry("MediaCacheBatchMilliseconds", "100");
  Write(1, 1);
  ASSERT_EQ(committed(), 1);
  {
    Ost::MediaAcceleratorDatabase::WriteBatch batch;
    {
      Ost::MediaAcceleratorDatabase::WriteBatch inner;  // from another opener: one batch goes on
      Write(2, 3);
    }
    EXPECT_EQ(Find(KeyOf(200000), KeyOf(0), 0, u"ims"), u"2/0");
    worker->RunPending();
    EXPECT_EQ(committed(), 1);
    Write(3, 61);  // 64 writes: the transaction is committed
    EXPECT_EQ(committed(), 65);
    clock.AdvanceMillis(50);
    Write(4, 2);  // a new transaction, due at 150 ms
    clock.AdvanceMillis(50);
    worker->RunPending();  // the first transaction's commit, late: it leaves the new one alone
    EXPECT_EQ(committed(), 65);
    clock.AdvanceMillis(50);
    worker->RunPending();
    EXPECT_EQ(committed(), 67);
    Write(5, 1);
  }
  EXPECT_EQ(committed(), 68);
  // The batch's end empties the write-ahead log, which the next process to open the file would read.
  struct stat log {};
  EXPECT_TRUE(::stat((mFolder / "cache" / "media-accelerators.sqlite3-wal").c_str(), &log) != 0 || log.st_size == 0);
  // After the batch each write commits alone again.
  Write(6, 1);
  EXPECT_EQ(committed(), 69);
  wftest::WrenfoldProbe::SetSharedExecutors(nullptr, nullptr);
  zepcore::debug::DebugDatabase::Instance().ClearEntry("MediaCacheBatchMilliseconds");
}

}  // namespace
