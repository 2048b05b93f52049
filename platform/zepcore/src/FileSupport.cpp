/*
 * Lists the regular files of one folder by bare name, in whatever order readdir gives; an empty or
 * unopenable path yields an empty list.
 */
#include "zepcore/FileSupport.h"

#include <dirent.h>
#include <sys/stat.h>

#include "zepcore/Strings.h"

namespace zepcore::filesupport {

std::vector<File> Dir::BeginFiles(int) const {
  std::vector<File> files;
  UTF8String folder = UTF16ToUTF8(mPath);
  if (folder.empty()) return files;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return files;
  if (folder.back() != '/') folder += '/';
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    struct stat info;
    // stat follows links, so a link to a regular file is listed and a dangling one is skipped.
    if (stat((folder + entry->d_name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    files.emplace_back(UTF8ToUTF16(entry->d_name));
  }
  closedir(dir);
  return files;
}

}  // namespace zepcore::filesupport
