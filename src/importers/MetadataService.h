#pragma once
// The metadata service: who is using which media file, so that metadata is never written into a file
// while an importer reads it.
#include "kiln/Types.h"

namespace Ost {

class MetadataService {
 public:
  // One more user of the path; paths are compared code unit by code unit.
  static void BeginFileUse(const UTF16String& inPath);
  // One user fewer. A path without users is left alone.
  static void EndFileUse(const UTF16String& inPath);
  // The current number of users of the path.
  static Kiln::UInt32 GetFileUseCount(const UTF16String& inPath);
};

}  // namespace Ost
