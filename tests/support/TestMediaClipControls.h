/*
 * Loads a test importer module by path and turns its exported C functions into typed function
 * pointers that a test can call directly. The base class constructor opens the library, then the
 * constructor body binds each pointer by its symbol name. The pointers are the only state declared
 * here; what the functions change lives in the module. A test therefore has to construct this and
 * see that it is open before it calls through a pointer.
 */
#pragma once
// The clip, stream and source controls of a test media-importer module the host has loaded, bound
// once (see TestMediaControls.h).
#include <string>
#include <vector>

#include "TestMediaClipControl.h"
#include "support/LoadedPlugin.h"

namespace wftest {

class TestMediaClipControls : public LoadedPluginSymbols {
 public:
  explicit TestMediaClipControls(const std::string& path) : LoadedPluginSymbols(path) {
    // A module that did not open leaves each pointer at its null initializer. Binding belongs in
    // the body: the initializers run after the base constructor and would wipe anything stored
    // earlier.
    if (!IsOpen()) return;
    Bind(AddStream, "TestMedia_AddStream");
    Bind(SetStreamSources, "TestMedia_SetStreamSources");
    Bind(SetStreamAnswer, "TestMedia_SetStreamAnswer");
    Bind(SetClipFiles, "TestMedia_SetClipFiles");
    Bind(SetExtraInfoMask, "TestMedia_SetExtraInfoMask");
    Bind(SetCompletionMode, "TestMedia_SetCompletionMode");
    Bind(DeliverPending, "TestMedia_DeliverPending");
    Bind(GetPendingCount, "TestMedia_GetPendingCount");
    Bind(DeliverInsideCall, "TestMedia_DeliverInsideCall");
    Bind(JoinThreads, "TestMedia_JoinThreads");
    Bind(SetIndexAnswer, "TestMedia_SetIndexAnswer");
    Bind(GetOpenHandles, "TestMedia_GetOpenHandles");
    Bind(GetHandleViolations, "TestMedia_GetHandleViolations");
    Bind(GetCallLogInto, "TestMedia_GetCallLog");
    Bind(GetLastAskedMask, "TestMedia_GetLastAskedMask");
  }

  // The clip, stream and source selectors called since the reset, in order.
  std::vector<uint32_t> CallLog() const {
    // Asks twice: the call without a buffer only gives the size to allocate, the second fills the
    // buffer and its answer sets the final length. Sizes of 5 and then 4 leave four entries, and
    // an empty log gives an empty vector.
    std::vector<uint32_t> log(GetCallLogInto(nullptr, 0));
    log.resize(GetCallLogInto(log.data(), static_cast<uint32_t>(log.size())));
    return log;
  }

  uint32_t (*AddStream)(uint32_t, const char*, const ksMediaImporterStreamRecord*, const char*) = nullptr;
  void (*SetStreamSources)(uint32_t, const char*) = nullptr;
  void (*SetStreamAnswer)(uint32_t, uint32_t, int32_t) = nullptr;
  void (*SetClipFiles)(const char*) = nullptr;
  void (*SetExtraInfoMask)(uint32_t) = nullptr;
  void (*SetCompletionMode)(uint32_t, int32_t, int32_t) = nullptr;
  int32_t (*DeliverPending)(uint32_t) = nullptr;
  uint32_t (*GetPendingCount)(uint32_t) = nullptr;
  void (*DeliverInsideCall)(uint32_t, uint32_t) = nullptr;
  void (*JoinThreads)() = nullptr;
  void (*SetIndexAnswer)(uint32_t, uint32_t, int32_t) = nullptr;
  uint32_t (*GetOpenHandles)(uint32_t) = nullptr;
  uint32_t (*GetHandleViolations)() = nullptr;
  uint32_t (*GetCallLogInto)(uint32_t*, uint32_t) = nullptr;
  uint32_t (*GetLastAskedMask)(uint32_t) = nullptr;
};

}  // namespace wftest
