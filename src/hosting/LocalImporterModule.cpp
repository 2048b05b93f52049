#include "hosting/LocalImporterModule.h"

#include <algorithm>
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
#include "wrenfold/FileTypeFlags.h"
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

// An 8-bit text of a plug-in record, up to its first zero byte or the end of its field.
UTF16String FieldText(const char* inField, size_t inSize) {
  return zepcore::CodePageToUTF16(std::string_view(inField, strnlen(inField, inSize)));
}

// The capability cache's layout (see CapabilityCacheReader): its values, names and bounds.

// A record field under its value name. Flags are read back as 0 or 1, the priority as it is.
struct CachedValue {
  enum Kind { kFlag, kNumber, kWrittenOnly };
  const char16_t* mName;
  Kiln::SInt32 ksImportInfoRecord::*mField;
  Kind mKind;
};
// The value name and the field come from one word, so they cannot drift apart.
#define WF_CACHED(kind, field) CachedValue{u"Imp" #field, &ksImportInfoRecord::m##field, CachedValue::kind}
constexpr CachedValue kCapabilityValues[] = {
    WF_CACHED(kFlag, CanAsync), WF_CACHED(kFlag, KeepLoaded), WF_CACHED(kFlag, HasSetup), WF_CACHED(kFlag, CanCreate),
    WF_CACHED(kFlag, CanSave), WF_CACHED(kFlag, CanDelete), WF_CACHED(kFlag, CanCalcSizes), WF_CACHED(kFlag, CanResize),
    WF_CACHED(kWrittenOnly, AddToMenu), WF_CACHED(kFlag, NoFile), WF_CACHED(kFlag, CanDoSubsize),
    WF_CACHED(kFlag, CanDoContinuousTime), WF_CACHED(kFlag, CanSetupOnDblClick), WF_CACHED(kNumber, Priority),
    WF_CACHED(kFlag, CanTrim), WF_CACHED(kFlag, AvoidAudioConform),
};
constexpr CachedValue kClosingValues[] = {WF_CACHED(kFlag, CanCopy), WF_CACHED(kFlag, CanValidatePrefs)};
#undef WF_CACHED

constexpr const char16_t* kDrawTypeName = u"ImpDrawType";
constexpr const char16_t* kPieceCountName = u"ImpHasDescription";
constexpr const char16_t* kHandlerName = u"ImpAcceleratorHandler";
constexpr const char16_t* kSerializationCountName = u"ImpSerializationCount";

UTF16String PieceName(size_t inIndex) { return u"ImpDesc" + zepcore::utility::UnsignedToUTF16(inIndex); }

size_t PieceCount(size_t inBytes) {
  return (inBytes + CapabilityCacheReader::kPieceSize - 1) / CapabilityCacheReader::kPieceSize;
}

// One line of the cached text; a line feed inside a text would split it and shift every later line.
void AppendLine(UTF16String& ioText, UTF16String inLine) {
  for (char16_t& unit : inLine)
    if (unit == u'\n') unit = u' ';
  ioText += inLine;
  ioText += u'\n';
}

// Whether the reader reads the text back as written from inFrom on: no more pieces than it reads, no
// line longer than it keeps.
bool ReaderTakesWhole(const UTF16String& inText, size_t inFrom) {
  if (PieceCount(inText.size() * sizeof(char16_t)) > CapabilityCacheReader::kMaxPieces) return false;
  for (size_t at = inFrom; at < inText.size();) {
    size_t end = inText.find(u'\n', at);
    if (end == UTF16String::npos) end = inText.size();
    if (end - at > CapabilityCacheReader::kMaxLineLength) return false;
    at = end + 1;
  }
  return true;
}

