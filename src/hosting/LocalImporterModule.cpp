#include "hosting/LocalImporterModule.h"

#include <cstring>
#include <limits>
#include <mutex>

#include "hosting/ImporterFactory.h"
#include "keel/Keel.h"
#include "kiln/RegistryKey.h"
#include "os/CrashGuard.h"
#include "trellis/ModuleStressTester.h"
#include "trellis/PluginCrashReport.h"
#include "trellis/PluginSuite.h"
#include "zepcore/Contract.h"

namespace Ost {
namespace {

constexpr Kiln::SInt32 kVersionMismatch = zepcore::kResult_Unsupported;

// Shared by every plug-in of the process; filled once, before the first module can call.
ksClassDataFuncs sClassDataFuncs{};
ksImportHostCallbacks sHostCallbacks{};
ksImportHostRecord sHostRecord{};
std::once_flag sHostRecordOnce;

void FillHostRecord() {
  sClassDataFuncs.mSetClassData = &SetClassData;
  sClassDataFuncs.mGetClassData = &GetClassData;
  sHostCallbacks.mClassDataFuncs = &sClassDataFuncs;
  sHostCallbacks.mReserved = nullptr;
  sHostRecord.mInterfaceVersion = kImportHostInterfaceVersion;
  sHostRecord.mPluginSuites = GetPluginSuitePtr();
  sHostRecord.mCallbacks = &sHostCallbacks;
}

Kiln::UInt32 ReadLE32(const unsigned char* inBytes) {
  return inBytes[0] | inBytes[1] << 8 | inBytes[2] << 16 | static_cast<Kiln::UInt32>(inBytes[3]) << 24;
}

constexpr Kiln::SInt32 kLoadFailed = zepcore::kResult_SuccessNoResult;
constexpr Kiln::SInt32 kCacheDamaged = zepcore::kResult_Failure;
constexpr size_t kDescriptionPieceSize = 1024;
constexpr size_t kCachedLineLength = 511;
constexpr Kiln::UInt32 kFlagCanWriteToMediaFolder = 0x200;
constexpr Kiln::UInt32 kFlagCanWriteMetaData = 0x400;

bool IsHeadlessVideoEditing() {
  return Keel::GetApplicationType() == Keel::kApplicationType_VideoEditing && Keel::GetIsHeadless();
}

// An 8-bit text of a plug-in record, up to its first zero byte or the end of its field.
UTF16String FieldText(const char* inField, size_t inSize) {
  return zepcore::CodePageToUTF16(std::string_view(inField, strnlen(inField, inSize)));
}

// The capability flags in the order the cache writes them; "ImpAddToMenu" is written but never read.
struct CachedFlag {
  const char16_t* mName;
  Kiln::SInt32 ksImportInfoRecord::*mField;
  bool mRead;
};
constexpr CachedFlag kLeadingFlags[] = {
    {u"ImpCanAsync", &ksImportInfoRecord::mCanAsync, true},
    {u"ImpKeepLoaded", &ksImportInfoRecord::mKeepLoaded, true},
    {u"ImpHasSetup", &ksImportInfoRecord::mHasSetup, true},
    {u"ImpCanCreate", &ksImportInfoRecord::mCanCreate, true},
    {u"ImpCanSave", &ksImportInfoRecord::mCanSave, true},
    {u"ImpCanDelete", &ksImportInfoRecord::mCanDelete, true},
    {u"ImpCanCalcSizes", &ksImportInfoRecord::mCanCalcSizes, true},
    {u"ImpCanResize", &ksImportInfoRecord::mCanResize, true},
    {u"ImpAddToMenu", &ksImportInfoRecord::mAddToMenu, false},
    {u"ImpNoFile", &ksImportInfoRecord::mNoFile, true},
    {u"ImpCanDoSubsize", &ksImportInfoRecord::mCanDoSubsize, true},
    {u"ImpCanDoContinuousTime", &ksImportInfoRecord::mCanDoContinuousTime, true},
    {u"ImpCanSetupOnDblClick", &ksImportInfoRecord::mCanSetupOnDblClick, true},
};
constexpr CachedFlag kTrailingFlags[] = {
    {u"ImpCanTrim", &ksImportInfoRecord::mCanTrim, true},
    {u"ImpAvoidAudioConform", &ksImportInfoRecord::mAvoidAudioConform, true},
};

UTF16String DescriptionPieceName(size_t inIndex) {
  return u"ImpDesc" + zepcore::utility::UnsignedToUTF16(inIndex);
}

// One line of the cached text; a line feed inside a text would split it and shift every later line.
void AppendLine(UTF16String& ioText, UTF16String inLine) {
  for (char16_t& unit : inLine)
    if (unit == u'\n') unit = u' ';
  ioText += inLine;
  ioText += u'\n';
}

// Whether LoadFromCache reads the text back as written from inFrom on: no more pieces than it reads,
// no line longer than it keeps.
bool CacheReaderTakesWhole(const UTF16String& inText, size_t inFrom) {
  const size_t bytes = inText.size() * sizeof(char16_t);
  if ((bytes + kDescriptionPieceSize - 1) / kDescriptionPieceSize > LocalImporterModule::kMaxDescriptionPieces)
    return false;
  for (size_t at = inFrom; at < inText.size();) {
    size_t end = inText.find(u'\n', at);
    if (end == UTF16String::npos) end = inText.size();
    if (end - at > kCachedLineLength) return false;
    at = end + 1;
  }
  return true;
}

// Reads the cached text line by line; past its end every line is empty.
class LineReader {
 public:
  explicit LineReader(const UTF16String& inText) : mText(inText) {}
  bool AtEnd() const { return mAt >= mText.size(); }
  // A line keeps at most kCachedLineLength units; the rest of a longer line is skipped.
  UTF16String Next() {
    if (AtEnd()) return {};
    size_t end = mText.find(u'\n', mAt);
    if (end == UTF16String::npos) end = mText.size();
    UTF16String line = mText.substr(mAt, std::min(end - mAt, kCachedLineLength));
    mAt = end + 1;
    return line;
  }
  Kiln::SInt32 NextSigned() {
    int64_t value = 0;
    if (!zepcore::utility::ParseUTF16Integer(Next(), value) || value < std::numeric_limits<Kiln::SInt32>::min() ||
        value > std::numeric_limits<Kiln::SInt32>::max())
      return 0;
    return static_cast<Kiln::SInt32>(value);
  }
  uint64_t NextUnsigned(uint64_t inMax) {
    uint64_t value = 0;
    if (!zepcore::utility::ParseUTF16Unsigned(Next(), value) || value > inMax) return 0;
    return value;
  }

