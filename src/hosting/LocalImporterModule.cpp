#include "hosting/LocalImporterModule.h"

#include <cstring>
#include <mutex>

#include "os/CrashGuard.h"
#include "trellis/ModuleStressTester.h"
#include "trellis/PluginCrashReport.h"
#include "trellis/PluginSuite.h"
#include "zepcore/Contract.h"

namespace Ost {
namespace {

constexpr Kiln::SInt32 kVersionMismatch = static_cast<Kiln::SInt32>(0xA0070077u);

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

}  // namespace

LocalImporterModule::LocalImporterModule() {
  mImportInfo.mAcceleratorHandlerName = mAcceleratorHandlerName.data();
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

// The capability cache comes with the plug-in loader; until then no module can be loaded through it.
Kiln::SInt32 LocalImporterModule::Load(Kiln::RegistryKey&, bool& outCacheable) {
  outCacheable = false;
  return zepcore::kResult_Failure;
}

Kiln::SInt32 LocalImporterModule::LoadFromCache(Kiln::RegistryKey&) { return zepcore::kResult_Failure; }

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

Kiln::SInt32 LocalImporterModule::CallOpenFile(intptr_t inA, intptr_t inB) {
  return CallImportModule(kImpSel_OpenFile, inB, inA);
}

Kiln::SInt32 LocalImporterModule::CallSelector37(intptr_t inA, intptr_t inB) {
  return CallImportModule(kImpSel_GetInfo, inA, inB);
}

bool LocalImporterModule::HasLoadFailed() { return mLoadFailed; }

UTF16String LocalImporterModule::GetAcceleratorHandlerName() {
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

      const Kiln::SInt32 startResult =
          CallImportModuleGuarded(kImpSel_Startup, reinterpret_cast<intptr_t>(&mImportInfo), 0);
      if (startResult != kImpErr_None && startResult != kImpResult_StartupCacheable) return startResult;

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
  mPlugin->SetDrawType(mDrawType);
}

Kiln::SInt32 LocalImporterModule::LoadPluginInfo() {
  std::memset(&mImportInfo, 0, sizeof mImportInfo);
  Kiln::Module library = mPlugin->Load();
  if (!library) throw ImporterPluginFailure();

  // 4 bytes: the draw type itself; longer: the draw type at bytes 2 to 5. Any other length holds no
  // whole draw type, so it counts as missing rather than being read past its end.
  Kiln::Module::Resource resource = library.FindResource("IMPT", 1000);
  const size_t size = library.GetResourceSize(resource);
  if (!resource || (size != 4 && size < 6)) throw ImporterPluginFailure();
  const auto* bytes = static_cast<const unsigned char*>(resource.mData);
  mDrawType = ReadLE32(size == 4 ? bytes : bytes + 2);
  library.ReleaseResource(resource);

  mImportInfo.mDrawType = mDrawType;
  mImportInfo.mKeepLoaded = 1;
  mImportInfo.mAcceleratorHandlerName = mAcceleratorHandlerName.data();

  const Kiln::SInt32 result = CallImportModule(kImpSel_Startup, reinterpret_cast<intptr_t>(&mImportInfo), 0);
  if (result == kImpErr_None && !GetSupportsVersion7()) {
    ShutdownModule();
    return kVersionMismatch;
  }
  return result;
}

}  // namespace Ost
