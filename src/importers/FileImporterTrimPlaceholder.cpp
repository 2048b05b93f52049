// Operations of the metadata, XMP-writing and release code that the trim code calls, until that
// code lands: the getters answer the record's fields, the others do nothing.
#include "importers/FileImporter.h"

namespace Ost {

zepmediatypes::TickTime FileImporter::GetOrigTime() {
  Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::GetOrigTime");
  return members->mOrigTime;
}

zepmediatypes::TickTime FileImporter::GetAltTime() {
  Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::GetAltTime");
  return members->mAltTime;
}

UTF16String FileImporter::GetLogComment() {
  Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::GetLogComment");
  return members->mLogComment;
}

UTF16String FileImporter::GetOrigReel() {
  Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::GetOrigReel");
  return members->mOrigReel;
}

UTF16String FileImporter::GetAltReel() {
  Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::GetAltReel");
  return members->mAltReel;
}

Kiln::SInt32 FileImporter::SetTimeInfo(const CL::BinaryData&, zepmediatypes::TickTime, zepmediatypes::TickTime,
                                       UTF16String, UTF16String, UTF16String, zepmediatypes::FrameRate, bool) {
  return zepcore::kResult_Failure;
}

void FileImporter::ReleaseResources(const UTF16String&, const CL::BinaryData&) {}

}  // namespace Ost
