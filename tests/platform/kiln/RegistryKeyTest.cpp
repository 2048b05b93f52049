// The registry store: values survive a reopen, keys and names are data and never SQL, a crash leaves
// the old or the new value, and an unusable store file degrades to a store in memory.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "kiln/RegistryKey.h"
#include "zepcore/DebugDatabase.h"
#include "support/TempDir.h"

namespace {

using Kiln::RegistryKey;

class RegistryKeyTest : public wftest::TempDirTest {
 protected:
  static constexpr const char* kStore = "sub/registry.sqlite3";

  RegistryKeyTest() : TempDirTest("wf_registry") {}

  const std::string mStore = Native(kStore);
};

TEST_F(RegistryKeyTest, ValuesOfEveryTypeSurviveAReopen) {
  const UTF16String oddText = u"a\0b\xD800z\U0001F600";  // NUL, lone surrogate, pair
  std::vector<Kiln::UInt8> big(2500);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<Kiln::UInt8>(i * 7);
  {
    RegistryKey key = RegistryKey::Open(u"Plugins/one", mStore);
    ASSERT_TRUE(key.IsPersistent());
    EXPECT_EQ(key.SetUInt32Value(u"zero", 0), 0);
    EXPECT_EQ(key.SetUInt32Value(u"max", 0xFFFFFFFFu), 0);
    EXPECT_EQ(key.SetStringValue(u"empty", u""), 0);
    EXPECT_EQ(key.SetStringValue(u"odd", UTF16String(oddText.data(), 7)), 0);
    EXPECT_EQ(key.SetBinaryValue(u"big", big.data(), big.size()), 0);
    EXPECT_EQ(key.SetBinaryValue(u"none", nullptr, 0), 0);
    EXPECT_EQ(key.SetUInt32Value(u"max", 0xFFFFFFFEu), 0) << "a second write replaces";
  }  // the last key closes the store file

  RegistryKey key = RegistryKey::Open(u"Plugins/one", mStore);
  Kiln::UInt32 number = 1;
  EXPECT_EQ(key.GetUInt32Value(u"zero", number), 0);
  EXPECT_EQ(number, 0u);
  EXPECT_EQ(key.GetUInt32Value(u"max", number), 0);
  EXPECT_EQ(number, 0xFFFFFFFEu);
  UTF16String text = u"x";
  EXPECT_EQ(key.GetStringValue(u"empty", text), 0);
  EXPECT_EQ(text, u"");
  EXPECT_EQ(key.GetStringValue(u"odd", text), 0);
  EXPECT_EQ(text, UTF16String(oddText.data(), 7));
  std::vector<Kiln::UInt8> bytes;
  EXPECT_EQ(key.GetBinaryValue(u"big", bytes), 0);
  EXPECT_EQ(bytes, big);
  EXPECT_EQ(key.GetBinaryValue(u"none", bytes), 0);
  EXPECT_TRUE(bytes.empty());

  std::vector<UTF16String> names;
  EXPECT_EQ(key.GetValueNames(names), 0);
  EXPECT_EQ(names, (std::vector<UTF16String>{u"big", u"empty", u"max", u"none", u"odd", u"zero"}));
}

// Binary and string values alike: the largest value is kept whole, one over is refused and the old
// value stays.
TEST_F(RegistryKeyTest, ValuesUpToTheSizeLimitAreKeptAndLargerOnesRefused) {
  RegistryKey key = RegistryKey::Open(u"limit", mStore);
  const std::vector<Kiln::UInt8> largest(Kiln::kRegistryMaxValueSize, 0x5A);
  const std::vector<Kiln::UInt8> over(Kiln::kRegistryMaxValueSize + 1, 0xA5);
  ASSERT_EQ(key.SetBinaryValue(u"b", largest.data(), largest.size()), 0);
  EXPECT_EQ(key.SetBinaryValue(u"b", over.data(), over.size()), Kiln::kResult_RegistryValueTooLarge);
  std::vector<Kiln::UInt8> bytes;
  ASSERT_EQ(key.GetBinaryValue(u"b", bytes), 0);
  EXPECT_TRUE(bytes == largest);

  // A string's limit counts its bytes, two per code unit: one unit more than fills the limit is over.
  ASSERT_EQ(key.SetStringValue(u"s", u"short"), 0);
  EXPECT_EQ(key.SetStringValue(u"s", UTF16String(Kiln::kRegistryMaxValueSize / 2 + 1, u'w')),
            Kiln::kResult_RegistryValueTooLarge);
  UTF16String text;
  ASSERT_EQ(key.GetStringValue(u"s", text), 0);
  EXPECT_EQ(text, u"short");
}

// Values another program put into the store file, as the store keeps them: a key, a name, a type and
// the bytes.
class RegistryKeyPlantedTest : public RegistryKeyTest {
 protected:
  void Plant(const char* inName, int inType, const std::vector<Kiln::UInt8>& inBytes) {
    RegistryKey::Open(u"planted", mStore).SetUInt32Value(u"made", 1);  // the store file and its table
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(mStore.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10'000);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO registry_value VALUES ('planted', ?1, ?2, ?3)", -1,
                                 &statement, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(statement, 1, inName, -1, SQLITE_STATIC);
    sqlite3_bind_int(statement, 2, inType);
    sqlite3_bind_blob(statement, 3, inBytes.empty() ? "" : static_cast<const void*>(inBytes.data()),
                      static_cast<int>(inBytes.size()), SQLITE_STATIC);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    sqlite3_close(db);
  }
};

// A stored value over the limit is refused on reading too, and the caller's output stays as it was
// (one at the limit reads back: ValuesUpToTheSizeLimitAreKeptAndLargerOnesRefused).
TEST_F(RegistryKeyPlantedTest, AStoredValueOverTheLimitIsRefusedOnReading) {
  Plant("over", RegistryKey::kValueType_Binary, std::vector<Kiln::UInt8>(Kiln::kRegistryMaxValueSize + 1, 2));
  std::vector<Kiln::UInt8> bytes{7};
  EXPECT_EQ(RegistryKey::Open(u"planted", mStore).GetBinaryValue(u"over", bytes), Kiln::kResult_RegistryValueTooLarge);
  EXPECT_EQ(bytes, std::vector<Kiln::UInt8>{7});
}

// A string is whole code units: a stored string of an odd number of bytes is no string (its last
// unit would be half a unit), while every even length reads back unit by unit.
TEST_F(RegistryKeyPlantedTest, AStoredStringOfAnOddByteCountIsRefused) {
  const struct {
    std::vector<Kiln::UInt8> mBytes;
    Kiln::SInt32 mResult;
    UTF16String mText;
  } kCases[] = {
      {{0x41}, Kiln::kResult_RegistryWrongType, u"kept"},
      {{0x41, 0x00, 0x42}, Kiln::kResult_RegistryWrongType, u"kept"},
      {{0x41, 0x00, 0x42, 0x00, 0x00}, Kiln::kResult_RegistryWrongType, u"kept"},
      {{}, 0, u""},
      {{0x41, 0x00, 0x00, 0xD8}, 0, u"A\xD800"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mBytes.size());
    Plant("s", RegistryKey::kValueType_String, c.mBytes);
    UTF16String text = u"kept";
    EXPECT_EQ(RegistryKey::Open(u"planted", mStore).GetStringValue(u"s", text), c.mResult);
    EXPECT_TRUE(text == c.mText);
  }
}

TEST_F(RegistryKeyTest, MissingValuesWrongTypesAndDeletions) {
  RegistryKey key = RegistryKey::Open(u"A", mStore);
  RegistryKey other = RegistryKey::Open(u"B", mStore);
  ASSERT_EQ(key.SetUInt32Value(u"n", 7), 0);
  ASSERT_EQ(key.SetStringValue(u"s", u"seven"), 0);
  ASSERT_EQ(other.SetUInt32Value(u"n", 8), 0);

  Kiln::UInt32 number = 99;
  UTF16String text = u"kept";
  std::vector<Kiln::UInt8> bytes{1, 2};
  EXPECT_EQ(key.GetUInt32Value(u"absent", number), Kiln::kResult_RegistryValueNotFound);
  EXPECT_EQ(key.GetUInt32Value(u"s", number), Kiln::kResult_RegistryWrongType);
  EXPECT_EQ(key.GetStringValue(u"n", text), Kiln::kResult_RegistryWrongType);
  EXPECT_EQ(key.GetBinaryValue(u"s", bytes), Kiln::kResult_RegistryWrongType);
  EXPECT_EQ(key.GetUInt32Value(u"N", number), Kiln::kResult_RegistryValueNotFound) << "names keep their case";
  EXPECT_EQ(number, 99u);
  EXPECT_EQ(text, u"kept");
  EXPECT_EQ(bytes, (std::vector<Kiln::UInt8>{1, 2}));

  EXPECT_EQ(key.DeleteValue(u"n"), 0);
  EXPECT_EQ(key.GetUInt32Value(u"n", number), Kiln::kResult_RegistryValueNotFound);
  EXPECT_EQ(other.GetUInt32Value(u"n", number), 0) << "keys are separate";
  EXPECT_EQ(number, 8u);
  EXPECT_EQ(key.DeleteAllValues(), 0);
  std::vector<UTF16String> names{u"stale"};
  EXPECT_EQ(key.GetValueNames(names), 0);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(other.GetUInt32Value(u"n", number), 0);

  RegistryKey closed;
  EXPECT_FALSE(closed.IsOpen());
  EXPECT_FALSE(RegistryKey::Open(u"", mStore).IsOpen());
  EXPECT_EQ(closed.SetUInt32Value(u"n", 1), Kiln::kResult_RegistryKeyNotOpen);
  EXPECT_EQ(closed.GetUInt32Value(u"n", number), Kiln::kResult_RegistryKeyNotOpen);
}

TEST_F(RegistryKeyTest, KeysAndNamesAreDataNotStatements) {
  const UTF16String hostile = u"x'); DROP TABLE registry_value; --\"";
  {
    RegistryKey key = RegistryKey::Open(hostile, mStore);
    ASSERT_EQ(key.SetStringValue(hostile, hostile), 0);
    ASSERT_EQ(RegistryKey::Open(u"plain", mStore).SetUInt32Value(u"n", 1), 0);
  }
  RegistryKey key = RegistryKey::Open(hostile, mStore);
  UTF16String text;
  EXPECT_EQ(key.GetStringValue(hostile, text), 0);
  EXPECT_EQ(text, hostile);
  Kiln::UInt32 number = 0;
  EXPECT_EQ(RegistryKey::Open(u"plain", mStore).GetUInt32Value(u"n", number), 0);
  EXPECT_EQ(number, 1u);
}

// A writer killed at a random moment leaves a value that is wholly one of the values it wrote.
TEST_F(RegistryKeyTest, AKilledWriterLeavesTheOldOrTheNewValue) {
  constexpr size_t kSize = 256 * 1024;
  int changed = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      RegistryKey key = RegistryKey::Open(u"crash", mStore);
      const std::vector<Kiln::UInt8> first(kSize, 0);
      ASSERT_EQ(key.SetBinaryValue(u"v", first.data(), first.size()), 0);
    }
    int wrote[2];
    ASSERT_EQ(pipe(wrote), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(wrote[0]);
      RegistryKey key = RegistryKey::Open(u"crash", mStore);
      for (Kiln::UInt8 fill = 1;; fill = static_cast<Kiln::UInt8>(fill % 250 + 1)) {
        const std::vector<Kiln::UInt8> value(kSize, fill);
        key.SetBinaryValue(u"v", value.data(), value.size());
        if (wrote[1] >= 0) {
          (void)!write(wrote[1], "w", 1);
          close(wrote[1]);
          wrote[1] = -1;
        }
      }
    }
    close(wrote[1]);
    // Once the first write is in, the writer does nothing but write: kill it at some moment of that.
    char byte = 0;
    ASSERT_EQ(read(wrote[0], &byte, 1), 1) << "the writer ended before its first write";
    close(wrote[0]);
    usleep(5000 + round * 15000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);

