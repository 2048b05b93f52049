// Stand-ins for file-importer operations that come with the file's metadata interface; the creator
// atom and the still-sequence rate detection call them.
#include "calder/BinaryData.h"
#include "importers/FileImporter.h"

namespace Ost {

Kiln::SInt32 FileImporter::GetXMPBinary(Kiln::SInt32, Kiln::SInt32, Kiln::SInt32, CL::BinaryData&) {
  return zepcore::kResult_Failure;
}

void FileImporter::GetRawTimecode(Kiln::SInt32& outHours, Kiln::SInt32& outMinutes, Kiln::SInt32& outSeconds,
                                  Kiln::SInt32& outFrames) {
  Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::GetRawTimecode");
  outHours = members->mRawTimecode.mHours;
  outMinutes = members->mRawTimecode.mMinutes;
  outSeconds = members->mRawTimecode.mSeconds;
  outFrames = members->mRawTimecode.mFrames;
}

}  // namespace Ost
