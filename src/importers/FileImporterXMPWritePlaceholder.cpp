// Stand-ins for the XMP reading the writing builds on: the packet read into the XMP object with the
// can-write answer and the read's stamp, the object serialized; no time info.
#include "importers/FileImporter.h"
#include "importers/MetadataService.h"
#include "zepcore/ResultCodes.h"

namespace Ost {

void FileImporter::ReadXMPData() {
  UTF16String path;
  {
    Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::CommitXMPToDisk");
    path = members->mNormalizedPath;
  }
  Kiln::CriticalSectionLock lock(Lock(), "FileImporter::ReadXMPData");
  mXMPRead = true;
  // Taken before the read, as the writer compares it: with the side-car where the format keeps one.
  Kiln::UInt64 stamp = 0;
  XMP_DateTime date;
  MetadataService::GetMetadataModificationTime(path, true, stamp, date);
  CL::BinaryData packet;
  bool canWrite = false;
  bool outdated = false;
  if (MetadataService::ReadMetadataFromPath(path, false, packet, &canWrite, &outdated) < 0) return;
  try {
    TXMPMeta<std::string> parsed;
    if (packet.GetSize() != 0) parsed.ParseFromBuffer(static_cast<const char*>(packet.GetData()), packet.GetSize());
    mXMP = parsed;
  } catch (const Xmp::XmpError&) {
    return;
  }
  mXMPIdentifiersOutdated = outdated;
  mXMPReadStamp = stamp;
  Kiln::SharedObjectWriteLock<Members> members(mMembers, "SharedObject/FileImporter::ReadXMPData");
  members->mFormatSupportsXMPWrite = canWrite;
}

bool FileImporter::ReadXMPTimeInfo() { return false; }

Kiln::SInt32 FileImporter::ReadXMPBinary(CL::BinaryData& outPacket) {
  try {
    Kiln::CriticalSectionLock lock(Lock(), "FileImporter::ReadXMPBinary");
    if (!mXMPRead) ReadXMPData();
    std::string text;
    mXMP.SerializeToBuffer(&text, 0, 0);
    outPacket = CL::BinaryData(text.data(), text.size());
    return text.empty() ? zepcore::kResult_Failure : zepcore::kResult_Success;
  } catch (...) {
    return zepcore::kResult_Failure;
  }
}

Kiln::SInt32 FileImporter::GetXMPCaptureProperties(UTF16String&, UTF16String&, UTF16String&, UTF16String&,
                                                   UTF16String&, UTF16String&, UTF16String&, UTF16String&,
                                                   Kiln::SInt64&, bool&) {
  return zepcore::kResult_SuccessNoResult;
}

}  // namespace Ost
