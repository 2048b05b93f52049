/*
 * Starts one importer plug-in and carries calls into it. StartLocked loads the library, finds the
 * entry point, sends the startup selector with the record, passes the filled record to the
 * caller's function and then probes the SDK versions; each step relies on the one before. These
 * calls go through CallGuarded, which hands the plug-in the one host record shared by the process
 * and turns a crash into a result code. ResetRecordLocked or SetRecordLocked prepares the start
 * record beforehand, under the same lock.
 */
#include "hosting/ImporterPluginStart.h"

#include <cstring>
#include <mutex>

#include "os/CrashGuard.h"
#include "trellis/PluginCrashReport.h"
#include "trellis/PluginSuite.h"

namespace Ost {
namespace {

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

}  // namespace

ImporterPluginStart::ImporterPluginStart() {
  mRecord.mAcceleratorHandlerName = mHandlerName.data();
  std::call_once(sHostRecordOnce, FillHostRecord);
}

void ImporterPluginStart::ResetRecordLocked(Kiln::UInt32 inDrawType) {
  std::memset(&mRecord, 0, sizeof mRecord);
  mRecord.mDrawType = inDrawType;
  mRecord.mKeepLoaded = 1;
  // The memset cleared this pointer too; unless it is set again, the plug-in gets a null
  // handler-name buffer.
  mRecord.mAcceleratorHandlerName = mHandlerName.data();
}

void ImporterPluginStart::SetRecordLocked(const ksImportInfoRecord& inRecord) {
  mRecord = inRecord;
  // The copy brought the buffer address of the source record with it; the plug-in must get this
  // object's own buffer.
  mRecord.mAcceleratorHandlerName = mHandlerName.data();
}

Kiln::SInt32 ImporterPluginStart::StartLocked(const HandlerName& inHandlerName, const StartedFunc& inStarted) {
  Kiln::Module library = mPlugin->Load();  // the record keeps the library loaded after this
  if (!library) return kImpResult_LibraryNotLoaded;
  mEntryPoint = reinterpret_cast<ksImportEntryFunc>(mPlugin->GetEntryPoint(u"" WF_IMPORT_ENTRY_NAME));
  // A library without the entry point cannot be called: treated like one that does not load.
  if (!mEntryPoint) return kImpResult_LibraryNotLoaded;

  mHandlerName = inHandlerName;
  mRecord.mAcceleratorHandlerName = mHandlerName.data();
  const Kiln::SInt32 startResult = CallGuarded(kImpSel_Startup, reinterpret_cast<intptr_t>(&mRecord), 0);
  // A refused or crashed start leaves the module's record as it was.
  if (startResult != kImpErr_None && startResult != kImpResult_StartupCacheable) return startResult;

  inStarted(mRecord, mHandlerName);
  // Version 8 implies version 7, so the second probe runs only when the first gets another answer.
  // A probe that fails or crashes does not change startResult.
  if (CallGuarded(kImpSel_GetVersion8, 0, 0) == kImpResult_Version8) {
    mSupportsVersion7 = true;
    mSupportsVersion8 = true;
  } else if (CallGuarded(kImpSel_GetVersion7, 0, 0) == kImpResult_Version7) {
    mSupportsVersion7 = true;
  }
  // Set last, so that a reader who sees IsStarted() true without the lock also sees the entry
  // point and version flags. The early returns above leave it 0.
  mStarted.exchange(1);
  return startResult;
}

Kiln::SInt32 ImporterPluginStart::CallGuarded(Kiln::SInt32 inSelector, intptr_t inParam1, intptr_t inParam2) {
  const UTF16String title = mPlugin->GetTitle();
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

}  // namespace Ost
