/*
 * Prepares each test with its own factory, temporary folder and empty crash-report list, and gives
 * it the test library's control functions. SetUp loads the library and resets it before the test
 * body runs, so a test sets the misbehaviour through Control() first and then calls Scan().
 * ScannedModule() reads the same factory object that SetUp registered for the loader, so it finds
 * a module only after a scan has added one.
 */
#pragma once
// The hostile importer scanned by the real plug-in loader into a fresh importer factory, and its
// control functions reached on the library the host loaded.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "HostileImporterControl.h"
#include "hosting/ImporterFactory.h"
#include "hosting/LocalImporterModule.h"
#include "ostfoundation/MediaAcceleratorDatabase.h"
#include "support/LoadedPlugin.h"
#include "trellis/Plugin.h"
#include "trellis/PluginCrashReport.h"
#include "trellis/PluginLoader.h"
#include "trellis/PluginModule.h"

namespace wftest {

// The function pointers stay null when the library does not open, so IsAttached() has to be
// checked before calling through them, as SetUp does.
class HostileControl : public LoadedPluginSymbols {
 public:
  explicit HostileControl(const std::string& path) : LoadedPluginSymbols(path) {
    if (!IsOpen()) return;
    Bind(Reset, "Hostile_Reset");
    Bind(SetCacheable, "Hostile_SetCacheable");
    Bind(SetAbortSelector, "Hostile_SetAbortSelector");
    Bind(AbortNow, "Hostile_AbortNow");
    Bind(SetFormatCount, "Hostile_SetFormatCount");
    Bind(SetSubTypes, "Hostile_SetSubTypes");
    Bind(GetMallocBlockCount, "Hostile_GetMallocBlockCount");
    Bind(GetIntactMallocBlockCount, "Hostile_GetIntactMallocBlockCount");
    Bind(SetInfoAnswer, "Hostile_SetInfoAnswer");
    Bind(SetNoPrivateData, "Hostile_SetNoPrivateData");
    Bind(GetOpenFileCount, "Hostile_GetOpenFileCount");
    Bind(GetMaxOpenFileCount, "Hostile_GetMaxOpenFileCount");
    Bind(GetOpenCallCount, "Hostile_GetOpenCallCount");
    Bind(GetCloseCallCount, "Hostile_GetCloseCallCount");
    Bind(GetForeignFileRefCount, "Hostile_GetForeignFileRefCount");
    Bind(GetLivePrivateDataCount, "Hostile_GetLivePrivateDataCount");
    Bind(GetCallCount, "Hostile_GetCallCount");
    Bind(MisuseKPix, "Hostile_MisuseKPix");
  }

