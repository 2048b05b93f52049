#include "kiln/Directory.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "zepcore/Strings.h"

namespace Kiln {
namespace {

void Collect(const std::filesystem::path& folder, bool recursive, UInt32 maxCount, std::vector<UTF16String>& ioPaths) {
  std::error_code error;
  std::vector<std::filesystem::path> entries;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    entries.push_back(it->path());
  std::sort(entries.begin(), entries.end());
  for (const std::filesystem::path& entry : entries) {
    if (ioPaths.size() >= maxCount) return;
    ioPaths.push_back(zepcore::UTF8ToUTF16(entry.string()));
    if (recursive && std::filesystem::is_directory(std::filesystem::symlink_status(entry, error)))
      Collect(entry, recursive, maxCount, ioPaths);
  }
}

}  // namespace

Directory Directory::ConstructDirectory(const UTF16String& path) { return Directory(path); }

std::vector<UTF16String> Directory::GetContainedPaths(bool recursive, UInt32 maxCount) const {
  std::vector<UTF16String> paths;
  Collect(std::filesystem::path(zepcore::UTF16ToUTF8(mPath)), recursive, maxCount, paths);
  return paths;
}

}  // namespace Kiln
