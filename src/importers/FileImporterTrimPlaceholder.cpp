// The release of the refresh code that the trim code calls, until that code lands: nothing to do.
#include "importers/FileImporter.h"

namespace Ost {

void FileImporter::ReleaseResources(const UTF16String&, const CL::BinaryData&) {}

}  // namespace Ost
