#include "hosting/ImporterInstance.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <ctime>

#include "calder/FileManager.h"
#include "importers/ImporterErrors.h"
#include "kiln/PathUtils.h"
#include "os/CrashGuard.h"
#include "trellis/PluginCrashReport.h"
#include "trellis/SDKConversions.h"
#include "tundra/MemoryResourceCache.h"
#include "zepcore/Contract.h"

namespace Ost {
namespace {

constexpr Kiln::SInt32 kFailure = zepcore::kResult_Failure;
constexpr Kiln::SInt32 kSuccessNoResult = zepcore::kResult_SuccessNoResult;
constexpr Kiln::SInt32 kNoDateTime = zepcore::kResult_Unsupported;
constexpr Kiln::SInt32 kLastStreamResult = zepcore::kResult_LastStream;
constexpr Kiln::UInt32 kMaxFileCount = 1000;
constexpr size_t kInfoNameUnits = sizeof(ksFileInfoRecord::mName) / sizeof(ksUTF16Char);

// The record of the file-info call and of selectors 42 to 44: the file record in 40 reserved bytes.
struct ReservedFileRecord {
  ksFileRecord mRecord;
  uint8_t mReserved[kFileRecordReservedSize - sizeof(ksFileRecord)];
};
static_assert(sizeof(ReservedFileRecord) == kFileRecordReservedSize);

// A text of at most inUnits code units, ending at the first NUL inside them.
UTF16String BoundedText(const ksUTF16Char* inText, size_t inUnits) {
  size_t length = 0;
  while (length < inUnits && inText[length] != 0) ++length;
  return UTF16String(inText, length);
}

// The reader's own numbers as SDK numbers.
Kiln::SInt32 ReaderAnswerToSDK(Kiln::SInt32 inAnswer) {
  switch (inAnswer) {
    case kImpAsyncErr_None:
      return kImpErr_None;
    case kImpAsyncErr_Unsupported:
      return kImpErr_Unsupported;
    case kImpAsyncErr_Failed:
      return kImpResult_Crashed;
    case kImpAsyncErr_FrameNotFound:
      return kImpErr_FrameNotFound;
    default:
      return inAnswer;
  }
}

// The C library's local-time conversion; see GetMediaDateTime.
Kiln::CriticalSection sLocalTimeLock;

constexpr Kiln::SInt32 kFirstYear = 1;
constexpr Kiln::SInt32 kLastYear = 9999;

// Seconds up to 60.999 leave room for a leap second.
bool IsPlausibleDateTime(int inDay, int inMonth, Kiln::SInt32 inYear, Kiln::SInt32 inHours, Kiln::SInt32 inMinutes,
                         double inSeconds) {
  return inDay >= 1 && inDay <= 31 && inMonth >= 1 && inMonth <= 12 && inYear >= kFirstYear && inYear <= kLastYear &&
         inHours >= 0 && inHours <= 23 && inMinutes >= 0 && inMinutes <= 59 && inSeconds >= 0.0 && inSeconds < 61.0;
}

// The host's fields of a reader request; the rest of the record is the caller's. The caller's record
// may be plain bytes, so the fields are copied in rather than written through the record type.
template <class Record>
void WriteReaderFields(void* ioRecord, intptr_t inReader, const void* inData, uint32_t inSize) {
  uint8_t* const record = static_cast<uint8_t*>(ioRecord);
  std::memcpy(record + offsetof(Record, mReader), &inReader, sizeof(Record::mReader));
  std::memcpy(record + offsetof(Record, mInstanceData), &inData, sizeof(Record::mInstanceData));
  std::memcpy(record + offsetof(Record, mInstanceDataSize), &inSize, sizeof(Record::mInstanceDataSize));
}

// Ends a period that began, on every way out.
class PeriodEnd {
 public:
  explicit PeriodEnd(ImporterInstance* inInstance) : mInstance(inInstance) {}
  ~PeriodEnd() {
    if (mInstance) mInstance->UnquietPeriodEnd();
  }
  PeriodEnd(const PeriodEnd&) = delete;
  PeriodEnd& operator=(const PeriodEnd&) = delete;

