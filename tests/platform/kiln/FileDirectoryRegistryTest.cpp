/*
 * Checks which folder the registry gives for a name: a build-time default, a folder set through a
 * debug setting, or an empty string for a name it does not know. The setting lives in a database
 * shared by the whole process, so the fixture clears it after each test; otherwise one test's
 * override would change the answers in the next.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "kiln/DirectoryRegistry.h"
#include "zepcore/DebugDatabase.h"

namespace {

using Kiln::DirectoryRegistry;

class FileDirectoryRegistryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    zepcore::debug::DebugDatabase::Instance().ClearEntry(DirectoryRegistry::kLocalizedPluginsSetting);
  }
};

TEST_F(FileDirectoryRegistryTest, LocalizedPluginsDefaultsToTheBuiltPluginFolder) {
  const std::filesystem::path found(zepcore::UTF16ToUTF8(DirectoryRegistry::FindDirectory("plugins.localized")));
  // Comparing canonical forms lets the two spellings differ in symlinks or dot segments. The weak
  // form also accepts a folder that does not exist.
  EXPECT_EQ(std::filesystem::weakly_canonical(found),
            std::filesystem::weakly_canonical(std::filesystem::path(WRENFOLD_PLUGIN_OUTPUT_DIR) / "localized"));
}

TEST_F(FileDirectoryRegistryTest, InstalledPluginsAreBesideTheLibrary) {
  const std::filesystem::path found(zepcore::UTF16ToUTF8(DirectoryRegistry::FindDirectory("plugins.installed")));
  EXPECT_EQ(std::filesystem::weakly_canonical(found),
            std::filesystem::weakly_canonical(std::filesystem::path(WRENFOLD_LIBRARY_OUTPUT_DIR) / "wrenfold/plugins"));
}

TEST_F(FileDirectoryRegistryTest, SettingNamesTheFolderAndEmptyMeansDefault) {
  auto& settings = zepcore::debug::DebugDatabase::Instance();
  // Read before the override, so the last check has this build's own default to compare with.
  const UTF16String byDefault = DirectoryRegistry::FindDirectory("plugins.localized");
  settings.SetEntry(DirectoryRegistry::kLocalizedPluginsSetting, "/somewhere/else");
  EXPECT_EQ(DirectoryRegistry::FindDirectory("plugins.localized"), u"/somewhere/else");
  settings.SetEntry(DirectoryRegistry::kLocalizedPluginsSetting, "");
  EXPECT_EQ(DirectoryRegistry::FindDirectory("plugins.localized"), byDefault);
}

TEST_F(FileDirectoryRegistryTest, UnknownNamesHaveNoFolder) {
  // The bare prefix of a known name is not a match.
  EXPECT_TRUE(DirectoryRegistry::FindDirectory("plugins").empty());
  EXPECT_TRUE(DirectoryRegistry::FindDirectory("").empty());
}

}  // namespace
