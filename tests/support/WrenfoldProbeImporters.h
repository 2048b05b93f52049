#pragma once
// The probe's reach into the importer classes (declared in WrenfoldProbe.h).
#include "importers/FileImporter.h"
#include "importers/MetadataService.h"
#include "importers/MetadataWriteQueue.h"
#include "importers/XMPSession.h"
#include "support/WrenfoldProbe.h"

namespace wftest {

// Ost::FileImporter

inline TXMPMeta<std::string>& WrenfoldProbe::XMP(Ost::FileImporter& inImporter) {
  return XMP(inImporter.mXMPSession);
}

inline bool WrenfoldProbe::XMPIsRead(Ost::FileImporter& inImporter) { return inImporter.mXMPSession.IsRead(); }

inline bool WrenfoldProbe::SupportsGetMetadata(Ost::FileImporter& inImporter) {
  return inImporter.SupportsGetMetadata();
}

inline std::uint64_t WrenfoldProbe::InstanceCount(Ost::FileImporter& inImporter) { return inImporter.InstanceCount(); }

// A clone of no station: the origin name stays empty, as a clone's own would be without one.
inline void WrenfoldProbe::MarkAsClone(Ost::FileImporter& inImporter) {
  inImporter.MarkAsDeferredProcessingClone(Kiln::ImmutableString());
}

inline void WrenfoldProbe::SetMembers(Ost::FileImporter& inImporter, const Ost::FileImporterMembers& inMembers) {
  Kiln::SharedObjectWriteLock<Ost::FileImporterMembers> members(inImporter.mMembers, "WrenfoldProbe::SetMembers");
  *members = inMembers;
}

inline Kiln::CriticalSection* WrenfoldProbe::MembersLock(const Ost::FileImporter& inImporter) {
  return inImporter.mMembers.GetCriticalSection();
}

inline Kiln::CriticalSection& WrenfoldProbe::MembersLockPoolEntry(std::uint32_t inIndex) {
  return Ost::FileImporter::MembersLockPoolEntry(inIndex);
}

// Ost::MetadataService

inline bool WrenfoldProbe::HasPendingMetadataWrite(const std::u16string& inPath) {
  const std::shared_ptr<Ost::MetadataService> service = Ost::MetadataService::Current(false);
  return service && service->mWriteQueue->HasQueuedJob(inPath);
}

inline bool WrenfoldProbe::PendingMetadataPacket(const std::u16string& inPath, CL::BinaryData& outPacket) {
  const std::shared_ptr<Ost::MetadataService> service = Ost::MetadataService::Current(false);
  return service && service->mWriteQueue->PendingPacket(inPath, outPacket, nullptr);
}

// Ost::XMPSession

// Unguarded on purpose: the tests that plant XMP do it between operations, on one thread.
inline TXMPMeta<std::string>& WrenfoldProbe::XMP(Ost::XMPSession& inSession) WF_NO_THREAD_SAFETY_ANALYSIS {
  return inSession.mXMP;
}

inline size_t WrenfoldProbe::PendingXMPEdits(Ost::XMPSession& inSession) {
  Kiln::CriticalSectionLock lock(inSession.mLock, "WrenfoldProbe::PendingXMPEdits");
  return inSession.mEdits.size();
}

}  // namespace wftest
