// Copying files: whole contents, progress, cancel and the refusals that protect the source.
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "kiln/File.h"
#include "support/TempDir.h"
#include "zepcore/ResultCodes.h"

namespace {

class FileCopyTest : public wftest::TempDirTest {
 protected:
  FileCopyTest() : TempDirTest("wf-filecopy") {}
};

struct Progress {
  std::vector<float> mSeen;
  size_t mRefuseAt = SIZE_MAX;  // the call that answers false
  static bool Report(float fraction, void* data) {
    auto* self = static_cast<Progress*>(data);
    self->mSeen.push_back(fraction);
    // The fraction is stored first, so calls count from 1. With the default SIZE_MAX no realistic
    // number of calls is refused.
    return self->mSeen.size() != self->mRefuseAt;
  }
};

// Two and a half copy blocks, so the copy takes several steps.
std::string LargeText() {
  // 5 << 19 is 2621440 bytes, or two and a half blocks of 1048576.
  std::string text(5 << 19, '\0');
  // The pattern repeats every 23 bytes, which does not divide the block size: the second block
  // starts with 'g', not 'a'. A block repeated or written in the wrong place therefore changes the
  // text.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 23);
  return text;
}

TEST_F(FileCopyTest, CopiesEveryByteReplacingTheDestinationAndReportsRisingProgressToOne) {
  const std::string text = LargeText();
  WriteText("in.bin", text);
  WriteText("out.bin", "older and longer contents than nothing");
  Progress progress;
  EXPECT_EQ(Kiln::File::CopyWithProgress(Path("in.bin"), Path("out.bin"), &Progress::Report, &progress), 0);
  EXPECT_EQ(ReadText("out.bin"), text);
  ASSERT_GE(progress.mSeen.size(), 3u);
  for (size_t i = 1; i < progress.mSeen.size(); ++i) EXPECT_GT(progress.mSeen[i], progress.mSeen[i - 1]);
  EXPECT_EQ(progress.mSeen.back(), 1.0f);

  WriteText("empty.bin", "");
  // With no bytes to move, the destination must still be created.
  EXPECT_EQ(Kiln::File::Copy(Path("empty.bin"), Path("empty-copy.bin")), 0);
  EXPECT_TRUE(std::filesystem::exists(Native("empty-copy.bin")));
}

TEST_F(FileCopyTest, ACancelledCopyAnswersCancelledAndLeavesNoPartialFile) {
  WriteText("in.bin", LargeText());
  for (size_t refuseAt : {size_t{1}, size_t{3}}) {  // in the middle, and at the closing report
    Progress progress;
    progress.mRefuseAt = refuseAt;
    EXPECT_EQ(Kiln::File::CopyWithProgress(Path("in.bin"), Path("out.bin"), &Progress::Report, &progress),
              zepcore::kResult_Cancelled)
        << refuseAt;
    // The refusal at the third report comes when the data is already copied, and the file must
    // still be removed.
    EXPECT_FALSE(std::filesystem::exists(Native("out.bin"))) << refuseAt;
  }
}

TEST_F(FileCopyTest, RefusesAMissingSourceAndACopyOntoItself) {
  EXPECT_EQ(Kiln::File::Copy(Path("missing.bin"), Path("out.bin")), Kiln::kFileResult_NotFound);
  // A missing source must be noticed without leaving an empty destination behind.
  EXPECT_FALSE(std::filesystem::exists(Native("out.bin")));

  WriteText("in.bin", "keep me");
  // A hard link is a second name for the same file, so comparing paths would not reveal it.
  // Opening it as a destination and truncating it would destroy the source.
  std::filesystem::create_hard_link(Native("in.bin"), Native("link.bin"));
  EXPECT_EQ(Kiln::File::Copy(Path("in.bin"), Path("in.bin")), Kiln::kFileResult_InvalidArgument);
  EXPECT_EQ(Kiln::File::Copy(Path("in.bin"), Path("link.bin")), Kiln::kFileResult_InvalidArgument);
  EXPECT_EQ(ReadText("in.bin"), "keep me");
}

}  // namespace