    RegistryKey key = RegistryKey::Open(u"crash", mStore);
    ASSERT_TRUE(key.IsPersistent());
    std::vector<Kiln::UInt8> value;
    ASSERT_EQ(key.GetBinaryValue(u"v", value), 0);
    ASSERT_EQ(value.size(), kSize);
    EXPECT_EQ(std::count(value.begin(), value.end(), value[0]), static_cast<long>(kSize));
    changed += value[0] != 0;
  }
  EXPECT_GT(changed, 0) << "the writer never got a value in";
}

TEST_F(RegistryKeyTest, AnUnusableStoreFileIsLeftAloneAndTheProcessKeepsValuesInMemory) {
  ASSERT_EQ(std::system(("mkdir -p '" + mRoot + "/sub'").c_str()), 0);
  {
    std::ofstream out(mStore, std::ios::binary);
    out << "this is not a database, but it is long enough to look like a header of one......";
  }
  const std::string before = ReadText(kStore);
  const std::string notAFolder = mRoot + "/file";
  std::ofstream(notAFolder) << "x";

  for (const std::string& path : {mStore, notAFolder + "/registry.sqlite3", std::string("relative.sqlite3")}) {
    SCOPED_TRACE(path);
    RegistryKey key = RegistryKey::Open(u"k", path);
    ASSERT_TRUE(key.IsOpen());
    EXPECT_FALSE(key.IsPersistent());
    EXPECT_EQ(key.SetUInt32Value(u"n", 5), 0);
    Kiln::UInt32 number = 0;
    EXPECT_EQ(key.GetUInt32Value(u"n", number), 0);
    EXPECT_EQ(number, 5u);
  }
  EXPECT_EQ(ReadText(kStore), before);
}

