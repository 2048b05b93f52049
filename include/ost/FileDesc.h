#pragma once
// One format an importer module opens, as it reports it.
#include <vector>

#include "kiln/Types.h"
#include "wrenfold/FileTypeFlags.h"

namespace Ost {

struct FileDescSubType {
  Kiln::UInt32 mCode = 0;
  UTF16String mName;

  friend bool operator==(const FileDescSubType&, const FileDescSubType&) = default;
};

struct FileDesc {
  Kiln::UInt32 mFileType = 0;     // four-character code
  UTF16String mDescription;       // "Name (*.abc,*.abd)", or the plug-in's title without extensions
  UTF16String mExtensionPatterns; // "*.ABC;*.ABD"; empty without extensions
  Kiln::UInt32 mFlags = 0;        // the SDK's kImpFormat_* bits and Wrenfold::kFileTypeFlag_* bits
  std::vector<FileDescSubType> mSubTypes;

  friend bool operator==(const FileDesc&, const FileDesc&) = default;
};

}  // namespace Ost
