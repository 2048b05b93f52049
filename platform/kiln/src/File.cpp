/*
 * Offers files with Windows-style share modes and result codes on top of Linux descriptors. Create
 * opens the descriptor, makes sure it is a regular file, enters it in a process-wide table of open
 * handles and only then empties it if asked; Close takes the entry out and closes the descriptor.
 * Reading, writing and resizing work on that descriptor at its current position. The static calls
 * take a path instead, which is checked and converted to UTF-8 first.
 */
#include "kiln/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "kiln/CriticalSection.h"
#include "kiln/PathUtils.h"

namespace Kiln {
namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr UInt64 kUnixEpochInFileTimeSeconds = 11644473600ull;
constexpr UInt64 kFileTimeUnitsPerSecond = 10000000ull;

// Callers pass errno on before any further system call, since close or another call could
// overwrite it. Codes not listed become kFileResult_IOError.
SInt32 ResultFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return kFileResult_NotFound;
    case EEXIST:
    case ENOTEMPTY:
      return kFileResult_AlreadyExists;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return kFileResult_AccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kFileResult_DiskFull;
    case EINVAL:
    case EBADF:
      return kFileResult_InvalidArgument;
    case ENAMETOOLONG:
    case ELOOP:
      return kFileResult_InvalidPath;
    default:
      return kFileResult_IOError;
  }
}

bool ToNativePath(const UTF16String& path, UTF8String& outPath) {
  if (!PathUtils::IsValidPath(path)) return false;
  outPath = zepcore::UTF16ToUTF8(path);
  return true;
}

// Every open handle of the process by file identity, so share modes can be checked as on Windows.
class ShareTable {
 public:
  static ShareTable& Instance() {
    // Never destroyed: handles in static objects may still close after exit starts.
    static ShareTable* sTable = new ShareTable();
    return *sTable;
  }

  // Registers the handle when it conflicts with none that is open; the token, else 0.
  UInt64 Register(const struct stat& st, UInt32 access, UInt32 share) {
    CriticalSectionLock lock(mLock, "File::Create");
    // This makes an empty list for a file not open yet. A refusal cannot leave it empty, because
    // refusing takes at least one entry.
    std::vector<Entry>& entries = mOpen[Key(st)];
    for (const Entry& e : entries) {
      // The check runs both ways: the new access must be allowed by every open handle's share
      // mode, and each open handle's access by the new share mode. If a reader shares reading
      // only, a second reader that also shares reading gets in, but a writer is refused.
      if ((access & ~e.mShare) != 0 || (e.mAccess & ~share) != 0) return 0;
    }
    // Counting starts at 1, which leaves 0 free to mean refused.
    const UInt64 token = ++mLastToken;
    entries.push_back(Entry{token, access, share});
    // Lets Unregister find the file from the token alone, without asking the descriptor again.
    mKeys.emplace(token, Key(st));
    return token;
  }

