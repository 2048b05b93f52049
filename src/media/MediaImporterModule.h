#pragma once
// One media-importer module: a plug-in library that exports "xMediaImporterEntry". The module starts
// its plug-in on the first call of any selector, runs every call under the crash guard, turns the
// plug-in's small answers into result codes and keeps what the plug-in declared at its start (its
// priority and its extensions with their descriptions).
#include <atomic>
#include <string_view>
#include <utility>
#include <vector>

#include "kiln/CriticalSection.h"
#include "kiln/ImmutableString.h"
#include "kiln/ThreadAnnotations.h"
#include "trellis/PluginModule.h"
#include "wrenfold/plugin/WrenfoldMediaImporter.h"

namespace Wrenfold {

using MediaImporterCallRecord = ksMediaImporterCallRecord;
using MediaImporterStartupRecord = ksMediaImporterStartupRecord;

class MediaImporterModule final : public Ost::IPluginModule {
  KILN_IMPLEMENT_UNKNOWN(Ost::IPluginModule, MediaImporterModule)

 public:
  // The implementation id.
  KILN_INTERFACE_ID("{FAC1000C-50E5-4776-B643-E8C75D6445B8}")

  // (extension as the plug-in wrote it, description), UTF-8.
  using FileType = std::pair<UTF8String, UTF8String>;
  using FileTypeList = std::vector<FileType>;

  MediaImporterModule();
  // Sends the shut-down selector when the plug-in was started.
  ~MediaImporterModule() override;
  MediaImporterModule(const MediaImporterModule&) = delete;
  MediaImporterModule& operator=(const MediaImporterModule&) = delete;

  // Ost::IPluginModule
  UTF16String GetModuleType() override { return u"MediaImporter"; }
  // The loader's start: Startup.
  Kiln::SInt32 Load(Kiln::RegistryKey& inKey, bool& outCacheable) override { return Startup(inKey, outCacheable); }
  // Nothing is cached: answers -1.
  Kiln::SInt32 LoadFromCache(Kiln::RegistryKey&) override { return -1; }
  Kiln::InterfaceRef<Ost::IPluginModule> GetSelfRef() override { return Kiln::InterfaceRef<Ost::IPluginModule>(this); }

  // Selector 0: 0 when this call started the plug-in (and then cacheable is false), 0xA00F0001 on a
  // module started already (cacheable unchanged), else the start's failure. The key is not used.
  Kiln::SInt32 Startup(Kiln::RegistryKey& inKey, bool& outCacheable);

  // Keeps the library's Ost::IPlugin; called once, right after construction.
  void SetLibrary(const Kiln::InterfaceRef<Kiln::KilnUnknown>& inLibrary);

  // The only way the subsystem calls the plug-in: starts it first when needed (a failed start is
  // answered and tried again by the next call), then the stress hook, then the guarded call; answers
  // a result code.
  Kiln::SInt32 CallModule(Kiln::UInt32 inSelector, void* inParam1, void* inParam2);
  // One call of the entry under the crash guard: the plug-in's answer, -1 for a crash (reported with
  // the kind "MediaImporter" and the title) or before an entry point is known.
  int32_t CallModuleGuarded(Kiln::UInt32 inSelector, void* inParam1, void* inParam2, const UTF16String& inTitle);
  // A plug-in answer (of a call or handed to a completion) as a result code.
  static Kiln::SInt32 ConvertModuleResult(int32_t inPluginResult);

  bool IsStarted() const { return mStarted.load(std::memory_order_acquire) != 0; }
  // What the start stored; 0 and empty before it.
  Kiln::UInt32 GetPriority() const;
  const FileTypeList& GetFileTypes() const;

  // The library's match name and title; Kiln::NullInterfaceException without a library.
  void GetMatchName(UTF16String& outName);
  void GetTitle(UTF16String& outTitle);
  // The library's file; empty without a library.
  UTF16String GetLibraryPath();

  // The pairs of a module text: ';'-separated tokens up to the first empty one (a run of ';' counts
  // as one), taken two by two; no token at all gives ("*", "All Files").
  static FileTypeList ParseModuleText(std::string_view inText);

 private:
  Kiln::InterfaceRef<Ost::IPlugin> Library();
  // The start, under the start lock: 0 or the failure.
  Kiln::SInt32 StartLocked() WF_REQUIRES(mStartLock);

  // Published by the start: written before mStarted is set (release), read after it is seen (acquire).
  std::atomic<ksMediaImporterEntryFunc> mEntryPoint{nullptr};
  Kiln::InterfaceRef<Ost::IPlugin> mLibrary;  // set once, before any call
  std::atomic<Kiln::UInt32> mStarted{0};
  Kiln::ImmutableString mModuleText;
  FileTypeList mFileTypes;
  Kiln::UInt32 mPriority = 0;
  MediaImporterCallRecord mCallRecord{};
  Kiln::CriticalSection mStartLock;
};

}  // namespace Wrenfold
