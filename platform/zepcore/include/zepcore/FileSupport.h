#pragma once
// Folders and the files they list.
#include <vector>

#include "zepcore/Strings.h"

namespace zepcore::filesupport {

class File {
 public:
  explicit File(const UTF16String& inName) : mName(inName) {}
  // The file's name within its folder.
  const UTF16String& GetName() const { return mName; }

 private:
  UTF16String mName;
};

class Dir {
 public:
  explicit Dir(UTF16String inPath) : mPath(std::move(inPath)) {}
  const UTF16String& GetPath() const { return mPath; }
  // The regular files of the folder (no sub-folders, no hidden files), in the order the system lists
  // them; none when the folder cannot be read. The flags are kept for callers; 0 is the only one.
  std::vector<File> BeginFiles(int inFlags) const;

 private:
  UTF16String mPath;
};

}  // namespace zepcore::filesupport
