#pragma once
// What an importer module publishes of its plug-in: the import-info record, the draw type, the
// formats and the accelerator handler name. A published record never changes: a change copies the
// current one, changes the copy and swaps it in with one atomic store, so a reader takes no lock and
// always sees one whole record. Every record published stays until the module goes, so a record (or
// the handler-name pointer of its import info) that a reader holds stays good.
#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "hosting/FileDesc.h"
#include "kiln/CriticalSection.h"
#include "kiln/ThreadAnnotations.h"
#include "wrenfold/plugin/WrenfoldImporter.h"

namespace Ost {

class PublishedModuleRecord {
 public:
  using HandlerName = std::array<char16_t, kImportAcceleratorNameLength>;

  struct Record {
    Kiln::UInt32 mDrawType = 0;
    ksImportInfoRecord mImportInfo{};  // its mAcceleratorHandlerName points at mHandlerName
    HandlerName mHandlerName{};        // written by the plug-in: need not end in a zero
    std::vector<FileDesc> mFileDescs;
  };

  // An empty record is published from the start.
  PublishedModuleRecord() { Publish([](Record&) {}); }

  const Record& Get() const { return *mCurrent.load(std::memory_order_acquire); }

  // Publishes a copy of the current record as inChange leaves it. Publications take turns; readers
  // never wait for them.
  template <class Change>
  void Publish(Change&& inChange) WF_EXCLUDES(mPublishLock) {
    Kiln::CriticalSectionLock lock(mPublishLock, "PublishedModuleRecord::Publish");
    const Record* current = mCurrent.load(std::memory_order_relaxed);
    auto next = current ? std::make_unique<Record>(*current) : std::make_unique<Record>();
    inChange(*next);
    next->mImportInfo.mAcceleratorHandlerName = next->mHandlerName.data();
    mRecords.push_back(std::move(next));
    mCurrent.store(mRecords.back().get(), std::memory_order_release);
  }

 private:
  Kiln::CriticalSection mPublishLock;
  std::vector<std::unique_ptr<const Record>> mRecords WF_GUARDED_BY(mPublishLock);
  std::atomic<const Record*> mCurrent{nullptr};
};

}  // namespace Ost