 private:
  const UTF16String& mText;
  size_t mAt = 0;
};

}  // namespace

Kiln::SInt32 SetRegistryUInt32IfNotHeadless(Kiln::RegistryKey& ioKey, const UTF16String& inName, Kiln::UInt32 inValue) {
  if (IsHeadlessVideoEditing()) return 0;
  return ioKey.SetUInt32Value(inName, inValue);
}

Kiln::SInt32 SetRegistryStringIfNotHeadless(Kiln::RegistryKey& ioKey, const UTF16String& inName,
                                            const UTF16String& inValue) {
  if (IsHeadlessVideoEditing()) return 0;
  return ioKey.SetStringValue(inName, inValue);
}

Kiln::SInt32 SetRegistryBinaryIfNotHeadless(Kiln::RegistryKey& ioKey, const UTF16String& inName, const void* inData,
                                            size_t inSize) {
  if (IsHeadlessVideoEditing()) return 0;
  return ioKey.SetBinaryValue(inName, inData, inSize);
}

LocalImporterModule::LocalImporterModule() {
  mImportInfo.mAcceleratorHandlerName = mAcceleratorHandlerName.data();
  mStartRecord.mAcceleratorHandlerName = mStartHandlerName.data();
  std::call_once(sHostRecordOnce, FillHostRecord);
}

LocalImporterModule::~LocalImporterModule() {
  try {
    ShutdownModule();
  } catch (...) {
    // A destructor cannot report; the plug-in simply is not told.
  }
}

Kiln::UInt32 LocalImporterModule::AddRef() { return mRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

Kiln::UInt32 LocalImporterModule::Release() {
  const Kiln::UInt32 left = mRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

Kiln::SInt32 LocalImporterModule::QueryInterface(const Kiln::Guid& inID, void** outInterface) {
  if (!outInterface) return zepcore::kResult_Failure;
  *outInterface = nullptr;
  if (inID == IMediaModule::GetInterfaceID())
    *outInterface = static_cast<IMediaModule*>(this);
  else if (inID == IMediaAcceleratorCopy::GetInterfaceID())
    *outInterface = static_cast<IMediaAcceleratorCopy*>(this);
  else if (inID == IImporterModulePrivate::GetInterfaceID())
    *outInterface = static_cast<IImporterModulePrivate*>(this);
  else if (inID == IPluginModule::GetInterfaceID())
    *outInterface = static_cast<IPluginModule*>(this);
  else if (inID == LocalImporterModule::GetInterfaceID())
    *outInterface = this;
  else if (inID == Kiln::KilnUnknown::GetInterfaceID())
    *outInterface = static_cast<Kiln::KilnUnknown*>(static_cast<IPluginModule*>(this));
  if (!*outInterface) return zepcore::kResult_InterfaceNotFound;
  AddRef();
  return zepcore::kResult_Success;
}

UTF16String LocalImporterModule::GetModuleType() { return u"Importer"; }

Kiln::SInt32 LocalImporterModule::Load(Kiln::RegistryKey& inKey, bool& outCacheable) {
  outCacheable = false;
  const Kiln::SInt32 started = LoadPluginInfo();

  Kiln::SInt32 result = SetRegistryUInt32IfNotHeadless(inKey, u"ImpDrawType", static_cast<Kiln::UInt32>(GetDrawType()));
  if (result < 0) return result;
  if (started == kImpResult_StartupCacheable) {
    mCacheable = true;
  } else if (started == kImpErr_None) {
    mCacheable = false;
  } else {
    // The loader keeps the module; HasLoadFailed tells the factory to leave it out.
    mLoadFailed = true;
    mCacheable = false;
    return kLoadFailed;
  }
  RegisterAcceleratorHandler();

  const ksImportInfoRecord record = GetImportInfo();
  const auto writeFlags = [&](const auto& inFlags) {
    for (const CachedFlag& flag : inFlags) {
      result = SetRegistryUInt32IfNotHeadless(inKey, flag.mName, static_cast<Kiln::UInt32>(record.*flag.mField));
      if (result < 0) return false;
    }
    return true;
  };
  if (!writeFlags(kLeadingFlags)) return result;
  result = SetRegistryUInt32IfNotHeadless(inKey, u"ImpPriority", static_cast<Kiln::UInt32>(record.mPriority));
  if (result < 0) return result;
  if (!writeFlags(kTrailingFlags)) return result;

  // The formats, index by index until 301. A plug-in that never says 301 is stopped by the bounds.
  UTF16String text;
  bool textFits = true;
  Kiln::SInt32 failedInARow = 0;
  for (Kiln::SInt32 index = 0; index < kMaxFormatIndexes && failedInARow < kMaxFailedFormatsInARow; ++index) {
    FileDesc desc;
    const Kiln::SInt32 answer = BuildFileDesc(index, desc);
    if (answer == kImpResult_EndOfList) break;
    // Only an index that yielded no format counts: a failed sub-type answer still described one.
    failedInARow = desc.mFileType == 0 ? failedInARow + 1 : 0;
    mFileDescs.push_back(desc);
    if (textFits) {
      const size_t from = text.size();
      AppendCachedFileType(desc, text);
      textFits = CacheReaderTakesWhole(text, from);
      if (!textFits) UTF16String().swap(text);  // a plug-in can list far more than the cache holds
    }
    RegisterFileType(desc, static_cast<Kiln::SInt32>(desc.mFileType));
  }

  // What LoadFromCache would refuse or cut is not stored: such a module is loaded on every run
  // instead of being written each time and rejected at the next start.
  const UTF16String handlerName = GetAcceleratorHandlerName();
  if (!textFits || handlerName.size() >= kImportAcceleratorNameLength) {
    mCacheable = false;
    // Without its count the entry is incomplete, so that no reader takes it for this module's.
    if (!IsHeadlessVideoEditing()) {
      result = inKey.DeleteValue(u"ImpHasDescription");
      if (result < 0) return result;
    }
  } else {
    // The text in its in-memory byte order, in pieces of 1024 bytes.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t byteCount = text.size() * sizeof(char16_t);
    Kiln::UInt32 pieces = 0;
    for (size_t at = 0; at < byteCount; at += kDescriptionPieceSize, ++pieces) {
      result = SetRegistryBinaryIfNotHeadless(inKey, DescriptionPieceName(pieces), bytes + at,
                                              std::min(kDescriptionPieceSize, byteCount - at));
      if (result < 0) return result;
    }
    result = SetRegistryUInt32IfNotHeadless(inKey, u"ImpHasDescription", pieces);
    if (result < 0) return result;
  }

  result = SetRegistryStringIfNotHeadless(inKey, u"ImpAcceleratorHandler", handlerName);
  if (result < 0) return result;
  result = SetRegistryUInt32IfNotHeadless(inKey, u"ImpCanCopy", static_cast<Kiln::UInt32>(record.mCanCopy));
  if (result < 0) return result;
  result = SetRegistryUInt32IfNotHeadless(inKey, u"ImpCanValidatePrefs",
                                          static_cast<Kiln::UInt32>(record.mCanValidatePrefs));
  if (result < 0) return result;

  if (mCacheable) {
    inKey.GetUInt32Value(u"ImpSerializationCount", mSerializationCount);  // a first Load finds none
    ++mSerializationCount;
  }
  result = SetRegistryUInt32IfNotHeadless(inKey, u"ImpSerializationCount", mSerializationCount);
  if (result < 0) return result;
  outCacheable = mCacheable;
  return result;
}

Kiln::SInt32 LocalImporterModule::LoadFromCache(Kiln::RegistryKey& inKey) {
  // Everything is read before anything is registered, so that a damaged entry leaves no trace in the
  // factory and the loader can load the plug-in instead.
  ksImportInfoRecord record = GetImportInfo();
  Kiln::UInt32 drawType = 0;
  Kiln::SInt32 result = inKey.GetUInt32Value(u"ImpDrawType", drawType);
  if (result < 0) return result;
  record.mDrawType = drawType;

  const auto readFlags = [&](const auto& inFlags) {
    for (const CachedFlag& flag : inFlags) {
      if (!flag.mRead) continue;
      Kiln::UInt32 value = 0;
      result = inKey.GetUInt32Value(flag.mName, value);
      if (result < 0) return false;
      record.*flag.mField = value != 0 ? 1 : 0;
    }
    return true;
  };
  if (!readFlags(kLeadingFlags)) return result;
  Kiln::UInt32 priority = 0;
  result = inKey.GetUInt32Value(u"ImpPriority", priority);
  if (result < 0) return result;
  record.mPriority = static_cast<Kiln::SInt32>(priority);
  if (!readFlags(kTrailingFlags)) return result;
  // A plug-in started later receives the draw type with its bytes reversed.
  record.mDrawType = __builtin_bswap32(drawType);

  Kiln::UInt32 pieces = 0;
  result = inKey.GetUInt32Value(u"ImpHasDescription", pieces);
  if (result < 0) return result;
  if (pieces > kMaxDescriptionPieces) return kCacheDamaged;
  std::vector<Kiln::UInt8> joined;
  for (Kiln::UInt32 index = 0; index < pieces; ++index) {
    std::vector<Kiln::UInt8> piece;
    result = inKey.GetBinaryValue(DescriptionPieceName(index), piece);
    if (result < 0) return result;
    // Every piece but the last is full; anything else is not a text this module wrote.
    const bool last = index + 1 == pieces;
    if (piece.empty() || piece.size() > kDescriptionPieceSize || (!last && piece.size() != kDescriptionPieceSize))
      return kCacheDamaged;
    joined.insert(joined.end(), piece.begin(), piece.end());
  }
  UTF16String text(joined.size() / sizeof(char16_t), u'\0');
  if (!text.empty()) std::memcpy(text.data(), joined.data(), text.size() * sizeof(char16_t));

  UTF16String handlerName;
  const bool haveHandler = inKey.GetStringValue(u"ImpAcceleratorHandler", handlerName) >= 0;

  Kiln::UInt32 canCopy = 0, canValidatePrefs = 0;
  result = inKey.GetUInt32Value(u"ImpCanCopy", canCopy);
  if (result < 0) return result;
  const Kiln::SInt32 lastRead = inKey.GetUInt32Value(u"ImpCanValidatePrefs", canValidatePrefs);
  if (lastRead < 0) return lastRead;
  record.mCanCopy = canCopy != 0 ? 1 : 0;
  record.mCanValidatePrefs = canValidatePrefs != 0 ? 1 : 0;
  Kiln::UInt32 serializationCount = mSerializationCount;
  inKey.GetUInt32Value(u"ImpSerializationCount", serializationCount);

  {
    // The plug-in started later receives this record; until then it is the module's.
    Kiln::CriticalSectionLock callLock(mCallLock, "LocalImporterModule::LoadFromCache");
    Kiln::CriticalSectionLock recordLock(mRecordLock, "LocalImporterModule::LoadFromCache");
    mDrawType = drawType;
    mImportInfo = record;
    mImportInfo.mAcceleratorHandlerName = mAcceleratorHandlerName.data();
    if (haveHandler) {
      const size_t length = std::min(handlerName.size(), mAcceleratorHandlerName.size() - 1);
      std::copy_n(handlerName.begin(), length, mAcceleratorHandlerName.begin());
      mAcceleratorHandlerName[length] = 0;
    }
    mStartRecord = mImportInfo;
    mStartRecord.mAcceleratorHandlerName = mStartHandlerName.data();
  }
  mSerializationCount = serializationCount;
  for (CachedFileType& cached : ParseCachedFileTypes(text)) {
    mFileDescs.push_back(cached.mDesc);
    RegisterFileType(cached.mDesc, cached.mCrossReferenceType);
  }
  if (haveHandler) RegisterAcceleratorHandler();
  return lastRead;
}

Kiln::SInt32 LocalImporterModule::GetIndFormat(Kiln::SInt32 inIndex, Kiln::SInt32& outFileType, Kiln::SInt32& outFlags,
                                               UTF16String& outFormatName, UTF16String& outShortName,
                                               std::array<char, 256>& outExtensionList,
                                               std::vector<FileDescSubType>& outSubTypes) {
  ksIndFormatRecord record;
  std::memset(&record, 0, sizeof record);
  Kiln::SInt32 answer = CallImportModule(kImpSel_GetIndFormat, inIndex, reinterpret_cast<intptr_t>(&record));
  if (answer != kImpErr_None) return answer;
  if (record.mFileType == 0) return kImpErr_None;

  outFileType = record.mFileType;
  Kiln::UInt32 flags = static_cast<Kiln::UInt32>(record.mFlags);
  if (record.mCanWriteToMediaFolder != 0) flags |= kFlagCanWriteToMediaFolder;
  if (record.mCanWriteMetaData != 0) flags |= kFlagCanWriteMetaData;
  outFlags = static_cast<Kiln::SInt32>(flags);
  outFormatName = FieldText(record.mFormatName, sizeof record.mFormatName);
  outShortName = FieldText(record.mShortName, sizeof record.mShortName);
  std::memcpy(outExtensionList.data(), record.mExtensions, outExtensionList.size());

  char* block = nullptr;
  answer = CallImportModule(kImpSel_GetSubTypes, record.mFileType, reinterpret_cast<intptr_t>(&block));
  if (answer != kImpErr_None) {
    KsDisposePtr(block);
    return answer;
  }
  if (!block) return kImpErr_None;
  const Kiln::UInt32 size = KsGetPtrSize(block);
  if (size > sizeof(ksSubTypeEntry)) {
    for (Kiln::UInt32 at = 0; at + sizeof(ksSubTypeEntry) <= size; at += sizeof(ksSubTypeEntry)) {
      ksSubTypeEntry entry;
      std::memcpy(&entry, block + at, sizeof entry);
      size_t length = 0;
      while (length < std::size(entry.mName) && entry.mName[length] != 0) ++length;
      outSubTypes.push_back({entry.mSubType, UTF16String(entry.mName, length)});
    }
  }
  KsDisposePtr(block);
  return kImpErr_None;
}

Kiln::SInt32 LocalImporterModule::BuildFileDesc(Kiln::SInt32 inIndex, FileDesc& outDesc) {
  Kiln::SInt32 fileType = 0, flags = 0;
  UTF16String formatName, shortName;
  std::array<char, 256> extensions{};
  std::vector<FileDescSubType> subTypes;
  const Kiln::SInt32 answer = GetIndFormat(inIndex, fileType, flags, formatName, shortName, extensions, subTypes);
  if (answer == kImpResult_EndOfList) return answer;

  outDesc.mFileType = static_cast<Kiln::UInt32>(fileType);
  outDesc.mFlags = static_cast<Kiln::UInt32>(flags);
  outDesc.mSubTypes = std::move(subTypes);
  outDesc.mExtensionPatterns.clear();
  if (extensions[0] == 0) {
    outDesc.mDescription = GetTitle();
    return answer;
  }
  outDesc.mDescription = formatName + u" (";
  size_t at = 0;
  for (bool first = true; at < extensions.size() && extensions[at] != 0; first = false) {
    const size_t length = strnlen(extensions.data() + at, extensions.size() - at);
    const UTF16String extension = FieldText(extensions.data() + at, length);
    at += length + 1;
    if (!first) {
      outDesc.mDescription += u",";
      outDesc.mExtensionPatterns += u";";
    }
    outDesc.mDescription += u"*." + extension;
    outDesc.mExtensionPatterns += u"*." + zepcore::utility::ToUpperCase(extension);
  }
  outDesc.mDescription += u")";
  return answer;
}

void LocalImporterModule::AppendCachedFileType(const FileDesc& inDesc, UTF16String& ioText) {
  const auto fileType = zepcore::utility::NumberToUTF16(static_cast<Kiln::SInt32>(inDesc.mFileType));
  AppendLine(ioText, fileType);
  AppendLine(ioText, inDesc.mDescription);
  AppendLine(ioText, inDesc.mExtensionPatterns);
  AppendLine(ioText, fileType);
  AppendLine(ioText, zepcore::utility::NumberToUTF16(static_cast<Kiln::SInt32>(inDesc.mFlags)));
  AppendLine(ioText, zepcore::utility::UnsignedToUTF16(inDesc.mSubTypes.size()));
  for (const FileDescSubType& subType : inDesc.mSubTypes) {
    AppendLine(ioText, zepcore::utility::UnsignedToUTF16(subType.mCode));
    AppendLine(ioText, subType.mName);
  }
}

std::vector<CachedFileType> LocalImporterModule::ParseCachedFileTypes(const UTF16String& inText) {
  std::vector<CachedFileType> formats;
  LineReader lines(inText);
  while (!lines.AtEnd()) {
    CachedFileType cached;
    cached.mDesc.mFileType = static_cast<Kiln::UInt32>(lines.NextSigned());
    cached.mDesc.mDescription = lines.Next();
    cached.mDesc.mExtensionPatterns = lines.Next();
    cached.mCrossReferenceType = lines.NextSigned();
    cached.mDesc.mFlags = static_cast<Kiln::UInt32>(lines.NextSigned());
    // The count is only as good as the text: sub-types past its end are not made up.
    const uint64_t count = lines.NextUnsigned(std::numeric_limits<uint64_t>::max());
    for (uint64_t i = 0; i < count && !lines.AtEnd(); ++i) {
      FileDescSubType subType;
      subType.mCode = static_cast<Kiln::UInt32>(lines.NextUnsigned(std::numeric_limits<Kiln::UInt32>::max()));
      subType.mName = lines.Next();
      cached.mDesc.mSubTypes.push_back(std::move(subType));
    }
    formats.push_back(std::move(cached));
  }
  return formats;
}

void LocalImporterModule::RegisterFileType(const FileDesc& inDesc, Kiln::SInt32 inCrossReferenceType) {
  Kiln::InterfaceRef<ImporterFactory> factory;
  Wrenfold::GetImporterFactory(factory);
  if (!factory) throw Kiln::NullInterfaceException();
  if (!inDesc.mExtensionPatterns.empty())
    factory->AddExtensions(static_cast<Kiln::SInt32>(inDesc.mFileType), inDesc.mExtensionPatterns);
  factory->AddCrossReference(inCrossReferenceType, GetDrawType(),
                             static_cast<Kiln::SInt32>(inDesc.mFlags),
                             Kiln::InterfaceRef<IMediaModule>(static_cast<IMediaModule*>(this)));
}

Kiln::InterfaceRef<IPluginModule> LocalImporterModule::GetSelfRef() {
  return Kiln::InterfaceRef<IPluginModule>(static_cast<IPluginModule*>(this));
}

UTF16String LocalImporterModule::GetMatchName() { return mPlugin->GetMatchName().ToUTF16String(); }

UTF16String LocalImporterModule::GetTitle() { return mPlugin->GetTitle(); }

bool LocalImporterModule::GetSupportsVersion7() {
  if (mStarted.load() == 0) CallImportModule(kImpSel_GetVersion8, 0, 0);
  return mSupportsVersion7;
}

bool LocalImporterModule::GetSupportsVersion8() {
  if (mStarted.load() == 0) CallImportModule(kImpSel_GetVersion8, 0, 0);
  return mSupportsVersion8;
}

Kiln::SInt32 LocalImporterModule::CallImportModuleStatic(Kiln::SInt32 inSelector, intptr_t inParam1,
                                                         intptr_t inParam2) {
  ZEP_INPUT_CONTRACT(SelectorIsStatic(inSelector));
  return CallImportModule(inSelector, inParam1, inParam2);
}

Kiln::SInt32 LocalImporterModule::CallImportModuleInstance(const CL::BinaryData&, Kiln::SInt32 inSelector,
                                                           intptr_t inParam1, intptr_t inParam2, const Kiln::Guid&,
                                                           intptr_t) {
  ZEP_INPUT_CONTRACT(!SelectorIsStatic(inSelector));
  return CallImportModule(inSelector, inParam1, inParam2);
}

// The instance passes the open record as a and the address of its file reference as b; the plug-in
// receives the file reference first, as with the close and release selectors.
Kiln::SInt32 LocalImporterModule::CallOpenFile(intptr_t inA, intptr_t inB) {
  return CallImportModule(kImpSel_OpenFile, inB, inA);
}

Kiln::SInt32 LocalImporterModule::CallSelector37(intptr_t inA, intptr_t inB) {
  return CallImportModule(kImpSel_GetInfo, inA, inB);
}

bool LocalImporterModule::HasLoadFailed() { return mLoadFailed; }

UTF16String LocalImporterModule::GetAcceleratorHandlerName() {
  Kiln::CriticalSectionLock lock(mRecordLock, "LocalImporterModule::GetAcceleratorHandlerName");
  // The plug-in wrote the buffer; it need not have left a terminator.
  size_t length = 0;
  while (length < mAcceleratorHandlerName.size() && mAcceleratorHandlerName[length] != 0) ++length;
  return UTF16String(mAcceleratorHandlerName.data(), length);
}

UTF16String LocalImporterModule::GetPluginString() { return mPlugin->GetFullPath(); }

Kiln::SInt32 LocalImporterModule::GetReservedValue() { return -1; }

Kiln::SInt32 LocalImporterModule::CallImportModule(Kiln::SInt32 inSelector, intptr_t inParam1, intptr_t inParam2) {
  if (mStarted.load() == 0) {
    Kiln::CriticalSectionLock lock(mCallLock, "LocalImporterModule::CallImportModule");
    if (mStarted.load() == 0) {
      // A plug-in that never started is not shut down.
      if (inSelector == kImpSel_Shutdown) return kImpErr_None;

      Kiln::Module library = mPlugin->Load();  // the record keeps the library loaded after this
      if (!library) return kImpResult_LibraryNotLoaded;
      mEntryPoint = reinterpret_cast<ksImportEntryFunc>(mPlugin->GetEntryPoint(u"" WF_IMPORT_ENTRY_NAME));
      // A library without the entry point cannot be called: treated like one that does not load.
      if (!mEntryPoint) return kImpResult_LibraryNotLoaded;

      {
        Kiln::CriticalSectionLock recordLock(mRecordLock, "LocalImporterModule::CallImportModule");
        mStartHandlerName = mAcceleratorHandlerName;
      }
      mStartRecord.mAcceleratorHandlerName = mStartHandlerName.data();
      const Kiln::SInt32 startResult =
          CallImportModuleGuarded(kImpSel_Startup, reinterpret_cast<intptr_t>(&mStartRecord), 0);
      // A refused or crashed start leaves the module's record as it was.
      if (startResult != kImpErr_None && startResult != kImpResult_StartupCacheable) return startResult;

      PublishStartRecordLocked();
      RegisterAcceleratorHandler();
      if (CallImportModuleGuarded(kImpSel_GetVersion8, 0, 0) == kImpResult_Version8) {
        mSupportsVersion7 = true;
        mSupportsVersion8 = true;
      } else if (CallImportModuleGuarded(kImpSel_GetVersion7, 0, 0) == kImpResult_Version7) {
        mSupportsVersion7 = true;
      }
      mStarted.exchange(1);
      if (inSelector == kImpSel_Startup) return startResult;
    }
  }
  // Selector 0 reaches a plug-in once per module.
  if (inSelector == kImpSel_Startup) return kImpErr_None;

  if (const Kiln::SInt32 stress = ModuleStressTester::DoStressTest(inSelector, 0, 0); stress != 0) return stress;
  return CallImportModuleGuarded(inSelector, inParam1, inParam2);
}

Kiln::SInt32 LocalImporterModule::CallImportModuleGuarded(Kiln::SInt32 inSelector, intptr_t inParam1,
                                                          intptr_t inParam2) {
  const UTF16String title = GetTitle();
  const ksImportEntryFunc entry = mEntryPoint;
  if (!entry) return kImpResult_LibraryNotLoaded;
  Kiln::SInt32 result = kImpErr_None;
  const wfos::GuardReport report =
      wfos::GuardedCall([&] { result = entry(inSelector, &sHostRecord, inParam1, inParam2); });
  if (report.mCrashed) {
    ShowPluginCrashReportDialog(u"Importer", title);
    return kImpResult_Crashed;
  }
  return result;
}

void LocalImporterModule::PublishStartRecordLocked() {
  Kiln::CriticalSectionLock lock(mRecordLock, "LocalImporterModule::PublishStartRecordLocked");
  mImportInfo = mStartRecord;
  mImportInfo.mAcceleratorHandlerName = mAcceleratorHandlerName.data();
  mAcceleratorHandlerName = mStartHandlerName;
}

void LocalImporterModule::ShutdownModule() {
  if (mStarted.load() == 0) {
    Kiln::CriticalSectionLock lock(mCallLock, "LocalImporterModule::ShutdownModule");
    if (mStarted.load() == 0) return;
  }
  if (ModuleStressTester::DoStressTest(kImpSel_Shutdown, 0, 0) != 0) return;
  CallImportModuleGuarded(kImpSel_Shutdown, 0, 0);
}

void LocalImporterModule::SetPlugin(const Kiln::InterfaceRef<Kiln::KilnUnknown>& inPlugin) {
  Kiln::InterfaceRef<IPlugin> plugin(inPlugin);
  if (!plugin) throw Kiln::NullInterfaceException();
  mPlugin = std::move(plugin);
  mPlugin->SetDrawType(static_cast<Kiln::UInt32>(GetDrawType()));
}

Kiln::SInt32 LocalImporterModule::LoadPluginInfo() {
  // Held throughout, so that no other thread starts the plug-in between the test and the start.
  Kiln::CriticalSectionLock lock(mCallLock, "LocalImporterModule::LoadPluginInfo");
  Kiln::Module library = mPlugin->Load();
  if (!library) throw ImporterPluginFailure();

  // 4 bytes: the draw type itself; longer: the draw type at bytes 2 to 5. Any other length holds no
  // whole draw type, so it counts as missing rather than being read past its end.
  Kiln::Module::Resource resource = library.FindResource("IMPT", 1000);
  const size_t size = library.GetResourceSize(resource);
  if (!resource || (size != kImptDrawTypeSize && size < kImptLongResourceMinSize)) throw ImporterPluginFailure();
  const auto* bytes = static_cast<const unsigned char*>(resource.mData);
  const Kiln::UInt32 drawType = ReadLE32(size == kImptDrawTypeSize ? bytes : bytes + kImptLongDrawTypeOffset);
  library.ReleaseResource(resource);

  // A started plug-in filled its record at its start and is not started again; clearing the record
  // now would leave every capability at 0.
  if (mStarted.load() == 0) {
    {
      Kiln::CriticalSectionLock recordLock(mRecordLock, "LocalImporterModule::LoadPluginInfo");
      mDrawType = drawType;
    }
    std::memset(&mStartRecord, 0, sizeof mStartRecord);
    mStartRecord.mDrawType = drawType;
    mStartRecord.mKeepLoaded = 1;
    mStartRecord.mAcceleratorHandlerName = mStartHandlerName.data();
  }

  const Kiln::SInt32 result = CallImportModule(kImpSel_Startup, reinterpret_cast<intptr_t>(&mStartRecord), 0);
  if (result == kImpErr_None && !GetSupportsVersion7()) {
    ShutdownModule();
    return kVersionMismatch;
  }
  return result;
}

}  // namespace Ost