// Opening a store does not read all of it: a file with a damaged page is used until a read meets
// the damage, and then the process keeps its values in memory and says the file is damaged.
TEST_F(RegistryKeyTest, ADamagedPageIsFoundByTheReadThatMeetsIt) {
  const std::string path = mRoot + "/damaged.sqlite3";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA page_size=4096;"
                         "CREATE TABLE registry_value (key TEXT NOT NULL, name TEXT NOT NULL, type INTEGER NOT NULL,"
                         " data BLOB NOT NULL, PRIMARY KEY (key, name)) WITHOUT ROWID;"
                         "INSERT INTO registry_value VALUES ('k', 'small', 1, 5);"
                         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99)"
                         " INSERT INTO registry_value SELECT 'z', printf('n%03d', i), 3, zeroblob(300) FROM n;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  // Rows added in order fill new pages at the end of the file: the last page holds the last of key
  // "z", and no read of key "k" passes through it.
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    ASSERT_GT(size, 4 * 4096);
    file.seekp(size - 4096);
    file << std::string(4096, '\xff');
  }

  testing::internal::CaptureStderr();
  RegistryKey key = RegistryKey::Open(u"k", path);
  EXPECT_TRUE(key.IsPersistent());
  Kiln::UInt32 number = 0;
  EXPECT_EQ(key.GetUInt32Value(u"small", number), 0);
  EXPECT_EQ(number, 5u);
  std::vector<Kiln::UInt8> bytes;
  EXPECT_NE(RegistryKey::Open(u"z", path).GetBinaryValue(u"n099", bytes), 0);
  EXPECT_FALSE(key.IsPersistent());
  ASSERT_EQ(key.SetUInt32Value(u"small", 6), 0);
  ASSERT_EQ(key.GetUInt32Value(u"small", number), 0);
  EXPECT_EQ(number, 6u);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(path + " is not usable: it is damaged"), std::string::npos) << said;
}

