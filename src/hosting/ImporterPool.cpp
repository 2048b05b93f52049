#include "hosting/ImporterPool.h"

#include <iterator>
#include <vector>

namespace Ost {

Kiln::CriticalSection& ImporterPool::PoolLock() {
  static Kiln::CriticalSection* sLock = new Kiln::CriticalSection();
  return *sLock;
}

Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> ImporterPool::Find(const UTF16String& inPath, CL::BinaryData& ioPrefs,
                                                                   MetadataMap& ioMetadata, bool& outPoolFlag) {
  // References raised and dropped under the lock are released after it: a last release runs the
  // importer's destructor, which calls Remove.
  std::vector<Kiln::InterfaceRef<Kiln::KilnUnknown>> dropped;
  std::vector<Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>> passed;
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> found;
  {
    Kiln::CriticalSectionLock lock(PoolLock(), "ImporterPool::Find");
    auto [at, end] = mEntries.equal_range(inPath);
    while (at != end) {
      Entry& entry = at->second;
      Kiln::InterfaceRef<Kiln::KilnUnknown> unknown = entry.mImporter.GetStrongRef();
      Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> importer(unknown);
      if (unknown) dropped.push_back(std::move(unknown));
      if (!importer) {
        at = mEntries.erase(at);
        continue;
      }
      const bool samePrefs = ioPrefs == entry.mPrefs;
      if (samePrefs || (!ioPrefs.IsEmpty() && ioPrefs == entry.mRequestedPrefs)) {
        if (!samePrefs) ioPrefs = entry.mPrefs;
        ioMetadata = entry.mMetadata;
        outPoolFlag = entry.mPoolFlag;
        found = std::move(importer);
        break;
      }
      passed.push_back(std::move(importer));
      ++at;
    }
  }
  return found;
}

void ImporterPool::Add(const Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& inImporter, const CL::BinaryData& inPrefs,
                       const CL::BinaryData& inRequestedPrefs, const MetadataMap& inMetadata, bool inPoolFlag) {
  Kiln::WeakReference<> weak = Kiln::MakeWeakReference(inImporter);
  if (weak.IsEmpty()) return;
  const UTF16String key = inImporter->GetInstanceString();
  Kiln::CriticalSectionLock lock(PoolLock(), "ImporterPool::Add");
  // A multimap inserts after the entries with an equal key.
  mEntries.emplace(key, Entry{std::move(weak), inMetadata, inPoolFlag, inPrefs, inRequestedPrefs});
}

void ImporterPool::Remove(const UTF16String& inKey, const Kiln::WeakReference<>& inAsker) {
  Kiln::CriticalSectionLock lock(PoolLock(), "ImporterPool::Remove");
  // The asker's own entry first, wherever it stands: a gone importer's entry before it must not be
  // taken in its place, or a refreshed importer stays pooled with its old preferences.
  auto [at, end] = mEntries.equal_range(inKey);
  if (!inAsker.IsEmpty()) {
    for (auto own = at; own != end; ++own) {
      if (own->second.mImporter.GetBroker() == inAsker.GetBroker()) {
        if (own == at) ++at;
        mEntries.erase(own);
        break;
      }
    }
  }
  // Then the entries of gone importers under the key; dropping a weak reference runs no destructor.
  while (at != end) at = at->second.mImporter.IsExpired() ? mEntries.erase(at) : std::next(at);
}

}  // namespace Ost

namespace Wrenfold {

void GetImporterPool(Kiln::InterfaceRef<Ost::ImporterPool>& outPool) { StaticSingleton<Ost::ImporterPool>::Get(outPool); }

}  // namespace Wrenfold
