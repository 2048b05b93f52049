/*
 * Gives a test typed pointers to the general control functions of a test importer module, covering
 * its answers, its holds and releases, its counters and its audio and video requests. The
 * constructor opens the library through the base class and binds everything in one go, the request
 * group through a private helper. After that a call goes straight to the module, with no checks or
 * locking added here. Settings made through one object are not undone when it is destroyed, since
 * this class declares no destructor that would reset them.
 */
#pragma once
// The control functions of a test media-importer module the host has loaded, bound once. Holding the
// binding also keeps the library loaded, so its counters can be read after the host let it go.
#include <string>

#include "TestMediaControl.h"
#include "support/LoadedPlugin.h"

namespace wftest {

class TestMediaControls : public LoadedPluginSymbols {
 public:
  explicit TestMediaControls(const std::string& path) : LoadedPluginSymbols(path) {
    // Without an open library nothing is bound, the request pointers included, so a test checks
    // IsOpen before its first call.
    if (!IsOpen()) return;
    Bind(Reset, "TestMedia_Reset");
    Bind(SetModuleText, "TestMedia_SetModuleText");
    Bind(SetPriority, "TestMedia_SetPriority");
    Bind(SetAnswer, "TestMedia_SetAnswer");
    Bind(SetCrashSelector, "TestMedia_SetCrashSelector");
    Bind(HoldStart, "TestMedia_HoldStart");
    Bind(WaitStartEntered, "TestMedia_WaitStartEntered");
    Bind(ReleaseStart, "TestMedia_ReleaseStart");
    Bind(GetCallCount, "TestMedia_GetCallCount");
    Bind(CallRecordWasSound, "TestMedia_CallRecordWasSound");
    Bind(SetClipNames, "TestMedia_SetClipNames");
    Bind(SetDocumentFiles, "TestMedia_SetDocumentFiles");
    Bind(SetOpenMode, "TestMedia_SetOpenMode");
    Bind(DeliverOpen, "TestMedia_DeliverOpen");
    Bind(HoldFilesAfter, "TestMedia_HoldFilesAfter");
    Bind(WaitFilesHeld, "TestMedia_WaitFilesHeld");
    Bind(ReleaseFiles, "TestMedia_ReleaseFiles");
    Bind(AddFileLate, "TestMedia_AddFileLate");
    Bind(GetProbedPath, "TestMedia_GetProbedPath");
    Bind(GetBadRecordCount, "TestMedia_GetBadRecordCount");
    Bind(GetLiveHostTexts, "TestMedia_GetLiveHostTexts");
    // Has to stay behind the IsOpen test above, because the helper does not test for itself.
    BindRequests();
  }

  // Each type here has to match the module's function exactly. The symbol is found by a plain name
  // that carries no parameter types, so a changed signature must be repeated here by hand.
  void (*Reset)() = nullptr;
  void (*SetModuleText)(const char*) = nullptr;
  void (*SetPriority)(uint32_t) = nullptr;
  void (*SetAnswer)(uint32_t, int32_t) = nullptr;
  void (*SetCrashSelector)(uint32_t) = nullptr;
  void (*HoldStart)() = nullptr;
  void (*WaitStartEntered)() = nullptr;
  void (*ReleaseStart)() = nullptr;
  uint32_t (*GetCallCount)(uint32_t) = nullptr;
  int32_t (*CallRecordWasSound)() = nullptr;
  void (*SetClipNames)(const char*) = nullptr;
  void (*SetDocumentFiles)(const char*, int32_t) = nullptr;
  void (*SetOpenMode)(int32_t, int32_t) = nullptr;
  int32_t (*DeliverOpen)(int32_t) = nullptr;
  void (*HoldFilesAfter)(uint32_t) = nullptr;
  void (*WaitFilesHeld)() = nullptr;
  void (*ReleaseFiles)() = nullptr;
  void (*AddFileLate)(const char*) = nullptr;
  void (*GetProbedPath)(char*, uint32_t) = nullptr;
  uint32_t (*GetBadRecordCount)() = nullptr;
  uint32_t (*GetLiveHostTexts)() = nullptr;
  // Audio and video requests.
  void (*SetRequestMode)(int32_t, int32_t) = nullptr;
  void (*SetRequestIDSalt)(uint32_t) = nullptr;
  void (*SetVideoSupply)(uint32_t, uint32_t) = nullptr;
  void (*SetDuplicateCompletions)(uint32_t) = nullptr;
  uint32_t (*GetHeldRequestCount)() = nullptr;
  uint32_t (*DeliverRequests)(int32_t) = nullptr;

 private:
  // A new request control needs both a pointer above, starting at null, and a line here; without
  // the line the pointer stays null even when the module opened.
  void BindRequests() {
    Bind(SetRequestMode, "TestMedia_SetRequestMode");
    Bind(SetRequestIDSalt, "TestMedia_SetRequestIDSalt");
    Bind(SetVideoSupply, "TestMedia_SetVideoSupply");
    Bind(SetDuplicateCompletions, "TestMedia_SetDuplicateCompletions");
    Bind(GetHeldRequestCount, "TestMedia_GetHeldRequestCount");
    Bind(DeliverRequests, "TestMedia_DeliverRequests");
  }
};

}  // namespace wftest
