// Deleting a file importer's media files on disk: by the host or by a plug-in that can delete, a
// single file or a numbered still sequence.
#include <cstdio>
#include <filesystem>

#include "FileImporterOpsFixture.h"
#include "kiln/PathUtils.h"

namespace wftest {
namespace {

namespace fs = std::filesystem;

class FileImporterDeleteTest : public FileImporterOpsFixture {
 protected:
  void UsePluginThatDeletes() {
    ksImportInfoRecord capabilities{};
    capabilities.mCanDelete = 1;
    mModule = LoadModuleListingTestMedia(mPlugin, Control(), mDir.Native("registry.sqlite3"), kFileType, &capabilities);
  }

  // img0001.tst ... img0100.tst opened as one numbered sequence, and img0101.tst beside it.
  UTF16String OpenSequence() {
    for (int i = 1; i <= 101; ++i) mDir.WriteText(Name(i), "still");
    TestImporterInfoStream still = VideoStream();
    still.mRecord.mHasAudio = 0;
    still.mRecord.mIsStill = 1;
    const UTF16String first = mDir.UTF16(Name(1));
    EXPECT_GE(OpenFile({still}, first, boost::make_shared<CL::StillSequence>(1, 100)), 0);
    EXPECT_TRUE(mFileImporter->IsNumberedStillSequence());
    return first;
  }
  static std::string Name(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "img%04d.tst", i);
    return name;
  }
  bool Exists(const std::string& name) { return fs::exists(mDir.Path() / name); }
  int Existing(int from, int to) {
    int n = 0;
    for (int i = from; i <= to; ++i) n += Exists(Name(i));
    return n;
  }
};

TEST_F(FileImporterDeleteTest, AnotherPathDeletesNothing) {
  ASSERT_GE(OpenFile({VideoStream()}), 0);
  EXPECT_FALSE(mFileImporter->IsNumberedStillSequence());
  mDir.WriteText("other.tmv", "x");
  EXPECT_EQ(mFileImporter->DeleteFile(mDir.UTF16("other.tmv")), zepcore::kResult_SuccessNoResult);
  EXPECT_EQ(mFileImporter->DeleteFile(mMedia + u" "), zepcore::kResult_SuccessNoResult);
  EXPECT_TRUE(Exists("other.tmv"));
  EXPECT_TRUE(Exists("clip.tmv"));
  EXPECT_EQ(Files().GetOpenFileCount(), 1) << "not even quieted";
}

TEST_F(FileImporterDeleteTest, TheHostDeletesASingleFileAfterClosingIt) {
  ASSERT_GE(OpenFile({VideoStream()}), 0);
  ASSERT_EQ(Files().GetOpenFileCount(), 1);
  EXPECT_EQ(mFileImporter->DeleteFile(mMedia), 0);
  EXPECT_FALSE(Exists("clip.tmv"));
  EXPECT_EQ(Files().GetOpenFileCount(), 0);
  EXPECT_TRUE(Metadata().DeletePaths().empty());
  // Gone already: the host's delete answers the failure.
  EXPECT_LT(mFileImporter->DeleteFile(mMedia), 0);
}

TEST_F(FileImporterDeleteTest, APluginThatDeletesIsAskedAndItsSuccessEndsTheImporter) {
  UsePluginThatDeletes();
  ASSERT_GE(OpenFile({VideoStream()}), 0);

  Metadata().SetDeleteAnswers({kImpErr_OutOfMemory});
  EXPECT_EQ(mFileImporter->DeleteFile(mMedia), zepcore::kResult_OutOfMemory);
  EXPECT_TRUE(Exists("clip.tmv"));
  Kiln::InterfaceRef<Ost::IImporterInstance> instance = mFileImporter->GetInstance(0);
  ASSERT_GE(instance->UnquietPeriodBegin(false, false, false), 0) << "a refusal leaves the importer usable";
  instance->UnquietPeriodEnd();

  Metadata().SetDeleteAnswers({});
  EXPECT_EQ(mFileImporter->DeleteFile(mMedia), zepcore::kResult_SuccessNoResult);
  EXPECT_FALSE(Exists("clip.tmv"));
  const std::vector<std::u16string> paths = Metadata().DeletePaths();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[1], Kiln::PathUtils::ToNormalizedPath(mMedia));
  int32_t fileType = 0;
  Metadata().GetDeleteSeen(1, nullptr, &fileType);
  EXPECT_EQ(fileType, kFileType);
  // A file at the path again would reopen, were the instances not invalidated.
  mDir.WriteText("clip.tmv", "test media");
  EXPECT_LT(instance->UnquietPeriodBegin(false, false, false), 0) << "the instances are invalidated";
}

