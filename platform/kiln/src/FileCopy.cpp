/*
 * Copies a file block by block, reporting progress and letting the callback cancel. The source is
 * opened first, then compared with the destination, and the destination is created last, so a
 * failure before that point leaves an existing destination untouched. Copy is the same path
 * without a callback.
 */
#include <sys/stat.h>

#include <vector>

#include "kiln/File.h"
#include "zepcore/ResultCodes.h"
#include "zepcore/Strings.h"

namespace Kiln {
namespace {

constexpr size_t kCopyBlockSize = 1 << 20;

// Compares device and inode, so links and different spellings of one file match. A path that
// cannot be examined, such as a destination not there yet, counts as different.
bool SameFile(const UTF16String& a, const UTF16String& b) {
  struct stat sa {}, sb {};
  if (::stat(zepcore::UTF16ToUTF8(a).c_str(), &sa) != 0) return false;
  if (::stat(zepcore::UTF16ToUTF8(b).c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

SInt32 CopyBlocks(File& in, File& out, UInt64 total, File::CopyProgressFunc progress, void* data) {
  std::vector<char> block(kCopyBlockSize);
  UInt64 copied = 0;
  for (;;) {
    size_t read = 0;
    if (const SInt32 r = in.Read(block.data(), block.size(), read); r < 0) return r;
    if (read == 0) break;
    if (const SInt32 r = out.Write(block.data(), read); r < 0) return r;
    copied += read;
    // Progress below 1 is reported here and the end after the loop, so 1.0 comes once and an empty
    // file causes no division by zero. With full blocks, 2.5 MiB reports 0.4, 0.8, then 1.0.
    if (progress && copied < total &&
        !progress(static_cast<float>(static_cast<double>(copied) / static_cast<double>(total)), data))
      return zepcore::kResult_Cancelled;
  }
  if (progress && !progress(1.0f, data)) return zepcore::kResult_Cancelled;
  return 0;
}

}  // namespace

SInt32 File::CopyWithProgress(const UTF16String& source, const UTF16String& destination, CopyProgressFunc progress,
                              void* data) {
  File in;
  if (const SInt32 r = in.Create(source, kAccess_Read, kShare_Read, kDisposition_OpenExisting, 0, false); r < 0)
    return r;
  // Replacing the source by itself would empty it before a byte is read.
  if (SameFile(source, destination)) return kFileResult_InvalidArgument;
  UInt64 total = 0;
  if (const SInt32 r = in.SizeOnDisk(total); r < 0) return r;
  File out;
  if (const SInt32 r = out.Create(destination, kAccess_Write, kShare_None, kDisposition_CreateOrReplace, 0, false);
      r < 0)
    return r;
  SInt32 result = CopyBlocks(in, out, total, progress, data);
  // Closed before any Delete; a close failure counts only if the copy itself succeeded.
  const SInt32 closed = out.Close();
  if (result >= 0) result = closed;
  // No half-written file stays behind to be taken for a copy.
  if (result < 0) Delete(destination);
  return result;
}

SInt32 File::Copy(const UTF16String& source, const UTF16String& destination) {
  return CopyWithProgress(source, destination, nullptr, nullptr);
}

}  // namespace Kiln
