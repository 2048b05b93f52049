// Stand-ins for operations that the XMP writing code builds.
#include "importers/FileImporter.h"
#include "zepcore/ResultCodes.h"

namespace Ost {

void FileImporter::SetXMPMediaCreationDate(Kiln::SInt64, zepmediatypes::TickTime) {}

}  // namespace Ost