TEST_F(FileImporterDeleteTest, TheHostDeletesTheFilesOfASequenceThatAreStillThere) {
  const UTF16String first = OpenSequence();
  // Files 61 to 100 went since the open: the sequence is counted again, so none of them is asked for.
  for (int i = 61; i <= 100; ++i) fs::remove(mDir.Path() / Name(i));
  EXPECT_EQ(mFileImporter->DeleteFile(first), 0);
  EXPECT_EQ(Existing(1, 100), 0);
  EXPECT_TRUE(Exists(Name(101))) << "a file past the opened sequence is not the importer's";
  EXPECT_EQ(Files().GetOpenFileCount(), 0);
}

// Members gone since the open are no failure and no end: every other member of the opened count goes,
// by the host or by the plug-in, which is not asked for a member that is not there.
TEST_F(FileImporterDeleteTest, MembersAlreadyGoneAreSkippedAndTheRestOfTheSequenceIsDeleted) {
  const struct {
    const char* mWhat;
    std::vector<int> mGone;
  } cases[] = {
      {"a gap in the middle", {50}},
      {"the first file", {1}},
      {"the first two and the last", {1, 2, 100}},
  };
  for (const bool pluginDeletes : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.mWhat) + (pluginDeletes ? ", the plug-in deletes" : ", the host deletes"));
      if (pluginDeletes) UsePluginThatDeletes();
      const UTF16String first = OpenSequence();
      for (int gone : c.mGone) fs::remove(mDir.Path() / Name(gone));
      Metadata().SetDeleteAnswers({});
      const size_t askedBefore = Metadata().DeletePaths().size();
      EXPECT_EQ(mFileImporter->DeleteFile(first), pluginDeletes ? zepcore::kResult_SuccessNoResult : 0);
      EXPECT_EQ(Existing(1, 100), 0);
      EXPECT_TRUE(Exists(Name(101)));
      if (pluginDeletes) {
        EXPECT_EQ(Metadata().DeletePaths().size() - askedBefore, 100u - c.mGone.size());
      }
      fs::remove(mDir.Path() / Name(101));
    }
  }
}

TEST_F(FileImporterDeleteTest, TheHostAnswersTheFirstFailureOfASequenceAndDeletesTheRest) {
  const UTF16String first = OpenSequence();
  // A folder in place of file 30 cannot be deleted as a file.
  fs::remove(mDir.Path() / Name(30));
  fs::create_directory(mDir.Path() / Name(30));
  EXPECT_LT(mFileImporter->DeleteFile(first), 0) << "the last file's success does not hide it";
  EXPECT_EQ(Existing(1, 100), 1);
  EXPECT_TRUE(fs::is_directory(mDir.Path() / Name(30)));
  EXPECT_TRUE(Exists(Name(101)));
}

TEST_F(FileImporterDeleteTest, APluginDeletingASequenceIsAskedForEachFileAndTheFirstFailureIsAnswered) {
  UsePluginThatDeletes();
  const UTF16String first = OpenSequence();
  Metadata().SetDeleteAnswers({0, 0, kImpErr_OutOfMemory, 0, 1});
  EXPECT_EQ(mFileImporter->DeleteFile(first), zepcore::kResult_OutOfMemory);
  const std::vector<std::u16string> paths = Metadata().DeletePaths();
  ASSERT_EQ(paths.size(), 100u);
  EXPECT_EQ(paths.front(), Kiln::PathUtils::ToNormalizedPath(first));
  EXPECT_EQ(paths.back(), Kiln::PathUtils::ToNormalizedPath(mDir.UTF16(Name(100))));
  EXPECT_EQ(Existing(1, 100), 2) << "files 3 and 5 were refused";
  mDir.WriteText(Name(1), "still");
  Kiln::InterfaceRef<Ost::IImporterInstance> instance = mFileImporter->GetInstance(0);
  ASSERT_GE(instance->UnquietPeriodBegin(false, false, false), 0) << "a sequence's instances are not invalidated";
  instance->UnquietPeriodEnd();
}

}  // namespace
}  // namespace wftest
