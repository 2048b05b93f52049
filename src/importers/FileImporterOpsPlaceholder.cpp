// Stand-ins for operations that the XMP reading and writing code builds.
#include "importers/FileImporter.h"
#include "zepcore/ResultCodes.h"

namespace Ost {

Kiln::SInt32 FileImporter::ReadTimeInfo(const CL::BinaryData&, const zepmediatypes::FrameRate&, Kiln::UInt64) {
  return zepcore::kResult_SuccessNoResult;
}

void FileImporter::SetXMPMediaCreationDate(Kiln::SInt64, zepmediatypes::TickTime) {}

}  // namespace Ost
