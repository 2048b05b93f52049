#pragma once
// The start of one importer plug-in, done once per module: its library is loaded, its entry point
// found, selector 0 sent with the start record, and its SDK versions probed. Every later call goes
// through the entry point found here, under the crash guard.
#include <atomic>
#include <functional>

#include "hosting/PublishedModuleRecord.h"
#include "kiln/CriticalSection.h"
#include "kiln/ThreadAnnotations.h"
#include "trellis/Plugin.h"
#include "wrenfold/plugin/WrenfoldImporter.h"

namespace Ost {

class ImporterPluginStart {
 public:
  using HandlerName = PublishedModuleRecord::HandlerName;
  // Receives the record and the handler name as the plug-in left them, once it took its start.
  using StartedFunc = std::function<void(const ksImportInfoRecord&, const HandlerName&)>;

  ImporterPluginStart();

  // The plug-in's library record, set before the first start.
  void SetPlugin(const Kiln::InterfaceRef<IPlugin>& inPlugin) { mPlugin = inPlugin; }

  // Taken to start the plug-in; held across the calls of its start.
  Kiln::CriticalSection& Lock() WF_RETURN_CAPABILITY(mLock) { return mLock; }
  // Once true, what the start wrote before (the entry point, the SDK versions) is read without the lock.
  bool IsStarted() const { return mStarted.load() != 0; }
  bool SupportsVersion7() const { return mSupportsVersion7; }
  bool SupportsVersion8() const { return mSupportsVersion8; }

  // The record the plug-in receives and fills at its start; readers of the module never see it.
  ksImportInfoRecord& RecordLocked() WF_REQUIRES(mLock) { return mRecord; }
  // Before a start: the record the plug-in receives, in its defaults for the draw type, or as a
  // cached record says.
  void ResetRecordLocked(Kiln::UInt32 inDrawType) WF_REQUIRES(mLock);
  void SetRecordLocked(const ksImportInfoRecord& inRecord) WF_REQUIRES(mLock);

  // The library, its entry point, selector 0 and the version probes. The plug-in finds inHandlerName
  // in the handler-name buffer of its record. inStarted runs after a start the plug-in took, before
  // the probes. Answers the start's result: kImpResult_LibraryNotLoaded when the library does not
  // load or has no entry point.
  Kiln::SInt32 StartLocked(const HandlerName& inHandlerName, const StartedFunc& inStarted) WF_REQUIRES(mLock);

  // One call of the entry point under the crash guard: kImpResult_LibraryNotLoaded before an entry
  // point was found, kImpResult_Crashed when the call crashed (after the crash report).
  Kiln::SInt32 CallGuarded(Kiln::SInt32 inSelector, intptr_t inParam1, intptr_t inParam2);

 private:
  Kiln::InterfaceRef<IPlugin> mPlugin;
  Kiln::CriticalSection mLock;
  std::atomic<Kiln::SInt32> mStarted{0};
  // Written by the start under mLock, before mStarted is set.
  ksImportEntryFunc mEntryPoint = nullptr;
  bool mSupportsVersion7 = false;
  bool mSupportsVersion8 = false;
  ksImportInfoRecord mRecord WF_GUARDED_BY(mLock) = {};
  HandlerName mHandlerName WF_GUARDED_BY(mLock) = {};
};

}  // namespace Ost
