#pragma once
// The importer instance: the plug-in's file reference and private data for one media file, opened in
// the plug-in on demand and closed again when it has been idle long enough (see InstanceQuieting.cpp).
#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include "calder/BinaryData.h"
#include "calder/IOpenFileOwner.h"
#include "hosting/InstanceUsage.h"
#include "hosting/ManualResetEvent.h"
#include "kiln/CriticalSection.h"
#include "kiln/ThreadAnnotations.h"
#include "kiln/WeakReference.h"
#include "ost/IImporterInstance.h"

namespace wftest {
class WrenfoldProbe;
}

namespace Ost {

class ImporterInstance final : public IImporterInstance, public Kiln::IWeakReferenceCapable, public CL::IOpenFileOwner {
  KILN_IMPLEMENT_WEAK_UNKNOWN(IImporterInstance, ImporterInstance, Kiln::IWeakReferenceCapable, CL::IOpenFileOwner)

 public:
  // The class's own id: lets the importers and the quieting pass reach the concrete class.
  KILN_INTERFACE_ID("{CDE52427-27B6-4257-AF27-4CC429CF3C1D}")

  static Kiln::InterfaceRef<IImporterInstance> CreateInstance();

  ImporterInstance();
  ~ImporterInstance() override;

  // An empty lock gives the instance a lock of its own; empty preferences are allowed.
  void Initialize(const Kiln::InterfaceRef<IImporterModulePrivate>& inModule, Kiln::SInt32 inFileType, bool inNoFile,
                  Kiln::UInt32 inImporterID, Kiln::UInt32 inFileIndex, const CL::BinaryData& inPrefs,
                  const std::shared_ptr<Kiln::CriticalSection>& inLock);

  // IImporterInstance
  Kiln::CriticalSection* GetCriticalSection() override;
  Kiln::InterfaceRef<IImporterModulePrivate> GetModule() override;
  Kiln::SInt32 GetFileType() override;
  bool HasNoFileReference() override;
  void* GetPrivateData() override;
  Kiln::SInt32 Open() override;
  // Expects the instance lock held (checked), unless a no-file instance has no file reference.
  Kiln::SInt32 Reopen(bool inReadWrite) override;
  UTF16String GetTitle() override;
  void SetTitle(const UTF16String& inTitle) override;
  UTF16String GetFilePath() override;
  void SetFilePath(const UTF16String& inPath) override;
  UTF16String GetFilePath2() override;
  Kiln::SInt32 CallImportModule(const CL::BinaryData& inInstanceData, Kiln::SInt32 inSelector, intptr_t inParam,
                                const Kiln::Guid& inRequestID, intptr_t inExtra) override;
  Kiln::SInt32 UnquietAndCallImportModuleInstance(Kiln::SInt32 inSelector, Kiln::SInt64 inFileRef, intptr_t inParam,
                                                  bool inUseOwnFileRef, bool inReadWrite) override;
  Kiln::SInt32 CallAsyncModule(Kiln::SInt32 inMode, void* ioRequest, const CL::BinaryData& inInstanceData,
                               const Kiln::Guid& inRequestID, intptr_t inExtra) override;
  Kiln::SInt32 QuietIfPossible(bool inFlag) override;
  Kiln::SInt32 QuietSynchronousB(bool inFlag, Kiln::UInt32 inTimeoutMs) override;
  Kiln::SInt32 Unquiet(bool inReadWrite, bool inNoReopen, bool inFailIfReopening) override;
  Kiln::SInt32 UnquietPeriodBegin(bool inReadWrite, bool inNoReopen, bool inFailIfReopening) override;
  void UnquietPeriodEnd() override;
  Kiln::SInt32 GetMediaDateTime(const CL::BinaryData& inInstanceData, Kiln::SInt64& outDate,
                                zepmediatypes::TickTime& outTimeOfDay) override;
  Kiln::SInt32 CallCheckTrimSelector(const CL::BinaryData& inInstanceData, intptr_t inParam) override;
  Kiln::SInt32 CallTrimFileSelector(const CL::BinaryData& inInstanceData, intptr_t inParam) override;
  Kiln::SInt32 CallCalcSizeSelector(const CL::BinaryData& inInstanceData, intptr_t inParam) override;
  Kiln::SInt32 GetPrefs(ksGetPrefsRecord* ioRecord, Kiln::InterfaceRef<IImporterModulePrivate> inModule,
                        const zepmediatypes::FrameRate& inTimeBase, const zepmediatypes::FrameRate& inFrameRate,
                        const FrameRect& inFrameRect, const zepmediatypes::PixelAspectRatio& inPixelAspectRatio) override;
  Kiln::SInt32 ReadFileInfo(ksFileInfoRecord* ioRecord) override;
  Kiln::SInt32 SetFileCount(Kiln::UInt32 inCount) override;
  Kiln::UInt32 GetFileCount() override;
  Kiln::SInt32 CallSelector48(const CL::BinaryData& inInstanceData, intptr_t inParam) override;
  bool GetHighMemUsage() override;
  // What a restored importer state says of the plug-in's memory use.
  void SetHighMemUsage(bool inHighMemUsage) { mHighMemUsage = inHighMemUsage; }
  void Invalidate() override;
  Kiln::InterfaceRef<IImporterInstance> GetSelfRef() override;

  // CL::IOpenFileOwner: the file manager's request to close the file (index 0).
  Kiln::SInt32 CloseOpenFile(Kiln::SInt32 inFlag) override;

