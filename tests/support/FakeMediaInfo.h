/*
 * Stands in for an opened importer in pool tests: the path given to Make is its instance string,
 * its title and the key under which it leaves the pool. It reports no streams and no stream
 * groups. Tests steer it through callbacks that run inside a query, a pending check or
 * destruction, on whichever thread makes that call, so they should be set before other threads can
 * reach the object. Destruction runs the test's callback, then the pool removal, then the count.
 */
#pragma once
// A medium that is nothing but an instance string: weak-capable like the real importers, and like them
// it takes itself out of the importer pool when it goes.
#include <atomic>
#include <functional>
#include <utility>

#include "harrow/MediaInfo.h"
#include "hosting/ImporterPool.h"
#include "kiln/WeakReference.h"
#include "ost/IOpenedImporter.h"

namespace wftest {

class FakeMediaInfo final : public HW::Deprecated::IMediaInfo,
                            public Kiln::IWeakReferenceCapable,
                            public Ost::IOpenedImporter {
  KILN_IMPLEMENT_WEAK_REFERENCE_COUNT(HW::Deprecated::IMediaInfo)

 public:
  static Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> Make(const UTF16String& inPath) {
    return Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>(new FakeMediaInfo(inPath));
  }
  // Nothing here resets this count and all instances share it, so compare it with a value read
  // beforehand.
  static inline std::atomic<int> sDestroyed{0};

  // Runs once, at the next query: lets a test act while the pool holds a reference it has just raised.
  std::function<void()> mOnNextQuery;

  Kiln::SInt32 QueryInterface(const Kiln::Guid& inID, void** outInterface) override {
    // The exchange empties the member before the callback runs, so a query made inside the
    // callback does not run it again, and the callback may install a successor for the following
    // query.
    if (mOnNextQuery) std::exchange(mOnNextQuery, nullptr)();
    return Kiln::QueryInterfaceHelper<FakeMediaInfo, HW::Deprecated::IMediaInfo, Kiln::IWeakReferenceCapable,
                                      Ost::IOpenedImporter>(this, inID, outInterface);
  }

  // Ost::IOpenedImporter
  bool IsNumberedStillSequence() override { return false; }
  void SetUniqueID(Kiln::SInt32 inUniqueID) override { mUniqueID = inUniqueID; }
  // Stays -1 until SetUniqueID is called; atomic, so a test may read it while another thread sets
  // it.
  std::atomic<Kiln::SInt32> mUniqueID{-1};

  // Runs first in the destructor.
  std::function<void()> mOnDestroy;

  ~FakeMediaInfo() override {
    if (mOnDestroy) mOnDestroy();
    Kiln::InterfaceRef<Ost::ImporterPool> pool;
    Wrenfold::GetImporterPool(pool);
    // The path alone could also match a newer medium for the same file, so the weak reference is
    // passed to say which object is going.
    if (pool) pool->Remove(mPath, GetWeakReference());
    // Counted last: once a test sees the increase, the Remove call above has returned.
    ++sDestroyed;
  }

  Kiln::UInt64 GetStreamCount(const zepcore::utility::Guid&) override { return 0; }
  void GetStreams(Kiln::InterfaceRef<CL::ISource>& outSource, const zepcore::utility::Guid&, Kiln::UInt64) override {
    outSource.Reset();
  }
  Kiln::UInt64 GetStreamGroupCount() override { return 0; }
  // Leaves both indices unwritten; with a group count of 0 there is no valid group to ask about.
  void GetStreamGroupIndices(Kiln::UInt64, Kiln::SInt64&, Kiln::SInt64&) override {}
  zepcore::utility::Guid GetImplementationID() override { return {}; }
  UTF16String GetInstanceString() override { return mPath; }
  void GetTitle(UTF16String& outTitle, Kiln::UInt64) override { outTitle = mPath; }
  void GetStationName(Kiln::ImmutableString&) override {}
  void GetModificationState(CL::BinaryData&) override {}
  Kiln::SInt32 CreateSourceForStream(const zepcore::utility::Guid&, Kiln::UInt64, const CL::BinaryData&,
                                     const zepmediatypes::FrameRate&, const UTF16String&,
                                     Kiln::InterfaceRef<CL::ISource>&) override {
    // The source reference is left as the caller passed it, whereas GetStreams resets its own.
    return -1;
  }
  Kiln::SInt32 GetMediaInfoReference(Kiln::InterfaceRef<IMediaInfo>& outMediaInfo) override {
    outMediaInfo = Kiln::InterfaceRef<IMediaInfo>(this);
    return 0;
  }
  bool ModuleHasSetup() override { return false; }
  bool ModuleCanValidatePrefs() override { return false; }
  bool ModuleCanSetupOnDblClick() override { return false; }
  Kiln::SInt32 OpenPreferences(CL::BinaryData&, HW::Deprecated::MetadataMap&, Kiln::UInt64,
                               Kiln::InterfaceRef<HW::ISequence>, zepmediatypes::TickTime, Kiln::UInt64,
                               UTF16String&) override {
    return -1;
  }
  // Asked by IsPending; not pending without it.
  std::function<bool()> mIsPending;
  bool IsPending() override { return mIsPending ? mIsPending() : false; }
  bool ReservedAnswersTrue() override { return true; }
  void GetCachedDataReference(const HW::CachedDataReference&, boost::shared_ptr<void>& outData) override {
    outData.reset();
  }
  void GetSecondaryModificationState(CL::BinaryData&) override {}
  void GetFilenameForStream(UTF16String& outName, Kiln::UInt64) override { outName.clear(); }

 private:
  explicit FakeMediaInfo(UTF16String inPath) : mPath(std::move(inPath)) {}
  UTF16String mPath;
};

// The length excludes the terminating zero, so "ab" gives 2 bytes; inText must not be null.
inline CL::BinaryData Prefs(const char* inText) { return CL::BinaryData(inText, std::char_traits<char>::length(inText)); }

}  // namespace wftest
