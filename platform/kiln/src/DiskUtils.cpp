#include "kiln/DiskUtils.h"

#include <charconv>

namespace Kiln {

UTF16String DiskUtils::MakeDiskSpaceString(UInt64 inBytes) {
  if (inBytes < 1024) return zepcore::utility::UnsignedToUTF16(inBytes) + u" bytes";
  static constexpr const char16_t* kUnits[] = {u" KB", u" MB", u" GB", u" TB"};
  double value = static_cast<double>(inBytes) / 1024.0;
  size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2).ptr;
  return UTF16String(buffer, end) + kUnits[unit];
}

}  // namespace Kiln
