// The content state of a path: what the plug-in says identifies the file, else its path and time.
#include "importers/FileImporter.h"

namespace Ost {

void FileImporter::GetContentStateIDForPath(zepcore::utility::Guid& outContentState,
                                            const UTF16String& inNormalizedPath) {
  const Kiln::SInt32 answer = QueryPluginIDForPath(inNormalizedPath, outContentState);
  // A default content state tells a refresh that the file is gone.
  if (answer == kImpErr_Unsupported || outContentState == zepcore::utility::Guid())
    outContentState = ComputeContentStateIDForPath(inNormalizedPath);
}

}  // namespace Ost
