#pragma once
// The tests' one way into what production classes keep to themselves. Each class below names
// wftest::WrenfoldProbe its friend; the probe's static functions reach its internals, so no
// production header carries a hook or an accessor for tests.
//
// This header declares the probe, one section per production class. The definitions live beside it,
// one header per subsystem or platform library (WrenfoldProbe<Area>.h), which brings the production
// headers it needs: a test includes the header of the area it probes. To probe a new class: name the
// probe its friend in the class, declare the functions in a section here, define them in the area's
// header.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kiln/Types.h"

struct ksMediaImporterSourceRecord;

namespace CL {
class FileManager;
}  // namespace CL

namespace Keel {
struct ApplicationInfo;
namespace Feature {
class Switch;
}  // namespace Feature
}  // namespace Keel

template <class T>
class TXMPMeta;

namespace CL {
class BinaryData;
}  // namespace CL

namespace Kiln {
class CriticalSection;
}  // namespace Kiln

namespace Ost {
class AudioPeakFile;
class MediaImporterAudioStreamShim;
class AudioSourceQueue;
class FileImporter;
struct FileImporterMembers;
class ImporterInstance;
class ImporterPool;
class MediaImporterMediaInfoShim;
class MediaImporterModuleShim;
class XMPSession;
}  // namespace Ost

namespace Wrenfold {
class AsyncOperationManager;
class BufferedAudioSource;
class IMediaClip;
class ManualResetEvent;
class MediaDocument;
class MediaFileOwner;
class MediaSDKSource;
}  // namespace Wrenfold

namespace SN {
enum class KernelBuildEvent : int;
}  // namespace SN

namespace zepcore::threads {
class Executor;
}  // namespace zepcore::threads

namespace wftest {

class WrenfoldProbe {
 public:
  WrenfoldProbe() = delete;

  // --- Ost::ImporterInstance (WrenfoldProbeHosting.h)
  // The usage word (see hosting/InstanceUsage.h).
  static std::int64_t Usage(const Ost::ImporterInstance& inInstance);
  // The tick count of the last use, so that a quieting pass sees the idle time a test wants.
  static void SetLastUse(Ost::ImporterInstance& inInstance, std::uint64_t inTicks);
  static bool IsRegisteredWithFileManager(Ost::ImporterInstance& inInstance);
  static std::uint32_t MemoryItemID(Ost::ImporterInstance& inInstance);
  static std::uint64_t ExtraMemorySize(Ost::ImporterInstance& inInstance);
  static std::u16string NormalizedFilePath(Ost::ImporterInstance& inInstance);
  static std::u16string InfoName(Ost::ImporterInstance& inInstance);
  static bool IsInInstanceRegistry(Ost::ImporterInstance& inInstance);
  static size_t InstanceRegistrySize();
  // Back to the state at load: default settings, read again at the next registration; no pass yet.
  static void ResetQuieting();
  // Runs inHook in CallAsyncModule when it found no reader, before it takes the lock to make one, so a
  // test can bring two first calls there together. Set before any call.
  static void SetBeforeReaderLockHook(Ost::ImporterInstance& inInstance, std::function<void()> inHook);

  // --- Ost::ImporterPool (WrenfoldProbeHosting.h)
  // How many entries, live or not, the key has.
  static size_t PoolCount(Ost::ImporterPool& inPool, const std::u16string& inKey);

  // --- Wrenfold::ManualResetEvent (WrenfoldProbeHosting.h)
  // Runs inHook inside each blocking Wait between its first test of the event and taking the mutex,
  // so a test can put a Set exactly there. Set before any thread waits.
  static void SetBeforeLockHook(Wrenfold::ManualResetEvent& inEvent, std::function<void()> inHook);

  // --- Ost::AudioPeakFile (WrenfoldProbeAudio.h)
  // Called before every write of Preallocate and CommitAudio, so that a test can stop a writing
  // process at a chosen point; null: none.
  static void SetPeakFileWriteStepHook(void (*inHook)());

  // --- Ost::ElapsedSeconds (WrenfoldProbeAudio.h)
  // The clock the conform's progress is measured on (seconds); answers the one before.
  using SecondsClock = double (*)();
  static SecondsClock SwapConformClock(SecondsClock inClock);

  // --- Ost::AudioSourceQueue (WrenfoldProbeAudio.h)
  using QueueTask = std::function<void()>;
  using QueuePost = std::function<void(QueueTask)>;
  // Worker tasks go to inPost from now on; answers where they went before.
  static QueuePost SwapQueuePostWorker(Ost::AudioSourceQueue& inQueue, QueuePost inPost);
  // The identities of the pending sources, in queue order.
  static std::vector<const void*> PendingQueueIdentities(Ost::AudioSourceQueue& inQueue);
  static bool IsQueueIdle(const Ost::AudioSourceQueue& inQueue);
  static bool IsQueueStopped(const Ost::AudioSourceQueue& inQueue);
  // Workers held by the pause before a step.
  static int PausedQueueWorkers(Ost::AudioSourceQueue& inQueue);

  // --- CL::FileManager (WrenfoldProbeCalder.h)
  // Forgets every registration and the budget, so that the next use reads the setting again.
  static void ResetFileManager();

  // --- Keel::ApplicationInfo (WrenfoldProbeKeel.h)
  // Replaces the answers of the application getters until the next call or reset.
  static void SetApplicationInfo(const Keel::ApplicationInfo& inInfo);
  static void SetFeatureEnabled(Keel::Feature::Switch inFeature, bool inEnabled);
  // Drops every override and reads the environment again.
  static void ResetApplicationInfo();

