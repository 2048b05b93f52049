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

#include "TestImporterControl.h"
#include "support/LoadedPlugin.h"
#include "TestImporterFilesControl.h"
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

using Log = std::vector<int32_t>;

inline Kiln::SInt32 Mapped(Kiln::SInt32 inSDK) { return Ost::ImporterErrorToKilnResult(inSDK); }

// The control functions of the test importer the host has loaded.
class PluginControl : public LoadedPluginSymbols {
 public:
  explicit PluginControl(const std::string& path) : LoadedPluginSymbols(path) {
    if (!IsOpen()) return;
    Bind(Reset, "TestImporter_Reset");
    Bind(SetAnswer, "TestImporter_SetAnswer");
    Bind(mGetCallLog, "TestImporter_GetCallLog");
    Bind(ClearCallLog, "TestImporter_ClearCallLog");
    Bind(SetCapabilities, "TestImporter_SetCapabilities");
    Bind(GetLastParams, "TestImporter_GetLastParams");
    Bind(FilesReset, "TestImporterFiles_Reset");
    Bind(SetFilesEnabled, "TestImporterFiles_SetEnabled");
    Bind(OpenFileCount, "TestImporterFiles_GetOpenFileCount");
    Bind(MostOpenFileCount, "TestImporterFiles_GetMostOpenFileCount");
    Bind(UnopenedFileCallCount, "TestImporterFiles_GetUnopenedFileCallCount");
    Bind(LivePrivateDataCount, "TestImporterFiles_GetLivePrivateDataCount");
    Bind(BadPrivateDataCount, "TestImporterFiles_GetBadPrivateDataCount");
    Bind(SetNoPrivateData, "TestImporterFiles_SetNoPrivateData");
    Bind(SetExtraMemory, "TestImporterFiles_SetExtraMemory");
    Bind(SetInfo, "TestImporterFiles_SetInfo");
    Bind(GetInfoSeen, "TestImporterFiles_GetInfoSeen");
    Bind(SetNewPath, "TestImporterFiles_SetNewPath");
    Bind(GetPrefsSeen, "TestImporterFiles_GetPrefsSeen");
    Bind(GetFileRecordSeen, "TestImporterFiles_GetFileRecordSeen");
    Bind(GetOpenSeen, "TestImporterFiles_GetOpenSeen");
    Bind(SetReader, "TestImporterFiles_SetReader");
    Bind(ReaderCreateCount, "TestImporterFiles_GetReaderCreateCount");
    Bind(GetCreateSeen, "TestImporterFiles_GetCreateSeen");
    Bind(mGetReaderLog, "TestImporterFiles_GetReaderLog");
    Bind(SetDateTime, "TestImporterFiles_SetDateTime");
  }

  Log CallLog() const {
    std::vector<int32_t> log(kTestImporterLogCapacity);
    log.resize(mGetCallLog(log.data(), static_cast<int32_t>(log.size())));
    return log;
  }
  // (mode, handle) of every reader call.
  std::vector<std::pair<int32_t, intptr_t>> ReaderLog() const {
    std::vector<int32_t> modes(kTestImporterReaderLogCapacity);
    std::vector<intptr_t> handles(kTestImporterReaderLogCapacity);
    const int32_t n = mGetReaderLog(modes.data(), handles.data(), kTestImporterReaderLogCapacity);
    std::vector<std::pair<int32_t, intptr_t>> log;
    for (int32_t i = 0; i < n; ++i) log.emplace_back(modes[i], handles[i]);
    return log;
  }
  TestImporterFileRecordSeen FileRecordSeen(int32_t selector) const {
    auto seen = std::make_unique<TestImporterFileRecordSeen>();
    GetFileRecordSeen(selector, seen.get());
    return *seen;
  }

