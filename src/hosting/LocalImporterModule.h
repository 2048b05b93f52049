#pragma once
// The importer module of one plug-in of the importer SDK: loads the library on the first call, starts
// the plug-in, learns its SDK versions and runs every call under the crash guard.
#include <array>
#include <atomic>
#include <vector>

#include "hosting/ImporterModule.h"
#include "kiln/CriticalSection.h"
#include "trellis/PluginModule.h"

namespace Kiln {
class RegistryKey;
}

namespace Ost {

// Cache writers: the key's write, or 0 without writing in a headless run of the video-editing
// application (application type 5), which never writes the cache.
Kiln::SInt32 SetRegistryUInt32IfNotHeadless(Kiln::RegistryKey& ioKey, const UTF16String& inName, Kiln::UInt32 inValue);
Kiln::SInt32 SetRegistryStringIfNotHeadless(Kiln::RegistryKey& ioKey, const UTF16String& inName,
                                            const UTF16String& inValue);
Kiln::SInt32 SetRegistryBinaryIfNotHeadless(Kiln::RegistryKey& ioKey, const UTF16String& inName, const void* inData,
                                            size_t inSize);

// One format of the cached file-type text: the description and the file type its cross reference is
// registered under (the text repeats the type; the two may differ in a damaged text).
struct CachedFileType {
  FileDesc mDesc;
  Kiln::SInt32 mCrossReferenceType = 0;

  friend bool operator==(const CachedFileType&, const CachedFileType&) = default;
};

// The plug-in library or its draw-type resource is missing.
class ImporterPluginFailure : public Kiln::Exception {
 public:
  ImporterPluginFailure() : Kiln::Exception("Ost::PluginEntry failed!") {}
};

class LocalImporterModule final : public IPluginModule, public ImporterModule {
 public:
  // The class's own id: answers the object itself.
  KILN_INTERFACE_ID("{81A222DE-3101-4FAD-93B1-3A56FDBEB76A}")

  LocalImporterModule();
  ~LocalImporterModule() override;

  // Kiln::KilnUnknown, for all interfaces
  Kiln::UInt32 AddRef() override;
  Kiln::UInt32 Release() override;
  Kiln::SInt32 QueryInterface(const Kiln::Guid& inID, void** outInterface) override;

  // IPluginModule
  UTF16String GetModuleType() override;
  Kiln::SInt32 Load(Kiln::RegistryKey& inKey, bool& outCacheable) override;
  Kiln::SInt32 LoadFromCache(Kiln::RegistryKey& inKey) override;
  Kiln::InterfaceRef<IPluginModule> GetSelfRef() override;

  // IMediaModule
  UTF16String GetMatchName() override;
  UTF16String GetTitle() override;

  // IImporterModulePrivate
  bool GetSupportsVersion7() override;
  bool GetSupportsVersion8() override;
  Kiln::SInt32 CallImportModuleStatic(Kiln::SInt32 inSelector, intptr_t inParam1, intptr_t inParam2) override;
  Kiln::SInt32 CallImportModuleInstance(const CL::BinaryData& inInstanceData, Kiln::SInt32 inSelector,
                                        intptr_t inParam1, intptr_t inParam2, const Kiln::Guid& inRequestID,
                                        intptr_t inExtra) override;
  Kiln::SInt32 CallOpenFile(intptr_t inA, intptr_t inB) override;
  Kiln::SInt32 CallSelector37(intptr_t inA, intptr_t inB) override;
  bool HasLoadFailed() override;
  UTF16String GetAcceleratorHandlerName() override;
  UTF16String GetPluginString() override;
  Kiln::SInt32 GetReservedValue() override;

