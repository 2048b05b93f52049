#pragma once
// The importer pool: a static singleton that remembers every importer the factory opened, without
// keeping it alive, so that a second request for the same media gets the importer already open.
#include <map>

#include "calder/BinaryData.h"
#include "harrow/MediaInfo.h"
#include "hosting/StaticSingleton.h"
#include "kiln/CriticalSection.h"
#include "kiln/ThreadAnnotations.h"
#include "kiln/WeakReference.h"

namespace wftest {
class WrenfoldProbe;
}

namespace Ost {

class ImporterPool final : public Kiln::KilnUnknown {
  WRENFOLD_STATIC_SINGLETON(ImporterPool, ImporterPool)

 public:
  // The pool's own identity: answers the pool itself.
  KILN_INTERFACE_ID("{9F39ECB8-F27C-4819-B50C-33C2CCBC29E9}")

  using MetadataMap = std::map<UTF16String, UTF16String>;

  virtual Kiln::InterfaceRef<ImporterPool> GetSelfRef() { return Kiln::GetSelfRef(this); }

  // A live importer pooled under the path whose preferences equal ioPrefs, or whose requested
  // preferences equal non-empty ioPrefs (ioPrefs then becomes what the importer rewrote them to).
  // Matching goes by preferences only: the metadata map is handed back, never compared. On a hit the
  // map and the flag are the entry's; null and nothing changed when none matches. Entries of gone
  // importers are dropped on the way.
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> Find(const UTF16String& inPath, CL::BinaryData& ioPrefs,
                                                      MetadataMap& ioMetadata, bool& outPoolFlag)
      WF_EXCLUDES(PoolLock());
  // Pools the importer under its instance string, after any entries with that key. An importer that
  // offers no weak reference is not pooled.
  void Add(const Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& inImporter, const CL::BinaryData& inPrefs,
           const CL::BinaryData& inRequestedPrefs, const MetadataMap& inMetadata, bool inPoolFlag)
      WF_EXCLUDES(PoolLock());
  // Erases the asker's own entry under the key (same weak-reference block), then every entry under the
  // key whose importer is gone. Another live importer's entry under the same key stays: the asker is
  // usually an importer in its destructor, already gone, and must not take a live twin out of the pool.
  void Remove(const UTF16String& inKey, const Kiln::WeakReference<>& inAsker) WF_EXCLUDES(PoolLock());
 private:
  friend class wftest::WrenfoldProbe;

  struct Entry {
    Kiln::WeakReference<> mImporter;
    MetadataMap mMetadata;
    bool mPoolFlag = false;
    CL::BinaryData mPrefs;
    CL::BinaryData mRequestedPrefs;
  };

  // Process-wide and never destroyed, so that an importer released late at exit can still ask.
  static Kiln::CriticalSection& PoolLock();

  std::multimap<UTF16String, Entry> mEntries WF_GUARDED_BY(PoolLock());
};

}  // namespace Ost

namespace Wrenfold {
// The one importer pool, made on first use.
void GetImporterPool(Kiln::InterfaceRef<Ost::ImporterPool>& outPool);
}  // namespace Wrenfold