  // The memory-resource cache's request to shed the plug-in's extra memory; the arguments are not used.
  void QuietExtraMemoryItem(Kiln::UInt32 inItemID, Kiln::UInt64 inUserData);

  // The quieting pass over every open instance; at most one runs at a time in the process.
  static void FlushIdleInstances(bool inNonBlocking);

 private:
  friend class wftest::WrenfoldProbe;
  using IdleList = std::multimap<double, Kiln::InterfaceRef<ImporterInstance>>;

  // The instance lock: the importer's lock for an importer's first instance, else one of its own.
  // Throws Kiln::NullInterfaceException before Initialize. It is re-entrant, and an importer holding
  // its lock calls its first instance, so no operation here excludes it.
  Kiln::CriticalSection& InstanceLock();
  bool IsInvalidated() const { return mInvalidateCount.load() != 0; }
  // The open call of the plug-in, and what follows a successful one.
  Kiln::SInt32 OpenTheFileLocked(bool inReadWrite) WF_REQUIRES(InstanceLock());
  Kiln::SInt32 OpenAndReadFileInfoLocked(bool inReadWrite) WF_REQUIRES(InstanceLock());
  Kiln::SInt32 CallFileSelector(Kiln::SInt32 inSelector, const CL::BinaryData& inInstanceData, intptr_t inParam);
  // An item of the memory-resource cache for the extra memory; answers its ID.
  Kiln::UInt32 AddExtraMemoryItemLocked() WF_REQUIRES(InstanceLock());
  // Calls the asynchronous reader under the crash guard; a crash answers SDK number 5.
  Kiln::SInt32 CallAsyncEntry(ksAsyncReaderEntryFunc inEntry, Kiln::SInt32 inMode, void* inRequest);
  // Destruction: leaves the file manager, the memory-resource cache and the registry.
  void DropRegistrations();
  // The plug-in's close of an open file, then every registration of it goes. Answers the plug-in's SDK
  // number; after a failed close everything stays as it was.
  Kiln::SInt32 CloseTheFileLocked() WF_REQUIRES(InstanceLock());
  // The rest of a quiet once it has made the instance quiet: the reader goes, the file closes.
  Kiln::SInt32 FinishQuietLocked() WF_REQUIRES(InstanceLock());
  // Under a try of the instance lock: the memory-resource cache's touch of the extra-memory item.
  void TouchExtraMemoryItem();

  // Quieting (InstanceQuieting.cpp).
  void Touch();
  void RegisterInstance();
  void UnregisterInstance();
  static void CollectIdleInstances(IdleList& ioList, bool inNonBlocking);
  static void QuietInstancesIdleLongerThan(IdleList& ioList, Kiln::SInt32 inSeconds);
  static void ReadQuietSettings();
  // For the tests' probe: the registry as the quieting pass sees it, and the quieting state of a fresh
  // load (default settings, read again at the next registration, no pass yet).
  bool IsInInstanceRegistry();
  static size_t InstanceRegistrySize();
  static void ResetQuieting();

  // Set by Initialize, before the instance is shared; read without a lock afterwards.
  Kiln::InterfaceRef<IImporterModulePrivate> mModule;
  Kiln::SInt32 mFileType = 0;
  bool mNoFile = false;
  Kiln::UInt32 mImporterID = 0;
  Kiln::UInt32 mFileIndex = 0;
  std::shared_ptr<Kiln::CriticalSection> mLock;  // see InstanceLock

  // Changed only atomically.
  std::atomic<Kiln::UInt32> mInvalidateCount{0};
  InstanceUsage mUsage;  // open or quiet, and the periods running (see InstanceUsage.h)
  std::atomic<Kiln::SInt64> mReopening{0};
  std::atomic<Kiln::UInt32> mFileCount{1};
  std::atomic<Kiln::UInt64> mLastUse{0};
  // The reader is published entry first, handle last; a non-zero handle means both are set.
  std::atomic<ksAsyncReaderEntryFunc> mAsyncEntry{nullptr};
  std::atomic<intptr_t> mAsyncPrivate{0};
  // Run in CallAsyncModule when it found no reader, before it takes the lock to make one, so a test can
  // bring two first calls there together. Set by the tests' probe before any call.
  std::function<void()> mBeforeReaderLockHook;
  Wrenfold::ManualResetEvent mIdleEvent;  // set while no period runs

  // Guarded by the instance lock: the plug-in's open file and its registrations.
  bool mOpenInPlugin WF_GUARDED_BY(InstanceLock()) = false;  // answered the open, not closed since
  bool mRegisteredWithFileManager WF_GUARDED_BY(InstanceLock()) = false;
  Kiln::UInt64 mExtraMemorySize WF_GUARDED_BY(InstanceLock()) = 0;
  Kiln::UInt32 mMemoryItemID WF_GUARDED_BY(InstanceLock()) = 0;

  // The file and what the plug-in said of it. Written by the open and the quiet under the instance lock
  // while no period runs, and by the importer's set-up and file-info calls under the importer's lock;
  // read inside an unquiet period or under one of those locks. The usage word, not one lock, keep a
  // read from meeting a write, so the analysis cannot check these.
  Kiln::SInt64 mFileRef = -1;
  void* mPrivateData = nullptr;
  UTF16String mPath;
  UTF16String mNormalizedPath;
  UTF16String mTitle;
  UTF16String mInfoName;
  bool mHighMemUsage = false;
  bool mFileInfoRead = false;
  CL::BinaryData mPrefs;
};

}  // namespace Ost
