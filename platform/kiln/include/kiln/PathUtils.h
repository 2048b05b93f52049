#pragma once
// Path parts and tests for POSIX paths ('/' separator, no drives, case kept).
#include <vector>

#include "kiln/Types.h"

namespace Kiln {

class PathUtils {
 public:
  // Everything from the last '.' of the file part on ("/a/b.tar.gz" -> ".gz"); empty when the file part
  // has no '.'.
  static UTF16String GetExtensionPart(const UTF16String& path);
  // The file part without its extension ("/a/b.tar.gz" -> "b.tar").
  static UTF16String GetFilePart(const UTF16String& path);
  // The file part with its extension: everything after the last '/'.
  static UTF16String GetFullFilePart(const UTF16String& path);
  // The folder up to and including the last '/'; empty when there is no '/'.
  static UTF16String GetFullDirectoryPart(const UTF16String& path);
  // The folder without the drive; with no drives here, the same as GetFullDirectoryPart.
  static UTF16String GetDirectoryPart(const UTF16String& path);
  // Always empty: POSIX paths have no drive.
  static UTF16String GetDrivePart(const UTF16String& path);

  // Lexical clean-up: runs of '/' become one, "." segments go. No case change, no symlink or ".."
  // resolution. A trailing '/' stays.
  static UTF16String ToNormalizedPath(const UTF16String& path);

  static bool ExistsOnDisk(const UTF16String& path);
  static bool IsDirectory(const UTF16String& path);
  // The file exists and may not be written: no write permission bit is set (which holds for root
  // too), or this process may not write it (another owner, a read-only volume).
  static bool IsReadOnly(const UTF16String& path);
  // Appends '/' unless the path ends with one; an empty path stays empty.
  static UTF16String AddTrailingSlash(const UTF16String& path);
  // Non-empty, no NUL, no unpaired surrogate, at most 4095 UTF-8 bytes and 255 per name.
  static bool IsValidPath(const UTF16String& path);

  // The name without the characters a file name may not hold on any system the media may travel to:
  // control characters, '/', '\\', ':', '*', '?', '"', '<', '>' and '|'.
  static UTF16String RemoveIllegalFileNameCharacters(const UTF16String& name);
  // The attempt-th candidate for a new file at path: attempt 0 is the path itself, attempt n > 0 puts
  // "_n" before the extension ("/a/b.pek" -> "/a/b_2.pek"). The caller checks which one is free.
  static UTF16String MakeUniqueFilename(const UTF16String& path, UInt32 attempt);

  // The path as the user should see it; POSIX paths need no change.
  static UTF16String GetDisplayStringFromPath(const UTF16String& path) { return path; }

  // The entries of a ':'-separated list of paths (as in PATH), in order; empty entries are left out.
  static std::vector<UTF8String> SplitPathList(const UTF8String& list);
};

}  // namespace Kiln
