// Stand-ins for operations that the XMP and plug-in time readers and the frame caches build.
#include "importers/FileImporter.h"
#include "zepcore/ResultCodes.h"

namespace Ost {

Kiln::SInt32 FileImporter::ReadTimeInfo(const CL::BinaryData&, const zepmediatypes::FrameRate&, Kiln::UInt64) {
  return zepcore::kResult_SuccessNoResult;
}

void Importer::ClearRawDataCache() {}

}  // namespace Ost
