#pragma once
// Sizes on disk as people read them.
#include "kiln/Types.h"

namespace Kiln {

class DiskUtils {
 public:
  // Below 1024 bytes "N bytes"; above, the size in the largest unit of 1024 it reaches (KB, MB, GB,
  // TB) with two decimals: "1.50 MB". The text is the same in every locale.
  static UTF16String MakeDiskSpaceString(UInt64 inBytes);
  // The size in bytes in which the volume holding path (a file or folder; a file not made yet is asked through its folder) is best read
  // and written: its file system's block size. 0, or the failure with outBytes untouched.
  static SInt32 GetEfficientDiskBufferSizeFromPath(const UTF16String& path, UInt32& outBytes);
};

}  // namespace Kiln
