#pragma once
// The entries of one folder.
#include <utility>
#include <vector>

#include "kiln/Types.h"

namespace Kiln {

class Directory {
 public:
  // A folder to list; nothing is read until GetContainedPaths.
  static Directory ConstructDirectory(const UTF16String& path);

  // The full paths of the folder's entries (files and folders, "." and ".." left out), sorted by name
  // so that a listing does not depend on the file system's order; the entries of sub-folders too when
  // recursive is set. At most maxCount paths; empty for a folder that cannot be read.
  std::vector<UTF16String> GetContainedPaths(bool recursive, UInt32 maxCount) const;

  const UTF16String& GetPath() const { return mPath; }

  // The regular files in folder whose extension (PathUtils::GetExtensionPart, compared exactly) is
  // extension, or every file when extension is empty, sorted by path. With recursion 0 only the folder
  // itself is listed; otherwise its subfolders too, down to depth levels (-1: no limit). A folder that
  // cannot be read gives nothing.
  static std::vector<UTF16String> GetContainedFilePaths(const UTF16String& folder, const UTF16String& extension,
                                                       UInt32 recursion, SInt32 depth);

 private:
  explicit Directory(UTF16String path) : mPath(std::move(path)) {}
  UTF16String mPath;
};

}  // namespace Kiln