  void Unregister(UInt64 token) {
    CriticalSectionLock lock(mLock, "File::Close");
    const auto key = mKeys.find(token);
    if (key == mKeys.end()) return;
    const auto open = mOpen.find(key->second);
    if (open != mOpen.end()) {
      std::vector<Entry>& entries = open->second;
      for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->mToken == token) {
          entries.erase(it);
          break;
        }
      }
      // Dropping the empty list keeps the table down to files that are open now.
      if (entries.empty()) mOpen.erase(open);
    }
    mKeys.erase(key);
  }

 private:
  using FileKey = std::pair<dev_t, ino_t>;
  struct Entry {
    UInt64 mToken;
    UInt32 mAccess;
    UInt32 mShare;
  };
  // Device and inode identify the file itself, so different paths, symbolic links and hard links
  // to one file all meet in the same list.
  static FileKey Key(const struct stat& st) { return {st.st_dev, st.st_ino}; }

  CriticalSection mLock;
  std::map<FileKey, std::vector<Entry>> mOpen;  // guarded by mLock
  std::map<UInt64, FileKey> mKeys;              // guarded by mLock
  UInt64 mLastToken = 0;                        // guarded by mLock
};

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes everything or fails with errno set.
bool WriteAll(int fd, const char* data, size_t size, size_t& outWritten) {
  // outWritten counts up as chunks succeed, so after a failure it still tells how much reached the
  // file.
  outWritten = 0;
  while (outWritten < size) {
    // write answers with a signed count, so one call is not asked for more than SSIZE_MAX bytes.
    const size_t chunk = std::min<size_t>(size - outWritten, SSIZE_MAX);
    const ssize_t n = ::write(fd, data + outWritten, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Without this, a write that makes no progress would loop forever; errno is set because
    // callers read it after a false result.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    outWritten += static_cast<size_t>(n);
  }
  return true;
}

// Copies a regular file to a destination that must not exist yet, keeping mode and modification
// time. A failed copy leaves no destination behind.
bool CopyForMove(const UTF8String& from, const UTF8String& to) {
  const int in = OpenRetrying(from.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (in < 0) return false;
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  // O_EXCL makes an existing destination fail here, before the unlink further down could delete a
  // file this copy did not make.
  const int out = OpenRetrying(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    size_t written = 0;
    if (!WriteAll(out, buffer.data(), static_cast<size_t>(n), written)) {
      ok = false;
      break;
    }
  }
  // Set after the last write, since writing would move the modification time forward again.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (ok && ::futimens(out, times) != 0) ok = false;
  // Some file systems report a failed write only at close, so this result must count before Move
  // deletes the source.
  if (::close(out) != 0) ok = false;
  ::close(in);
  if (!ok) ::unlink(to.c_str());
  return ok;
}

}  // namespace

// The result of Close is lost here; a caller that needs to know of a late write error calls Close
// itself.
File::~File() { Close(); }

// Handle and share token move together and the source is left closed, so the descriptor is closed
// and the entry removed just once.
File::File(File&& other) noexcept
    : mHandle(std::exchange(other.mHandle, kInvalidNativeHandle)), mShareToken(std::exchange(other.mShareToken, 0)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    mHandle = std::exchange(other.mHandle, kInvalidNativeHandle);
    mShareToken = std::exchange(other.mShareToken, 0);
  }
  return *this;
}

SInt32 File::Create(const UTF16String& path, UInt32 access, UInt32 shareMode, UInt32 disposition,
                    UInt32 /*attributes*/, bool /*flag*/) {
  // A File holds one handle at most; the old one is given up even if the new open then fails.
  Close();
  if (access < kAccess_Read || access > kAccess_ReadWrite || shareMode > kShare_ReadWrite)
    return kFileResult_InvalidArgument;
  // Not blocking: opening a FIFO would wait for a peer; only regular files are taken.
  int flags = O_CLOEXEC | O_NONBLOCK;
  flags |= access == kAccess_Read ? O_RDONLY : access == kAccess_Write ? O_WRONLY : O_RDWR;
  switch (disposition) {
    case kDisposition_CreateNew:
      flags |= O_CREAT | O_EXCL;
      break;
    case kDisposition_CreateOrReplace:
      // Emptied only after the share check, so a refused open leaves the file's contents alone.
      if ((access & kAccess_Write) == 0) return kFileResult_InvalidArgument;
      // No O_EXCL here: an existing file is opened with its contents, and a missing one is made.
      flags |= O_CREAT;
      break;
    case kDisposition_OpenExisting:
      break;
    default:
      return kFileResult_InvalidArgument;
  }
  UTF8String native;
  if (!ToNativePath(path, native)) return kFileResult_InvalidPath;

  const int fd = OpenRetrying(native.c_str(), flags, 0666);
  if (fd < 0) return ResultFromErrno(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const SInt32 result = ResultFromErrno(errno);
    ::close(fd);
    return result;
  }
  // A directory opened for reading gets as far as this and is refused with the same code that
  // EISDIR gives when writing. For a regular file, O_NONBLOCK is only needed during the open and
  // is taken off again.
  if (!S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return kFileResult_AccessDenied;
  }
  // Registered by fstat of the open descriptor, not by path, so the entry belongs to the very file
  // that was opened even if the path is renamed meanwhile.
  const UInt64 token = ShareTable::Instance().Register(st, access, shareMode);
  if (token == 0) {
    ::close(fd);
    return kFileResult_SharingViolation;
  }
  // An empty file needs no truncation. If it fails, the entry goes as well as the descriptor; a
  // leftover entry would keep blocking later opens of this file.
  if (disposition == kDisposition_CreateOrReplace && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
    const SInt32 result = ResultFromErrno(errno);
    ShareTable::Instance().Unregister(token);
    ::close(fd);
    return result;
  }
  // Members are set only after every step has succeeded, so a failed Create leaves the object
  // closed.
  mHandle = fd;
  mShareToken = token;
  return 0;
}

