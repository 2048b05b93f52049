/*
 * Formats byte counts for display and finds a buffer size for disk transfers from the block size
 * that statvfs reports for a path.
 */
#include "kiln/DiskUtils.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <charconv>

#include "kiln/File.h"

namespace Kiln {

UTF16String DiskUtils::MakeDiskSpaceString(UInt64 inBytes) {
  if (inBytes < 1024) return zepcore::utility::UnsignedToUTF16(inBytes) + u" bytes";
  static constexpr const char16_t* kUnits[] = {u" KB", u" MB", u" GB", u" TB"};
  double value = static_cast<double>(inBytes) / 1024.0;
  size_t unit = 0;
  // Stops at the last unit, so larger values stay in TB. For example, 1536 bytes is 1.5 after the
  // first division and gives "1.50 KB"; 5242880 bytes is 5120, then 5, and gives "5.00 MB".
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char buffer[64];
  // to_chars ignores the locale, so the decimal sign is always a point.
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2).ptr;
  return UTF16String(buffer, end) + kUnits[unit];
}

SInt32 DiskUtils::GetEfficientDiskBufferSizeFromPath(const UTF16String& path, UInt32& outBytes) {
  if (path.empty()) return kFileResult_InvalidPath;
  struct statvfs info;
  UTF8String native = zepcore::UTF16ToUTF8(path);
  // A file not made yet is asked through its folder.
  if (::statvfs(native.c_str(), &info) != 0 && (errno != ENOENT || native.rfind('/') == UTF8String::npos ||
                                                ::statvfs(native.substr(0, native.rfind('/') + 1).c_str(), &info) != 0))
    return errno == ENOENT || errno == ENOTDIR ? kFileResult_NotFound : kFileResult_IOError;
  // A zero size is useless for a buffer and a larger one would be cut by the cast; outBytes is
  // written on success only.
  if (info.f_bsize == 0 || info.f_bsize > UINT32_MAX) return kFileResult_IOError;
  outBytes = static_cast<UInt32>(info.f_bsize);
  return 0;
}

}  // namespace Kiln
