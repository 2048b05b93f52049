/*
 * Lets a test script the test importer's audio answers and read back the audio calls it received.
 * The constructor binds the functions if the library is open; SetScript then passes vectors in,
 * and Calls copies the log out.
 */
#pragma once
// The test importer's audio control functions (TestImporterAudioControl.h), bound once on the library
// the host loaded.
#include <string>
#include <vector>

#include "TestImporterAudioControl.h"
#include "support/LoadedPlugin.h"

namespace wftest {

class TestImporterAudioSymbols : public LoadedPluginSymbols {
 public:
  explicit TestImporterAudioSymbols(const std::string& path) : LoadedPluginSymbols(path) {
    // Without an open library the pointers stay null, so nothing here may be called.
    if (!IsOpen()) return;
    Bind(Reset, "TestImporterAudio_Reset");
    Bind(SetChannels, "TestImporterAudio_SetChannels");
    Bind(mSetScript, "TestImporterAudio_SetScript");
    Bind(mGetCalls, "TestImporterAudio_GetCalls");
  }

  void SetScript(int32_t selector, const std::vector<TestImporterAudioStep>& steps) const {
    mSetScript(selector, steps.data(), static_cast<int32_t>(steps.size()));
  }
  std::vector<TestImporterAudioCall> Calls() const {
    // The buffer starts at full capacity and is cut to the count returned: three logged calls give
    // three elements.
    std::vector<TestImporterAudioCall> calls(kTestImporterAudioLogCapacity);
    calls.resize(mGetCalls(calls.data(), static_cast<int32_t>(calls.size())));
    return calls;
  }

  TestImporterAudio_ResetFunc Reset = nullptr;
  TestImporterAudio_SetChannelsFunc SetChannels = nullptr;

 private:
  TestImporterAudio_SetScriptFunc mSetScript = nullptr;
  TestImporterAudio_GetCallsFunc mGetCalls = nullptr;
};

}  // namespace wftest
