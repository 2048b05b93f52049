#include "importers/XMPFileWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "importers/MetadataService.h"
#include "xmp/TXMPFiles.h"

namespace Ost {
namespace {

using Meta = TXMPMeta<std::string>;
using Files = TXMPFiles<std::string>;

constexpr uint32_t kReadFlags = kXMPFiles_OpenForRead | kXMPFiles_OpenUseSmartHandler | kXMPFiles_OpenLimitedScanning;
constexpr uint32_t kUpdateFlags =
    kXMPFiles_OpenForUpdate | kXMPFiles_OpenUseSmartHandler | kXMPFiles_OpenLimitedScanning;
constexpr size_t kCopyRandomLength = 6;  // the XXXXXX of mkstemps
// Longer extensions are left off the copy's name, which must stay within the folder's name limit.
constexpr size_t kMaxCopyExtension = 16;
// A chunk that holds the packet is hardly larger than it (AIFF puts a four-byte signature first).
constexpr size_t kChunkSlack = 64;
constexpr int kMaxChunksWalked = 4096;

class Descriptor {
 public:
  explicit Descriptor(int inFd = -1) : mFd(inFd) {}
  ~Descriptor() {
    if (mFd >= 0) ::close(mFd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return mFd; }

 private:
  int mFd;
};

bool ReadAt(int inFd, std::string& outBytes, size_t inSize, off_t inOffset) {
  outBytes.assign(inSize, '\0');
  for (size_t done = 0; done < inSize;) {
    const ssize_t n = ::pread(inFd, outBytes.data() + done, inSize - done, inOffset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAt(int inFd, const std::string& inBytes, off_t inOffset) {
  for (size_t done = 0; done < inBytes.size();) {
    const ssize_t n = ::pwrite(inFd, inBytes.data() + done, inBytes.size() - done, inOffset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

uint32_t ChunkSize(const unsigned char* inBytes, bool inBigEndian) {
  return inBigEndian ? (uint32_t{inBytes[0]} << 24 | uint32_t{inBytes[1]} << 16 | uint32_t{inBytes[2]} << 8 | inBytes[3])
                     : (uint32_t{inBytes[3]} << 24 | uint32_t{inBytes[2]} << 16 | uint32_t{inBytes[1]} << 8 | inBytes[0]);
}

// WAV and AIFF handlers do not say where the packet lies: it is the content of one top-level chunk
// (after a signature in AIFF). Walks the chunk headers only, so the media bytes are never read.
std::optional<off_t> FindPacketInChunks(int inFd, off_t inFileSize, const std::string& inPacket) {
  std::string header;
  if (!ReadAt(inFd, header, 12, 0)) return std::nullopt;
  const bool riff = header.compare(0, 4, "RIFF") == 0;
  const bool form = header.compare(0, 4, "FORM") == 0;
  if (!riff && !form) return std::nullopt;
  off_t at = 12;
  for (int walked = 0; walked < kMaxChunksWalked && at + 8 <= inFileSize; ++walked) {
    if (!ReadAt(inFd, header, 8, at)) return std::nullopt;
    const uint32_t size = ChunkSize(reinterpret_cast<const unsigned char*>(header.data()) + 4, form);
    const off_t data = at + 8;
    if (size >= inPacket.size() && size <= inPacket.size() + kChunkSlack && data + size <= inFileSize) {
      std::string content;
      if (!ReadAt(inFd, content, size, data)) return std::nullopt;
      const size_t found = content.find(inPacket);
      if (found != std::string::npos) return data + static_cast<off_t>(found);
    }
    at = data + size + (size & 1);
  }
  return std::nullopt;
}

// Everything the handler would answer, in one form, so two objects can be compared.
std::string Canonical(const Meta& inMeta) {
  std::string text;
  inMeta.SerializeToBuffer(&text, kXMP_OmitPacketWrapper, 0);
  return text;
}

bool CopyFileContents(int inFrom, int inTo) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(inFrom, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(inTo, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

bool IsCopyName(const char* inName) {
  const size_t prefix = std::strlen(XMPFileWriter::kCopyPrefix);
  if (std::strncmp(inName, XMPFileWriter::kCopyPrefix, prefix) != 0) return false;
  const char* random = inName + prefix;
  for (size_t i = 0; i < kCopyRandomLength; ++i) {
    const char c = random[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  const char next = random[kCopyRandomLength];
  return next == '\0' || next == '.';
}

// A write in place is not atomic when the writer is killed half-way through it: the old bytes wait in
// an undo record beside the file until the new ones are on disk. One home of the record's layout:
// "wf-undo <device> <inode> <offset> <length> <name>\n", then the old bytes, then the new ones.
constexpr const char* kUndoExtension = ".undo";
constexpr const char* kUndoMagic = "wf-undo";

struct UndoRecord {
  dev_t mDevice = 0;
  ino_t mInode = 0;
  off_t mOffset = 0;
  std::string mName;
  std::string mOld;
  std::string mNew;  // as long as the old
};

std::string FormatUndoRecord(const UndoRecord& inRecord) {
  return std::string(kUndoMagic) + " " + std::to_string(inRecord.mDevice) + " " + std::to_string(inRecord.mInode) +
         " " + std::to_string(inRecord.mOffset) + " " + std::to_string(inRecord.mOld.size()) + " " + inRecord.mName +
         "\n" + inRecord.mOld + inRecord.mNew;
}

std::optional<UndoRecord> ParseUndoRecord(const std::string& inText) {
  const size_t end = inText.find('\n');
  if (end == std::string::npos) return std::nullopt;
  const std::string head = inText.substr(0, end);
  char magic[8] = {};
  unsigned long long device = 0, inode = 0, length = 0;
  long long offset = 0;
  int nameAt = 0;
  if (std::sscanf(head.c_str(), "%7s %llu %llu %lld %llu %n", magic, &device, &inode, &offset, &length, &nameAt) != 5 ||
      std::strcmp(magic, kUndoMagic) != 0 || nameAt <= 0 || offset < 0 || inText.size() - end - 1 != 2 * length)
    return std::nullopt;
  UndoRecord record{static_cast<dev_t>(device), static_cast<ino_t>(inode), static_cast<off_t>(offset),
                    head.substr(static_cast<size_t>(nameAt)), inText.substr(end + 1, length),
                    inText.substr(end + 1 + length)};
  if (record.mName.empty() || record.mName.find('/') != std::string::npos) return std::nullopt;
  return record;
}

// Puts back the old bytes of a write in place that did not end, unless the file has moved on since.
void RestoreFromUndoRecord(int inDirFd, int inRecordFd) {
  std::string text;
  struct stat status {};
  if (::fstat(inRecordFd, &status) != 0 || !ReadAt(inRecordFd, text, static_cast<size_t>(status.st_size), 0)) return;
  const std::optional<UndoRecord> record = ParseUndoRecord(text);
  if (!record) return;
  const Descriptor media(::openat(inDirFd, record->mName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat mediaStatus {};
  if (media.Get() < 0 || ::fstat(media.Get(), &mediaStatus) != 0 || !S_ISREG(mediaStatus.st_mode) ||
      mediaStatus.st_dev != record->mDevice || mediaStatus.st_ino != record->mInode)
    return;
  std::string there;
  // The new packet went in whole, or the write was cut and the old one goes back.
  if (!ReadAt(media.Get(), there, record->mOld.size(), record->mOffset) || there == record->mOld ||
      there == record->mNew)
    return;
  if (WriteAt(media.Get(), record->mOld, record->mOffset)) ::fdatasync(media.Get());
}

bool SameFileState(const struct stat& inA, const struct stat& inB) {
  return inA.st_ino == inB.st_ino && inA.st_size == inB.st_size && inA.st_mtim.tv_sec == inB.st_mtim.tv_sec &&
         inA.st_mtim.tv_nsec == inB.st_mtim.tv_nsec;
}

// Removes the file at the end of the scope unless disarmed.
struct RemoveOnExit {
  const std::string& mPath;
  bool mArmed = true;
  ~RemoveOnExit() {
    if (mArmed) ::unlink(mPath.c_str());
  }
};

// Through a symbolic link the file it names is written, not the link.
std::string ResolvedPath(const std::string& inPath) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(inPath.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : inPath;
}

}  // namespace

std::string XMPFileWriter::FolderOf(const std::string& inPath) {
  const size_t slash = inPath.rfind('/');
  return slash == std::string::npos ? std::string("./") : inPath.substr(0, slash + 1);
}

bool XMPFileWriter::WriteInPlace(const std::string& inLinkPath, const Meta& inMeta) {
  const std::string path = ResolvedPath(inLinkPath);
  std::string old;
  XMP_PacketInfo info;
  uint32_t format = kXMP_UnknownFile;
  {
    Files file;
    if (!file.OpenFile(path.c_str(), kXMP_UnknownFile, kReadFlags)) return false;
    file.GetFileInfo(nullptr, nullptr, &format, nullptr);
    if (!file.GetXMP(nullptr, &old, &info)) return false;
  }
  // A checksum covers the packet in these formats, and only UTF-8 packets with a wrapper have padding.
  if (format == kXMP_PNGFile || format == kXMP_UCFFile || info.charForm != 0 || old.rfind("<?xpacket begin=", 0) != 0)
    return false;

  std::string packet;
  try {
    inMeta.SerializeToBuffer(&packet, kXMP_ExactPacketLength, static_cast<uint32_t>(old.size()));
  } catch (const Xmp::XmpError&) {
    return false;  // does not fit
  }
  if (packet.size() != old.size()) return false;

  const Descriptor fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  struct stat status {};
  if (fd.Get() < 0 || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  std::optional<off_t> offset;
  if (info.offset >= 0)
    offset = static_cast<off_t>(info.offset);
  else
    offset = FindPacketInChunks(fd.Get(), status.st_size, old);
  // The bytes there must be the packet the handler read, or the place is not known after all.
  std::string there;
  if (!offset || !ReadAt(fd.Get(), there, old.size(), *offset) || there != old) return false;

  const std::string folder = FolderOf(path);
  std::string undoPath = folder + kCopyPrefix + std::string(kCopyRandomLength, 'X') + kUndoExtension;
  const Descriptor undo(::mkostemps(undoPath.data(), static_cast<int>(std::strlen(kUndoExtension)), O_CLOEXEC));
  if (undo.Get() < 0) return false;
  // Kept when the old bytes could not be put back: the next write to the folder tries again.
  RemoveOnExit removeUndo{undoPath};
  const UndoRecord record{status.st_dev, status.st_ino, *offset, path.substr(path.rfind('/') + 1), old, packet};
  if (::flock(undo.Get(), LOCK_EX) != 0 || !WriteAt(undo.Get(), FormatUndoRecord(record), 0) || ::fsync(undo.Get()) != 0)
    return false;

  if (!WriteAt(fd.Get(), packet, *offset) || ::fdatasync(fd.Get()) != 0) {
    // Whatever part went in is taken back; the copy is the way then.
    removeUndo.mArmed = WriteAt(fd.Get(), old, *offset) && ::fdatasync(fd.Get()) == 0;
    return false;
  }
  // Handlers that also keep values outside the packet let those win on reading: then the handler
  // has to write them too, and the old packet goes back.
  bool same = false;
  try {
    Files file;
    Meta read;
    same = file.OpenFile(path.c_str(), kXMP_UnknownFile, kReadFlags) && file.GetXMP(&read) &&
           Canonical(read) == Canonical(Meta(packet.data(), packet.size()));
  } catch (const Xmp::XmpError&) {
  }
  if (same) return true;
  if (!WriteAt(fd.Get(), old, *offset) || ::fdatasync(fd.Get()) != 0) {
    removeUndo.mArmed = false;
    throw Xmp::XmpError(Xmp::kXmpErr_ExternalFailure, "the old packet could not be put back");
  }
  return false;
}

void XMPFileWriter::WriteThroughHandler(const std::string& inPath, const Meta& inMeta) {
  Files file;
  if (!file.OpenFile(inPath.c_str(), kXMP_UnknownFile, kUpdateFlags))
    throw Xmp::XmpError(Xmp::kXmpErr_NoFileHandler, "OpenFile returned false");
  file.PutXMP(inMeta);
  file.CloseFile();
}

Kiln::SInt32 XMPFileWriter::WriteThroughCopy(const std::string& inLinkPath, const Meta& inMeta) {
  const std::string path = ResolvedPath(inLinkPath);
  const std::string folder = FolderOf(path);
  const std::string name = path.substr(path.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
  // Handlers know some formats by their extension, so the copy keeps a short one.
  if (extension.size() > kMaxCopyExtension) extension.clear();

  const Descriptor from(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat original {};
  if (from.Get() < 0 || ::fstat(from.Get(), &original) != 0)
    throw Xmp::XmpError(Xmp::kXmpErr_ExternalFailure, "the media file does not open");
  // Other names of the file would keep the old one.
  if (original.st_nlink > 1) return zepcore::kResult_FileShared;
  // A read lease is granted only while nobody has the file open for writing; held, it tells when a
  // writer comes. Its break signal is one that is ignored unless someone asks for it.
  if (::fcntl(from.Get(), F_SETSIG, SIGURG) != 0 || ::fcntl(from.Get(), F_SETLEASE, F_RDLCK) != 0)
    return zepcore::kResult_FileShared;
  struct Lease {
    int mFd;
    ~Lease() { ::fcntl(mFd, F_SETLEASE, F_UNLCK); }
  } lease{from.Get()};

  std::string temp = folder + kCopyPrefix + std::string(kCopyRandomLength, 'X') + extension;
  const Descriptor to(::mkostemps(temp.data(), static_cast<int>(extension.size()), O_CLOEXEC));
  if (to.Get() < 0) throw Xmp::XmpError(Xmp::kXmpErr_ExternalFailure, "no copy of the media file could be made");
  RemoveOnExit cleanup{temp};
  // The lock tells others the copy is in progress; one that removed it as stray first is seen here.
  struct stat copy {};
  if (::flock(to.Get(), LOCK_EX) != 0 || ::fstat(to.Get(), &copy) != 0 || copy.st_nlink == 0)
    throw Xmp::XmpError(Xmp::kXmpErr_ExternalFailure, "the copy of the media file was taken away");
  if (!CopyFileContents(from.Get(), to.Get()))
    throw Xmp::XmpError(Xmp::kXmpErr_ExternalFailure, "the copy of the media file failed");
  // Owner first: a change of owner clears the set-id bits the mode then gives back.
  if (::fchown(to.Get(), original.st_uid, original.st_gid) != 0) return zepcore::kResult_FileShared;
  if (::fchmod(to.Get(), original.st_mode & 07777) != 0)
    throw Xmp::XmpError(Xmp::kXmpErr_ExternalFailure, "the copy did not take the file's mode");
  WriteThroughHandler(temp, inMeta);
  // Synced by its name: the handler may have written it through another descriptor.
  const Descriptor written(::open(temp.c_str(), O_RDONLY | O_CLOEXEC));
  if (written.Get() < 0 || ::fsync(written.Get()) != 0)
    throw Xmp::XmpError(Xmp::kXmpErr_ExternalFailure, "the copy did not reach the disk");

  // A writer that came during the copy, or bytes written meanwhile, would be lost by the rename.
  struct stat now {};
  if (::fcntl(from.Get(), F_GETLEASE) != F_RDLCK || ::fstat(from.Get(), &now) != 0 || !SameFileState(original, now))
    return zepcore::kResult_FileShared;
  if (::rename(temp.c_str(), path.c_str()) != 0)
    throw Xmp::XmpError(Xmp::kXmpErr_ExternalFailure, "the updated copy did not replace the media file");
  cleanup.mArmed = false;
  const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() >= 0) ::fsync(dir.Get());
  return 0;
}

void XMPFileWriter::RemoveStrayCopies(const std::string& inFolder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(inFolder.c_str()), &::closedir);
  if (!dir) return;
  const int dirFd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!IsCopyName(entry->d_name)) continue;
    const Descriptor fd(::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    // A live writer holds its copy locked; a killed one's lock went with it.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;
    const size_t length = std::strlen(entry->d_name);
    const size_t undoLength = std::strlen(kUndoExtension);
    if (length > undoLength && std::strcmp(entry->d_name + length - undoLength, kUndoExtension) == 0)
      RestoreFromUndoRecord(dirFd, fd.Get());
    ::unlinkat(dirFd, entry->d_name, 0);
  }
}

}  // namespace Ost