  Hostile_ResetFunc Reset = nullptr;
  Hostile_SetCacheableFunc SetCacheable = nullptr;
  Hostile_SetAbortSelectorFunc SetAbortSelector = nullptr;
  Hostile_AbortNowFunc AbortNow = nullptr;
  Hostile_SetFormatCountFunc SetFormatCount = nullptr;
  Hostile_SetSubTypesFunc SetSubTypes = nullptr;
  Hostile_GetMallocBlockCountFunc GetMallocBlockCount = nullptr;
  Hostile_GetIntactMallocBlockCountFunc GetIntactMallocBlockCount = nullptr;
  Hostile_SetInfoAnswerFunc SetInfoAnswer = nullptr;
  Hostile_SetNoPrivateDataFunc SetNoPrivateData = nullptr;
  Hostile_GetOpenFileCountFunc GetOpenFileCount = nullptr;
  Hostile_GetMaxOpenFileCountFunc GetMaxOpenFileCount = nullptr;
  Hostile_GetOpenCallCountFunc GetOpenCallCount = nullptr;
  Hostile_GetCloseCallCountFunc GetCloseCallCount = nullptr;
  Hostile_GetForeignFileRefCountFunc GetForeignFileRefCount = nullptr;
  Hostile_GetLivePrivateDataCountFunc GetLivePrivateDataCount = nullptr;
  Hostile_GetCallCountFunc GetCallCount = nullptr;
  Hostile_MisuseKPixFunc MisuseKPix = nullptr;
};

class HostilePluginFixture : public testing::Test {
 protected:
  void SetUp() override {
    // Reports and factory registrations outlive a single test, and tests that expect exactly one
    // report would also count those left by an earlier one.
    Ost::ClearPluginCrashReports();
    Ost::UnregisterAllPluginModuleFactories();
    Wrenfold::GetImporterFactory(mFactory);  // a fresh factory: the last test released its own
    ASSERT_TRUE(mFactory);
    Ost::RegisterPluginModuleFactory(Ost::ImporterFactory::GetInterfaceID(),
                                     Kiln::InterfaceRef<Ost::IPluginModuleFactory>(mFactory));
    // mkdtemp writes the final name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/wf_hostile_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    mFolder = pattern;

    // The library is in the process before the scan, so the test can set the plug-in up first.
    mRecord = Ost::PluginImpl::Create(zepcore::UTF8ToUTF16(mPath));
    ASSERT_TRUE(mRecord->Load()) << mPath;
    mControl = std::make_unique<HostileControl>(mPath);
    ASSERT_TRUE(mControl->IsAttached()) << mPath;
    mControl->Reset();
  }

  void TearDown() override {
    // Runs even when an assertion stopped SetUp halfway, so each step has to cope with members
    // that were never set.
    Ost::UnregisterAllPluginModuleFactories();
    Ost::MediaAcceleratorDatabase::UnregisterAllAcceleratorHandlers();
    mFactory = nullptr;
    // The control holds pointers into the library that the record loaded, so it goes before the
    // record.
    mControl.reset();
    mRecord = nullptr;
    // The folder name is still empty if SetUp stopped before mkdtemp succeeded, and then there is
    // nothing to remove.
    if (!mFolder.empty()) std::system(("rm -rf '" + mFolder + "'").c_str());
  }

  // The hostile plug-in's folder scanned by the real loader into this test's factory.
  Ost::PluginLoader::Entry Scan() {
    Ost::PluginLoader::Options options;
    options.mFolders = {WRENFOLD_HOSTILE_PLUGIN_DIR};
    // Keeping the registry in the test's own folder stops a scan from picking up entries written
    // by another test.
    options.mRegistryPath = mFolder + "/registry.sqlite3";
    const std::vector<Ost::PluginLoader::Entry> entries = Ost::PluginLoader::LoadPlugins(options);
    // ASSERT_EQ needs a function returning void, so a wrong count is only recorded here and an
    // empty list yields a default entry.
    EXPECT_EQ(entries.size(), 1u);
    return entries.empty() ? Ost::PluginLoader::Entry{} : entries.front();
  }

  // The module the scan added to the factory, if any.
  Kiln::InterfaceRef<Ost::LocalImporterModule> ScannedModule() {
    Ost::MediaModuleList modules;
    mFactory->GetImporterModules(modules);
    // The first module with the matching title wins, null entries are skipped, and no match gives
    // an empty reference.
    for (const Kiln::InterfaceRef<Ost::IMediaModule>& module : modules)
      if (module && module->GetTitle() == u"hostile") return Kiln::InterfaceRef<Ost::LocalImporterModule>(module);
    return {};
  }

  // Valid only after SetUp has succeeded and until TearDown.
  HostileControl& Control() { return *mControl; }

  const std::string mPath = WRENFOLD_HOSTILE_PLUGIN_DIR "/hostile.so";
  std::string mFolder;
  Kiln::InterfaceRef<Ost::ImporterFactory> mFactory;
  Kiln::InterfaceRef<Ost::IPlugin> mRecord;
  std::unique_ptr<HostileControl> mControl;
};

}  // namespace wftest
