/*
 * Lists the contents of folders as UTF-16 paths in a repeatable order. Both listings read one
 * folder at a time through a sorted snapshot and append to a shared result while recursing.
 * GetContainedPaths returns entries of every kind up to a maximum count, while
 * GetContainedFilePaths returns regular files, filtered by extension and limited by depth.
 */
#include "kiln/Directory.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "kiln/PathUtils.h"
#include "zepcore/Strings.h"

namespace Kiln {
namespace {

// The folder's entries sorted by name; nothing for a folder that cannot be read.
std::vector<std::filesystem::directory_entry> SortedEntries(const std::filesystem::path& folder) {
  std::error_code error;
  std::vector<std::filesystem::directory_entry> entries;
  // The error_code overloads keep an unreadable folder from throwing. An error part way ends the
  // loop, and the entries read so far are kept.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    entries.push_back(*it);
  std::sort(entries.begin(), entries.end(),
            [](const auto& inA, const auto& inB) { return inA.path() < inB.path(); });
  return entries;
}

void Collect(const std::filesystem::path& folder, bool recursive, UInt32 maxCount, std::vector<UTF16String>& ioPaths) {
  std::error_code error;
  for (const std::filesystem::directory_entry& entry : SortedEntries(folder)) {
    // The result is shared by all levels, so the maximum covers the whole tree; once it is
    // reached, the outer levels stop here too.
    if (ioPaths.size() >= maxCount) return;
    ioPaths.push_back(zepcore::UTF8ToUTF16(entry.path().string()));
    // symlink_status does not follow links, so a link to a folder is listed but not entered, and a
    // link back to a parent cannot cause endless recursion.
    if (recursive && std::filesystem::is_directory(std::filesystem::symlink_status(entry.path(), error)))
      Collect(entry.path(), recursive, maxCount, ioPaths);
  }
}

void ListFiles(const std::filesystem::path& folder, const UTF16String& extension, bool recurse, SInt32 depthLeft,
               std::vector<UTF16String>& ioPaths) {
  for (const std::filesystem::directory_entry& entry : SortedEntries(folder)) {
    std::error_code statusError;
    const std::filesystem::file_status status = entry.status(statusError);
    // An entry whose status cannot be read, such as a dangling link, is skipped.
    if (statusError) continue;
    if (std::filesystem::is_regular_file(status)) {
      UTF16String path = zepcore::UTF8ToUTF16(entry.path().string());
      if (extension.empty() || PathUtils::GetExtensionPart(path) == extension) ioPaths.push_back(std::move(path));
    } else if (recurse && depthLeft != 0 && std::filesystem::is_directory(status)) {
      // A negative depth is passed on unchanged and sets no limit. Otherwise it counts the levels
      // still allowed: 0 lists the folder alone, 1 also its direct subfolders.
      ListFiles(entry.path(), extension, recurse, depthLeft < 0 ? depthLeft : depthLeft - 1, ioPaths);
    }
  }
}

}  // namespace

Directory Directory::ConstructDirectory(const UTF16String& path) { return Directory(path); }

std::vector<UTF16String> Directory::GetContainedPaths(bool recursive, UInt32 maxCount) const {
  std::vector<UTF16String> paths;
  Collect(std::filesystem::path(zepcore::UTF16ToUTF8(mPath)), recursive, maxCount, paths);
  return paths;
}

std::vector<UTF16String> Directory::GetContainedFilePaths(const UTF16String& folder, const UTF16String& extension,
                                                          UInt32 recursion, SInt32 depth) {
  std::vector<UTF16String> paths;
  if (folder.empty()) return paths;
  ListFiles(std::filesystem::path(zepcore::UTF16ToUTF8(folder)), extension, recursion != 0, depth, paths);
  // The walk orders paths part by part, so a/b comes before a-b; sorting the whole strings puts
  // a-b first, because '-' is below '/'.
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace Kiln
