// Start-up and shut-down of the library: the composition root that registers every subsystem's
// classes, factories and stations on the first start-up and releases them on the last shut-down.
#include "wrenfold/Wrenfold.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "audio/AudioSourceFactory.h"
#include "audio/AudioSourcePool.h"
#include "audio/AudioSourceQueue.h"
#include "audio/AudioStations.h"
#include "audio/KnownPeakFiles.h"
#include "hosting/FileSuite.h"
#include "hosting/ImporterSuites.h"
#include "hosting/KPixCacheSuite.h"
#include "hosting/ImportableFileTypeUtils.h"
#include "hosting/ImporterDeferredProcessing.h"
#include "hosting/ImporterFactory.h"
#include "hosting/ImporterPool.h"
#include "hosting/PluginSuites.h"
#include "importers/FileImporter.h"
#include "importers/MetadataService.h"
#include "keel/Keel.h"
#include "kiln/ClassFactory.h"
#include "kiln/CriticalSection.h"
#include "kiln/StationRegistry.h"
#include "library/ConsoleCommands.h"
#include "library/ImporterTests.h"
#include "library/StartupSteps.h"
#include "media/AsyncOperationManager.h"
#include "media/MediaImporterFactory.h"
#include "media/MediaImporterSuites.h"
#include "osprey/Osprey.h"
#include "ostfoundation/MediaAcceleratorDatabase.h"
#include "ostfoundation/OstFoundation.h"
#include "ostfoundation/OstTests.h"
#include "trellis/PluginModule.h"
#include "trellis/PluginSuite.h"
#include "tundra/TundraSupport.h"
#include "xmp/TXMPDocOps.h"
#include "xmp/TXMPFiles.h"
#include "xmp/TXMPMeta.h"
#include "zepcore/Contract.h"
#include "zepcore/Executor.h"

#ifndef WRENFOLD_XMP_VENDOR
#define WRENFOLD_XMP_VENDOR "Wrenfold"
#endif

