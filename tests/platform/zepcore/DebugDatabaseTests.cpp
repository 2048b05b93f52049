/*
 * Checks how a debug setting is looked up: GetEntry tries an override set in the process, then
 * environment variables, then a settings file, and at last the caller's default. The fixture
 * shares one process-wide database, so it clears entries and variables before and after each test.
 * The integer tests send the same texts through the bare parser and through a lookup, since both
 * must agree on what counts as 0.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "zepcore/DebugDatabase.h"

using zepcore::debug::DebugDatabase;

namespace {

class DebugDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time from writing to the same file.
    mFile = ::testing::TempDir() + "zepcore_settings_" + std::to_string(::getpid()) + ".txt";
    Clean();
  }
  void TearDown() override {
    Clean();
    std::remove(mFile.c_str());
  }
  void Clean() {
    for (const char* name : {"WRENFOLD_TestKey", "WRENFOLD_TESTKEY", "WRENFOLD_SETTINGS_FILE"}) ::unsetenv(name);
    DebugDatabase::Instance().ClearAllEntries();
  }
  void WriteSettings(const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before a
    // lookup opens the file. Opening it also drops what an earlier call wrote.
    std::ofstream(mFile) << text;
    ::setenv("WRENFOLD_SETTINGS_FILE", mFile.c_str(), 1);
  }

  std::string mFile;
  DebugDatabase& mDb = DebugDatabase::Instance();
};

TEST_F(DebugDatabaseTest, SourcesAreTriedInOrder) {
  EXPECT_EQ(mDb.GetEntry("TestKey", "300"), "300");

  // The line is split at its first '=' and both sides are trimmed, so the value keeps its own '='
  // and inner spaces.
  WriteSettings("# comment\nOtherKey=1\n  TestKey =  from file = yes \n");
  EXPECT_EQ(mDb.GetEntry("TestKey", "300"), "from file = yes");

  ::setenv("WRENFOLD_TESTKEY", "upper", 1);
  EXPECT_EQ(mDb.GetEntry("TestKey", "300"), "upper");
  ::setenv("WRENFOLD_TestKey", "exact", 1);
  EXPECT_EQ(mDb.GetEntry("TestKey", "300"), "exact");

  mDb.SetEntry("TestKey", "override");
  EXPECT_EQ(mDb.GetEntry("TestKey", "300"), "override");
  EXPECT_EQ(mDb.GetEntry(u"TestKey", u"300"), u"override");

  mDb.ClearEntry("TestKey");
  EXPECT_EQ(mDb.GetEntry("TestKey", "300"), "exact");
}

TEST_F(DebugDatabaseTest, SettingsFileDetails) {
  // Three lines that must not match come first: a comment, a longer key that begins with the
  // wanted one, and a line without '='. The carriage return must not become part of the value.
  WriteSettings("#TestKey=commented\nTestKeyLonger=no\nnot a setting\nTestKey=15\r\n");
  EXPECT_EQ(mDb.GetEntry("TestKey", "0"), "15");
  EXPECT_EQ(mDb.GetEntry("Missing", "5"), "5");
  WriteSettings("TestKey=16\n");  // changes are seen
  EXPECT_EQ(mDb.GetEntry("TestKey", "0"), "16");
  ::setenv("WRENFOLD_SETTINGS_FILE", (mFile + ".absent").c_str(), 1);
  EXPECT_EQ(mDb.GetEntry("TestKey", "1"), "1");
}

TEST_F(DebugDatabaseTest, ConcurrentUseIsSafe) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 500; ++i) {
        const std::string key = "K" + std::to_string(t);
        mDb.SetEntry(key, std::to_string(i));
        // Each thread has a key of its own, so it must read back exactly what it just wrote,
        // whatever the others do.
        EXPECT_EQ(mDb.GetEntry(key, "x"), std::to_string(i));
        mDb.ClearEntry(key);
      }
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace

// Every setting that must be an integer is read this way: the whole text or nothing.
TEST_F(DebugDatabaseTest, IntegerSettingsReadWholeOrCountAsZero) {
  struct Case {
    const char* mText;
    int64_t mValue;
  };
  for (const Case& c : {Case{"42", 42}, Case{"-7", -7}, Case{"+3", 3}, Case{" 12\t", 12}, Case{"7x", 0},
                        Case{"x7", 0}, Case{"1 2", 0}, Case{"", 0}, Case{"-", 0}, Case{"0x10", 0}, Case{"1.5", 0},
                        Case{"99999999999999999999", 0}}) {
    SCOPED_TRACE(c.mText);
    EXPECT_EQ(zepcore::debug::ParseIntegerSetting(c.mText), c.mValue);
    mDb.SetEntry("TestKey", c.mText);
    // The default of 300 must not appear here: text that is no integer, such as "7x", still counts
    // as set and gives 0.
    EXPECT_EQ(mDb.GetIntegerEntry("TestKey", 300), c.mValue);
  }
  // A range: what lies outside counts as 0 as well.
  EXPECT_EQ(zepcore::debug::ParseIntegerSetting("2147483647", INT32_MIN, INT32_MAX), INT32_MAX);
  // One past either end of the range gives 0, not the nearest limit.
  EXPECT_EQ(zepcore::debug::ParseIntegerSetting("2147483648", INT32_MIN, INT32_MAX), 0);
  EXPECT_EQ(zepcore::debug::ParseIntegerSetting("-2147483649", INT32_MIN, INT32_MAX), 0);

  // The default only when the key is set nowhere; the settings file follows the same rule.
  mDb.ClearEntry("TestKey");
  EXPECT_EQ(mDb.GetIntegerEntry("TestKey", 300), 300);
  WriteSettings("TestKey=5x\n");
  EXPECT_EQ(mDb.GetIntegerEntry("TestKey", 300), 0);
  ::setenv("WRENFOLD_TestKey", "8", 1);
  EXPECT_EQ(mDb.GetIntegerEntry("TestKey", 300), 8);
}
