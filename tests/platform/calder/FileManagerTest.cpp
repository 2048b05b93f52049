// The file manager's registry of open files and its close requests beyond the budget.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "calder/FileManager.h"
#include "zepcore/DebugDatabase.h"
#include "support/WrenfoldProbeCalder.h"

namespace {

using CL::FileManager;

// An owner that logs the requests it gets and closes (unregisters) unless told to refuse.
class Owner final : public CL::IOpenFileOwner {
  KILN_IMPLEMENT_UNKNOWN(CL::IOpenFileOwner)

 public:
  Owner(std::vector<std::pair<Owner*, Kiln::SInt32>>& log, bool refuse = false) : mLog(log), mRefuse(refuse) {}
  // Logs before deciding, so refused requests show up too. On success it calls back into the
  // manager while RegisterOpenFile is still running; a refusal returns -1 and leaves the file
  // registered.
  Kiln::SInt32 CloseOpenFile(Kiln::SInt32 inFileIndex) override {
    mLog.emplace_back(this, inFileIndex);
    if (mRefuse) return -1;
    FileManager::UnregisterOpenFile(this, inFileIndex);
    return 0;
  }

 private:
  // Shared by the owners of a test, so it records the order of requests across them.
  std::vector<std::pair<Owner*, Kiln::SInt32>>& mLog;
  bool mRefuse;
};

class FileManagerTest : public testing::Test {
 protected:
  void SetUp() override { UseBudget("3"); }
  // The setting is cleared before the reset so that the next reading of the budget cannot pick up
  // this test's value.
  void TearDown() override {
    zepcore::debug::DebugDatabase::Instance().ClearEntry("MAX_OPEN_FILES");
    wftest::WrenfoldProbe::ResetFileManager();
  }
  // Sets the budget and then resets the manager, which also drops the files registered so far.
  static void UseBudget(const char* budget) {
    zepcore::debug::DebugDatabase::Instance().SetEntry("MAX_OPEN_FILES", budget);
    wftest::WrenfoldProbe::ResetFileManager();
  }

  std::vector<std::pair<Owner*, Kiln::SInt32>> mLog;
};

TEST_F(FileManagerTest, CountsFilesAndForgetsThemByOwnerOrIndex) {
  Owner a(mLog), b(mLog);
  FileManager::RegisterOpenFile(&a, u"/m/a", 0, 1);
  FileManager::RegisterOpenFile(&a, u"/m/a", 1, 1);
  FileManager::RegisterOpenFile(&b, u"/m/b", 0, 1);
  EXPECT_EQ(FileManager::GetOpenFileCount(), 3u);
  // The count is the sum of the files' last arguments: 1 + 1 + 2 = 4 exceeds the budget of 3, so
  // a's index 0, the oldest, is asked to close, which leaves 1 + 2 = 3.
  FileManager::RegisterOpenFile(&b, u"/m/b", 0, 2);  // again: replaces the count
  EXPECT_EQ(FileManager::GetOpenFileCount(), 3u) << "a's index 0 was asked to make room";
  EXPECT_EQ(mLog, (std::vector<std::pair<Owner*, Kiln::SInt32>>{{&a, 0}}));
  // Without an index, every file of the owner goes, here the remaining index 1.
  FileManager::UnregisterOpenFile(&a);
  EXPECT_FALSE(FileManager::IsOwnerRegistered(&a));
  EXPECT_TRUE(FileManager::IsOpenFileRegistered(&b, 0));
  FileManager::UnregisterOpenFile(&b, 0);
  // Unregistering a file that is already gone has no effect.
  FileManager::UnregisterOpenFile(&b, 0);
  EXPECT_EQ(FileManager::GetOpenFileCount(), 0u);
}

TEST_F(FileManagerTest, AsksTheLeastRecentlyTouchedOwnersInTurnAndSparesTheNewFile) {
  Owner a(mLog), b(mLog, true), c(mLog), d(mLog);
  FileManager::RegisterOpenFile(&a, u"/m/a", 0, 1);
  FileManager::RegisterOpenFile(&b, u"/m/b", 0, 1);
  FileManager::RegisterOpenFile(&c, u"/m/c", 0, 1);
  FileManager::TouchOpenFile(&a, 0);  // order of use now: b, c, a
  // The total becomes 4 against a budget of 3. One closed file is enough, so a is never asked, and
  // a, b and d remain.
  FileManager::RegisterOpenFile(&d, u"/m/d", 0, 1);
  // b refuses, so c goes.
  EXPECT_EQ(mLog, (std::vector<std::pair<Owner*, Kiln::SInt32>>{{&b, 0}, {&c, 0}}));
  EXPECT_EQ(FileManager::GetOpenFileCount(), 3u);
  EXPECT_TRUE(FileManager::IsOpenFileRegistered(&d, 0));

  // When nobody gives way, the new file is still registered.
  mLog.clear();
  // The reset empties the registry, so e starts from a count of 0 and fits the budget of 1.
  UseBudget("1");
  Owner e(mLog, true), f(mLog, true);
  FileManager::RegisterOpenFile(&e, u"/m/e", 0, 1);
  // Now 2 exceeds 1, but e refuses and f is not asked to close itself, so the count stays over the
  // budget.
  FileManager::RegisterOpenFile(&f, u"/m/f", 0, 1);
  EXPECT_EQ(mLog, (std::vector<std::pair<Owner*, Kiln::SInt32>>{{&e, 0}}));
  EXPECT_EQ(FileManager::GetOpenFileCount(), 2u);
}

TEST_F(FileManagerTest, BudgetComesFromTheSettingWithADefault) {
  EXPECT_EQ(FileManager::GetOpenFileBudget(), 3u);
  // Text that is not a number, zero and negative values all fall back to the default.
  for (const char* text : {"many", "0", "-4", ""}) {
    UseBudget(text);
    EXPECT_EQ(FileManager::GetOpenFileBudget(), FileManager::kDefaultOpenFileBudget) << text;
  }
  zepcore::debug::DebugDatabase::Instance().ClearEntry("MAX_OPEN_FILES");
  wftest::WrenfoldProbe::ResetFileManager();
  EXPECT_EQ(FileManager::GetOpenFileBudget(), FileManager::kDefaultOpenFileBudget);
}

}  // namespace
