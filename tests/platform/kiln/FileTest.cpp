/*
 * Exercises the file layer against real files in a temporary folder: opening by access, share mode
 * and disposition, then reading, writing, seeking, resizing, moving, deleting and listing. Each
 * check goes through a File handle or a static call on a path, and the result is compared with
 * what the standard library or POSIX sees on disk. A handle that failed to open stays closed and
 * can be used for the next Create. Share modes are kept between handles of this process, so a test
 * has to close one handle before it expects a conflicting open to succeed.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kiln/Directory.h"
#include "kiln/DiskUtils.h"
#include "kiln/File.h"
#include "support/OpenDescriptor.h"
#include "support/TempDir.h"

namespace {

using Kiln::File;
namespace fs = std::filesystem;

class FileTest : public wftest::TempDirTest {
 protected:
  FileTest() : TempDirTest("kiln-file") {}
};

TEST_F(FileTest, DispositionsCreateReplaceAndOpen) {
  // Create takes the path, the access (1 read, 2 write, 3 both), the share mode in the same bits
  // for what other handles may do, and the disposition: 1 creates a new file, 2 creates or
  // replaces, 8 opens an existing one.
  File f;
  // Open-existing of a missing file fails and creates nothing.
  EXPECT_EQ(f.Create(Path("a"), 1, 1, 8, 1, false), Kiln::kFileResult_NotFound);
  EXPECT_FALSE(fs::exists(Native("a")));
  EXPECT_FALSE(f.IsOpen());

  ASSERT_EQ(f.Create(Path("a"), 3, 0, 1, 1, false), 0);
  EXPECT_TRUE(fs::exists(Native("a")));
  ASSERT_EQ(f.Write("hello", 5), 0);
  ASSERT_EQ(f.Close(), 0);
  EXPECT_EQ(f.Close(), 0);  // closing again is harmless

  // Create-new refuses an existing file and leaves it as it was.
  EXPECT_EQ(f.Create(Path("a"), 3, 0, 1, 1, false), Kiln::kFileResult_AlreadyExists);
  EXPECT_EQ(ReadText("a"), "hello");

  ASSERT_EQ(f.Create(Path("a"), 1, 1, 8, 1, false), 0);
  char buffer[16] = {};
  size_t read = 0;
  ASSERT_EQ(f.Read(buffer, sizeof buffer, read), 0);
  EXPECT_EQ(std::string(buffer, read), "hello");
  ASSERT_EQ(f.Close(), 0);

  // Create-or-replace empties an existing file.
  ASSERT_EQ(f.Create(Path("a"), 2, 0, 2, 1, false), 0);
  // Starts at a value the file cannot have, so the zero below must come from the call.
  Kiln::UInt64 size = 99;
  ASSERT_EQ(f.SizeOnDisk(size), 0);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(f.Write("xy", 2), 0);
  f.Close();
  EXPECT_EQ(ReadText("a"), "xy");
}

TEST_F(FileTest, RefusesBadArgumentsAndDirectories) {
  File f;
  // Access 0 asks for nothing and 4 lies outside the two access bits; disposition 3 is refused as
  // well.
  EXPECT_EQ(f.Create(Path("a"), 0, 0, 2, 1, false), Kiln::kFileResult_InvalidArgument);
  EXPECT_EQ(f.Create(Path("a"), 4, 0, 2, 1, false), Kiln::kFileResult_InvalidArgument);
  EXPECT_EQ(f.Create(Path("a"), 3, 0, 3, 1, false), Kiln::kFileResult_InvalidArgument);
  EXPECT_EQ(f.Create(Path("a"), 1, 0, 2, 1, false), Kiln::kFileResult_InvalidArgument);  // replace needs write
  // Some of these calls carry a disposition that creates files, so arguments have to be checked
  // before the disk is touched.
  EXPECT_FALSE(fs::exists(Native("a")));
  EXPECT_EQ(f.Create(UTF16String(), 1, 1, 8, 1, false), Kiln::kFileResult_InvalidPath);
  // POSIX open accepts a folder for reading, so this refusal needs a check of its own.
  EXPECT_EQ(f.Create(zepcore::UTF8ToUTF16(mDir.string()), 1, 1, 8, 1, false), Kiln::kFileResult_AccessDenied);

  // Starts at 1 to show that a failed read still resets the count.
  size_t n = 1;
  char c = 0;
  EXPECT_EQ(f.Read(&c, 1, n), Kiln::kFileResult_NotOpen);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(f.Write(&c, 1), Kiln::kFileResult_NotOpen);
  EXPECT_EQ(f.SetPosition(0), Kiln::kFileResult_NotOpen);
  EXPECT_EQ(f.SetEndOfFile(), Kiln::kFileResult_NotOpen);
  EXPECT_EQ(f.GetNativeHandle(), File::kInvalidNativeHandle);
}

// A FIFO would hold a blocking open until a peer came; it, and a device, are refused at once.
TEST_F(FileTest, OnlyRegularFilesOpenAndFIFOsDoNotWait) {
  ASSERT_EQ(::mkfifo(Native("fifo").c_str(), 0600), 0);
  File f;
  for (const Kiln::UInt32 access : {1u, 2u, 3u}) {
    SCOPED_TRACE(access);
    // Only the sign is checked. A non-blocking open for writing fails by itself with ENXIO when
    // the FIFO has no reader, while one for reading succeeds and has to be refused after looking
    // at the file type.
    EXPECT_LT(f.Create(Path("fifo"), access, 3, 8, 1, false), 0);
    EXPECT_FALSE(f.IsOpen());
  }
  EXPECT_EQ(f.Create(u"/dev/null", 1, 3, 8, 1, false), Kiln::kFileResult_AccessDenied);
  // A regular file still opens, and reads block as ever.
  std::ofstream(Native("plain")) << "abc";
  ASSERT_EQ(f.Create(Path("plain"), 1, 1, 8, 1, false), 0);
  // O_NONBLOCK may be used to open but must not stay set on the descriptor that callers get.
  EXPECT_EQ(::fcntl(f.GetNativeHandle(), F_GETFL) & O_NONBLOCK, 0);
}

// Names need not be UTF-8: their bytes travel through UTF-16 and open the same file.
TEST_F(FileTest, NamesThatAreNotUTF8Open) {
  // E9 would begin a three-byte UTF-8 sequence, but '-' cannot continue it, and FF never occurs in
  // UTF-8. A conversion that put a replacement character there would name a different file.
  const std::string name = "caf\xE9-\xFF\x80.wav";
  std::ofstream(Native(name)) << "latin-1";
  const UTF16String path = zepcore::UTF8ToUTF16(Native(name));
  File f;
  ASSERT_EQ(f.Create(path, 1, 1, 8, 1, false), 0);
  char buffer[16] = {};
  size_t read = 0;
  ASSERT_EQ(f.Read(buffer, sizeof buffer, read), 0);
  EXPECT_EQ(std::string(buffer, read), "latin-1");
  f.Close();
  ASSERT_EQ(f.Create(zepcore::UTF8ToUTF16(Native("new-\xE9")), 2, 0, 1, 1, false), 0);
  f.Close();
  EXPECT_TRUE(fs::exists(Native("new-\xE9")));
}

TEST_F(FileTest, PositionPastEndAndSetEndOfFile) {
  File f;
  ASSERT_EQ(f.Create(Path("a"), 3, 0, 2, 1, false), 0);
  ASSERT_EQ(f.Write("ab", 2), 0);
  // The file holds two bytes; writing one at position 10 makes the size 11 and leaves bytes 2 to 9
  // as a gap that reads as zeros.
  ASSERT_EQ(f.SetPosition(10), 0);
  ASSERT_EQ(f.Write("z", 1), 0);
  Kiln::UInt64 size = 0;
  ASSERT_EQ(f.SizeOnDisk(size), 0);
  EXPECT_EQ(size, 11u);

  // Setting the end at a position past the end extends the file; before it, cuts it.
  ASSERT_EQ(f.SetPosition(20), 0);
  ASSERT_EQ(f.SetEndOfFile(), 0);
  ASSERT_EQ(File::SizeOnDisk(Path("a"), size), 0);
  EXPECT_EQ(size, 20u);
  // Cutting at 4 keeps "ab" and the first two zeros of the gap.
  ASSERT_EQ(f.SetPosition(4), 0);
  ASSERT_EQ(f.SetEndOfFile(), 0);
  f.Close();
  // The explicit length is needed: without it the expected string would end at the first NUL.
  EXPECT_EQ(ReadText("a"), std::string("ab\0\0", 4));

  // Reading at the end delivers fewer bytes than asked for, without failing.
  ASSERT_EQ(f.Create(Path("a"), 1, 1, 8, 1, false), 0);
  ASSERT_EQ(f.SetPosition(3), 0);
  char buffer[8];
  // Larger than the buffer, so the call must overwrite it. From position 3 of a 4-byte file there
  // is one byte left to deliver.
  size_t read = 9;
  ASSERT_EQ(f.Read(buffer, sizeof buffer, read), 0);
  EXPECT_EQ(read, 1u);
}

TEST_F(FileTest, PreallocateReservesRealBlocksAndCuts) {
  File f;
  ASSERT_EQ(f.Create(Path("p"), 2, 3, 2, 1, false), 0);
  ASSERT_EQ(f.Preallocate(1 << 20), 0);
  struct stat st{};
  ASSERT_EQ(::fstat(f.GetNativeHandle(), &st), 0);
  EXPECT_EQ(st.st_size, 1 << 20);
  // st_blocks counts units of 512 bytes, so 1 MiB needs at least 2048 of them. Merely setting the
  // size would pass the check above but leave the blocks unallocated, and a later write could
  // still run out of space.
  EXPECT_GE(st.st_blocks * 512, 1 << 20) << "not a sparse size";
  // A shorter size cuts the file.
  ASSERT_EQ(f.Preallocate(100), 0);
  Kiln::UInt64 size = 0;
  ASSERT_EQ(f.SizeOnDisk(size), 0);
  EXPECT_EQ(size, 100u);
  f.Close();
  EXPECT_EQ(f.Preallocate(1), Kiln::kFileResult_NotOpen);
}

TEST_F(FileTest, FolderListingAndTheVolumesBufferSize) {
  for (const char* name : {"b.cfa", "a.cfa", "c.pek", "sub/d.cfa", "sub/deeper/e.cfa"}) {
    fs::create_directories(fs::path(Native(name)).parent_path());
    std::ofstream(Native(name)) << "x";
  }
  // A folder whose name ends in the wanted extension must not be listed as a file.
  fs::create_directories(Native("folder.cfa"));
  auto names = [&](Kiln::UInt32 recursion, Kiln::SInt32 depth) {
    std::vector<std::string> found;
    for (const UTF16String& path : Kiln::Directory::GetContainedFilePaths(Path(""), u".cfa", recursion, depth))
      found.push_back(fs::relative(zepcore::UTF16ToUTF8(path), Native("")).string());
    return found;
  };
  // Vectors compare in order and the files were made as b, a, c, so the listing has to be sorted.
  // Recursion 0 stays in the folder whatever the depth; with recursion 1 a depth of 1 reaches sub
  // but not sub/deeper, and -1 sets no limit.
  EXPECT_EQ(names(0, -1), (std::vector<std::string>{"a.cfa", "b.cfa"}));
  EXPECT_EQ(names(1, 1), (std::vector<std::string>{"a.cfa", "b.cfa", "sub/d.cfa"}));
  EXPECT_EQ(names(1, -1), (std::vector<std::string>{"a.cfa", "b.cfa", "sub/d.cfa", "sub/deeper/e.cfa"}));
  // A missing folder gives an empty list, just as a folder without matches does.
  EXPECT_TRUE(Kiln::Directory::GetContainedFilePaths(Path("missing"), u"", 0, -1).empty());

  // A file not made yet is asked through its folder; a folder that is not there fails.
  Kiln::UInt32 bytes = 0;
  EXPECT_EQ(Kiln::DiskUtils::GetEfficientDiskBufferSizeFromPath(Path("not yet.cfa"), bytes), 0);
  EXPECT_GT(bytes, 0u);
  EXPECT_EQ(Kiln::DiskUtils::GetEfficientDiskBufferSizeFromPath(Path("missing/x.cfa"), bytes),
            Kiln::kFileResult_NotFound);
}

TEST_F(FileTest, ShareModesBetweenHandles) {
  WriteText("a", "data");
  // The second open succeeds only if each handle's access lies within the other's share mode. For
  // {2, 3, 1, 1} the first handle allows the second to read, but the second shares only reading
  // (1) while the first is writing (2), so it is refused.
  struct Case {
    Kiln::UInt32 mFirstAccess, mFirstShare, mSecondAccess, mSecondShare;
    bool mSecondOpens;
  };
  const Case kCases[] = {
      {1, 1, 1, 1, true},   // readers that share reading
      {1, 1, 2, 3, false},  // the reader does not share writing
      {1, 3, 2, 3, true},   // the reader shares writing with a writer that shares reading
      {2, 3, 1, 1, false},  // a reader that does not share writing meets a writer
      {3, 3, 3, 3, true},   // everybody shares everything
      {1, 0, 1, 1, false},  // an exclusive first handle
      {1, 3, 1, 0, false},  // an exclusive second handle while another is open
      {2, 1, 1, 3, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.mFirstAccess << "/" << c.mFirstShare << " then " << c.mSecondAccess
                                    << "/" << c.mSecondShare);
    // Declared inside the loop so that their destructors give up the share entries; an entry left
    // from one case could refuse the next.
    File first, second;
    ASSERT_EQ(first.Create(Path("a"), c.mFirstAccess, c.mFirstShare, 8, 1, false), 0);
    const Kiln::SInt32 result = second.Create(Path("a"), c.mSecondAccess, c.mSecondShare, 8, 1, false);
    EXPECT_EQ(result, c.mSecondOpens ? 0 : Kiln::kFileResult_SharingViolation);
    EXPECT_EQ(second.IsOpen(), c.mSecondOpens);
  }
  // A refused replace leaves the contents; after the close the file is free again.
  File reader, writer;
  ASSERT_EQ(reader.Create(Path("a"), 1, 1, 8, 1, false), 0);
  // Disposition 2 empties the file, so the share check has to come before any truncation, or a
  // refused open would still destroy the data.
  EXPECT_EQ(writer.Create(Path("a"), 2, 0, 2, 1, false), Kiln::kFileResult_SharingViolation);
  EXPECT_EQ(ReadText("a"), "data");
  reader.Close();
  EXPECT_EQ(writer.Create(Path("a"), 2, 0, 8, 1, false), 0);
  // Moving a handle carries its share entry along.
  File moved(std::move(writer));
  EXPECT_FALSE(writer.IsOpen());
  // This reader shares both reading and writing, so the refusal can only come from the share mode
  // 0 that moved took over from writer.
  EXPECT_EQ(reader.Create(Path("a"), 1, 3, 8, 1, false), Kiln::kFileResult_SharingViolation);
  moved.Close();
  EXPECT_EQ(reader.Create(Path("a"), 1, 3, 8, 1, false), 0);
}

TEST_F(FileTest, NativeHandleIsTheOpenDescriptor) {
  WriteText("a", "0123456789");
  File f;
  ASSERT_EQ(f.Create(Path("a"), 1, 1, 8, 1, false), 0);
  const int fd = f.GetNativeHandle();
  ASSERT_GE(fd, 0);
  const wftest::OpenDescriptor open(fd);
  char c = 0;
  // pread takes its own offset and leaves the file position alone; offset 7 holds the digit 7.
  ASSERT_EQ(::pread(fd, &c, 1, 7), 1);
  EXPECT_EQ(c, '7');
  f.Close();
  EXPECT_EQ(f.GetNativeHandle(), File::kInvalidNativeHandle);
  EXPECT_FALSE(open.IsOpen());  // really closed
}

TEST_F(FileTest, DeleteAndSizeByPath) {
  WriteText("a", std::string(10, 'a'));
  WriteText("b", std::string(20, 'b'));
  WriteText("c", std::string(30, 'c'));
  Kiln::UInt64 total = 0;
  for (const char* name : {"a", "b", "c"}) {
    Kiln::UInt64 size = 0;
    ASSERT_EQ(File::SizeOnDisk(Path(name), size), 0);
    total += size;
  }
  EXPECT_EQ(total, 60u);

  // Starts nonzero to show that a failed query sets the size to zero.
  Kiln::UInt64 size = 5;
  EXPECT_EQ(File::SizeOnDisk(Path("missing"), size), Kiln::kFileResult_NotFound);
  EXPECT_EQ(size, 0u);
  EXPECT_LT(File::SizeOnDisk(zepcore::UTF8ToUTF16(mDir.string()), size), 0);

  EXPECT_EQ(File::Delete(Path("a")), 0);
  EXPECT_FALSE(fs::exists(Native("a")));
  EXPECT_EQ(File::Delete(Path("a")), Kiln::kFileResult_NotFound);
  fs::create_directory(Native("d"));
  // The folder is empty, so a call that also removes empty folders, as the C library's remove
  // does, would wrongly succeed here.
  EXPECT_LT(File::Delete(Path("d")), 0);
  EXPECT_TRUE(fs::exists(Native("d")));
}

TEST_F(FileTest, MoveAnswersExactlyWhetherItMoved) {
  WriteText("a", "first");
  WriteText("b", "second");
  // POSIX rename silently replaces an existing target, so Move cannot rely on it alone.
  EXPECT_FALSE(File::Move(Path("a"), Path("b")));  // never replaces
  EXPECT_EQ(ReadText("a"), "first");
  EXPECT_EQ(ReadText("b"), "second");
  EXPECT_FALSE(File::Move(Path("missing"), Path("c")));
  EXPECT_FALSE(File::Move(Path("a"), Path("no-such-folder/c")));
  EXPECT_TRUE(fs::exists(Native("a")));

  EXPECT_TRUE(File::Move(Path("a"), Path("c")));
  EXPECT_FALSE(fs::exists(Native("a")));
  EXPECT_EQ(ReadText("c"), "first");
}

TEST_F(FileTest, MoveAcrossFileSystemsKeepsContentsAndTime) {
  struct stat here, there;
  // A rename cannot cross file systems, so Move has to copy and then delete the source. That path
  // is reached only when the two device numbers differ; otherwise the test is skipped.
  if (::stat(mDir.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  WriteText("a", "travelling");
  // The first entry is the access time, the second the modification time. Its 500 ns are five
  // units of 100 ns, so a copy that kept whole seconds only would be noticed.
  const struct timespec times[2] = {{1000000000, 0}, {1000000000, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Native("a").c_str(), times, 0), 0);
  const Kiln::UInt64 before = File::GetLastModificationTime(Path("a"));

  // The process id keeps parallel runs apart. The target lies outside the temporary folder, so the
  // test removes it itself.
  const std::string target = "/dev/shm/kiln-file-move-" + std::to_string(::getpid());
  ASSERT_TRUE(File::Move(Path("a"), zepcore::UTF8ToUTF16(target)));
  EXPECT_FALSE(fs::exists(Native("a")));
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "travelling");
  EXPECT_EQ(File::GetLastModificationTime(zepcore::UTF8ToUTF16(target)), before);
  fs::remove(target);
}

TEST_F(FileTest, ModificationTimeInWindowsFileTimeUnits) {
  WriteText("a", "x");
  // 2000-01-01T00:00:00Z plus 1234567 ns.
  const struct timespec times[2] = {{946684800, 0}, {946684800, 1234567}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Native("a").c_str(), times, 0), 0);
  // FILETIME counts 100 ns units from 1601, which is 11644473600 s before 1970. (946684800 +
  // 11644473600) * 10^7 gives the large number, and 1234567 ns / 100 rounds down to 12345.
  EXPECT_EQ(File::GetLastModificationTime(Path("a")), 125911584000000000ull + 12345);
  // Zero stands for a time that could not be read.
  EXPECT_EQ(File::GetLastModificationTime(Path("missing")), 0u);
}

}  // namespace
