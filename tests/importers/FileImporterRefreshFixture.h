#pragma once
// A file importer of the real test importer on a real file whose XMP a fake reader answers, the
// deferred-processing gate running, and a log of the messages its station and the indexing station get.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "XMPTestPackets.h"
#include "harrow/MediaInfo.h"
#include "hosting/ImporterDeferredProcessing.h"
#include "hosting/ImporterSuites.h"
#include "hosting/PluginSuites.h"
#include "importers/FileImporter.h"
#include "importers/ImporterTestFixture.h"
#include "kiln/RegistryKey.h"
#include "kiln/StationRegistry.h"
#include "ost/ImporterMessages.h"
#include "ostfoundation/ComponentExecutors.h"
#include "support/TimeScale.h"
#include "zepcore/Executor.h"

namespace wftest {

// The messages of the kinds a refresh and deferred processing post, by kind, as the station got them.
class MessageLog final : public Kiln::Listener {
 public:
  explicit MessageLog(const Kiln::ImmutableString& station) : mStation(station) {
    Kiln::StationUtils::AddListener(mStation, this);
  }
  ~MessageLog() override { Kiln::StationUtils::RemoveListener(mStation, this); }
  void ReceiveMessage(const Kiln::Message& message) override {
    if (HW::Deprecated::MediaInfoChangedMessage::FromMessage(message)) mKinds.push_back("changed");
    if (HW::Deprecated::MediaInfoDeletedMessage::FromMessage(message)) mKinds.push_back("deleted");
    if (HW::Deprecated::MediaMetaDataChangedMessage::FromMessage(message)) mKinds.push_back("metadata");
    if (Ost::IndexingRefreshMessage::FromMessage(message)) mKinds.push_back("refresh");
    if (Ost::IndexingStarted::FromMessage(message)) mKinds.push_back("started");
    if (const auto* progress = Ost::IndexingProgress::FromMessage(message))
      mKinds.push_back("progress " + std::to_string(progress->mProgress).substr(0, 3));
    if (Ost::IndexingFinished::FromMessage(message)) mKinds.push_back("finished");
    if (const auto* failed = Ost::IndexingFailed::FromMessage(message))
      mKinds.push_back("failed " + zepcore::ResultToHexString(failed->mResult));
  }
  // Delivers what was posted so far and answers every kind received since the last call.
  std::vector<std::string> Take() {
    Kiln::StationUtils::FlushPostedMessagesOnUIThread();
    return std::exchange(mKinds, {});
  }