void File::Release() {
  // Zeroing the token while passing it on makes a second call do nothing.
  if (mShareToken != 0) ShareTable::Instance().Unregister(std::exchange(mShareToken, 0));
}

SInt32 File::Close() {
  if (!IsOpen()) return 0;
  // The entry goes while the descriptor is still open. An open file keeps its inode number, so a
  // new file cannot take over that number and run into the old entry.
  Release();
  const int fd = std::exchange(mHandle, kInvalidNativeHandle);
  // No retry on EINTR: the descriptor is gone either way on Linux.
  if (::close(fd) != 0 && errno != EINTR) return ResultFromErrno(errno);
  return 0;
}

SInt32 File::Read(void* buffer, size_t size, size_t& outRead) {
  outRead = 0;
  if (!IsOpen()) return kFileResult_NotOpen;
  if (size != 0 && !buffer) return kFileResult_InvalidArgument;
  char* out = static_cast<char*>(buffer);
  // Reads on until the buffer is full or the file ends, so a short count with result 0 means end
  // of file: asking for 100 bytes with 40 left gives 0 and outRead 40. After an error, outRead
  // holds the bytes read before it.
  while (outRead < size) {
    const size_t chunk = std::min<size_t>(size - outRead, SSIZE_MAX);
    const ssize_t n = ::read(mHandle, out + outRead, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ResultFromErrno(errno);
    }
    if (n == 0) break;
    outRead += static_cast<size_t>(n);
  }
  return 0;
}

SInt32 File::Write(const void* buffer, size_t size, size_t* outWritten) {
  if (outWritten) *outWritten = 0;
  if (!IsOpen()) return kFileResult_NotOpen;
  if (size != 0 && !buffer) return kFileResult_InvalidArgument;
  size_t written = 0;
  const bool ok = WriteAll(mHandle, static_cast<const char*>(buffer), size, written);
  // Reported on failure too, so the caller can see how far a full disk let the write get.
  if (outWritten) *outWritten = written;
  return ok ? 0 : ResultFromErrno(errno);
}

SInt32 File::SetPosition(UInt64 position) {
  if (!IsOpen()) return kFileResult_NotOpen;
  // A larger value would turn negative as off_t. Going past the end is allowed and does not change
  // the file's length by itself.
  if (position > static_cast<UInt64>(INT64_MAX)) return kFileResult_InvalidArgument;
  if (::lseek(mHandle, static_cast<off_t>(position), SEEK_SET) < 0) return ResultFromErrno(errno);
  return 0;
}

SInt32 File::SetEndOfFile() {
  if (!IsOpen()) return kFileResult_NotOpen;
  // Seeking by 0 from the current position just reads it. The file is then cut there, or extended
  // with zeros when the position lies past the end.
  const off_t position = ::lseek(mHandle, 0, SEEK_CUR);
  if (position < 0 || ::ftruncate(mHandle, position) != 0) return ResultFromErrno(errno);
  return 0;
}