// Processes that create the same new store at the same moment all get the file, never memory.
TEST_F(RegistryKeyTest, ProcessesCreatingOneNewStoreTogetherAllUseTheFile) {
  constexpr int kRounds = 20;
  constexpr int kProcesses = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string store = mRoot + "/round" + std::to_string(round) + "/registry.sqlite3";
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        close(go[1]);
        char byte;
        (void)!read(go[0], &byte, 1);  // returns when the parent closes its end: all start together
        RegistryKey key = RegistryKey::Open(u"K" + zepcore::UTF8ToUTF16(std::to_string(i)), store);
        const bool used = key.IsPersistent() && key.SetUInt32Value(u"n", static_cast<Kiln::UInt32>(i)) == 0;
        _exit(used ? 0 : 1);
      }
      children.push_back(child);
    }
    close(go[0]);
    close(go[1]);
    int fellBack = 0;
    for (pid_t child : children) {
      int status = 0;
      waitpid(child, &status, 0);
      fellBack += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_EQ(fellBack, 0) << "processes that fell back to memory";
    RegistryKey key = RegistryKey::Open(u"K0", store);
    Kiln::UInt32 number = 9;
    EXPECT_EQ(key.GetUInt32Value(u"n", number), 0);
    EXPECT_EQ(number, 0u);
  }
}