namespace Wrenfold {
namespace {

// The namespace the XMP toolkit knows under the creator-atom prefix.
constexpr const char* kCreatorAtomNamespaceURI = "http://ns.adobe.com/creatorAtom/1.0/";
constexpr const char* kCreatorAtomPrefix = "creatorAtom";

using Ost::ConformedAudioStation;
using Ost::RenderedAudioSourceStation;

struct StartupState {
  Kiln::CriticalSection mLock;  // serialises every start-up and shut-down
  Kiln::UInt32 mCallCount = 0;
  bool mXmpCoreStarted = false;
  bool mXmpFileHandlersStarted = false;
  // Held from the first start-up to the last shut-down.
  Kiln::InterfaceRef<Ost::ImporterPool> mImporterPool;
  Kiln::InterfaceRef<Ost::AudioSourcePool> mAudioSourcePool;
  Kiln::InterfaceRef<Ost::IAudioSourceQueue> mAudioSourceQueue;
  Kiln::InterfaceRef<MediaImporterFactory> mMediaImporterFactory;
  Kiln::InterfaceRef<AsyncOperationManager> mAsyncOperationManager;  // past it while answers are outstanding
  std::shared_ptr<Ost::MetadataService> mMetadataService;
  std::string mFailAfterStep;          // test hook
  std::string mFailShutdownAfterStep;  // test hook
};

// Never destroyed: releasing the singletons during static destruction would run their destructors
// after statics they use may be gone. The last Shutdown releases them.
StartupState& TheState() {
  static StartupState* sState = new StartupState();
  return *sState;
}

// The class-factory create function of a singleton class.
template <class T, void (*Getter)(Kiln::InterfaceRef<T>&)>
Kiln::InterfaceRef<Kiln::KilnUnknown> CreateSingletonInstance() {
  Kiln::InterfaceRef<T> instance;
  Getter(instance);
  Kiln::InterfaceRef<Kiln::KilnUnknown> unknown(instance);
  if (!unknown) throw Kiln::InterfaceNotFoundException();
  return unknown;
}

// Every step may run again after a start-up that threw: each registration replaces or keeps what an
// earlier run registered, and nothing is started twice.

void RegisterClasses(StartupState&) {
  Kiln::ClassFactory::RegisterKilnClass(Ost::kImporterFactoryClassID, "kImporterFactoryClassID",
                                        "Ost::ImporterFactory",
                                        &CreateSingletonInstance<Ost::ImporterFactory, &GetImporterFactory>,
                                        &KilnGetClassCategories);
  Kiln::ClassFactory::RegisterKilnClass(Ost::kAudioSourceFactoryClassID, "kAudioSourceFactoryClassID",
                                        "Ost::AudioSourceFactory",
                                        &CreateSingletonInstance<Ost::AudioSourceFactory, &GetAudioSourceFactory>,
                                        &KilnGetClassCategories);
  Kiln::ClassFactory::RegisterKilnClass(Ost::kAudioSourceQueueClassID, "kAudioSourceQueueClassID",
                                        "Ost::AudioSourceQueue",
                                        &CreateSingletonInstance<Ost::AudioSourceQueue, &GetAudioSourceQueue>,
                                        &KilnGetClassCategories);
  Ost::MediaAcceleratorDatabase::RegisterDatabaseClass();
}

void HoldSingletons(StartupState& state) {
  GetImporterPool(state.mImporterPool);
  GetAudioSourcePool(state.mAudioSourcePool);
  state.mAudioSourceQueue =
      Kiln::InterfaceRef<Ost::IAudioSourceQueue>(Kiln::CreateClassInstanceRef(Ost::kAudioSourceQueueClassID));
  GetMediaImporterFactory(state.mMediaImporterFactory);
  GetAsyncOperationManager(state.mAsyncOperationManager);
}

// In registration order.
constexpr Ost::SuiteRegistrationFunction kSuiteRegistrations[] = {
    &Ost::RegisterKPixCacheSuite,
    &Ost::RegisterDeferredProcessingSuite,
    &Ost::RegisterFileRegistrationSuite,
    &Ost::RegisterImporterFileManagerSuite,
    &Ost::RegisterFileSuite,
    &Wrenfold::RegisterMediaImporterSuites,
};

void RegisterSuites(StartupState&) {
  Ost::InstallBasicSuite();
  for (Ost::SuiteRegistrationFunction registration : kSuiteRegistrations) {
    using Ost::TundraSupport::kNWNoError;
    const Ost::TundraSupport::SuiteError sperr = registration();
    ZEP_OUTPUT_CONTRACT(sperr == kNWNoError);  // reported; start-up goes on
  }
}

void RegisterPluginModuleFactories(StartupState&) {
  Kiln::InterfaceRef<Ost::ImporterFactory> importerFactory;
  GetImporterFactory(importerFactory);
  Ost::RegisterPluginModuleFactory(Ost::ImporterFactory::GetInterfaceID(),
                                   Kiln::InterfaceRef<Ost::IPluginModuleFactory>(importerFactory));
  Kiln::InterfaceRef<MediaImporterFactory> mediaImporterFactory;
  GetMediaImporterFactory(mediaImporterFactory);
  Ost::RegisterPluginModuleFactory(MediaImporterFactory::GetInterfaceID(),
                                   Kiln::InterfaceRef<Ost::IPluginModuleFactory>(mediaImporterFactory));
}

// The rest of the application asks a file's document ID and content state through this.
void RegisterDocumentIDFunction(StartupState&) {
  Ost::OstFoundation::RegisterGetDocumentIDAndContentStateFromPathFunction(&Ost::FileImporter::GetXMPStateIDsForPath);
}

// With the console command, the audio-render timing test goes to the component's test registry.
void RegisterPauseConformationCommand(StartupState&) {
  Wrenfold::RegisterPauseConformationCommand();
  Ost::OstTests::AddTest(Ost::RegisterImporterTests());
}

void RegisterStations(StartupState&) {
  // A station that is registered already stays as it is.
  Kiln::StationRegistry::RegisterStation(ConformedAudioStation());
  Kiln::StationRegistry::RegisterStation(RenderedAudioSourceStation());
}

void InitializeMetadataTables(StartupState&) { Ost::FileImporter::InitializeMetadataTables(); }

void StartDeferredProcessing(StartupState&) { Ost::ImporterDeferredProcessing::Startup(); }

void StartXmp(StartupState& state) {
  if (!state.mXmpCoreStarted) {
    if (!TXMPMeta<std::string>::Initialize()) return;  // no XMP: start-up goes on without it
    state.mXmpCoreStarted = true;
  }
  if (!state.mXmpFileHandlersStarted && TXMPFiles<std::string>::Initialize(0)) state.mXmpFileHandlersStarted = true;
  TXMPMeta<std::string>::RegisterNamespace(kCreatorAtomNamespaceURI, kCreatorAtomPrefix, nullptr);
  UTF16String appText = zepcore::UTF8ToUTF16(WRENFOLD_XMP_VENDOR);
  appText += u" ";
  appText += zepcore::UTF8ToUTF16(Keel::GetApplicationName());
  appText += u" ";
  appText += zepcore::UTF8ToUTF16(Keel::GetApplicationVersion());
  TXMPDocOps<std::string>::SetAppName(zepcore::UTF16ToUTF8(appText).c_str());
}

void InstallFileFilterCallback(StartupState&) {
  Ost::PluginSuiteRecord* record = Ost::GetPluginSuitePtr();
  if (record && record->mUtilityFuncs) record->mUtilityFuncs->mFileFilterCallback = &FileFilterCallback;
}

void RegisterDumpImporterListCommand(StartupState&) { Wrenfold::RegisterDumpImporterListCommand(); }

void ShutdownKnownPeakFiles(StartupState&) { KnownPeakFiles::Shutdown(); }

// Its writes go through the XMP toolkit, so it starts after it and ends before it.
void StartMetadataService(StartupState& state) {
  state.mMetadataService =
      Ost::MetadataService::Start(zepcore::threads::CreateSubExecutor(zepcore::threads::CreateCPUBoundExecutor(), 1));
}

void ShutdownMetadataService(StartupState& state) {
  Ost::MetadataService::Shutdown();
  state.mMetadataService.reset();
}

void ShutdownDeferredProcessing(StartupState&) { Ost::ImporterDeferredProcessing::Shutdown(); }

void ReleasePools(StartupState& state) {
  state.mAudioSourcePool.Reset();
  state.mImporterPool.Reset();
}

void StopAudioSourceQueue(StartupState& state) {
  if (state.mAudioSourceQueue) state.mAudioSourceQueue->StopAndWait(true);
  state.mAudioSourceQueue.Reset();
}

// Accelerator handlers are importer modules; while the database holds them they never get their
// shut-down selector and their libraries stay loaded.
void ReleaseAcceleratorHandlers(StartupState&) { Ost::MediaAcceleratorDatabase::UnregisterAllAcceleratorHandlers(); }

// The modules go, and their plug-ins get the shut-down selector, while the factory still stands: a
// plug-in that asks for a file filter then is answered instead of reaching a factory being destroyed.
void ReleaseImporterModules(StartupState&) {
  Kiln::InterfaceRef<Ost::ImporterFactory> factory;
  GetImporterFactory(factory);
  if (factory) factory->ReleaseModules();
}

// The plug-in support library holds the two factories from their registration on; without this the
// importer factory would outlive the library and a later start would find it with stale modules.
void UnregisterPluginModuleFactories(StartupState&) {
  Ost::UnregisterPluginModuleFactory(Ost::ImporterFactory::GetInterfaceID());
  Ost::UnregisterPluginModuleFactory(MediaImporterFactory::GetInterfaceID());
}

// A registry that still waits for module answers stays held: destroying it would free the buffers
// the modules still write into and drop requesters whose answers are yet to come. Those answers
// then reach their own requests, never one of a later start (operation ids are never reused).
void ReleaseMediaServices(StartupState& state) {
  state.mMediaImporterFactory.Reset();
  if (state.mAsyncOperationManager && !state.mAsyncOperationManager->HasOperations())
    state.mAsyncOperationManager.Reset();
}

void ShutdownMetadataTables(StartupState&) { Ost::FileImporter::ShutdownMetadataTables(); }

// Each flag is cleared with its Terminate, so a later start-up whose XMP start fails does not
// terminate a library it never started.
void TerminateXmp(StartupState& state) {
  if (state.mXmpCoreStarted) {
    TXMPMeta<std::string>::Terminate();
    state.mXmpCoreStarted = false;
  }
  if (state.mXmpFileHandlersStarted) {
    TXMPFiles<std::string>::Terminate();
    state.mXmpFileHandlersStarted = false;
  }
}

void DisposeStations(StartupState&) {
  Kiln::StationRegistry::DisposeStation(ConformedAudioStation());
  Kiln::StationRegistry::DisposeStation(RenderedAudioSourceStation());
}

struct Step {
  const char* mName;
  void (*mRun)(StartupState&);
};

constexpr Step kFirstStartupSteps[] = {
    {"RegisterClasses", &RegisterClasses},
    {"HoldSingletons", &HoldSingletons},
    {"InitializeMetadataTables", &InitializeMetadataTables},
    {"RegisterSuites", &RegisterSuites},
    {"RegisterPluginModuleFactories", &RegisterPluginModuleFactories},
    {"RegisterDocumentIDFunction", &RegisterDocumentIDFunction},
    {"RegisterPauseConformationCommand", &RegisterPauseConformationCommand},
    {"RegisterStations", &RegisterStations},
    {"StartDeferredProcessing", &StartDeferredProcessing},
    {"StartXmp", &StartXmp},
    {"StartMetadataService", &StartMetadataService},
    {"InstallFileFilterCallback", &InstallFileFilterCallback},
    {"RegisterDumpImporterListCommand", &RegisterDumpImporterListCommand},
};

constexpr Step kLastShutdownSteps[] = {
    {"ShutdownKnownPeakFiles", &ShutdownKnownPeakFiles},
    {"ShutdownMetadataService", &ShutdownMetadataService},
    {"ShutdownDeferredProcessing", &ShutdownDeferredProcessing},
    {"ReleasePools", &ReleasePools},
    {"StopAudioSourceQueue", &StopAudioSourceQueue},
    {"ReleaseAcceleratorHandlers", &ReleaseAcceleratorHandlers},
    {"ReleaseImporterModules", &ReleaseImporterModules},
    {"UnregisterPluginModuleFactories", &UnregisterPluginModuleFactories},
    {"ReleaseMediaServices", &ReleaseMediaServices},
    {"ShutdownMetadataTables", &ShutdownMetadataTables},
    {"TerminateXmp", &TerminateXmp},
    {"DisposeStations", &DisposeStations},
};

template <size_t N>
std::vector<std::string> NamesOf(const Step (&inSteps)[N]) {
  std::vector<std::string> names;
  for (const Step& step : inSteps) names.emplace_back(step.mName);
  return names;
}

// Runs one part of the shut-down; what it throws is reported and the shut-down goes on, so one
// failing part does not leave everything after it registered, held or started.
template <class F>
void RunReported(const char* inName, F&& inPart) {
  std::string failure;
  try {
    inPart();
    return;
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown exception";
  }
  const std::string condition = std::string("Wrenfold::Shutdown: ") + inName + " threw: " + failure;
  zepcore::contract::ReportViolation(zepcore::contract::Kind::Output, condition.c_str(), __FILE__, __LINE__);
}

std::atomic<ReadMetadataFromPathFunction> sReadMetadataFromPath{nullptr};

}  // namespace

int Initialize() {
  Ost::TundraSupport::Initialize();
  Ost::Osprey::Initialize();
  StartupState& state = TheState();
  Kiln::CriticalSectionLock lock(state.mLock, "Wrenfold::Initialize");
  if (state.mCallCount != 0) {
    ++state.mCallCount;
    return 0;
  }
  try {
    for (const Step& step : kFirstStartupSteps) {
      step.mRun(state);
      if (!state.mFailAfterStep.empty() && state.mFailAfterStep == step.mName) {
        state.mFailAfterStep.clear();
        throw std::runtime_error(std::string("Wrenfold::Initialize: failing after ") + step.mName);
      }
    }
  } catch (...) {
    // The caller sees no start-up and will not shut down: undo this call's support-library starts.
    Ost::Osprey::Shutdown();
    Ost::TundraSupport::Shutdown();
    throw;
  }
  ++state.mCallCount;
  return 0;
}

int Shutdown() {
  StartupState& state = TheState();
  Kiln::CriticalSectionLock lock(state.mLock, "Wrenfold::Shutdown");
  // Without a matching start-up the count stays at 0, so the next Initialize still starts the library.
  if (state.mCallCount != 0 && --state.mCallCount == 0) {
    for (const Step& step : kLastShutdownSteps) {
      RunReported(step.mName, [&] {
        step.mRun(state);
        if (!state.mFailShutdownAfterStep.empty() && state.mFailShutdownAfterStep == step.mName) {
          state.mFailShutdownAfterStep.clear();
          throw std::runtime_error("failing after the step");
        }
      });
    }
  }
  RunReported("Ost::TundraSupport::Shutdown", [] { Ost::TundraSupport::Shutdown(); });
  RunReported("Ost::Osprey::Shutdown", [] { Ost::Osprey::Shutdown(); });
  return 0;
}

void SetLoadImportersInSeparateProcess() {}

bool GetLoadImportersInSeparateProcess() { return false; }

int32_t ReadMetadataFromPath(const UTF16String& inPath, bool inFlag, CL::BinaryData& outPacket, bool& outFlag1,
                             bool& outFlag2) {
  if (ReadMetadataFromPathFunction replacement = sReadMetadataFromPath.load(std::memory_order_acquire))
    return replacement(inPath, inFlag, outPacket, outFlag1, outFlag2);
  return Ost::MetadataService::ReadMetadataFromPath(inPath, inFlag, outPacket, &outFlag1, &outFlag2);
}

void FlushPendingMetadataWrites(boost::function<void()> inCompletion) {
  Ost::MetadataService::FlushPendingMetadataWrites(std::move(inCompletion));
}

void SetReadMetadataFromPathFunction(ReadMetadataFromPathFunction inFunction) {
  // Before the swap: a session that reads through the host's reader must not take a saved packet.
  if (inFunction) Ost::MetadataService::NoteReplacementReader(true);
  sReadMetadataFromPath.store(inFunction, std::memory_order_release);
  if (!inFunction) Ost::MetadataService::NoteReplacementReader(false);
}

int FileFilterCallback(uint32_t inKind, char* ioBuffer, uint32_t inSize) noexcept {
  if (inSize == 0 || !ioBuffer) return -1;
  try {
    const std::optional<Ost::ImportableFileType> type =
        inKind >= kKsFilterKind_Still && inKind <= kKsFilterKind_AllMedia
            ? Ost::FileSuite::KindOfFileClass(static_cast<int32_t>(inKind - kKsFilterKind_Still) + kKsFileClass_Still)
            : std::nullopt;
    if (type) {
      const UTF8String bytes = Ost::FileSuite::FilterText(*type);
      if (bytes.size() <= inSize - 1) {
        std::memcpy(ioBuffer, bytes.data(), bytes.size());
        return 0;
      }
    }
    ioBuffer[0] = 0;
    return -1;
  } catch (...) {
    return -1;
  }
}

std::vector<std::string> StartupSteps::FirstStartupNames() { return NamesOf(kFirstStartupSteps); }

std::vector<std::string> StartupSteps::LastShutdownNames() { return NamesOf(kLastShutdownSteps); }

void StartupSteps::FailFirstStartupAfter(const std::string& inStepName) {
  StartupState& state = TheState();
  Kiln::CriticalSectionLock lock(state.mLock, "Wrenfold::StartupSteps::FailFirstStartupAfter");
  state.mFailAfterStep = inStepName;
}

void StartupSteps::FailLastShutdownAfter(const std::string& inStepName) {
  StartupState& state = TheState();
  Kiln::CriticalSectionLock lock(state.mLock, "Wrenfold::StartupSteps::FailLastShutdownAfter");
  state.mFailShutdownAfterStep = inStepName;
}

}  // namespace Wrenfold