  TestImporter_ResetFunc Reset = nullptr;
  TestImporter_SetAnswerFunc SetAnswer = nullptr;
  TestImporter_ClearCallLogFunc ClearCallLog = nullptr;
  TestImporter_SetCapabilitiesFunc SetCapabilities = nullptr;
  TestImporter_GetLastParamsFunc GetLastParams = nullptr;
  TestImporterFiles_ResetFunc FilesReset = nullptr;
  TestImporterFiles_SetEnabledFunc SetFilesEnabled = nullptr;
  TestImporterFiles_GetOpenFileCountFunc OpenFileCount = nullptr;
  TestImporterFiles_GetMostOpenFileCountFunc MostOpenFileCount = nullptr;
  TestImporterFiles_GetUnopenedFileCallCountFunc UnopenedFileCallCount = nullptr;
  TestImporterFiles_GetLivePrivateDataCountFunc LivePrivateDataCount = nullptr;
  TestImporterFiles_GetBadPrivateDataCountFunc BadPrivateDataCount = nullptr;
  TestImporterFiles_SetNoPrivateDataFunc SetNoPrivateData = nullptr;
  TestImporterFiles_SetExtraMemoryFunc SetExtraMemory = nullptr;
  TestImporterFiles_SetInfoFunc SetInfo = nullptr;
  TestImporterFiles_GetInfoSeenFunc GetInfoSeen = nullptr;
  TestImporterFiles_SetNewPathFunc SetNewPath = nullptr;
  TestImporterFiles_GetPrefsSeenFunc GetPrefsSeen = nullptr;
  TestImporterFiles_GetFileRecordSeenFunc GetFileRecordSeen = nullptr;
  TestImporterFiles_GetOpenSeenFunc GetOpenSeen = nullptr;
  TestImporterFiles_SetReaderFunc SetReader = nullptr;
  TestImporterFiles_GetReaderCreateCountFunc ReaderCreateCount = nullptr;
  TestImporterFiles_GetCreateSeenFunc GetCreateSeen = nullptr;
  TestImporterFiles_SetDateTimeFunc SetDateTime = nullptr;

 private:
  TestImporter_GetCallLogFunc mGetCallLog = nullptr;
  TestImporterFiles_GetReaderLogFunc mGetReaderLog = nullptr;
};

inline Ost::ImporterInstance* Concrete(const Kiln::InterfaceRef<Ost::IImporterInstance>& ref) {
  void* concrete = nullptr;
  if (!ref || ref->QueryInterface(Ost::ImporterInstance::GetInterfaceID(), &concrete) < 0) return nullptr;
  static_cast<Ost::ImporterInstance*>(concrete)->Release();  // the caller keeps ref
  return static_cast<Ost::ImporterInstance*>(concrete);
}

class InstanceFixture : public testing::Test {
 protected:
  static constexpr Kiln::SInt32 kFileType = 0x57415645;  // 'WAVE'
  static constexpr Kiln::UInt32 kImporterID = 4711;

  void SetUp() override {
    ClearSettings();
    CL::FileManager::ResetForTesting();
    Ost::ImporterInstance::ResetQuietingForTesting();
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
    Ost::ImporterInstance::ResetQuietingForTesting();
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
    mControl = std::make_unique<PluginControl>(mPath);
    ASSERT_TRUE(mControl->IsAttached()) << mPath;
    mControl->Reset();
    mControl->FilesReset();
    mControl->SetFilesEnabled(1);
    if (capabilities) mControl->SetCapabilities(capabilities);
    mModule = Kiln::InterfaceRef<Ost::IImporterModulePrivate>(module);
    ASSERT_TRUE(mModule);
    mModule->GetSupportsVersion7();  // starts the plug-in, so that call logs begin with the file calls
    mControl->ClearCallLog();
    mBaseOpenFiles = mControl->OpenFileCount();
    mBaseLivePrivateData = mControl->LivePrivateDataCount();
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

  PluginControl& Control() { return *mControl; }
  Log CallLog() const { return mControl->CallLog(); }
  int32_t OpenFiles() const { return mControl->OpenFileCount() - mBaseOpenFiles; }
  int32_t LivePrivateData() const { return mControl->LivePrivateDataCount() - mBaseLivePrivateData; }

  static bool IsQuiet(const Kiln::InterfaceRef<Ost::IImporterInstance>& ref) {
    return Concrete(ref)->GetUsageForTesting() < 0;
  }
  // Open in the plug-in and registered everywhere an open file is.
  static bool IsRegisteredEverywhere(const Kiln::InterfaceRef<Ost::IImporterInstance>& ref) {
    Ost::ImporterInstance* instance = Concrete(ref);
    return instance->IsRegisteredWithFileManagerForTesting() && instance->IsInInstanceRegistryForTesting() &&
           CL::FileManager::IsOpenFileRegistered(static_cast<CL::IOpenFileOwner*>(instance), 0);
  }
  static bool IsRegisteredAnywhere(Ost::ImporterInstance* instance) {
    return instance->IsInInstanceRegistryForTesting() ||
           CL::FileManager::IsOwnerRegistered(static_cast<CL::IOpenFileOwner*>(instance));
  }

  inline static int sFolderCounter = 0;
  std::filesystem::path mDir;
  std::string mPath;
  Kiln::InterfaceRef<Ost::IPlugin> mPlugin;
  Kiln::InterfaceRef<Ost::IImporterModulePrivate> mModule;
  std::unique_ptr<PluginControl> mControl;
  std::vector<Kiln::InterfaceRef<Ost::IImporterInstance>> mInstances;
  int32_t mBaseOpenFiles = 0;
  int32_t mBaseLivePrivateData = 0;
};

}  // namespace wftest
