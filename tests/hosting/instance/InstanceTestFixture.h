#pragma once
// Importer instances over the real test importer plug-in, loaded by the real loader, opening real files
// in a folder of their own.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestImporterControls.h"
#include "support/WrenfoldProbeHosting.h"
#include "calder/FileManager.h"
#include "hosting/ImporterInstance.h"
#include "hosting/LocalImporterModule.h"
#include "importers/ImporterErrors.h"
#include "importers/MetadataService.h"
#include "trellis/Plugin.h"
#include "trellis/PluginCrashReport.h"
#include "tundra/MemoryResourceCache.h"
#include "zepcore/DebugDatabase.h"
#include "zepcore/HighPrecisionTime.h"

namespace wftest {

// The blocks handed to KsDisposePtr since the last Clear (InstanceTestSupport.cpp).
bool WasDisposed(const void* inBlock);
void ClearDisposed();

using Log = SelectorLog;

inline Kiln::SInt32 Mapped(Kiln::SInt32 inSDK) { return Ost::ImporterErrorToKilnResult(inSDK); }

// The caller's ref keeps the instance alive.
inline Ost::ImporterInstance* Concrete(const Kiln::InterfaceRef<Ost::IImporterInstance>& ref) {
  return Kiln::QueryConcrete<Ost::ImporterInstance>(ref).Get();
}

class InstanceFixture : public testing::Test {
 protected:
  static constexpr Kiln::SInt32 kFileType = 0x57415645;  // 'WAVE'
  static constexpr Kiln::UInt32 kImporterID = 4711;

  void SetUp() override {
    ClearSettings();
    CL::FileManager::ResetForTesting();
    WrenfoldProbe::ResetQuieting();
    Ost::ClearPluginCrashReports();
    ClearDisposed();
    mDir = std::filesystem::temp_directory_path() /
           ("wf-instance-" + std::to_string(::getpid()) + "-" + std::to_string(sFolderCounter++));
    std::filesystem::create_directories(mDir);
  }

  void TearDown() override {
    mInstances.clear();
    mModule = nullptr;
    mControl.reset();
    mPlugin = nullptr;
    ClearSettings();
    CL::FileManager::ResetForTesting();
    WrenfoldProbe::ResetQuieting();
    std::error_code ignored;
    std::filesystem::remove_all(mDir, ignored);
  }

  static void ClearSettings() {
    auto& database = zepcore::debug::DebugDatabase::Instance();
    for (const char* key : {"CloseAlwaysTimeoutInSeconds", "CloseIfContentionTimeoutInSeconds",
                            "NumberOfInstancesBeforeContention", "MinimumDelayBetweenFlushesInSeconds",
                            "MAX_OPEN_FILES"})
      database.ClearEntry(key);
  }

  // A module over the variant, its library loaded and its plug-in reset; capabilities (when given) are
  // what the plug-in reports at its start.
  void AttachModule(const std::string& variant = "testimporter", const ksImportInfoRecord* capabilities = nullptr) {
    mPath = TestPluginPath(variant);
    mPlugin = Ost::PluginImpl::Create(zepcore::UTF8ToUTF16(mPath));
    auto module = Kiln::InterfaceRef<Ost::LocalImporterModule>(new Ost::LocalImporterModule());
    module->SetPlugin(mPlugin);
    ASSERT_TRUE(mPlugin->Load()) << mPath;
    mControl = std::make_unique<TestImporterPlugin>(mPath);
    ASSERT_TRUE(mControl->IsAttached()) << mPath;
    mControl->ResetWithFiles();
    if (capabilities) Control().SetCapabilities(capabilities);
    mModule = Kiln::InterfaceRef<Ost::IImporterModulePrivate>(module);
    ASSERT_TRUE(mModule);
    mModule->GetSupportsVersion7();  // starts the plug-in, so that call logs begin with the file calls
    Control().ClearCallLog();
    mBaseOpenFiles = Files().GetOpenFileCount();
    mBaseLivePrivateData = Files().GetLivePrivateDataCount();
  }

  // A real file of a few bytes.
  UTF16String MakeFile(const std::string& name) {
    const std::filesystem::path file = mDir / name;
    std::ofstream(file) << "RIFF test media";
    return zepcore::UTF8ToUTF16(file.string());
  }