// Reads the cached text line by line; past its end every line is empty.
class LineReader {
 public:
  explicit LineReader(const UTF16String& inText) : mText(inText) {}
  bool AtEnd() const { return mAt >= mText.size(); }
  // A line keeps at most kMaxLineLength units; the rest of a longer line is skipped.
  UTF16String Next() {
    if (AtEnd()) return {};
    size_t end = mText.find(u'\n', mAt);
    if (end == UTF16String::npos) end = mText.size();
    UTF16String line = mText.substr(mAt, std::min(end - mAt, CapabilityCacheReader::kMaxLineLength));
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

std::optional<Kiln::UInt32> CapabilityCacheReader::ReadNumber(const UTF16String& inName) {
  Kiln::UInt32 value = 0;
  if (Ok()) mResult = mKey.GetUInt32Value(inName, value);
  if (!Ok()) return std::nullopt;
  return value;
}

Kiln::UInt32 CapabilityCacheReader::ReadDrawType() { return ReadNumber(kDrawTypeName).value_or(0); }

void CapabilityCacheReader::ReadCapabilities(ksImportInfoRecord& ioRecord) {
  for (const CachedValue& value : kCapabilityValues) {
    if (value.mKind == CachedValue::kWrittenOnly) continue;
    const std::optional<Kiln::UInt32> read = ReadNumber(value.mName);
    if (!read) return;
    ioRecord.*value.mField = value.mKind == CachedValue::kNumber ? static_cast<Kiln::SInt32>(*read) : *read != 0;
  }
}

std::vector<CachedFileType> CapabilityCacheReader::ReadFileTypes() {
  const Kiln::UInt32 pieces = ReadNumber(kPieceCountName).value_or(0);
  if (pieces > kMaxPieces) mResult = zepcore::kResult_Failure;
  std::vector<Kiln::UInt8> joined;
  for (Kiln::UInt32 index = 0; index < pieces && Ok(); ++index) {
    std::vector<Kiln::UInt8> piece;
    mResult = mKey.GetBinaryValue(PieceName(index), piece);
    // Every piece but the last is full; anything else is not a text the writer wrote.
    const bool last = index + 1 == pieces;
    if (Ok() && (piece.empty() || piece.size() > kPieceSize || (!last && piece.size() != kPieceSize)))
      mResult = zepcore::kResult_Failure;
    joined.insert(joined.end(), piece.begin(), piece.end());
  }
  if (!Ok()) return {};
  UTF16String text(joined.size() / sizeof(char16_t), u'\0');
  if (!text.empty()) std::memcpy(text.data(), joined.data(), text.size() * sizeof(char16_t));
  return ParseFileTypes(text);
}

std::optional<UTF16String> CapabilityCacheReader::ReadAcceleratorHandler() {
  UTF16String name;
  if (!Ok() || mKey.GetStringValue(kHandlerName, name) < 0) return std::nullopt;
  return name;
}

void CapabilityCacheReader::ReadClosingCapabilities(ksImportInfoRecord& ioRecord) {
  for (const CachedValue& value : kClosingValues) {
    const std::optional<Kiln::UInt32> read = ReadNumber(value.mName);
    if (!read) return;
    ioRecord.*value.mField = *read != 0;
  }
}

Kiln::UInt32 CapabilityCacheReader::ReadSerializationCount(Kiln::UInt32 inDefault) {
  Kiln::UInt32 count = inDefault;
  if (Ok()) mKey.GetUInt32Value(kSerializationCountName, count);
  return count;
}

std::vector<CachedFileType> CapabilityCacheReader::ParseFileTypes(const UTF16String& inText) {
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

CapabilityCacheWriter::CapabilityCacheWriter(Kiln::RegistryKey& ioKey)
    : mKey(ioKey), mWrites(!Keel::IsHeadlessVideoEditing()) {}

void CapabilityCacheWriter::WriteNumber(const UTF16String& inName, Kiln::UInt32 inValue) {
  Step([&] { return mKey.SetUInt32Value(inName, inValue); });
}

void CapabilityCacheWriter::WriteDrawType(Kiln::UInt32 inDrawType) { WriteNumber(kDrawTypeName, inDrawType); }

void CapabilityCacheWriter::WriteCapabilities(const ksImportInfoRecord& inRecord) {
  // Written as the plug-in set them, not as 0 or 1.
  for (const CachedValue& value : kCapabilityValues)
    WriteNumber(value.mName, static_cast<Kiln::UInt32>(inRecord.*value.mField));
}

bool CapabilityCacheWriter::WriteFileTypes(const std::vector<FileDesc>& inFormats, const UTF16String& inHandlerName) {
  UTF16String text;
  bool fits = inHandlerName.size() < kImportAcceleratorNameLength;
  for (auto format = inFormats.begin(); fits && format != inFormats.end(); ++format) {
    const size_t from = text.size();
    AppendFileType(*format, text);
    fits = ReaderTakesWhole(text, from);  // stops early: a plug-in can list far more than the cache holds
  }
  if (!fits) {
    Step([&] { return mKey.DeleteValue(kPieceCountName); });
    return false;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t byteCount = text.size() * sizeof(char16_t);
  for (size_t piece = 0; piece < PieceCount(byteCount); ++piece) {
    const size_t at = piece * CapabilityCacheReader::kPieceSize;
    Step([&] {
      return mKey.SetBinaryValue(PieceName(piece), bytes + at, std::min(CapabilityCacheReader::kPieceSize, byteCount - at));
    });
  }
  WriteNumber(kPieceCountName, static_cast<Kiln::UInt32>(PieceCount(byteCount)));
  return true;
}

void CapabilityCacheWriter::WriteAcceleratorHandler(const UTF16String& inName) {
  Step([&] { return mKey.SetStringValue(kHandlerName, inName); });
}

void CapabilityCacheWriter::WriteClosingCapabilities(const ksImportInfoRecord& inRecord) {
  for (const CachedValue& value : kClosingValues)
    WriteNumber(value.mName, static_cast<Kiln::UInt32>(inRecord.*value.mField));
}

void CapabilityCacheWriter::WriteSerializationCount(Kiln::UInt32& ioCount, bool inCounted) {
  if (inCounted && Ok()) {
    mKey.GetUInt32Value(kSerializationCountName, ioCount);  // a first Load finds none
    ++ioCount;
  }
  WriteNumber(kSerializationCountName, ioCount);
}

void CapabilityCacheWriter::AppendFileType(const FileDesc& inDesc, UTF16String& ioText) {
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

UTF16String LocalImporterModule::GetModuleType() { return u"Importer"; }

// Stops at the first failing write: the plug-in is not asked for its formats after one.
Kiln::SInt32 LocalImporterModule::Load(Kiln::RegistryKey& inKey, bool& outCacheable) {
  outCacheable = false;
  const Kiln::SInt32 started = LoadPluginInfo();
  CapabilityCacheWriter cache(inKey);
  cache.WriteDrawType(static_cast<Kiln::UInt32>(GetDrawType()));
  if (!cache.Ok()) return cache.Result();
  if (!TakeStartAnswer(started)) return zepcore::kResult_SuccessNoResult;
  RegisterAcceleratorHandler();

  const ksImportInfoRecord record = GetImportInfo();
  cache.WriteCapabilities(record);
  if (!cache.Ok()) return cache.Result();

  const std::vector<FileDesc> formats = EnumerateFileTypes();
  std::vector<CachedFileType> registered;
  for (const FileDesc& desc : formats) registered.push_back({desc, static_cast<Kiln::SInt32>(desc.mFileType)});
  ReplaceFileTypes(registered);

  // What the reader would refuse or cut is not stored: such a module is loaded on every run instead
  // of being written each time and rejected at the next start.
  const UTF16String handlerName = GetAcceleratorHandlerName();
  if (!cache.WriteFileTypes(formats, handlerName)) mCacheable = false;
  cache.WriteAcceleratorHandler(handlerName);
  cache.WriteClosingCapabilities(record);
  cache.WriteSerializationCount(mSerializationCount, mCacheable);
  if (!cache.Ok()) return cache.Result();
  outCacheable = mCacheable;
  return cache.Result();
}

bool LocalImporterModule::TakeStartAnswer(Kiln::SInt32 inStarted) {
  mCacheable = inStarted == kImpResult_StartupCacheable;
  if (inStarted == kImpResult_StartupCacheable || inStarted == kImpErr_None) return true;
  // The loader keeps a module whose start failed; HasLoadFailed tells the factory to leave it out.
  mLoadFailed = true;
  return false;
}

std::vector<FileDesc> LocalImporterModule::EnumerateFileTypes() {
  // A plug-in that never says 301 is stopped by the bounds.
  std::vector<FileDesc> formats;
  Kiln::SInt32 failedInARow = 0;
  for (Kiln::SInt32 index = 0; index < kMaxFormatIndexes && failedInARow < kMaxFailedFormatsInARow; ++index) {
    FileDesc desc;
    if (BuildFileDesc(index, desc) == kImpResult_EndOfList) break;
    // Only an index that yielded no format counts: a failed sub-type answer still described one.
    failedInARow = desc.mFileType == 0 ? failedInARow + 1 : 0;
    formats.push_back(std::move(desc));
  }
  return formats;
}

// Everything is read before anything is registered, so that a damaged entry leaves no trace in the
// factory and the loader can load the plug-in instead.
Kiln::SInt32 LocalImporterModule::LoadFromCache(Kiln::RegistryKey& inKey) {
  CapabilityCacheReader cache(inKey);
  ksImportInfoRecord record = GetImportInfo();
  const Kiln::UInt32 drawType = cache.ReadDrawType();
  cache.ReadCapabilities(record);
  const std::vector<CachedFileType> formats = cache.ReadFileTypes();
  const std::optional<UTF16String> handlerName = cache.ReadAcceleratorHandler();
  cache.ReadClosingCapabilities(record);
  const Kiln::UInt32 serializationCount = cache.ReadSerializationCount(mSerializationCount);
  if (!cache.Ok()) return cache.Result();

  // A plug-in started later receives the draw type with its bytes reversed.
  record.mDrawType = __builtin_bswap32(drawType);
  PublishCachedRecord(drawType, record, handlerName);
  mSerializationCount = serializationCount;
  ReplaceFileTypes(formats);
  if (handlerName) RegisterAcceleratorHandler();
  return cache.Result();
}

void LocalImporterModule::PublishCachedRecord(Kiln::UInt32 inDrawType, const ksImportInfoRecord& inRecord,
                                              const std::optional<UTF16String>& inHandlerName) {
  // The plug-in started later receives this record; until then it is the module's.
  Kiln::CriticalSectionLock callLock(mCallLock, "LocalImporterModule::LoadFromCache");
  Kiln::CriticalSectionLock recordLock(mRecordLock, "LocalImporterModule::LoadFromCache");
  mDrawType = inDrawType;
  mImportInfo = inRecord;
  mImportInfo.mAcceleratorHandlerName = mAcceleratorHandlerName.data();
  if (inHandlerName) {
    const size_t length = std::min(inHandlerName->size(), mAcceleratorHandlerName.size() - 1);
    std::copy_n(inHandlerName->begin(), length, mAcceleratorHandlerName.begin());
    mAcceleratorHandlerName[length] = 0;
  }
  mStartRecord = mImportInfo;
  mStartRecord.mAcceleratorHandlerName = mStartHandlerName.data();
}

void LocalImporterModule::ReplaceFileTypes(const std::vector<CachedFileType>& inFormats) {
  // The factory keeps what it was given: a format this module registered before, once for each time
  // it is listed, is not registered again.
  std::vector<CachedFileType> earlier = mRegisteredFileTypes;
  std::vector<FileDesc> descs;
  for (const CachedFileType& format : inFormats) {
    descs.push_back(format.mDesc);
    if (const auto known = std::find(earlier.begin(), earlier.end(), format); known != earlier.end()) {
      earlier.erase(known);
      continue;
    }
    RegisterFileType(format.mDesc, format.mCrossReferenceType);
    mRegisteredFileTypes.push_back(format);
  }
  Kiln::CriticalSectionLock lock(mRecordLock, "LocalImporterModule::ReplaceFileTypes");
  mFileDescs = std::move(descs);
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
  if (record.mCanWriteToMediaFolder != 0) flags |= Wrenfold::kFileTypeFlag_CanWriteToMediaFolder;
  if (record.mCanWriteMetaData != 0) flags |= Wrenfold::kFileTypeFlag_CanWriteMetadata;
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
      const Kiln::SInt32 startResult = StartPluginLocked();
      if (inSelector == kImpSel_Startup || mStarted.load() == 0) return startResult;
    }
  }
  // Selector 0 reaches a plug-in once per module.
  if (inSelector == kImpSel_Startup) return kImpErr_None;

  if (const Kiln::SInt32 stress = ModuleStressTester::DoStressTest(inSelector, 0, 0); stress != 0) return stress;
  return CallImportModuleGuarded(inSelector, inParam1, inParam2);
}

Kiln::SInt32 LocalImporterModule::StartPluginLocked() {
  Kiln::Module library = mPlugin->Load();  // the record keeps the library loaded after this
  if (!library) return kImpResult_LibraryNotLoaded;
  mEntryPoint = reinterpret_cast<ksImportEntryFunc>(mPlugin->GetEntryPoint(u"" WF_IMPORT_ENTRY_NAME));
  // A library without the entry point cannot be called: treated like one that does not load.
  if (!mEntryPoint) return kImpResult_LibraryNotLoaded;

  {
    Kiln::CriticalSectionLock recordLock(mRecordLock, "LocalImporterModule::StartPluginLocked");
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
  return startResult;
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
