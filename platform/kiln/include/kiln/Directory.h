#pragma once
// Listing the files of a folder.
#include <vector>

#include "kiln/Types.h"

namespace Kiln {

class Directory {
 public:
  // The regular files in folder whose extension (PathUtils::GetExtensionPart, compared exactly) is
  // extension, or every file when extension is empty, sorted by path. With recursion 0 only the folder
  // itself is listed; otherwise its subfolders too, down to depth levels (-1: no limit). A folder that
  // cannot be read gives nothing.
  static std::vector<UTF16String> GetContainedFilePaths(const UTF16String& folder, const UTF16String& extension,
                                                       UInt32 recursion, SInt32 depth);
};

}  // namespace Kiln