  // An initialised instance on a new file; the fixture keeps a reference until the test ends.
  Kiln::InterfaceRef<Ost::IImporterInstance> MakeInstance(const std::string& name,
                                                          const CL::BinaryData& prefs = CL::BinaryData(),
                                                          Kiln::UInt32 fileIndex = 0) {
    Kiln::InterfaceRef<Ost::IImporterInstance> ref = Ost::ImporterInstance::CreateInstance();
    Ost::ImporterInstance* instance = Concrete(ref);
    EXPECT_NE(instance, nullptr);
    instance->Initialize(mModule, kFileType, false, kImporterID, fileIndex, prefs, nullptr);
    ref->SetFilePath(MakeFile(name));
    mInstances.push_back(ref);
    return ref;
  }

  // An instance opened (open and idle).
  Kiln::InterfaceRef<Ost::IImporterInstance> MakeOpenInstance(const std::string& name) {
    Kiln::InterfaceRef<Ost::IImporterInstance> ref = MakeInstance(name);
    EXPECT_EQ(ref->Open(), 0);
    return ref;
  }

  // Drops the fixture's reference; the instance is destroyed unless the caller holds one.
  void Forget(const Kiln::InterfaceRef<Ost::IImporterInstance>& ref) {
    std::erase_if(mInstances, [&](const auto& kept) { return kept.Get() == ref.Get(); });
  }

  TestImporterSymbols& Control() { return mControl->Main(); }
  TestImporterFilesSymbols& Files() { return mControl->Files(); }
  Log CallLog() const { return mControl->Main().CallLog(); }
  int32_t OpenFiles() const { return mControl->Files().GetOpenFileCount() - mBaseOpenFiles; }
  int32_t LivePrivateData() const { return mControl->Files().GetLivePrivateDataCount() - mBaseLivePrivateData; }

  // After a failed close the file is still open: a period opens nothing over it, and a quiet with a
  // close that works goes through.
  void ExpectStillOpenUntilACloseWorks(const Kiln::InterfaceRef<Ost::IImporterInstance>& ref) {
    Control().ClearCallLog();
    EXPECT_EQ(ref->Unquiet(false, false, false), zepcore::kResult_SuccessNoResult);
    EXPECT_EQ(CallLog(), Log()) << "the file is still open: no second open over it";
    Control().SetAnswer(kImpSel_CloseFile, kImpErr_None);
    EXPECT_EQ(ref->QuietIfPossible(false), zepcore::kResult_SuccessNoResult);
  }

  static bool IsQuiet(const Kiln::InterfaceRef<Ost::IImporterInstance>& ref) {
    return WrenfoldProbe::Usage(*Concrete(ref)) < 0;
  }
  // Open in the plug-in and registered everywhere an open file is.
  static bool IsRegisteredEverywhere(const Kiln::InterfaceRef<Ost::IImporterInstance>& ref) {
    Ost::ImporterInstance* instance = Concrete(ref);
    return WrenfoldProbe::IsRegisteredWithFileManager(*instance) && WrenfoldProbe::IsInInstanceRegistry(*instance) &&
           CL::FileManager::IsOpenFileRegistered(static_cast<CL::IOpenFileOwner*>(instance), 0);
  }
  static bool IsRegisteredAnywhere(Ost::ImporterInstance* instance) {
    return WrenfoldProbe::IsInInstanceRegistry(*instance) ||
           CL::FileManager::IsOwnerRegistered(static_cast<CL::IOpenFileOwner*>(instance));
  }

  inline static int sFolderCounter = 0;
  std::filesystem::path mDir;
  std::string mPath;
  Kiln::InterfaceRef<Ost::IPlugin> mPlugin;
  Kiln::InterfaceRef<Ost::IImporterModulePrivate> mModule;
  std::unique_ptr<TestImporterPlugin> mControl;
  std::vector<Kiln::InterfaceRef<Ost::IImporterInstance>> mInstances;
  int32_t mBaseOpenFiles = 0;
  int32_t mBaseLivePrivateData = 0;
};

}  // namespace wftest