// A store the user made read-only (no write permission; root is held to the mode too) is read; what
// is written meanwhile lives in memory and the file is not changed.
TEST_F(RegistryKeyTest, AReadOnlyStoreIsReadAndLeftUnchanged) {
  {
    RegistryKey key = RegistryKey::Open(u"k", mStore);
    ASSERT_TRUE(key.IsPersistent());
    ASSERT_EQ(key.SetUInt32Value(u"n", 5), 0);
    ASSERT_EQ(key.SetStringValue(u"s", u"five"), 0);
  }
  ASSERT_EQ(chmod(mStore.c_str(), 0444), 0);
  const std::string before = ReadText(kStore);

  testing::internal::CaptureStderr();
  {
    RegistryKey key = RegistryKey::Open(u"k", mStore);
    EXPECT_TRUE(key.IsOpen());
    EXPECT_FALSE(key.IsPersistent()) << "what is written does not reach the file";
    Kiln::UInt32 number = 0;
    EXPECT_EQ(key.GetUInt32Value(u"n", number), 0);
    EXPECT_EQ(number, 5u);

    // Writes go to memory, over what the file held.
    EXPECT_EQ(key.SetUInt32Value(u"m", 6), 0);
    EXPECT_EQ(key.DeleteValue(u"s"), 0);
    std::vector<UTF16String> names;
    EXPECT_EQ(key.GetValueNames(names), 0);
    EXPECT_EQ(names, (std::vector<UTF16String>{u"m", u"n"}));
  }
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("read-only"), std::string::npos) << said;
  EXPECT_TRUE(ReadText(kStore) == before) << "the file was changed";

  RegistryKey key = RegistryKey::Open(u"k", mStore);
  UTF16String text;
  EXPECT_EQ(key.GetStringValue(u"s", text), 0) << "the file still holds it";
  EXPECT_EQ(text, u"five");
}

// However many keys open it, one process tells once that a store file is not usable.
TEST_F(RegistryKeyTest, AnUnusableStoreIsReportedOncePerProcess) {
  ASSERT_EQ(std::system(("mkdir -p '" + mRoot + "/sub'").c_str()), 0);
  std::ofstream(mStore, std::ios::binary) << std::string(4096, 'x');
  testing::internal::CaptureStderr();
  for (int plugin = 0; plugin < 3; ++plugin) {
    RegistryKey key = RegistryKey::Open(u"plugin" + zepcore::UTF8ToUTF16(std::to_string(plugin)), mStore);
    EXPECT_FALSE(key.IsPersistent());
    EXPECT_EQ(key.SetUInt32Value(u"n", 1), 0);
  }  // each key closes the store; the next opens it again
  const std::string said = testing::internal::GetCapturedStderr();
  size_t reports = 0;
  for (size_t at = said.find(mStore); at != std::string::npos; at = said.find(mStore, at + 1)) ++reports;
  EXPECT_EQ(reports, 1u) << said;
}

// The store's connection outlives its keys: the journal is not folded into the file and removed at
// every last key. A store file removed while no key is open is made anew by the next key.
TEST_F(RegistryKeyTest, TheConnectionOutlivesItsKeysUntilTheFileGoes) {
  const std::string journal = mStore + "-wal";
  {
    RegistryKey key = RegistryKey::Open(u"k", mStore);
    ASSERT_EQ(key.SetUInt32Value(u"n", 5), 0);
  }
  struct stat info;
  EXPECT_EQ(stat(journal.c_str(), &info), 0) << "the last key closed the connection";

  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((mStore + suffix).c_str());
  RegistryKey key = RegistryKey::Open(u"k", mStore);
  EXPECT_TRUE(key.IsPersistent());
  Kiln::UInt32 number = 0;
  EXPECT_EQ(key.GetUInt32Value(u"n", number), Kiln::kResult_RegistryValueNotFound) << "the removed file was used";
  ASSERT_EQ(key.SetUInt32Value(u"m", 6), 0);
  EXPECT_EQ(stat(mStore.c_str(), &info), 0) << "no new file was made";
}