  // --- zepcore::threads::Executor (WrenfoldProbeZepcore.h)
  // Makes CreateIOBoundExecutor / CreateCPUBoundExecutor answer these executors; an empty pointer
  // restores the real pool of that kind.
  static void SetSharedExecutors(std::shared_ptr<zepcore::threads::Executor> inIOBound,
                                 std::shared_ptr<zepcore::threads::Executor> inCPUBound);

  // --- Ost::FileImporter (WrenfoldProbeImporters.h)
  // The importer's XMP object itself, for a test that plants a property or reads one back.
  static TXMPMeta<std::string>& XMP(Ost::FileImporter& inImporter);
  // The importer holds its file's XMP already (read, or taken from its saved state).
  static bool XMPIsRead(Ost::FileImporter& inImporter);
  static bool SupportsGetMetadata(Ost::FileImporter& inImporter);
  static std::uint64_t InstanceCount(Ost::FileImporter& inImporter);
  // Marks the importer as CloneImporter marks its clones, so a test can open one directly.
  static void MarkAsClone(Ost::FileImporter& inImporter);
  static void SetMembers(Ost::FileImporter& inImporter, const Ost::FileImporterMembers& inMembers);
  // The pool's critical section the importer's members holder uses, and the pool's entry at an index.
  static Kiln::CriticalSection* MembersLock(const Ost::FileImporter& inImporter);
  static Kiln::CriticalSection& MembersLockPoolEntry(std::uint32_t inIndex);

  // --- Ost::MetadataService (WrenfoldProbeImporters.h)
  // Whether a write is queued for the path, and the packet waiting for it.
  static bool HasPendingMetadataWrite(const std::u16string& inPath);
  static bool PendingMetadataPacket(const std::u16string& inPath, CL::BinaryData& outPacket);

  // --- Wrenfold::StartupSteps (WrenfoldProbeLibrary.h)
  // The steps of the first start-up and of the last shut-down, in the order they run.
  static std::vector<std::string> FirstStartupStepNames();
  static std::vector<std::string> LastShutdownStepNames();
  // The next first start-up throws std::runtime_error right after the named step; the next last
  // shut-down throws out of the named step, right after it ran. An empty name clears the request.
  static void FailFirstStartupAfterStep(const std::string& inStepName);
  static void FailLastShutdownAfterStep(const std::string& inStepName);

  // --- Ost::WorkerThreadPause (WrenfoldProbeLibrary.h)
  // The argument of the last PauseWorkerThreads call (false before the first).
  static bool WorkerThreadsPaused();

  // --- wfos::LaunchSpawner (WrenfoldProbeOs.h)
  // Replaces LaunchApplication's spawning (empty restores it): the function receives what
  // posix_spawn would.
  static void SetSpawner(std::function<int(const std::string&, const std::vector<std::string>&)> inSpawner);

  // --- SN::KernelBuildObserver (WrenfoldProbeSonnet.h)
  // Watches the builds of the resamplers' shared kernels (empty: none).
  static void SetKernelBuildHook(std::function<void(SN::KernelBuildEvent, std::uint64_t, std::uint64_t)> inHook);

  // --- Xmp::XmpStartCounts (WrenfoldProbeXmp.h)
  // The next TXMPMeta::Initialize answers false without starting anything.
  static void FailNextMetaInitialize();
  // How often xmp_init and xmp_terminate ran in this process, and whether exempi is started now.
  static std::uint32_t ExempiInitCount();
  static std::uint32_t ExempiTerminateCount();
  static bool IsExempiStarted();

  // --- Ost::XMPSession (WrenfoldProbeImporters.h)
  static TXMPMeta<std::string>& XMP(Ost::XMPSession& inSession);
  // The logged changes not yet written to the file.
  static size_t PendingXMPEdits(Ost::XMPSession& inSession);

  // --- Wrenfold::MediaDocument, Wrenfold::MediaFileOwner (WrenfoldProbeMedia.h)
  // The pooled locks a document and a file owner were given.
  static Kiln::CriticalSection& DocumentLock(const Wrenfold::MediaDocument& inDocument);
  static Kiln::CriticalSection& FileOwnerLock(const Wrenfold::MediaFileOwner& inOwner);

  // --- Wrenfold::MediaSDKSource (WrenfoldProbeMedia.h)
  // What a successful open leaves: the record kept and the properties filled from it.
  static void AdoptSourceRecord(Wrenfold::MediaSDKSource& inSource, const ksMediaImporterSourceRecord& inRecord);

  // --- Ost::MediaImporterModuleShim (WrenfoldProbeMedia.h)
  // How long CreateMediaInfo waits for each module answer.
  static void SetShimRequestTimeout(Ost::MediaImporterModuleShim& inShim, std::chrono::milliseconds inLimit);

  // --- Ost::MediaImporterMediaInfoShim (WrenfoldProbeMedia.h)
  static Wrenfold::IMediaClip* MediaInfoClip(Ost::MediaImporterMediaInfoShim& inShim);

  // --- Wrenfold::AsyncOperationManager (WrenfoldProbeMedia.h)
  // Operations registered and not yet taken.
  static size_t RegisteredOperationCount(Wrenfold::AsyncOperationManager& inRegistry);

  // --- Wrenfold::BufferedAudioSource, Ost::MediaImporterAudioStreamShim (WrenfoldProbeMedia.h)
  // The media manager's purge of one cached block.
  static void PurgeBufferedBlock(Wrenfold::BufferedAudioSource& inSource, Kiln::UInt64 inBlock);
  // How long the shim's reads wait for the module.
  static void SetAudioShimWait(Ost::MediaImporterAudioStreamShim& inShim, Kiln::SInt32 inMilliseconds);
};

}  // namespace wftest
