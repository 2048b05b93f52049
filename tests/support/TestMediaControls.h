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
  }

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
};

}  // namespace wftest