// A read scope reads one snapshot: what another process writes meanwhile is seen once it ends. A
// write inside the scope is not refused and is read back.
TEST_F(RegistryKeyTest, AReadScopeReadsOneSnapshotAndStillTakesWrites) {
  ASSERT_EQ(RegistryKey::Open(u"k", mStore).SetUInt32Value(u"n", 1), 0);
  const auto writeInOtherProcess = [this](Kiln::UInt32 inValue) {
    const pid_t child = fork();
    if (child == 0) _exit(RegistryKey::Open(u"k", mStore).SetUInt32Value(u"n", inValue) == 0 ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  RegistryKey key = RegistryKey::Open(u"k", mStore);
  Kiln::UInt32 number = 0;
  {
    Kiln::RegistryReadScope scope(mStore);
    ASSERT_EQ(key.GetUInt32Value(u"n", number), 0);
    EXPECT_EQ(number, 1u);
    ASSERT_TRUE(writeInOtherProcess(2)) << "the other process waited in vain for the store";
    ASSERT_EQ(key.GetUInt32Value(u"n", number), 0);
    EXPECT_EQ(number, 1u) << "the reads of the scope were not one transaction";

    EXPECT_EQ(key.SetUInt32Value(u"own", 3), 0);
    ASSERT_EQ(key.GetUInt32Value(u"own", number), 0);
    EXPECT_EQ(number, 3u);
  }
  ASSERT_EQ(key.GetUInt32Value(u"n", number), 0);
  EXPECT_EQ(number, 2u);
}

// A process never closes its store, so whatever its writes leave in the write-ahead log is read whole
// by the next process that opens the store: a read scope that wrote (a plug-in scan) empties the log.
TEST_F(RegistryKeyTest, AReadScopeThatWroteLeavesTheLogEmpty) {
  const auto logSize = [this] {
    struct stat info {};
    return ::stat((mStore + "-wal").c_str(), &info) == 0 ? info.st_size : 0;
  };
  constexpr Kiln::UInt32 kValues = 200;
  {
    Kiln::RegistryReadScope scope(mStore);
    RegistryKey key = RegistryKey::Open(u"k", mStore);
    for (Kiln::UInt32 i = 0; i < kValues; ++i)
      ASSERT_EQ(key.SetUInt32Value(zepcore::UTF8ToUTF16("n" + std::to_string(i)), i), 0);
    EXPECT_GT(logSize(), 0);
  }
  EXPECT_EQ(logSize(), 0);
  Kiln::UInt32 number = 0;
  ASSERT_EQ(RegistryKey::Open(u"k", mStore).GetUInt32Value(u"n199", number), 0);
  EXPECT_EQ(number, kValues - 1);
}

TEST_F(RegistryKeyTest, StorePathComesFromTheSettingThenTheCacheFolders) {
  auto& settings = zepcore::debug::DebugDatabase::Instance();
  const char* savedCache = std::getenv("XDG_CACHE_HOME");
  const char* savedHome = std::getenv("HOME");
  const char* savedSetting = std::getenv("WRENFOLD_REGISTRY_PATH");
  const std::string cache = savedCache ? savedCache : "", home = savedHome ? savedHome : "";
  const std::string setting = savedSetting ? savedSetting : "";

  settings.SetEntry("REGISTRY_PATH", "/somewhere/else.sqlite3");
  EXPECT_EQ(RegistryKey::GetDefaultStorePath(), "/somewhere/else.sqlite3");
  settings.ClearEntry("REGISTRY_PATH");
  unsetenv("WRENFOLD_REGISTRY_PATH");

  setenv("XDG_CACHE_HOME", "/c", 1);
  setenv("HOME", "/h", 1);
  EXPECT_EQ(RegistryKey::GetDefaultStorePath(), "/c/wrenfold/registry.sqlite3");
  setenv("XDG_CACHE_HOME", "relative", 1);
  EXPECT_EQ(RegistryKey::GetDefaultStorePath(), "/h/.cache/wrenfold/registry.sqlite3");
  unsetenv("HOME");
  EXPECT_EQ(RegistryKey::GetDefaultStorePath(), "");

  savedCache ? setenv("XDG_CACHE_HOME", cache.c_str(), 1) : unsetenv("XDG_CACHE_HOME");
  savedHome ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
  if (savedSetting) setenv("WRENFOLD_REGISTRY_PATH", setting.c_str(), 1);
}

}  // namespace
