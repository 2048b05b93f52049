#pragma once
// A local importer module over one of the test importer plug-ins, loaded by the real loader, and the
// plug-in's control functions reached on the same loaded library.
#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/LoadedPlugin.h"
#include "support/TestImporterControls.h"
#include "hosting/LocalImporterModule.h"
#include "ostfoundation/MediaAcceleratorDatabase.h"
#include "trellis/ModuleStressTester.h"
#include "trellis/PluginCrashReport.h"

namespace wftest {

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
    mControl = std::make_unique<TestImporterSymbols>(mPath);
    ASSERT_TRUE(mControl->IsAttached()) << mPath;
    mControl->Reset();
  }

  TestImporterSymbols& Control() { return *mControl; }
  SelectorLog CallLog() const { return mControl->CallLog(); }

  std::string mPath;
  Kiln::InterfaceRef<Ost::IPlugin> mPlugin;
  Kiln::InterfaceRef<Ost::LocalImporterModule> mModule;
  std::unique_ptr<TestImporterSymbols> mControl;
};

using Log = SelectorLog;

}  // namespace wftest
