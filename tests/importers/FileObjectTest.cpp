/*
 * Tests a reference-counted file object against real files in a temporary folder. Creating one
 * only stores a path; opening, moving and deleting then act on that path, and a successful move
 * changes it for the calls after it. A second Kiln::File on the same path probes which sharing the
 * object asked for, and a descriptor noted while the file is open shows when it really closes.
 * Closing, deleting and the last release each end an open.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "importers/FileObject.h"
#include "support/OpenDescriptor.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

class FileObjectTest : public wftest::TempDirTest {
 protected:
  FileObjectTest() : TempDirTest("file-object") {}
};

TEST_F(FileObjectTest, CreateOpensNothingAndAnswersOnlyItsInterfaces) {
  Kiln::InterfaceRef<HW::IFile> file = Ost::FileObject::Create(Path("absent"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetPath(), Path("absent"));
  EXPECT_EQ(file->GetPlatformFileHandle(), Kiln::File::kInvalidNativeHandle);
  EXPECT_FALSE(fs::exists(Native("absent")));

  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(file->QueryInterface(HW::IFile::GetInterfaceID(), &out), 0);
  EXPECT_EQ(out, file.Get());
  // A successful query adds a reference that the caller must give back, or the object would
  // outlive its last holder. The pointer is cast to exactly the type that was asked for, as a void
  // pointer carries no type of its own.
  static_cast<HW::IFile*>(out)->Release();
  EXPECT_EQ(file->QueryInterface(Kiln::KilnUnknown::GetInterfaceID(), &out), 0);
  EXPECT_EQ(out, static_cast<Kiln::KilnUnknown*>(file.Get()));
  static_cast<Kiln::KilnUnknown*>(out)->Release();

  // A non-null start value, so that the null after the refused query must have been written by the
  // call.
  out = reinterpret_cast<void*>(1);
  const Kiln::Guid other(std::string_view("{00000000-1111-2222-3333-444444444444}"));
  EXPECT_EQ(file->QueryInterface(other, &out), zepcore::kResult_InterfaceNotFound);
  EXPECT_EQ(out, nullptr);

  Kiln::InterfaceRef<HW::IFile> self = file->GetSelfRef();
  EXPECT_TRUE(self == file);
  EXPECT_EQ(file->ReservedOperation1(), 0);
  EXPECT_EQ(file->ReservedOperation2(), 0);
}

TEST_F(FileObjectTest, OpenReadsAnExistingFileAndLetsOthersReadOnly) {
  Kiln::InterfaceRef<HW::IFile> file = Ost::FileObject::Create(Path("a"));
  EXPECT_EQ(file->Open(Kiln::File::kAccess_Read), Kiln::kFileResult_NotFound);  // never creates
  EXPECT_FALSE(fs::exists(Native("a")));

  WriteText("a", "twelve bytes");
  ASSERT_EQ(file->Open(Kiln::File::kAccess_Read), 0);
  Kiln::UInt64 size = 0;
  ASSERT_EQ(file->GetSizeOnDisk(size), 0);
  EXPECT_EQ(size, 12u);
  char buffer[12];
  size_t read = 0;
  ASSERT_EQ(static_cast<Ost::FileObject*>(file.Get())->GetFile().Read(buffer, sizeof buffer, read), 0);
  EXPECT_EQ(std::string(buffer, read), "twelve bytes");
  char c = 0;
  // The read above has moved the file position to the end, but pread takes its own offset. Byte 7
  // of "twelve bytes" is the 'b', so the native handle does belong to this file.
  EXPECT_EQ(::pread(file->GetPlatformFileHandle(), &c, 1, 7), 1);
  EXPECT_EQ(c, 'b');

  Kiln::File reader, writer;
  // The two calls differ only in the access they ask for, 1 against 2. The refusal of the second
  // therefore comes from what the open object shares.
  EXPECT_EQ(reader.Create(Path("a"), 1, 3, 8, 1, false), 0);
  EXPECT_EQ(writer.Create(Path("a"), 2, 3, 8, 1, false), Kiln::kFileResult_SharingViolation);
}

TEST_F(FileObjectTest, CreateFilePassesDispositionAndShareMode) {
  Kiln::InterfaceRef<HW::IFile> file = Ost::FileObject::Create(Path("a"));
  ASSERT_EQ(file->CreateFile(Kiln::File::kAccess_ReadWrite, Kiln::File::kDisposition_CreateNew, Kiln::File::kShare_None), 0);
  Kiln::File other;
  // The same arguments succeed against a file opened through Open, so it is the missing share that
  // refuses even a reader here.
  EXPECT_EQ(other.Create(Path("a"), 1, 3, 8, 1, false), Kiln::kFileResult_SharingViolation);
  ASSERT_EQ(static_cast<Ost::FileObject*>(file.Get())->GetFile().Write("abc", 3), 0);
  ASSERT_EQ(file->Close(), 0);
  EXPECT_EQ(file->CreateFile(3, Kiln::File::kDisposition_CreateNew, 3), Kiln::kFileResult_AlreadyExists);

  // The refused creation leaves the object usable, and it can open the existing file. The writer
  // turned away in the test of Open gets in below, because writing is shared this time.
  ASSERT_EQ(file->CreateFileAlternate(Kiln::File::kAccess_Read, Kiln::File::kDisposition_OpenExisting,
                                      Kiln::File::kShare_ReadWrite),
            0);
  EXPECT_EQ(other.Create(Path("a"), 2, 3, 8, 1, false), 0);
  Kiln::UInt64 size = 0;
  ASSERT_EQ(file->GetSizeOnDisk(size), 0);
  EXPECT_EQ(size, 3u);
}

TEST_F(FileObjectTest, DeleteClosesTheOpenFileFirst) {
  WriteText("a", "x");
  Kiln::InterfaceRef<HW::IFile> file = Ost::FileObject::Create(Path("a"));
  ASSERT_EQ(file->Open(Kiln::File::kAccess_Read), 0);
  // Noted before the deletion, since the object gives an invalid handle afterwards. A missing name
  // alone would prove little: on this platform an open file can be removed from its folder while
  // its descriptor stays open.
  const wftest::OpenDescriptor open(file->GetPlatformFileHandle());
  EXPECT_EQ(file->Delete(), 0);
  EXPECT_FALSE(fs::exists(Native("a")));
  EXPECT_EQ(file->GetPlatformFileHandle(), Kiln::File::kInvalidNativeHandle);
  EXPECT_FALSE(open.IsOpen());
  EXPECT_EQ(file->Delete(), Kiln::kFileResult_NotFound);
}

// Covers two ways to fail, a target that exists and a folder that doesn't. After either, the
// object must still name the old file, or later calls would act on the wrong one.
TEST_F(FileObjectTest, PathFollowsOnlyASuccessfulMove) {
  WriteText("a", "x");
  WriteText("taken", "y");
  Kiln::InterfaceRef<HW::IFile> file = Ost::FileObject::Create(Path("a"));
  EXPECT_FALSE(file->Move(Path("taken")));
  EXPECT_EQ(file->GetPath(), Path("a"));
  EXPECT_FALSE(file->Move(Path("no-such-folder/b")));
  EXPECT_EQ(file->GetPath(), Path("a"));

  EXPECT_TRUE(file->Move(Path("b")));
  EXPECT_EQ(file->GetPath(), Path("b"));
  EXPECT_TRUE(fs::exists(Native("b")));
  // The object now works on the new path.
  EXPECT_EQ(file->Delete(), 0);
  EXPECT_FALSE(fs::exists(Native("b")));
}

TEST_F(FileObjectTest, LastReleaseClosesTheFile) {
  WriteText("a", "x");
  // Must outlive the block that holds the references, but can be filled only once the file is
  // open, hence the optional.
  std::optional<wftest::OpenDescriptor> open;
  {
    Kiln::InterfaceRef<HW::IFile> file = Ost::FileObject::Create(Path("a"));
    ASSERT_EQ(file->Open(Kiln::File::kAccess_Read), 0);
    open.emplace(file->GetPlatformFileHandle());
    // With a second reference, resetting the first must not close anything. The end of the block
    // drops the second one, and that is the release that closes.
    Kiln::InterfaceRef<HW::IFile> second = file;
    file.Reset();
    EXPECT_TRUE(open->IsOpen());  // still referenced
  }
  EXPECT_FALSE(open->IsOpen());
  // And its share entry is gone: an exclusive writer may open now.
  Kiln::File writer;
  EXPECT_EQ(writer.Create(Path("a"), 2, 0, 8, 1, false), 0);
}

}  // namespace
