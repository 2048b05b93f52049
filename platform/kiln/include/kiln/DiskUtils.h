#pragma once
// Sizes on disk as people read them.
#include "kiln/Types.h"

namespace Kiln {

class DiskUtils {
 public:
  // Below 1024 bytes "N bytes"; above, the size in the largest unit of 1024 it reaches (KB, MB, GB,
  // TB) with two decimals: "1.50 MB". The text is the same in every locale.
  static UTF16String MakeDiskSpaceString(UInt64 inBytes);
};

}  // namespace Kiln
