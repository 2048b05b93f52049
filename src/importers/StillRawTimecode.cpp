/*
 * Hands out a medium's raw timecode after comparing its implementation ID with the file
 * importer's; each false return leaves the four outputs as the caller passed them.
 */
#include "importers/StillRawTimecode.h"

#include "importers/FileImporter.h"

namespace Ost {

bool ReadStillRawTimecode(const Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& inMedia, Kiln::SInt32& outHours,
                          Kiln::SInt32& outMinutes, Kiln::SInt32& outSeconds, Kiln::SInt32& outFrames) {
  if (!inMedia || inMedia->GetImplementationID() != GetFileImporterImplementationID()) return false;
  Kiln::InterfaceRef<FileImporter> importer(inMedia);
  if (!importer) return false;
  importer->GetRawTimecode(outHours, outMinutes, outSeconds, outFrames);
  return true;
}

}  // namespace Ost