SInt32 File::Preallocate(UInt64 size) {
  if (!IsOpen()) return kFileResult_NotOpen;
  if (size > static_cast<UInt64>(INT64_MAX)) return kFileResult_InvalidArgument;
  // fallocate rejects a length of 0, so that case goes straight to the cut below. Where the file
  // system has no support, the file still gets its length, only without reserved space. The
  // position is left at the new end, so a caller that writes from the start must call
  // SetPosition(0) first.
  if (size != 0 && ::fallocate(mHandle, 0, 0, static_cast<off_t>(size)) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
    return ResultFromErrno(errno);
  // fallocate only grows: a longer file is cut to the size.
  const SInt32 result = SetPosition(size);
  return result < 0 ? result : SetEndOfFile();
}

SInt32 File::SizeOnDisk(UInt64& outSize) const {
  outSize = 0;
  if (!IsOpen()) return kFileResult_NotOpen;
  struct stat st;
  if (::fstat(mHandle, &st) != 0) return ResultFromErrno(errno);
  // This is the file's length, not the space its blocks take; sparse files can take less.
  outSize = static_cast<UInt64>(st.st_size);
  return 0;
}

SInt32 File::SizeOnDisk(const UTF16String& path, UInt64& outSize) {
  outSize = 0;
  UTF8String native;
  if (!ToNativePath(path, native)) return kFileResult_InvalidPath;
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) return ResultFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return kFileResult_AccessDenied;
  outSize = static_cast<UInt64>(st.st_size);
  return 0;
}

SInt32 File::Delete(const UTF16String& path) {
  UTF8String native;
  if (!ToNativePath(path, native)) return kFileResult_InvalidPath;
  // Only the name is removed: handles already open keep their data until they close. A directory
  // gives EISDIR on Linux and so kFileResult_AccessDenied.
  if (::unlink(native.c_str()) != 0) return ResultFromErrno(errno);
  return 0;
}

bool File::Move(const UTF16String& path, const UTF16String& newPath) {
  UTF8String from, to;
  if (!ToNativePath(path, from) || !ToNativePath(newPath, to)) return false;
  // The rename and the check for an existing destination are one atomic step here, and the usual
  // case ends with this call.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EINVAL || errno == ENOSYS) {
    // The file system cannot refuse replacing by itself; check first and accept the small race.
    struct stat st;
    // lstat sees a dangling link as an existing destination, which stat would miss. Only ENOENT
    // proves that the name is free; any other error counts as a refusal.
    if (::lstat(to.c_str(), &st) == 0 || errno != ENOENT) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
  }
  // Only a move between file systems goes on to the copy. Other errors, including a destination
  // that already exists, end the move with the source untouched.
  if (errno != EXDEV) return false;
  // Takes regular files only, so a folder can be moved within one file system but not to another.
  if (!CopyForMove(from, to)) return false;
  if (::unlink(from.c_str()) != 0) {
    // Both would now exist; take the copy back so the answer stays definite.
    ::unlink(to.c_str());
    return false;
  }
  return true;
}

UInt64 File::GetLastModificationTime(const UTF16String& path) {
  UTF8String native;
  if (!ToNativePath(path, native)) return 0;
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) return 0;
  // Signed arithmetic, because times before 1970 have negative seconds; a sum still below zero
  // lies before 1601 and gives 0, the same answer as a failure.
  const SInt64 seconds = static_cast<SInt64>(st.st_mtim.tv_sec) + static_cast<SInt64>(kUnixEpochInFileTimeSeconds);
  if (seconds < 0) return 0;
  // One unit is 100 nanoseconds, hence the division. A time 1 second and 500 nanoseconds after the
  // start of 1970 gives 11644473601 * 10000000 + 5 = 116444736010000005.
  return static_cast<UInt64>(seconds) * kFileTimeUnitsPerSecond + static_cast<UInt64>(st.st_mtim.tv_nsec) / 100;
}

UInt32 File::GetOSFileType(const UTF16String&) { return 0; }

}  // namespace Kiln