 private:
  ImporterInstance* mInstance;
};

}  // namespace

Kiln::InterfaceRef<IImporterInstance> ImporterInstance::CreateInstance() {
  return Kiln::InterfaceRef<IImporterInstance>(new ImporterInstance());
}

ImporterInstance::ImporterInstance() { mIdleEvent.Set(); }

ImporterInstance::~ImporterInstance() {
  try {
    bool openInPlugin = false;
    if (mLock) {
      // The file manager may still be asking this instance to close.
      Kiln::CriticalSectionLock lock(InstanceLock(), "ImporterInstance::~ImporterInstance");
      openInPlugin = mOpenInPlugin;
    }
    // A plug-in may open a file without private data; that file is closed all the same.
    if (mPrivateData || openInPlugin) QuietSynchronousB(false, 1000);
    if (mPrivateData) {
      mModule->CallImportModuleInstance(CL::BinaryData(), kImpSel_DisposeFilePrivate,
                                        reinterpret_cast<intptr_t>(&mFileRef), reinterpret_cast<intptr_t>(mPrivateData),
                                        zepcore::utility::kNullGuid, 0);
      mPrivateData = nullptr;
    }
  } catch (...) {
    // Nothing to report to: the registrations below go in any case.
  }
  DropRegistrations();
}

// A file that is open without private data, or whose close failed, is still registered; nothing may
// keep a pointer to this instance once it is gone.
void ImporterInstance::DropRegistrations() {
  Kiln::UInt32 itemID = 0;
  // Without a lock the instance was never initialised, so never opened: nothing is registered.
  if (mLock) {
    Kiln::CriticalSectionLock lock(InstanceLock(), "ImporterInstance::~ImporterInstance");
    mRegisteredWithFileManager = false;
    if (mExtraMemorySize != 0) itemID = mMemoryItemID;
    mExtraMemorySize = 0;
    mMemoryItemID = 0;
  }
  CL::FileManager::UnregisterOpenFile(static_cast<CL::IOpenFileOwner*>(this));
  if (itemID != 0) {
    try {
      TundraSupport::MemoryResourceCache::GetMemoryResourceCache()->RemoveItem(itemID);
    } catch (...) {
    }
  }
  UnregisterInstance();
}

void ImporterInstance::Initialize(const Kiln::InterfaceRef<IImporterModulePrivate>& inModule, Kiln::SInt32 inFileType,
                                  bool inNoFile, Kiln::UInt32 inImporterID, Kiln::UInt32 inFileIndex,
                                  const CL::BinaryData& inPrefs, const std::shared_ptr<Kiln::CriticalSection>& inLock) {
  mModule = inModule;
  mFileType = inFileType;
  mNoFile = inNoFile;
  if (mPath.empty()) {
    Kiln::InterfaceRef<IMediaModule> media(mModule);
    mPath = media->GetTitle();  // an empty reference throws
    mNormalizedPath = Kiln::PathUtils::ToNormalizedPath(mPath);
  }
  mImporterID = inImporterID;
  mFileIndex = inFileIndex;
  mPrefs = inPrefs;
  mLock = inLock ? inLock : std::make_shared<Kiln::CriticalSection>();
}

Kiln::CriticalSection& ImporterInstance::InstanceLock() {
  if (!mLock) throw Kiln::NullInterfaceException();
  return *mLock;
}

Kiln::CriticalSection* ImporterInstance::GetCriticalSection() { return mLock.get(); }

Kiln::InterfaceRef<IImporterModulePrivate> ImporterInstance::GetModule() { return mModule; }

Kiln::SInt32 ImporterInstance::GetFileType() { return mFileType; }

bool ImporterInstance::HasNoFileReference() { return mFileRef == -1; }

void* ImporterInstance::GetPrivateData() { return mPrivateData; }

Kiln::SInt32 ImporterInstance::Open() {
  if (mNoFile) return 0;
  Kiln::CriticalSectionLock lock(InstanceLock(), "ImporterInstance::Open");
  const Kiln::SInt32 result = OpenTheFileLocked(false);
  if (result >= 0) {
    if (mExtraMemorySize != 0) mMemoryItemID = AddExtraMemoryItemLocked();
    mUsage.Opened();
  }
  return result;
}

Kiln::SInt32 ImporterInstance::Reopen(bool inReadWrite) {
  if (mNoFile && mFileRef == -1) return 0;
  // Reached through the interface, where the analysis does not follow the caller's lock.
  InstanceLock().AssertHeld();
  return OpenTheFileLocked(inReadWrite);
}

Kiln::SInt32 ImporterInstance::OpenTheFileLocked(bool inReadWrite) {
  if (IsInvalidated()) return kFailure;
  if (mModule->GetSupportsVersion8()) {
    ksOpenFileRecord record{};
    record.mHostRef = this;
    record.mFileType = mFileType;
    record.mPath = mNormalizedPath.c_str();
    record.mFileRef = mFileRef;
    record.mPrivateData = mPrivateData;
    record.mReadWrite = inReadWrite ? 1 : 0;
    record.mImporterID = static_cast<int32_t>(mImporterID);
    // The module hands the plug-in its second word first: the plug-in writes the file reference
    // through its first parameter, as the close and release calls receive it.
    const Kiln::SInt32 sdk =
        mModule->CallOpenFile(reinterpret_cast<intptr_t>(&record), reinterpret_cast<intptr_t>(&mFileRef));
    if (sdk != kImpErr_None) return ImporterErrorToKilnResult(sdk);
    mOpenInPlugin = true;
    mPrivateData = record.mPrivateData;
    mExtraMemorySize = record.mExtraMemorySize;
  }
  if (mFileRef == -1) return 0;
  Touch();
  RegisterInstance();
  CL::FileManager::RegisterOpenFile(static_cast<CL::IOpenFileOwner*>(this), mNormalizedPath, 0, mFileCount.load());
  mRegisteredWithFileManager = true;
  return 0;
}

Kiln::SInt32 ImporterInstance::OpenAndReadFileInfoLocked(bool inReadWrite) {
  Kiln::SInt32 result = OpenTheFileLocked(inReadWrite);
  if (result < 0) return result;

  auto info = std::make_unique<ksFileInfoRecord>();
  std::memset(info.get(), 0, sizeof(ksFileInfoRecord));
  char* copy = nullptr;
  if (mModule->GetSupportsVersion7()) {
    // The plug-in may keep or replace what it gets, so it gets plug-in memory of its own.
    if (mPrefs.GetData() && mPrefs.GetSize() != 0) {
      copy = KsNewPtr(static_cast<uint32_t>(mPrefs.GetSize()));
      if (copy) std::memcpy(copy, mPrefs.GetData(), static_cast<size_t>(mPrefs.GetSize()));
    }
    info->mPrefs = copy;
  } else {
    info->mPrefs = static_cast<char*>(const_cast<void*>(mPrefs.GetData()));
  }
  const CL::BinaryData prefs = mPrefs;  // ReadFileInfo drops mPrefs; the data must outlive the call
  result = ReadFileInfo(info.get());
  KsDisposePtr(copy);
  if (result == kLastStreamResult) return 0;
  // The period fails and the instance stays quiet: the file opened for it must not stay open, or the
  // next period opens it a second time.
  if (result < 0) CloseTheFileLocked();
  return result;
}

Kiln::SInt32 ImporterInstance::ReadFileInfo(ksFileInfoRecord* ioRecord) {
  if (IsInvalidated()) return kFailure;
  ReservedFileRecord file{};
  file.mRecord.mHostRef = this;
  file.mRecord.mFileType = mFileType;
  file.mRecord.mPath = mNormalizedPath.c_str();
  file.mRecord.mFileRef = mFileRef;
  ioRecord->mHighMemUsage = 0;
  ioRecord->mPrivateData = mPrivateData;
  ioRecord->mFileIndex = mFileIndex;
  ioRecord->mImporterID = static_cast<int32_t>(mImporterID);

  const Kiln::SInt32 sdk =
      mModule->CallSelector37(reinterpret_cast<intptr_t>(&file), reinterpret_cast<intptr_t>(ioRecord));
  mHighMemUsage = ioRecord->mHighMemUsage != 0;
  mPrivateData = ioRecord->mPrivateData;
  if (mModule->CanSupplyInfoName()) {
    // The plug-in need not terminate the name: it ends with its field.
    mInfoName = BoundedText(ioRecord->mName, kInfoNameUnits);
    if (!mInfoName.empty()) SetTitle(mInfoName);
  }
  mFileInfoRead = true;
  mPrefs = CL::BinaryData();
  return ImporterErrorToKilnResult(sdk);
}

UTF16String ImporterInstance::GetTitle() { return mTitle; }

void ImporterInstance::SetTitle(const UTF16String& inTitle) { mTitle = inTitle; }

UTF16String ImporterInstance::GetFilePath() { return mPath; }

void ImporterInstance::SetFilePath(const UTF16String& inPath) {
  mPath = inPath;
  mNormalizedPath = Kiln::PathUtils::ToNormalizedPath(inPath);
}

UTF16String ImporterInstance::GetFilePath2() { return GetFilePath(); }

Kiln::SInt32 ImporterInstance::CallImportModule(const CL::BinaryData& inInstanceData, Kiln::SInt32 inSelector,
                                                intptr_t inParam, const Kiln::Guid& inRequestID, intptr_t inExtra) {
  const Kiln::SInt64 fileRef = mFileRef;
  if (inSelector == kImpSel_OpenFile || inSelector == kImpSel_CheckTrim || inSelector == kImpSel_TrimFile)
    return kSuccessNoResult;  // these have operations of their own
  Kiln::SInt32 sdk = 2;
  try {
    if (mModule->SelectorIsStatic(inSelector))
      sdk = mModule->CallImportModuleStatic(inSelector, static_cast<intptr_t>(fileRef), inParam);
    else
      sdk = mModule->CallImportModuleInstance(inInstanceData, inSelector, static_cast<intptr_t>(fileRef), inParam,
                                              inRequestID, inExtra);
  } catch (...) {
    sdk = 2;
  }
  return ImporterErrorToKilnResult(sdk);
}

Kiln::SInt32 ImporterInstance::UnquietAndCallImportModuleInstance(Kiln::SInt32 inSelector, Kiln::SInt64 inFileRef,
                                                                  intptr_t inParam, bool inUseOwnFileRef,
                                                                  bool inReadWrite) {
  if (inSelector == kImpSel_SaveFile) {
    Kiln::CriticalSectionLock lock(InstanceLock(), "ImporterInstance::UnquietAndCallImportModuleInstanceB");
    const Kiln::SInt64 fileRef = inUseOwnFileRef ? mFileRef : inFileRef;
    return mModule->CallImportModuleInstance(CL::BinaryData(), kImpSel_SaveFile, static_cast<intptr_t>(fileRef),
                                             inParam, zepcore::utility::kNullGuid, 0);
  }
  const Kiln::InterfaceRef<IImporterInstance> self = GetSelfRef();
  // A quiet file, or one whose reopen failed, is not handed to the plug-in.
  if (UnquietPeriodBegin(inReadWrite, false, false) < 0) return kImpResult_Crashed;
  PeriodEnd end(this);
  Kiln::CriticalSectionLock lock(InstanceLock(), "ImporterInstance::UnquietAndCallImportModuleInstanceA");
  const Kiln::SInt64 fileRef = inUseOwnFileRef ? mFileRef : inFileRef;
  return mModule->CallImportModuleInstance(CL::BinaryData(), inSelector, static_cast<intptr_t>(fileRef), inParam,
                                           zepcore::utility::kNullGuid, 0);
}

Kiln::SInt32 ImporterInstance::CallFileSelector(Kiln::SInt32 inSelector, const CL::BinaryData& inInstanceData,
                                                intptr_t inParam) {
  if (UnquietPeriodBegin(false, false, false) < 0) return kImpResult_Crashed;
  PeriodEnd end(this);
  ReservedFileRecord file{};
  file.mRecord.mHostRef = this;
  file.mRecord.mFileType = 0;
  file.mRecord.mPath = mNormalizedPath.c_str();
  file.mRecord.mFileRef = mFileRef;
  const intptr_t record = reinterpret_cast<intptr_t>(&file);
  const bool recordFirst = inSelector == kImpSel_TrimFile;
  return mModule->CallImportModuleInstance(inInstanceData, inSelector, recordFirst ? record : inParam,
                                           recordFirst ? inParam : record, zepcore::utility::kNullGuid, 0);
}

Kiln::SInt32 ImporterInstance::CallCheckTrimSelector(const CL::BinaryData& inInstanceData, intptr_t inParam) {
  return CallFileSelector(kImpSel_CheckTrim, inInstanceData, inParam);
}

Kiln::SInt32 ImporterInstance::CallTrimFileSelector(const CL::BinaryData& inInstanceData, intptr_t inParam) {
  return CallFileSelector(kImpSel_TrimFile, inInstanceData, inParam);
}

Kiln::SInt32 ImporterInstance::CallCalcSizeSelector(const CL::BinaryData& inInstanceData, intptr_t inParam) {
  return CallFileSelector(kImpSel_CalcSize, inInstanceData, inParam);
}

Kiln::SInt32 ImporterInstance::CallAsyncModule(Kiln::SInt32 inMode, void* ioRequest,
                                               const CL::BinaryData& inInstanceData, const Kiln::Guid& inRequestID,
                                               intptr_t inExtra) {
  const Kiln::InterfaceRef<IImporterInstance> self = GetSelfRef();
  // A quiet file, or one whose reopen failed, has no reader to call.
  const Kiln::SInt32 period = UnquietPeriodBegin(false, false, false);
  if (period < 0) return period;
  PeriodEnd end(this);

  void* const data = const_cast<void*>(inInstanceData.GetData());
  intptr_t reader = mAsyncPrivate.load(std::memory_order_acquire);
  ksAsyncReaderEntryFunc entry = mAsyncEntry.load(std::memory_order_acquire);
  if (reader == 0) {
    if (mBeforeReaderLockHook) mBeforeReaderLockHook();
    Kiln::CriticalSectionLock lock(InstanceLock(), "ImporterInstance::CallAsyncModule");
    reader = mAsyncPrivate.load(std::memory_order_acquire);
    entry = mAsyncEntry.load(std::memory_order_acquire);
    if (reader == 0) {
      ksAsyncCreateRecord record{};
      record.mPrivateData = mPrivateData;
      record.mInstanceData = data;
      const Kiln::SInt32 sdk = mModule->CallImportModuleInstance(
          inInstanceData, kImpSel_CreateAsyncReader, reinterpret_cast<intptr_t>(&record), 0, inRequestID, inExtra);
      if (sdk != kImpErr_None) return ImporterErrorToKilnResult(sdk);
      // A plug-in that reports success without an entry point has no reader.
      if (!record.mEntry) return ImporterErrorToKilnResult(kImpErr_Unsupported);
      entry = record.mEntry;
      reader = record.mReader;
      mAsyncEntry.store(entry, std::memory_order_release);
      mAsyncPrivate.store(reader, std::memory_order_release);
    }
  }
  if (!entry) return ImporterErrorToKilnResult(kImpErr_Unsupported);

  const uint32_t size = static_cast<uint32_t>(inInstanceData.GetSize());
  if (inMode == kImpAsyncMode_StartRead || inMode == kImpAsyncMode_CancelRead)
    WriteReaderFields<ksAsyncReadRecord>(ioRequest, reader, data, size);
  else if (inMode == kImpAsyncMode_ReadFrame)
    WriteReaderFields<ksAsyncFrameRecord>(ioRequest, reader, data, size);
  return ImporterErrorToKilnResult(CallAsyncEntry(entry, inMode, ioRequest));
}

Kiln::SInt32 ImporterInstance::CallAsyncEntry(ksAsyncReaderEntryFunc inEntry, Kiln::SInt32 inMode, void* inRequest) {
  Kiln::SInt32 answer = 0;
  const wfos::GuardReport report = wfos::GuardedCall([&] { answer = inEntry(inMode, inRequest); });
  if (!report.mCrashed) return ReaderAnswerToSDK(answer);
  UTF16String title;
  try {
    Kiln::InterfaceRef<IMediaModule> media(mModule);
    if (media) title = media->GetTitle();
  } catch (...) {
  }
  ShowPluginCrashReportDialog(u"Importer", title);
  return kImpResult_Crashed;
}

Kiln::SInt32 ImporterInstance::Unquiet(bool inReadWrite, bool inNoReopen, bool inFailIfReopening) {
  const Kiln::SInt32 result = UnquietPeriodBegin(inReadWrite, inNoReopen, inFailIfReopening);
  if (result >= 0) UnquietPeriodEnd();
  return result;
}

Kiln::SInt32 ImporterInstance::GetMediaDateTime(const CL::BinaryData& inInstanceData, Kiln::SInt64& outDate,
                                                zepmediatypes::TickTime& outTimeOfDay) {
  if (IsInvalidated()) return kFailure;
  ksDateTimeRecord record{};
  const Kiln::SInt32 sdk =
      mModule->CallImportModuleInstance(inInstanceData, kImpSel_GetFileDateTime, reinterpret_cast<intptr_t>(&record),
                                        reinterpret_cast<intptr_t>(mPrivateData), zepcore::utility::kNullGuid, 0);
  if (sdk != kImpErr_None) return kNoDateTime;
  const int day = static_cast<uint16_t>(record.mDay);
  const int month = static_cast<uint16_t>(record.mMonth);
  const Kiln::SInt32 year = record.mYear;
  const Kiln::SInt32 hours = record.mHours;
  const Kiln::SInt32 minutes = record.mMinutes;
  const double seconds = record.mSeconds;
  // A date the plug-in could not have meant (or left zero) is no date, as a failed call is; the
  // fields are checked before any arithmetic on them.
  if (!IsPlausibleDateTime(day, month, year, hours, minutes, seconds)) return kNoDateTime;
  std::tm date{};
  date.tm_mday = day;
  date.tm_mon = month - 1;
  date.tm_year = year - 1900;
  date.tm_isdst = 0;
  std::time_t sinceEpoch;
  {
    // mktime reads the time-zone settings again on every call; the C library guards that with a lock
    // of its own that ThreadSanitizer cannot see, so the calls are serialised here as well.
    Kiln::CriticalSectionLock lock(sLocalTimeLock, "ImporterInstance::GetMediaDateTime");
    sinceEpoch = std::mktime(&date);
  }
  if (sinceEpoch == static_cast<std::time_t>(-1)) return kNoDateTime;
  outDate = static_cast<Kiln::SInt64>(sinceEpoch);
  const Kiln::SInt64 wholeSeconds = (static_cast<Kiln::SInt64>(hours) * 60 + minutes) * 60;
  outTimeOfDay = zepmediatypes::TickTime::TicksToTime(
      wholeSeconds * zepmediatypes::kTicksPerSecond +
      std::llround(seconds * static_cast<double>(zepmediatypes::kTicksPerSecond)));
  return 0;
}

Kiln::SInt32 ImporterInstance::GetPrefs(ksGetPrefsRecord* ioRecord, Kiln::InterfaceRef<IImporterModulePrivate> inModule,
                                        const zepmediatypes::FrameRate& inTimeBase,
                                        const zepmediatypes::FrameRate& inFrameRate, const FrameRect& inFrameRect,
                                        const zepmediatypes::PixelAspectRatio& inPixelAspectRatio) {
  if (IsInvalidated()) return kFailure;  // the given module goes with the argument
  const Kiln::InterfaceRef<IImporterModulePrivate> module = inModule ? inModule : mModule;
  if (!module) throw Kiln::NullInterfaceException();

  ioRecord->mFrameWidth = inFrameRect.mRight - inFrameRect.mLeft;
  ioRecord->mFrameHeight = inFrameRect.mBottom - inFrameRect.mTop;
  ioRecord->mPixelAspectNum = inPixelAspectRatio.GetNumerator();
  ioRecord->mPixelAspectDen = inPixelAspectRatio.GetDenominator();
  const TDB_TimeRecord timeBase = ConvertFrameRateToTDB(inTimeBase);
  ioRecord->mTimeBaseScale = timeBase.mScale;
  ioRecord->mTimeBaseSampleSize = timeBase.mSampleSize;
  ioRecord->mFrameRate = static_cast<float>(inFrameRate.GetValue());

  ksFileRecord file{};
  file.mHostRef = this;
  file.mFileType = 0;
  file.mPath = mNormalizedPath.c_str();
  file.mFileRef = mFileRef;
  file.mNewPath = nullptr;
  const Kiln::SInt32 sdk =
      module->CallImportModuleStatic(kImpSel_GetPrefs, reinterpret_cast<intptr_t>(&file), reinterpret_cast<intptr_t>(ioRecord));
  if ((sdk == kImpErr_None || sdk == kImpErr_PrefsCreatedFile) && file.mNewPath) {
    // Read within the block the plug-in allocated; a pointer the allocator does not know has no
    // size and gives no path.
    char* block = reinterpret_cast<char*>(file.mNewPath);
    const size_t units = KsGetPtrSize(block) / sizeof(ksUTF16Char);
    if (units != 0) {
      const UTF16String path = BoundedText(file.mNewPath, units);
      if (!path.empty()) SetFilePath(path);
    }
    KsDisposePtr(block);  // ignores a pointer it did not make
  }
  return ImporterErrorToKilnResult(sdk);
}

Kiln::SInt32 ImporterInstance::SetFileCount(Kiln::UInt32 inCount) {
  if (inCount > kMaxFileCount) return -1;
  Kiln::CriticalSectionLock lock(InstanceLock(), "ImporterInstance::SetFileCount");
  mFileCount.store(inCount);
  if (mRegisteredWithFileManager) {
    CL::FileManager::UnregisterOpenFile(static_cast<CL::IOpenFileOwner*>(this));
    CL::FileManager::RegisterOpenFile(static_cast<CL::IOpenFileOwner*>(this), mNormalizedPath, 0, inCount);
  }
  return 0;
}

Kiln::UInt32 ImporterInstance::GetFileCount() { return mFileCount.load(); }

Kiln::SInt32 ImporterInstance::CallSelector48(const CL::BinaryData& inInstanceData, intptr_t inParam) {
  if (IsInvalidated()) return kFailure;
  return ImporterErrorToKilnResult(mModule->CallImportModuleInstance(
      inInstanceData, kImpSel_DeferredProcessing, inParam, 0, zepcore::utility::kNullGuid, 0));
}

bool ImporterInstance::GetHighMemUsage() { return mHighMemUsage; }

void ImporterInstance::Invalidate() { mInvalidateCount.fetch_add(1); }

Kiln::InterfaceRef<IImporterInstance> ImporterInstance::GetSelfRef() {
  return Kiln::InterfaceRef<IImporterInstance>(static_cast<IImporterInstance*>(this));
}

Kiln::UInt32 ImporterInstance::AddExtraMemoryItemLocked() {
  // The cache may call back after this instance is gone: the callback holds it only weakly.
  Kiln::WeakReference<Kiln::KilnUnknown> weak = GetWeakReference();
  auto callback = [weak](Kiln::UInt32 inItemID, Kiln::UInt64 inUserData) {
    const Kiln::InterfaceRef<ImporterInstance> instance = Kiln::QueryConcrete<ImporterInstance>(weak);
    if (instance) instance->QuietExtraMemoryItem(inItemID, inUserData);
  };
  return TundraSupport::MemoryResourceCache::GetMemoryResourceCache()->AddItem(mExtraMemorySize, std::move(callback), 0);
}

}  // namespace Ost
