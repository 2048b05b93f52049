#pragma once
// A local importer module over one of the test importer plug-ins, loaded by the real loader, and the
// plug-in's control functions reached on the same loaded library.
#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestImporterControl.h"
#include "support/LoadedPlugin.h"
#include "hosting/LocalImporterModule.h"
#include "ostfoundation/MediaAcceleratorDatabase.h"
#include "trellis/ModuleStressTester.h"
#include "trellis/PluginCrashReport.h"

namespace wftest {

// The control functions of a test importer the host has loaded.
class TestImporterControl : public LoadedPluginSymbols {
 public:
  explicit TestImporterControl(const std::string& path) : LoadedPluginSymbols(path) {
    if (!IsOpen()) return;
    Bind(Reset, "TestImporter_Reset");
    Bind(SetAnswer, "TestImporter_SetAnswer");
    Bind(SetFault, "TestImporter_SetFault");
    Bind(SetFaultRendezvous, "TestImporter_SetFaultRendezvous");
    Bind(mGetCallLog, "TestImporter_GetCallLog");
    Bind(ClearCallLog, "TestImporter_ClearCallLog");
    Bind(SetCapabilities, "TestImporter_SetCapabilities");
    Bind(SetAcceleratorName, "TestImporter_SetAcceleratorName");
    Bind(GetLastStartRecord, "TestImporter_GetLastStartRecord");
    Bind(GetLastHostRecord, "TestImporter_GetLastHostRecord");
    Bind(GetLastParams, "TestImporter_GetLastParams");
    Bind(GetReattachPaths, "TestImporter_GetReattachPaths");
    Bind(CrashNow, "TestImporter_CrashNow");
    Bind(SetFormats, "TestImporter_SetFormats");
    Bind(SetSubTypes, "TestImporter_SetSubTypes");
  }

  std::vector<int32_t> CallLog() const {
    std::vector<int32_t> log(kTestImporterLogCapacity);
    log.resize(mGetCallLog(log.data(), static_cast<int32_t>(log.size())));
    return log;
  }

  TestImporter_ResetFunc Reset = nullptr;
  TestImporter_SetAnswerFunc SetAnswer = nullptr;
  TestImporter_SetFaultFunc SetFault = nullptr;
  TestImporter_SetFaultRendezvousFunc SetFaultRendezvous = nullptr;
  TestImporter_ClearCallLogFunc ClearCallLog = nullptr;
  TestImporter_SetCapabilitiesFunc SetCapabilities = nullptr;
  TestImporter_SetAcceleratorNameFunc SetAcceleratorName = nullptr;
  TestImporter_GetLastStartRecordFunc GetLastStartRecord = nullptr;
  TestImporter_GetLastHostRecordFunc GetLastHostRecord = nullptr;
  TestImporter_GetLastParamsFunc GetLastParams = nullptr;
  TestImporter_GetReattachPathsFunc GetReattachPaths = nullptr;
  TestImporter_CrashNowFunc CrashNow = nullptr;
  TestImporter_SetFormatsFunc SetFormats = nullptr;
  TestImporter_SetSubTypesFunc SetSubTypes = nullptr;

 private:
  TestImporter_GetCallLogFunc mGetCallLog = nullptr;
};

// One module over one plug-in variant. The library is loaded through the module's own plug-in record
// (as the host's loader would before the module's first call) so that the test can set the plug-in
// up before that call; the plug-in itself is not started by this.
class LocalImporterModuleFixture : public testing::Test {
 protected:
  void SetUp() override { Ost::ClearPluginCrashReports(); }
  void TearDown() override {
    Ost::ModuleStressTester::SetHook(nullptr);
    Ost::MediaAcceleratorDatabase::UnregisterAllAcceleratorHandlers();
    mControl.reset();
    mModule = nullptr;
    mPlugin = nullptr;
  }

  // A module over the variant with no library loaded yet.
  void MakeModule(const std::string& variant) {
    mPath = TestPluginPath(variant);
    mPlugin = Ost::PluginImpl::Create(zepcore::UTF8ToUTF16(mPath));
    mModule = Kiln::InterfaceRef<Ost::LocalImporterModule>(new Ost::LocalImporterModule());
    mModule->SetPlugin(mPlugin);
  }

  // A module over the variant whose library is loaded and whose plug-in is reset.
  void AttachModule(const std::string& variant) {
    MakeModule(variant);
    ASSERT_TRUE(mPlugin->Load()) << mPath;
    mControl = std::make_unique<TestImporterControl>(mPath);
    ASSERT_TRUE(mControl->IsAttached()) << mPath;
    mControl->Reset();
  }

  TestImporterControl& Control() { return *mControl; }
  std::vector<int32_t> CallLog() const { return mControl->CallLog(); }

  std::string mPath;
  Kiln::InterfaceRef<Ost::IPlugin> mPlugin;
  Kiln::InterfaceRef<Ost::LocalImporterModule> mModule;
  std::unique_ptr<TestImporterControl> mControl;
};

using Log = std::vector<int32_t>;

}  // namespace wftest