  // The one path into the plug-in. Starts it first when it is not started yet; answers the plug-in's
  // SDK number, 4 when the library cannot be loaded or has no entry point, 5 when the call crashed.
  Kiln::SInt32 CallImportModule(Kiln::SInt32 inSelector, intptr_t inParam1, intptr_t inParam2);
  // Sends the shutdown selector to a started plug-in; the module stays started.
  void ShutdownModule();
  // The plug-in library record (queried as IPlugin; an empty answer throws Kiln::NullInterfaceException).
  void SetPlugin(const Kiln::InterfaceRef<Kiln::KilnUnknown>& inPlugin);
  // Loads the library, reads the draw type, fills the record's defaults and starts the plug-in. A
  // started plug-in keeps its record: selector 0 is not sent again. Throws ImporterPluginFailure
  // when the library or its draw type is missing.
  Kiln::SInt32 LoadPluginInfo();

  // Selector 14 for one index, then selector 54 for the format's sub-types. Answers the SDK number; 0
  // with a file type of 0 means there is no format at this index. Every text is read within its field.
  Kiln::SInt32 GetIndFormat(Kiln::SInt32 inIndex, Kiln::SInt32& outFileType, Kiln::SInt32& outFlags,
                            UTF16String& outFormatName, UTF16String& outShortName,
                            std::array<char, 256>& outExtensionList, std::vector<FileDescSubType>& outSubTypes);
  // The format at an index as a FileDesc; 301 (no more formats) leaves it untouched.
  Kiln::SInt32 BuildFileDesc(Kiln::SInt32 inIndex, FileDesc& outDesc);

  // The lines of one format in the cached file-type text.
  static void AppendCachedFileType(const FileDesc& inDesc, UTF16String& ioText);
  // The formats of a cached text in their order. Never fails: missing lines read as empty, and no
  // count in the text makes it read more than the text holds.
  static std::vector<CachedFileType> ParseCachedFileTypes(const UTF16String& inText);

  Kiln::UInt32 GetSerializationCount() const { return mSerializationCount; }
  bool IsCacheable() const { return mCacheable; }
  // The import-info record as published: read from the cache (as the plug-in will receive it at its
  // start), or as the plug-in filled it at its start.
  ksImportInfoRecord GetImportInfo() const { return GetPublishedImportInfo(); }

  // Bounds of the format enumeration, for a plug-in that never answers 301.
  static constexpr Kiln::SInt32 kMaxFormatIndexes = 1024;
  static constexpr Kiln::SInt32 kMaxFailedFormatsInARow = 8;
  // Bound of the cached file-type text: pieces of 1024 bytes. Load does not cache a module whose text
  // would need more, or has a line longer than LoadFromCache keeps.
  static constexpr Kiln::UInt32 kMaxDescriptionPieces = 4096;

 private:
  // Registers one format's extensions and cross reference with the importer factory.
  void RegisterFileType(const FileDesc& inDesc, Kiln::SInt32 inCrossReferenceType);

  // One call of the entry point under the crash guard.
  Kiln::SInt32 CallImportModuleGuarded(Kiln::SInt32 inSelector, intptr_t inParam1, intptr_t inParam2);
  // The record and handler name the plug-in filled at its start become the module's, at once.
  void PublishStartRecordLocked();

  std::atomic<Kiln::UInt32> mRefCount{0};
  ksImportEntryFunc mEntryPoint = nullptr;  // written under mCallLock before mStarted is set
  Kiln::InterfaceRef<IPlugin> mPlugin;
  bool mCacheable = false;
  bool mLoadFailed = false;
  Kiln::CriticalSection mCallLock;
  std::atomic<Kiln::SInt32> mStarted{0};
  // What the plug-in receives and fills at its start; readers never see it half written.
  ksImportInfoRecord mStartRecord{};                                          // guarded by mCallLock
  std::array<char16_t, kImportAcceleratorNameLength> mStartHandlerName{};     // guarded by mCallLock
  std::array<char16_t, kImportAcceleratorNameLength> mAcceleratorHandlerName{};  // guarded by mRecordLock
  Kiln::UInt32 mSerializationCount = 0;
};

}  // namespace Ost
