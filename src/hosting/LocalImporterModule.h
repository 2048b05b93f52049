#pragma once
// The importer module of one plug-in of the importer SDK: loads the library on the first call, starts
// the plug-in, learns its SDK versions and runs every call under the crash guard.
#include <array>
#include <atomic>
#include <optional>
#include <vector>

#include "hosting/ImporterModule.h"
#include "kiln/CriticalSection.h"
#include "kiln/ThreadAnnotations.h"
#include "trellis/PluginModule.h"

namespace Kiln {
class RegistryKey;
}

namespace Ost {

// One format of the cached file-type text: the description and the file type its cross reference is
// registered under (the text repeats the type; the two may differ in a damaged text).
struct CachedFileType {
  FileDesc mDesc;
  Kiln::SInt32 mCrossReferenceType = 0;

  friend bool operator==(const CachedFileType&, const CachedFileType&) = default;
};

// The capability cache of one module under its registry key, written by Load and read by
// LoadFromCache. The entry, in the order it is written and read:
//   ImpDrawType                  the module's draw type
//   ImpCanAsync ... ImpAvoidAudioConform
//                                the capability flags and ImpPriority (ImpAddToMenu is written, never read)
//   ImpDesc0 ... ImpDesc<n-1>    the file-type text in its in-memory byte order, in pieces of kPieceSize
//                                bytes (only the last one shorter), then
//   ImpHasDescription = n        written after the pieces: an entry without it is incomplete
//   ImpAcceleratorHandler        may be missing
//   ImpCanCopy, ImpCanValidatePrefs
//   ImpSerializationCount        may be missing
// Both objects keep the first failure: every step after it does nothing, and Result() answers it.
class CapabilityCacheReader {
 public:
  // What the reader takes: no more pieces than kMaxPieces; a text line longer than kMaxLineLength
  // units is cut.
  static constexpr Kiln::UInt32 kMaxPieces = 4096;
  static constexpr size_t kPieceSize = 1024;
  static constexpr size_t kMaxLineLength = 511;

  explicit CapabilityCacheReader(const Kiln::RegistryKey& inKey) : mKey(inKey) {}

  Kiln::UInt32 ReadDrawType();
  // The flags as 0 or 1 and the priority into their fields; the field of ImpAddToMenu keeps its value.
  void ReadCapabilities(ksImportInfoRecord& ioRecord);
  // A count or a piece out of bounds is a damaged entry (zepcore::kResult_Failure).
  std::vector<CachedFileType> ReadFileTypes();
  // Empty when the value is missing or unreadable, which is no failure.
  std::optional<UTF16String> ReadAcceleratorHandler();
  void ReadClosingCapabilities(ksImportInfoRecord& ioRecord);
  // inDefault when the value is missing or unreadable, which is no failure.
  Kiln::UInt32 ReadSerializationCount(Kiln::UInt32 inDefault);

  bool Ok() const { return mResult >= 0; }
  Kiln::SInt32 Result() const { return mResult; }

  // The formats of a cached text in their order. Never fails: missing lines read as empty, and no
  // count in the text makes it read more than the text holds.
  static std::vector<CachedFileType> ParseFileTypes(const UTF16String& inText);

 private:
  // The value, or nothing once a read has failed (this one included).
  std::optional<Kiln::UInt32> ReadNumber(const UTF16String& inName);

  const Kiln::RegistryKey& mKey;
  Kiln::SInt32 mResult = 0;
};

class CapabilityCacheWriter {
 public:
  // In a headless run of the video-editing application nothing is written and every step succeeds.
  explicit CapabilityCacheWriter(Kiln::RegistryKey& ioKey);

  void WriteDrawType(Kiln::UInt32 inDrawType);
  void WriteCapabilities(const ksImportInfoRecord& inRecord);
  // The formats' text and its count. What the reader would refuse or cut is not stored (a text of
  // more pieces or with a longer line than it takes, or a handler name it would cut): the count is
  // deleted instead, so that no reader takes the entry, and the answer is false.
  bool WriteFileTypes(const std::vector<FileDesc>& inFormats, const UTF16String& inHandlerName);
  void WriteAcceleratorHandler(const UTF16String& inName);
  void WriteClosingCapabilities(const ksImportInfoRecord& inRecord);
  // With inCounted the stored count (ioCount when there is none) plus one becomes ioCount; ioCount is
  // written either way.
  void WriteSerializationCount(Kiln::UInt32& ioCount, bool inCounted);

  bool Ok() const { return mResult >= 0; }
  Kiln::SInt32 Result() const { return mResult; }

  // The lines of one format in the cached file-type text.
  static void AppendFileType(const FileDesc& inDesc, UTF16String& ioText);

 private:
  void WriteNumber(const UTF16String& inName, Kiln::UInt32 inValue);
  // Runs one write unless the key is not written or a write failed before.
  template <class Write>
  void Step(Write inWrite) {
    if (mWrites && mResult >= 0) mResult = inWrite();
  }

  Kiln::RegistryKey& mKey;
  const bool mWrites;
  Kiln::SInt32 mResult = 0;
};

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

  // Starts the plug-in: the library, its entry point, selector 0 and the version probes. Answers the
  // start's result; mStarted is set once the plug-in took it.
  Kiln::SInt32 StartPluginLocked() WF_REQUIRES(mCallLock);
  // One call of the entry point under the crash guard.
  Kiln::SInt32 CallImportModuleGuarded(Kiln::SInt32 inSelector, intptr_t inParam1, intptr_t inParam2);
  // The record and handler name the plug-in filled at its start become the module's, at once.
  void PublishStartRecordLocked() WF_REQUIRES(mCallLock);

  Kiln::InterfaceRef<IPlugin> mPlugin;

  // Set by Load and LoadFromCache, which the loader calls before it hands the module on.
  bool mCacheable = false;
  bool mLoadFailed = false;
  Kiln::UInt32 mSerializationCount = 0;
  std::vector<CachedFileType> mRegisteredFileTypes;  // what this module registered with the factory

  // Taken to start the plug-in; held across the calls of its start.
  Kiln::CriticalSection mCallLock;
  // Set once the plug-in is started; what the start wrote before (the entry point, the SDK versions)
  // is read without mCallLock after it is seen set.
  std::atomic<Kiln::SInt32> mStarted{0};
  ksImportEntryFunc mEntryPoint = nullptr;
  // What the plug-in receives and fills at its start; readers never see it half written.
  ksImportInfoRecord mStartRecord WF_GUARDED_BY(mCallLock) = {};
  std::array<char16_t, kImportAcceleratorNameLength> mStartHandlerName WF_GUARDED_BY(mCallLock) = {};

  std::array<char16_t, kImportAcceleratorNameLength> mAcceleratorHandlerName WF_GUARDED_BY(mRecordLock) = {};
};

}  // namespace Ost
