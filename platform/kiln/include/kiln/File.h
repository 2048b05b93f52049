#pragma once
// Files with the foundation library's open flags over POSIX descriptors.
//
// Access: 1 read, 2 write, 3 read and write. Share mode (what other handles may do meanwhile): 0
// nothing, 1 read, 2 write, 3 read and write. Disposition: 1 create a new file (fails when it exists),
// 2 create or replace (an existing file is emptied), 8 open an existing file. Attributes and the flag
// have no effect on POSIX file systems.
//
// Share modes are honoured between the handles of this process, as Windows does between all handles:
// an open fails with kFileResult_SharingViolation when it asks for access that an open handle does not
// share, or shares less than an open handle uses. Other processes are not held off.
#include <cstddef>

#include "kiln/Types.h"

namespace Kiln {

constexpr SInt32 kFileResult_NotFound = static_cast<SInt32>(0xA00B0001u);
constexpr SInt32 kFileResult_AlreadyExists = static_cast<SInt32>(0xA00B0002u);
constexpr SInt32 kFileResult_AccessDenied = static_cast<SInt32>(0xA00B0003u);
constexpr SInt32 kFileResult_SharingViolation = static_cast<SInt32>(0xA00B0004u);
constexpr SInt32 kFileResult_NotOpen = static_cast<SInt32>(0xA00B0005u);
constexpr SInt32 kFileResult_InvalidArgument = static_cast<SInt32>(0xA00B0006u);
constexpr SInt32 kFileResult_InvalidPath = static_cast<SInt32>(0xA00B0007u);
constexpr SInt32 kFileResult_DiskFull = static_cast<SInt32>(0xA00B0008u);
constexpr SInt32 kFileResult_IOError = static_cast<SInt32>(0xA00B0009u);

class File {
 public:
  using NativeHandle = int;
  static constexpr NativeHandle kInvalidNativeHandle = -1;

  static constexpr UInt32 kAccess_Read = 1;
  static constexpr UInt32 kAccess_Write = 2;
  static constexpr UInt32 kAccess_ReadWrite = 3;
  static constexpr UInt32 kShare_None = 0;
  static constexpr UInt32 kShare_Read = 1;
  static constexpr UInt32 kShare_Write = 2;
  static constexpr UInt32 kShare_ReadWrite = 3;
  static constexpr UInt32 kDisposition_CreateNew = 1;
  static constexpr UInt32 kDisposition_CreateOrReplace = 2;
  static constexpr UInt32 kDisposition_OpenExisting = 8;

  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens or creates path, closing whatever this handle held first. Replacing needs write access.
  // Only a regular file opens: a directory or device answers kFileResult_AccessDenied, and a FIFO is
  // refused at once rather than waited on.
  SInt32 Create(const UTF16String& path, UInt32 access, UInt32 shareMode, UInt32 disposition,
                UInt32 attributes, bool flag);
  // Closing a closed handle answers 0.
  SInt32 Close();
  bool IsOpen() const { return mHandle != kInvalidNativeHandle; }

  // Reads until size bytes arrived or the file ended; outRead tells how many arrived.
  SInt32 Read(void* buffer, size_t size, size_t& outRead);
  // Writes all size bytes or fails; outWritten (when given) tells how many made it.
  SInt32 Write(const void* buffer, size_t size, size_t* outWritten = nullptr);
  // From the start of the file; a position past the end is allowed (a later write leaves zeros between).
  SInt32 SetPosition(UInt64 position);
  // Cuts or extends the file at the current position.
  SInt32 SetEndOfFile();
  // Makes the file exactly size bytes long with real blocks behind them, so that a full disk shows
  // now (kFileResult_DiskFull) rather than in a later write. A file system that cannot reserve space
  // gets the plain size. The position is left at size.
  SInt32 Preallocate(UInt64 size);
  // The byte size of the open file.
  SInt32 SizeOnDisk(UInt64& outSize) const;
  NativeHandle GetNativeHandle() const { return mHandle; }

  // The byte size of the file at path.
  static SInt32 SizeOnDisk(const UTF16String& path, UInt64& outSize);
  static SInt32 Delete(const UTF16String& path);
  // True exactly when the file or folder now lives at newPath. Never replaces an existing newPath;
  // a file moves across file systems by copy and delete, keeping its modification time.
  static bool Move(const UTF16String& path, const UTF16String& newPath);
  // In 100 ns units since 1601-01-01 UTC (Windows file time); 0 when it cannot be read.
  static UInt64 GetLastModificationTime(const UTF16String& path);
  // The file type the file system keeps for the file: always 0, POSIX file systems keep none.
  static UInt32 GetOSFileType(const UTF16String& path);

  // Copying. The destination is created or replaced with the source's bytes; a copy that fails or
  // is cancelled removes what it wrote. A destination that is the source itself
  // is refused (kFileResult_InvalidArgument) rather than emptied.
  using CopyProgressFunc = bool (*)(float fraction, void* data);
  static SInt32 Copy(const UTF16String& source, const UTF16String& destination);
  // As Copy, reporting the fraction copied after each block and once more with 1.0 at the end; a
  // false answer stops the copy with zepcore::kResult_Cancelled.
  static SInt32 CopyWithProgress(const UTF16String& source, const UTF16String& destination,
                                 CopyProgressFunc progress, void* data);

 private:
  void Release();

  NativeHandle mHandle = kInvalidNativeHandle;
  UInt64 mShareToken = 0;  // this handle's entry in the process's share table; 0 when none
};

}  // namespace Kiln
