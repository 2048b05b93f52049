#pragma once
// The importer module of one plug-in of the importer SDK: loads the library on the first call, starts
// the plug-in, learns its SDK versions and runs every call under the crash guard.
#include <array>
#include <optional>
#include <vector>

#include "hosting/CapabilityCache.h"
#include "hosting/ImporterModule.h"
#include "hosting/ImporterPluginStart.h"
#include "trellis/PluginModule.h"

namespace Ost {

// The plug-in library or its draw-type resource is missing.
class ImporterPluginFailure : public Kiln::Exception {
 public:
  ImporterPluginFailure() : Kiln::Exception("Ost::PluginEntry failed!") {}
};

class LocalImporterModule final : public IPluginModule, public ImporterModule {
  KILN_IMPLEMENT_UNKNOWN(IPluginModule, IMediaModule, IMediaAcceleratorCopy, IImporterModulePrivate, LocalImporterModule)

 public:
  // The class's own id: answers the object itself.
  KILN_INTERFACE_ID("{81A222DE-3101-4FAD-93B1-3A56FDBEB76A}")

  LocalImporterModule();
  ~LocalImporterModule() override;

  // IPluginModule. A second Load or LoadFromCache replaces the module's formats; a format already
  // registered with the importer factory is not registered again.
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

  Kiln::UInt32 GetSerializationCount() const { return mSerializationCount; }
  bool IsCacheable() const { return mCacheable; }
  // The import-info record as published: read from the cache (as the plug-in will receive it at its
  // start), or as the plug-in filled it at its start.
  ksImportInfoRecord GetImportInfo() const { return GetPublishedImportInfo(); }

  // Bounds of the format enumeration, for a plug-in that never answers 301.
  static constexpr Kiln::SInt32 kMaxFormatIndexes = 1024;
  static constexpr Kiln::SInt32 kMaxFailedFormatsInARow = 8;

 private:
  // The steps of Load.
  // The start's answer decides the cacheable and load-failed flags; false for a start that failed.
  bool TakeStartAnswer(Kiln::SInt32 inStarted);
  // The plug-in's formats, index by index until 301 or the bounds.
  std::vector<FileDesc> EnumerateFileTypes();

  // The steps of LoadFromCache.
  // The cached draw type, record and handler name become the module's, and the record the one the
  // plug-in receives at its start.
  void PublishCachedRecord(Kiln::UInt32 inDrawType, const ksImportInfoRecord& inRecord,
                           const std::optional<UTF16String>& inHandlerName);

  // Both: the module's formats become inFormats, and the ones not registered before are registered.
  void ReplaceFileTypes(const std::vector<CachedFileType>& inFormats);
  // Registers one format's extensions and cross reference with the importer factory.
  void RegisterFileType(const FileDesc& inDesc, Kiln::SInt32 inCrossReferenceType);

  // Starts the plug-in; the record and handler name it filled at its start become the module's, at once.
  Kiln::SInt32 StartPluginLocked() WF_REQUIRES(mStart.Lock());

  Kiln::InterfaceRef<IPlugin> mPlugin;

  // Set by Load and LoadFromCache, which the loader calls before it hands the module on.
  bool mCacheable = false;
  bool mLoadFailed = false;
  Kiln::UInt32 mSerializationCount = 0;
  std::vector<CachedFileType> mRegisteredFileTypes;  // what this module registered with the factory

  // The plug-in's start and every call into it.
  ImporterPluginStart mStart;
};

}  // namespace Ost
