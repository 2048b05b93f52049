#include "kiln/Directory.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "kiln/PathUtils.h"

namespace Kiln {
namespace {

void ListFolder(const std::filesystem::path& folder, const UTF16String& extension, bool recurse, SInt32 depthLeft,
                std::vector<UTF16String>& ioPaths) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code statusError;
    const std::filesystem::file_status status = it->status(statusError);
    if (statusError) continue;
    if (std::filesystem::is_regular_file(status)) {
      UTF16String path = zepcore::UTF8ToUTF16(it->path().string());
      if (extension.empty() || PathUtils::GetExtensionPart(path) == extension) ioPaths.push_back(std::move(path));
    } else if (recurse && depthLeft != 0 && std::filesystem::is_directory(status)) {
      ListFolder(it->path(), extension, recurse, depthLeft < 0 ? depthLeft : depthLeft - 1, ioPaths);
    }
  }
}

}  // namespace

std::vector<UTF16String> Directory::GetContainedFilePaths(const UTF16String& folder, const UTF16String& extension,
                                                          UInt32 recursion, SInt32 depth) {
  std::vector<UTF16String> paths;
  if (folder.empty()) return paths;
  ListFolder(std::filesystem::path(zepcore::UTF16ToUTF8(folder)), extension, recursion != 0, depth, paths);
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace Kiln