 private:
  Kiln::ImmutableString mStation;
  std::vector<std::string> mKinds;
};

inline ksIndFormatRecord TestMovieFormat() {
  ksIndFormatRecord format{};
  format.mFileType = 0x544D4F56;  // 'TMOV'
  std::snprintf(format.mFormatName, sizeof format.mFormatName, "Test movie");
  std::memcpy(format.mExtensions, "tmv\0", 5);
  return format;
}

// Waits until the deferred executor has run everything queued before this call.
inline void DrainDeferredQueue() {
  std::promise<void> done;
  Ost::sDeferredMediaProcessingQueue.Post([&done] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(Scaled(std::chrono::seconds(30))), std::future_status::ready);
}

// Holds the deferred executor's tasks until ResumeDeferredQueue. The executor is made first: pausing
// one that does not exist yet holds nothing.
inline void PauseDeferredQueue() {
  Ost::sDeferredMediaProcessingQueue.Get();
  Ost::sDeferredMediaProcessingQueue.Pause();
  ASSERT_TRUE(Ost::sDeferredMediaProcessingQueue.IsPaused());
}
inline void ResumeDeferredQueue() { Ost::sDeferredMediaProcessingQueue.Resume(); }

// Waits until the IO-bound pool has run everything posted to it (an asynchronous refresh, a file
// notification) and what that work posted in turn.
inline void WaitForIOWork() {
  ASSERT_TRUE(zepcore::threads::CreateIOBoundExecutor()->WaitForIdle(ScaledMs(30'000)));
}

class FileImporterRefreshFixture : public ImporterFixture {
 protected:
  void SetUp() override {
    ImporterFixture::SetUp();
    ASSERT_TRUE(TXMPMeta<std::string>::Initialize());
    const ksIndFormatRecord format = TestMovieFormat();
    Control().SetFormats(&format, 1);
    // A module loaded as the plug-in scan loads it, which reads the formats.
    Kiln::InterfaceRef<Ost::LocalImporterModule> module = Ost::Importer::CreateLocalImporterModule();
    module->SetPlugin(mPlugin);
    Kiln::RegistryKey key = Kiln::RegistryKey::Open(u"Plugins/testimporter", mDir.Native("registry.sqlite3"));
    bool cacheable = false;
    ASSERT_GE(module->Load(key, cacheable), 0);
    mModule = Kiln::InterfaceRef<Ost::IImporterModulePrivate>(module);
    mModule->GetSupportsVersion7();
    if (!Kiln::StationRegistry::IsRegistered(Ost::kIndexingStationName))
      Kiln::StationRegistry::RegisterStation(Ost::kIndexingStationName);
    Ost::ImporterDeferredProcessing::Startup();
    // The suites as start-up registers them, for the plug-in's calls.
    Ost::InstallBasicSuite();
    ASSERT_EQ(Ost::RegisterDeferredProcessingSuite(), 0);
    ASSERT_EQ(Ost::RegisterFileRegistrationSuite(), 0);
    ASSERT_EQ(Ost::RegisterImporterFileManagerSuite(), 0);
    Info().SetStreams({VideoStream()});
    SetXMP("xmp.iid:1");
  }

  void TearDown() override {
    DrainDeferredQueue();
    mFile = nullptr;
    ImporterFixture::TearDown();
    Ost::FileImporter::ShutdownMetadataTables();
    TXMPMeta<std::string>::Terminate();
  }

  // What the fake reader answers for the media file's XMP: a document with this content-change ID.
  void SetXMP(const std::string& inContentID) {
    mReader.Answer(mMedia, {0, IdentifiedPacket("xmp.did:1", inContentID)});
  }
  // A new modification time: the content state of the file changes.
  void Touch(time_t inSeconds) {
    const timespec times[2] = {{inSeconds, 0}, {inSeconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, mDir.Native("clip.tmv").c_str(), times, 0), 0);
  }

  // A file importer of the module opened on the media file; null when the open failed.
  Kiln::InterfaceRef<Ost::FileImporter> OpenFile(const CL::BinaryData& inPrefs = {},
                                                 Ost::MetadataMap* outMetadata = nullptr) {
    Kiln::InterfaceRef<Ost::FileImporter> importer = Ost::FileImporter::Create(
        mModule, kFileType, zepmediatypes::kFrameRate_VideoPAL, zepmediatypes::kFrameRate_Audio48000,
        Ost::FrameRect{0, 0, 640, 480}, zepmediatypes::kPixelAspectRatio_Square, nullptr, false);
    bool poolFlag = false;
    CL::BinaryData prefs = inPrefs;
    Ost::MetadataMap metadata;
    const Kiln::SInt32 result = importer->Open(mMedia, poolFlag, prefs, outMetadata ? *outMetadata : metadata, false);
    EXPECT_GE(result, 0) << zepcore::ResultToHexString(result);
    return result < 0 ? nullptr : importer;
  }

  Kiln::SInt32 Refresh(const CL::BinaryData& inPrefs = {}) {
    Ost::MetadataMap metadata;
    return mFile->RefreshFile(mMedia, inPrefs, metadata);
  }

  TestImporterDeferredSymbols& Deferred() { return mControl->Deferred(); }

  FakeMetadataReader mReader;
  Kiln::InterfaceRef<Ost::FileImporter> mFile;
};

}  // namespace wftest
