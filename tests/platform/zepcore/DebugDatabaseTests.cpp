#include <gtest/gtest.h>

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
    std::ofstream(mFile) << text;
    ::setenv("WRENFOLD_SETTINGS_FILE", mFile.c_str(), 1);
  }

  std::string mFile;
  DebugDatabase& mDb = DebugDatabase::Instance();
};

TEST_F(DebugDatabaseTest, SourcesAreTriedInOrder) {
  EXPECT_EQ(mDb.GetEntry("TestKey", "300"), "300");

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
        EXPECT_EQ(mDb.GetEntry(key, "x"), std::to_string(i));
        mDb.ClearEntry(key);
      }
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace
