#pragma once
// Writing an XMP packet into a media file. Where the new packet fits the space of the old one, its
// bytes are overwritten where they lie: the media bytes never move and the file keeps its inode,
// owner, links and other writers. Otherwise a copy beside the file takes the packet and replaces the
// file in one rename, which is refused for a file that has other names or that another program
// holds open for writing.
#include <string>

#include "kiln/Types.h"
#include "xmp/TXMPMeta.h"

namespace Ost {

class XMPFileWriter {
 public:
  // Names of copies in progress: "." + this + six characters + the media file's extension.
  static constexpr const char* kCopyPrefix = ".wf-";

  // True when the packet went into the file in place. False, with the file as it was, when the file
  // keeps no packet that can be overwritten, the new one does not fit, or the file's handler would
  // read back something else (it holds the same values elsewhere, and those would win).
  static bool WriteInPlace(const std::string& inPath, const TXMPMeta<std::string>& inMeta);

  // Through a copy that keeps owner, group and mode. 0 when written; zepcore::kResult_FileShared when
  // the file has other hard links, another program holds it open for writing, or its owner cannot
  // be kept: the file is left alone. Other failures throw Xmp::XmpError.
  static Kiln::SInt32 WriteThroughCopy(const std::string& inPath, const TXMPMeta<std::string>& inMeta);

  // The handler writes the packet into the file its own way (a side-car, or moving what follows).
  static void WriteThroughHandler(const std::string& inPath, const TXMPMeta<std::string>& inMeta);

  // Removes copies in the folder that no live writer holds (a killed writer leaves its copy).
  static void RemoveStrayCopies(const std::string& inFolder);

  // The folder part of a path with its trailing '/', or "./" for a bare name.
  static std::string FolderOf(const std::string& inPath);
};

}  // namespace Ost
