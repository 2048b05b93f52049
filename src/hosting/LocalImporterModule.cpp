#include "hosting/LocalImporterModule.h"

#include <algorithm>
#include <cstring>

#include "hosting/ImporterFactory.h"
#include "kiln/RegistryKey.h"
#include "trellis/ModuleStressTester.h"
#include "wrenfold/FileTypeFlags.h"
#include "zepcore/Contract.h"

namespace Ost {
namespace {

constexpr Kiln::SInt32 kVersionMismatch = zepcore::kResult_Unsupported;

Kiln::UInt32 ReadLE32(const unsigned char* inBytes) {
  return inBytes[0] | inBytes[1] << 8 | inBytes[2] << 16 | static_cast<Kiln::UInt32>(inBytes[3]) << 24;
}

// An 8-bit text of a plug-in record, up to its first zero byte or the end of its field.
UTF16String FieldText(const char* inField, size_t inSize) {
  return zepcore::CodePageToUTF16(std::string_view(inField, strnlen(inField, inSize)));
}

}  // namespace

LocalImporterModule::LocalImporterModule() = default;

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
  Kiln::CriticalSectionLock callLock(mStart.Lock(), "LocalImporterModule::LoadFromCache");
  mPublished.Publish([&](PublishedModuleRecord::Record& ioRecord) {
    ioRecord.mDrawType = inDrawType;
    ioRecord.mImportInfo = inRecord;
    if (inHandlerName) {
      const size_t length = std::min(inHandlerName->size(), ioRecord.mHandlerName.size() - 1);
      std::copy_n(inHandlerName->begin(), length, ioRecord.mHandlerName.begin());
      ioRecord.mHandlerName[length] = 0;
    }
  });
  mStart.SetRecordLocked(inRecord);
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
  mPublished.Publish([&](PublishedModuleRecord::Record& ioRecord) { ioRecord.mFileDescs = std::move(descs); });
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
  if (!mStart.IsStarted()) CallImportModule(kImpSel_GetVersion8, 0, 0);
  return mStart.SupportsVersion7();
}

bool LocalImporterModule::GetSupportsVersion8() {
  if (!mStart.IsStarted()) CallImportModule(kImpSel_GetVersion8, 0, 0);
  return mStart.SupportsVersion8();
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
  // The plug-in wrote the buffer; it need not have left a terminator.
  const PublishedModuleRecord::HandlerName& name = mPublished.Get().mHandlerName;
  size_t length = 0;
  while (length < name.size() && name[length] != 0) ++length;
  return UTF16String(name.data(), length);
}

UTF16String LocalImporterModule::GetPluginString() { return mPlugin->GetFullPath(); }

Kiln::SInt32 LocalImporterModule::GetReservedValue() { return -1; }

Kiln::SInt32 LocalImporterModule::CallImportModule(Kiln::SInt32 inSelector, intptr_t inParam1, intptr_t inParam2) {
  if (!mStart.IsStarted()) {
    Kiln::CriticalSectionLock lock(mStart.Lock(), "LocalImporterModule::CallImportModule");
    if (!mStart.IsStarted()) {
      // A plug-in that never started is not shut down.
      if (inSelector == kImpSel_Shutdown) return kImpErr_None;
      const Kiln::SInt32 startResult = StartPluginLocked();
      if (inSelector == kImpSel_Startup || !mStart.IsStarted()) return startResult;
    }
  }
  // Selector 0 reaches a plug-in once per module.
  if (inSelector == kImpSel_Startup) return kImpErr_None;

  if (const Kiln::SInt32 stress = ModuleStressTester::DoStressTest(inSelector, 0, 0); stress != 0) return stress;
  return mStart.CallGuarded(inSelector, inParam1, inParam2);
}

Kiln::SInt32 LocalImporterModule::StartPluginLocked() {
  const Kiln::SInt32 startResult = mStart.StartLocked(
      mPublished.Get().mHandlerName,
      [this](const ksImportInfoRecord& inRecord, const PublishedModuleRecord::HandlerName& inHandlerName) {
        mPublished.Publish([&](PublishedModuleRecord::Record& ioRecord) {
          ioRecord.mImportInfo = inRecord;
          ioRecord.mHandlerName = inHandlerName;
        });
        RegisterAcceleratorHandler();
      });
  return startResult;
}

void LocalImporterModule::ShutdownModule() {
  if (!mStart.IsStarted()) {
    Kiln::CriticalSectionLock lock(mStart.Lock(), "LocalImporterModule::ShutdownModule");
    if (!mStart.IsStarted()) return;
  }
  if (ModuleStressTester::DoStressTest(kImpSel_Shutdown, 0, 0) != 0) return;
  mStart.CallGuarded(kImpSel_Shutdown, 0, 0);
}

void LocalImporterModule::SetPlugin(const Kiln::InterfaceRef<Kiln::KilnUnknown>& inPlugin) {
  Kiln::InterfaceRef<IPlugin> plugin(inPlugin);
  if (!plugin) throw Kiln::NullInterfaceException();
  mPlugin = std::move(plugin);
  mStart.SetPlugin(mPlugin);
  mPlugin->SetDrawType(static_cast<Kiln::UInt32>(GetDrawType()));
}

Kiln::SInt32 LocalImporterModule::LoadPluginInfo() {
  // Held throughout, so that no other thread starts the plug-in between the test and the start.
  Kiln::CriticalSectionLock lock(mStart.Lock(), "LocalImporterModule::LoadPluginInfo");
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
  if (!mStart.IsStarted()) {
    mPublished.Publish([&](PublishedModuleRecord::Record& ioRecord) { ioRecord.mDrawType = drawType; });
    mStart.ResetRecordLocked(drawType);
  }

  const Kiln::SInt32 result =
      CallImportModule(kImpSel_Startup, reinterpret_cast<intptr_t>(&mStart.RecordLocked()), 0);
  if (result == kImpErr_None && !GetSupportsVersion7()) {
    ShutdownModule();
    return kVersionMismatch;
  }
  return result;
}

}  // namespace Ost
