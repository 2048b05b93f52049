#pragma once
// What tests see inside the importer classes beyond their operations; each class names this probe a
// friend, so nothing test-only stands in the production headers.
#include <string>

#include "importers/FileImporter.h"
#include "importers/XMPSession.h"

namespace wftest {

class ImporterProbe {
 public:
  // --- Ost::FileImporter ---------------------------------------------------------------------------
  // The importer's XMP object itself, for a test that plants a property or reads one back.
  static TXMPMeta<std::string>& XMP(Ost::FileImporter& inImporter) { return XMP(inImporter.mXMPSession); }
  static bool SupportsGetMetadata(Ost::FileImporter& inImporter) {
    Kiln::CriticalSectionLock lock(inImporter.Lock(), "ImporterProbe::SupportsGetMetadata");
    return inImporter.mSupportsGetMetadata;
  }
  static Kiln::UInt64 InstanceCount(Ost::FileImporter& inImporter) {
    Kiln::CriticalSectionLock lock(inImporter.Lock(), "ImporterProbe::InstanceCount");
    return inImporter.mInstances.size();
  }
  // Marks the importer as CloneImporter marks its clones, so a test can open one directly.
  static void MarkAsClone(Ost::FileImporter& inImporter) { inImporter.mIsDeferredProcessingClone = true; }
  static void SetMembers(Ost::FileImporter& inImporter, const Ost::FileImporterMembers& inMembers) {
    Kiln::SharedObjectWriteLock<Ost::FileImporterMembers> members(inImporter.mMembers, "ImporterProbe::SetMembers");
    *members = inMembers;
  }
  // The pool's critical section the importer's members holder uses, and the pool's entry at an index.
  static Kiln::CriticalSection* MembersLock(const Ost::FileImporter& inImporter) {
    return inImporter.mMembers.GetCriticalSection();
  }
  static Kiln::CriticalSection& MembersLockPoolEntry(Kiln::UInt32 inIndex) {
    return Ost::FileImporter::MembersLockPoolEntry(inIndex);
  }

  // --- Ost::XMPSession -----------------------------------------------------------------------------
  // Unguarded on purpose: the tests that plant XMP do it between operations, on one thread.
  static TXMPMeta<std::string>& XMP(Ost::XMPSession& inSession) WF_NO_THREAD_SAFETY_ANALYSIS { return inSession.mXMP; }
  static size_t PendingEdits(Ost::XMPSession& inSession) {
    Kiln::CriticalSectionLock lock(inSession.mLock, "ImporterProbe::PendingEdits");
    return inSession.mEdits.size();
  }
};

}  // namespace wftest
