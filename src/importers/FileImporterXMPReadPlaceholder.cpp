// Stand-ins until the XMP reader and the file's identifiers arrive: the XMP stays empty and the
// content state of a path is the plug-in's ID for it, else the path-and-time hash.
#include "importers/FileImporter.h"

namespace Ost {

void FileImporter::ReadXMPData() {}

Kiln::SInt32 FileImporter::GetXMPStateIDsForPath(const UTF16String&, bool, zepcore::utility::Guid&,
                                                 zepcore::utility::Guid&) {
  return zepcore::kResult_Failure;
}

void FileImporter::GetContentStateIDForPath(zepcore::utility::Guid& outContentState,
                                            const UTF16String& inNormalizedPath) {
  const Kiln::SInt32 answer = QueryPluginIDForPath(inNormalizedPath, outContentState);
  if (answer == kImpErr_Unsupported || outContentState == zepcore::utility::Guid())
    outContentState = ComputeContentStateIDForPath(inNormalizedPath);
}

}  // namespace Ost
