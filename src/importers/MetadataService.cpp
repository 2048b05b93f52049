#include "importers/MetadataService.h"

#include <map>

#include "kiln/CriticalSection.h"

namespace Ost {
namespace {

struct FileUses {
  Kiln::CriticalSection mLock;
  std::map<UTF16String, Kiln::UInt32> mCounts;  // guarded by mLock; no entry for a path without users
};

// Never destroyed: instances end their uses while the process exits.
FileUses& GetFileUses() {
  static FileUses* sUses = new FileUses();
  return *sUses;
}

}  // namespace

void MetadataService::BeginFileUse(const UTF16String& inPath) {
  FileUses& uses = GetFileUses();
  Kiln::CriticalSectionLock lock(uses.mLock, "MetadataService::BeginFileUse");
  ++uses.mCounts[inPath];
}

void MetadataService::EndFileUse(const UTF16String& inPath) {
  FileUses& uses = GetFileUses();
  Kiln::CriticalSectionLock lock(uses.mLock, "MetadataService::EndFileUse");
  auto it = uses.mCounts.find(inPath);
  if (it == uses.mCounts.end()) return;
  if (--it->second == 0) uses.mCounts.erase(it);
}

Kiln::UInt32 MetadataService::GetFileUseCount(const UTF16String& inPath) {
  FileUses& uses = GetFileUses();
  Kiln::CriticalSectionLock lock(uses.mLock, "MetadataService::GetFileUseCount");
  auto it = uses.mCounts.find(inPath);
  return it == uses.mCounts.end() ? 0 : it->second;
}

}  // namespace Ost
