/*
 * Takes slash-separated UTF-16 paths apart, tidies and checks them as text, and asks the file
 * system about them. The part getters share FileStart and ExtensionStart, so directory, file and
 * extension parts joined together give the path back. Disk queries go through Stat, which
 * validates the path before converting it to UTF-8.
 */
#include "kiln/PathUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace Kiln {
namespace {

constexpr char16_t kSeparator = u'/';
constexpr size_t kMaxPathBytes = 4095;  // PATH_MAX less the terminator
constexpr size_t kMaxNameBytes = 255;   // NAME_MAX

size_t FileStart(const UTF16String& path) {
  size_t slash = path.rfind(kSeparator);
  return slash == UTF16String::npos ? 0 : slash + 1;
}

// Position of the extension's dot within the path, or npos.
size_t ExtensionStart(const UTF16String& path) {
  size_t dot = path.rfind(u'.');
  // A dot before the last slash belongs to a folder: "/a.b/c" has no extension. A leading dot does
  // count, so ".profile" is all extension and its file part is empty.
  if (dot == UTF16String::npos || dot < FileStart(path)) return UTF16String::npos;
  return dot;
}

bool Stat(const UTF16String& path, struct stat& st) {
  // An embedded NUL would end the C string early and make stat examine a different, shorter path.
  if (path.empty() || !PathUtils::IsValidPath(path)) return false;
  return ::stat(zepcore::UTF16ToUTF8(path).c_str(), &st) == 0;
}

size_t UTF8Length(char16_t unit) { return unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3; }

}  // namespace

UTF16String PathUtils::GetExtensionPart(const UTF16String& path) {
  size_t dot = ExtensionStart(path);
  return dot == UTF16String::npos ? UTF16String() : path.substr(dot);
}

// The last dot decides: "/a/b.tar.gz" gives "b.tar" here and ".gz" as the extension.
UTF16String PathUtils::GetFilePart(const UTF16String& path) {
  size_t start = FileStart(path);
  size_t dot = ExtensionStart(path);
  return path.substr(start, dot == UTF16String::npos ? UTF16String::npos : dot - start);
}

UTF16String PathUtils::GetFullFilePart(const UTF16String& path) { return path.substr(FileStart(path)); }

UTF16String PathUtils::GetFullDirectoryPart(const UTF16String& path) { return path.substr(0, FileStart(path)); }

UTF16String PathUtils::GetDirectoryPart(const UTF16String& path) { return GetFullDirectoryPart(path); }

UTF16String PathUtils::GetDrivePart(const UTF16String&) { return UTF16String(); }

// Works on text alone and keeps "..", since the segment before it may be a symbolic link.
// "/a//./b/." becomes "/a/b/": empty and "." segments drop out, and a final slash or "." leaves a
// trailing slash.
UTF16String PathUtils::ToNormalizedPath(const UTF16String& path) {
  if (path.empty()) return path;
  const bool absolute = path.front() == kSeparator;
  // The views point into path, which outlives them.
  std::vector<std::u16string_view> segments;
  std::u16string_view rest(path);
  bool trailing = false;
  while (!rest.empty()) {
    size_t slash = rest.find(kSeparator);
    std::u16string_view segment = rest.substr(0, slash);
    trailing = slash != std::u16string_view::npos || segment == u".";
    if (!segment.empty() && segment != u".") segments.push_back(segment);
    rest = slash == std::u16string_view::npos ? std::u16string_view() : rest.substr(slash + 1);
  }
  UTF16String out;
  if (absolute) out.push_back(kSeparator);
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i) out.push_back(kSeparator);
    out.append(segments[i]);
  }
  // Nothing left means the root or the current folder: "//" gives "/" and "./" gives ".".
  if (segments.empty()) return absolute ? out : UTF16String(u".");
  if (trailing) out.push_back(kSeparator);
  return out;
}

bool PathUtils::ExistsOnDisk(const UTF16String& path) {
  struct stat st;
  return Stat(path, st);
}

bool PathUtils::IsDirectory(const UTF16String& path) {
  struct stat st;
  return Stat(path, st) && S_ISDIR(st.st_mode);
}

bool PathUtils::IsReadOnly(const UTF16String& path) {
  struct stat st;
  if (!Stat(path, st)) return false;
  // The mode bits come first because access lets root write even a file with no write permission.
  // A path that cannot be examined was already answered with false.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
  return ::access(zepcore::UTF16ToUTF8(path).c_str(), W_OK) != 0;
}

UTF16String PathUtils::AddTrailingSlash(const UTF16String& path) {
  if (path.empty() || path.back() == kSeparator) return path;
  return path + kSeparator;
}

UTF16String PathUtils::RemoveIllegalFileNameCharacters(const UTF16String& name) {
  static constexpr std::u16string_view kIllegal = u"/\\:*?\"<>|";
  UTF16String cleaned;
  cleaned.reserve(name.size());
  for (char16_t c : name)
    if (c >= 0x20 && c != 0x7F && kIllegal.find(c) == std::u16string_view::npos) cleaned.push_back(c);
  return cleaned;
}

// Builds a candidate name without looking at the disk: attempt 2 on "/a/b.txt" gives "/a/b_2.txt",
// and attempt 0 gives the path unchanged.
UTF16String PathUtils::MakeUniqueFilename(const UTF16String& path, UInt32 attempt) {
  if (attempt == 0) return path;
  const size_t dot = ExtensionStart(path);
  const size_t at = dot == UTF16String::npos ? path.size() : dot;
  return path.substr(0, at) + u"_" + zepcore::utility::UnsignedToUTF16(attempt) + path.substr(at);
}

// Limits are counted in UTF-8 bytes, not UTF-16 units: a name of 128 two-byte letters is 256 bytes
// and fails.
bool PathUtils::IsValidPath(const UTF16String& path) {
  if (path.empty()) return false;
  size_t total = 0;
  size_t name = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    char16_t c = path[i];
    size_t bytes;
    if (c == 0) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate needs its low half right after it; the pair is consumed together and
      // makes one four-byte character.
      if (i + 1 >= path.size() || path[i + 1] < 0xDC00 || path[i + 1] > 0xDFFF) return false;
      ++i;
      bytes = 4;
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      bytes = 1;  // a byte of a name that is not UTF-8 (zepcore's string conversion)
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    } else {
      bytes = UTF8Length(c);
    }
    total += bytes;
    // A separator adds to the total but starts a new name, so the name limit applies to each
    // segment separately.
    name = c == kSeparator ? 0 : name + bytes;
    if (total > kMaxPathBytes || name > kMaxNameBytes) return false;
  }
  return true;
}

std::vector<UTF8String> PathUtils::SplitPathList(const UTF8String& list) {
  std::vector<UTF8String> entries;
  // Empty entries are skipped: "a::b:" gives "a" and "b". The last entry ends at the list's size,
  // which moves at past it and stops the loop.
  for (size_t at = 0; at <= list.size();) {
    size_t end = list.find(':', at);
    if (end == UTF8String::npos) end = list.size();
    if (end > at) entries.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return entries;
}

}  // namespace Kiln
