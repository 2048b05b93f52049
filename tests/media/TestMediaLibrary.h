#pragma once
// A test media-importer module's library, loaded through a plug-in record as the loader does it, with
// its controls bound and reset. The controls keep the library loaded after the record goes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "media/MediaImporterModule.h"
#include "media/MediaImporterSuites.h"
#include "support/TestMediaControls.h"
#include "trellis/Plugin.h"

namespace wftest {

class TestMediaLibrary {
 public:
  explicit TestMediaLibrary(const std::string& inName = "testmedia")
      : TestMediaLibrary(inName, TestPluginPath(inName)) {}

  TestMediaLibrary(const std::string& inName, const std::string& inPath)
      : mName(inName), mLibrary(Ost::PluginImpl::Create(zepcore::UTF8ToUTF16(inPath))) {
    EXPECT_EQ(Wrenfold::RegisterMediaImporterSuites(), 0);
    EXPECT_TRUE(static_cast<bool>(mLibrary->Load())) << inPath;
    mControls = std::make_unique<TestMediaControls>(inPath);
    EXPECT_TRUE(mControls->IsAttached()) << inPath;
    if (mControls->IsAttached()) mControls->Reset();
  }

  const Kiln::InterfaceRef<Ost::IPlugin>& Library() const { return mLibrary; }
  TestMediaControls& Control() { return *mControls; }

  // A new module of the library, not started.
  Kiln::InterfaceRef<Wrenfold::MediaImporterModule> MakeModule() const {
    auto module = Kiln::MakeRef<Wrenfold::MediaImporterModule, Wrenfold::MediaImporterModule>();
    module->SetLibrary(Kiln::InterfaceRef<Kiln::KilnUnknown>(mLibrary));
    return module;
  }
  // The same, started.
  Kiln::InterfaceRef<Wrenfold::MediaImporterModule> MakeStartedModule() const {
    Kiln::InterfaceRef<Wrenfold::MediaImporterModule> module = MakeModule();
    EXPECT_EQ(module->CallModule(kMISel_Startup, nullptr, nullptr), 0) << mName;
    return module;
  }

 private:
  std::string mName;
  Kiln::InterfaceRef<Ost::IPlugin> mLibrary;
  std::unique_ptr<TestMediaControls> mControls;
};

}  // namespace wftest
