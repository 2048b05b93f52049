/*
 * Sets up importer tests that run against a loaded plug-in, with the importer's own answers under
 * the test's control. The fixture loads the plug-in, attaches controls to it, starts a module and
 * writes a small media file. Its Open tells the plug-in which streams to report, makes a
 * TestMediaImporter and sends it through instance creation, opening, reading of the files and
 * publishing of the counts. The importer hands the base the values stored in its public fields and
 * records what it was asked and what it saw. Change messages are posted, so a ChangeCounter sees
 * them when the queue is flushed.
 */
#pragma once
// Importers over the real test importer plug-in, loaded by the real loader, on real files. The importer
// is a small concrete class over the base whose own readers (pixel aspect ratio, field type, alpha) and
// metadata answer what the test sets.
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calder/FileManager.h"
#include "calder/MediaTypes.h"
#include "hosting/ImporterInstance.h"
#include "hosting/LocalImporterModule.h"
#include "importers/Importer.h"
#include "keel/Keel.h"
#include "kiln/MainThreadQueue.h"
#include "kiln/StationUtils.h"
#include "kiln/ThreadManager.h"
#include "support/TempDir.h"
#include "support/TestImporterStreams.h"
#include "support/TestImporterControls.h"
#include "support/WrenfoldProbeCalder.h"
#include "support/WrenfoldProbeHosting.h"
#include "support/WrenfoldProbeKeel.h"
#include "trellis/Plugin.h"
#include "trellis/SDKConversions.h"
#include "zepcore/ResultCodes.h"

namespace wftest {

// A concrete importer for the tests: the base's operations with readers and metadata set by the test.
class TestMediaImporter final : public Ost::Importer, public HW::Deprecated::IMediaMetaData {
  OST_IMPLEMENT_IMPORTER_UNKNOWN(TestMediaImporter)

 public:
  KILN_INTERFACE_ID("{5B0C7A61-2E94-4F3D-8A17-C6E2D9B04F58}")

  struct Reader {
    // One type serves all three readers, and each uses just the fields that concern it: the ratio
    // reader mRatio, the field reader mFieldType, the alpha reader the type, matte and inversion.
    // Result, uncertainty and call count are common to all.
    Kiln::SInt32 mResult = 0;
    zepmediatypes::PixelAspectRatio mRatio;
    zepmediatypes::FieldType mFieldType = zepmediatypes::kFieldType_Unknown;
    HW::AlphaType mAlphaType = HW::kAlphaType_None;
    Kiln::UInt32 mMatte = 0;
    bool mInverted = false;
    bool mUncertain = false;
    int mCalls = 0;
  };

  // Constructor and destructor are private, so an importer can be made only here and is held
  // through counted references, not on the stack.
  static Kiln::InterfaceRef<TestMediaImporter> Make() { return Kiln::InterfaceRef<TestMediaImporter>(new TestMediaImporter()); }

  // The first instance over the path, opened, then every file read as an open reads them.
  Kiln::SInt32 Open(const Kiln::InterfaceRef<Ost::IImporterModulePrivate>& module, const UTF16String& path,
                    Kiln::SInt32 fileType, const zepmediatypes::FrameRate& frameRate,
                    const zepmediatypes::FrameRate& audioRate, const Ost::FrameRect& rect) {
    // The caller's frame rectangle and rates are passed on unchanged, while the pixel aspect ratio
    // starts as square in every test.
    Initialize(module, fileType, frameRate, audioRate, rect, zepmediatypes::kPixelAspectRatio_Square);
    Kiln::InterfaceRef<Ost::IImporterInstance> first = Ost::ImporterInstance::CreateInstance();
    // The 0 is this first instance's number; AppendInstanceWithoutGroup passes the current count
    // in the same place.
    Kiln::InterfaceRef<Ost::ImporterInstance>(first)->Initialize(module, fileType, false, GetCallbackInstanceID(), 0,
                                                                 mPrefs, GetSharedLock());
    first->SetFilePath(path);
    first->SetTitle(path);
    // Added before it is opened, so the importer has been given the instance even when the open
    // below fails.
    AddInstance(first);
    const Kiln::SInt32 opened = first->Open();
    // Negative results are failures. In that case no file is read and no counts are published;
    // zero and positive results go on.
    if (opened < 0) return opened;
    const Kiln::SInt32 result = ReadRemainingFiles(mPrefs, mMetadata);
    // Runs even if reading failed, and the read's result is returned afterwards.
    PublishStreamCounts();
    return result;
  }

  // What the base sees.
  std::vector<UTF16String> MediaFiles() {
    // There is one name per stream group, not per instance, so an instance added by
    // AppendInstanceWithoutGroup does not appear.
    std::vector<UTF16String> names;
    for (Kiln::UInt64 i = 0; i < GetStreamGroupCount(); ++i) {
      UTF16String name;
      GetFilenameForStream(name, i);
      names.push_back(name);
    }
    return names;
  }
  using Importer::HasDataRate;
  using Importer::InstanceCount;
  // Returns a plain pointer that holds no reference, so use it only while the importer keeps the
  // stream. An index past the list throws std::out_of_range.
  Ost::VideoImporterStream* Video(size_t index) {
    return VisitStreams([index](const auto&, const auto& video) { return video.at(index).Get(); });
  }
  Ost::AudioImporterStream* Audio(size_t index) {
    return VisitStreams([index](const auto& audio, const auto&) { return audio.at(index).Get(); });
  }

  // HW::Deprecated::IMediaInfo
  zepcore::utility::Guid GetImplementationID() override { return GetInterfaceID(); }
  UTF16String GetInstanceString() override { return u"test"; }
  void GetModificationState(CL::BinaryData&) override {}
  Kiln::SInt32 CreateSourceForStream(const zepcore::utility::Guid&, Kiln::UInt64, const CL::BinaryData&,
                                     const zepmediatypes::FrameRate&, const UTF16String&,
                                     Kiln::InterfaceRef<CL::ISource>&) override {
    return zepcore::kResult_Failure;
  }
  Kiln::SInt32 GetMediaInfoReference(Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& out) override {
    // The importer is its own media information, so it hands out a reference to itself.
    out = SelfRef();
    return zepcore::kResult_SuccessNoResult;
  }
  void GetCachedDataReference(const HW::CachedDataReference&, boost::shared_ptr<void>&) override {}
  void GetSecondaryModificationState(CL::BinaryData&) override {}
  void QueueDeferredProcessing(Kiln::UInt32, Kiln::UInt32) override {}

  // Ost::Importer
  void GetContentState(zepcore::utility::Guid& out) override { out = mContentState; }
  Kiln::SInt32 ReadPixelAspectRatio(const CL::BinaryData&, const Ost::FrameRect& rect,
                                    zepmediatypes::PixelAspectRatio& outRatio, bool& outUncertain) override {
    // The outputs are filled even when mResult is a failure, so a test can check what the base
    // does with values that come with an error. The field and alpha readers work the same way.
    ++mRatioReader.mCalls;
    // Kept so a test can see which frame rectangle the base passed to the reader.
    mRatioReaderRect = rect;
    outRatio = mRatioReader.mRatio;
    outUncertain = mRatioReader.mUncertain;
    return mRatioReader.mResult;
  }
  Kiln::SInt32 ReadFieldType(const CL::BinaryData&, zepmediatypes::FieldType& outType, bool& outUncertain) override {
    ++mFieldReader.mCalls;
    outType = mFieldReader.mFieldType;
    outUncertain = mFieldReader.mUncertain;
    return mFieldReader.mResult;
  }
  Kiln::SInt32 ReadAlphaInfo(const CL::BinaryData&, HW::AlphaType& outType, Kiln::UInt32& outMatte, bool& outInverted,
                             bool& outUncertain) override {
    ++mAlphaReader.mCalls;
    outType = mAlphaReader.mAlphaType;
    outMatte = mAlphaReader.mMatte;
    outInverted = mAlphaReader.mInverted;
    outUncertain = mAlphaReader.mUncertain;
    return mAlphaReader.mResult;
  }
  Kiln::SInt32 ReadInfo(CL::BinaryData& ioPrefs, Ost::MetadataMap& ioMetadata, const zepmediatypes::FrameRate& frameRate,
                        const zepmediatypes::FrameRate& audioRate, const Ost::FrameRect& rect,
                        const zepmediatypes::PixelAspectRatio& ratio, Kiln::UInt64 index, bool& outMore,
                        bool& outMultiple, bool, UTF16String&) override {
    // Hands over to the base's longer overload, adding the overrides, the synthetic flag and the
    // number of stills from the test's fields. The unnamed bool and string parameters are ignored.
    const Kiln::SInt32 result =
        Importer::ReadInfo(ioPrefs, ioMetadata, index, frameRate, audioRate, rect, ratio, mRatioOverride,
                           mFieldOverride, outMore, outMultiple, mSynthetic, nullptr, mNumberOfStills);
    mReadResults.push_back(result);
    // Taken right after each read, while Open has not yet reached PublishStreamCounts, so a test
    // can see which counts are visible in the middle of an open.
    mCountsSeenDuringReads.push_back(GetStreamCount(CL::kMediaType_Video) + GetStreamCount(CL::kMediaType_Audio));
    // Just the first file's answer is kept; without the condition, later files would overwrite it.
    if (index == 0) mMultipleStreams = outMultiple;
    return result;
  }

  // HW::Deprecated::IMediaMetaData
  zepmediatypes::PixelAspectRatio GetPixelAspectRatio() override { return mMetadataRatio; }
  zepmediatypes::FieldType GetFieldType() override { return mMetadataFieldType; }
  // The rest of the metadata interface: nothing to say.
  bool CanWriteToMediaFolder() override { return false; }
  Kiln::SInt32 SetTimeInfo(Kiln::SInt32, zepmediatypes::TickTime, zepmediatypes::TickTime, const UTF16String&,
                           const UTF16String&, const UTF16String&, const zepmediatypes::FrameRate&, bool) override {
    return zepcore::kResult_SuccessNoResult;
  }
  zepmediatypes::TickTime GetOrigTime() override { return {}; }
  zepmediatypes::TickTime GetAltTime() override { return {}; }
  UTF16String GetLogComment() override { return {}; }
  UTF16String GetOrigReel() override { return {}; }
  UTF16String GetAltReel() override { return {}; }
  bool GetIsDropFrame() override { return false; }
  bool IsDropnessIndeterminate() override { return true; }
  bool GetUseAlternateStart() override { return false; }
  Kiln::SInt32 InjectMetadata(const Kiln::InterfaceRef<HW::ICaptureSettings>&,
                              const Kiln::InterfaceRef<HW::ICompressorInfo>&) override {
    return zepcore::kResult_SuccessNoResult;
  }
  Kiln::SInt32 GetXMPCaptureProperties(UTF16String&, UTF16String&, UTF16String&, UTF16String&, UTF16String&,
                                       UTF16String&, UTF16String&, UTF16String&, Kiln::SInt64&, bool&) override {
    return zepcore::kResult_SuccessNoResult;
  }
  Kiln::SInt32 UpdateXMPMetadataFromMedia(bool) override { return zepcore::kResult_SuccessNoResult; }
  Kiln::SInt32 GetXMPBinary(Kiln::SInt32, Kiln::SInt32, Kiln::SInt32, CL::BinaryData&) override {
    return zepcore::kResult_Failure;
  }
  Kiln::SInt32 SetXMPBinary(Kiln::SInt32, Kiln::SInt32, Kiln::SInt32, const CL::BinaryData&, bool) override {
    return zepcore::kResult_Failure;
  }
  std::vector<HW::Deprecated::MediaScene> GetMediaScenes() override { return {}; }
  bool GetIsPreviewRenderNoAlphaDetected() override { return false; }
  // The call names the base class, because an unqualified one would call this override again
  // without end.
  void GetStationName(Kiln::ImmutableString& outStation) override { Importer::GetStationName(outStation); }
  bool CanWriteXMPToFile() override { return false; }

  // Kiln::Listener: the hook runs on the delivering thread before the importer's own handling.
  void DispatchMessage(const Kiln::Message& message) override {
    // The hook is copied before it is called, so it may replace or clear mOnDelivery while it runs
    // without destroying the function being executed.
    if (const std::function<void()> hook = mOnDelivery) hook();
    ReceiveMessage(message);
  }

  // One more instance on the media file, opened, with no stream group of its own.
  Kiln::SInt32 AppendInstanceWithoutGroup() {
    Kiln::InterfaceRef<Ost::IImporterInstance> next = Ost::ImporterInstance::CreateInstance();
    // The count is taken before AddInstance, so with one instance present the new one gets number
    // 1. Unlike the first instance in Open, it has empty preferences and no shared lock.
    Kiln::InterfaceRef<Ost::ImporterInstance>(next)->Initialize(GetModule(), GetFileType(), false,
                                                                GetCallbackInstanceID(),
                                                                static_cast<Kiln::UInt32>(InstanceCount()),
                                                                CL::BinaryData(), nullptr);
    // Needs a first instance, so call this after Open.
    next->SetFilePath(FirstInstance()->GetFilePath());
    AddInstance(next);
    return next->Open();
  }

  // Set by the test.
  std::function<void()> mOnDelivery;
  // Runs first in the destructor, while the derived parts still stand.
  std::function<void()> mOnDestroy;
  // While this is false, QueryDerivedInterface does not hand out the metadata interface, and the
  // two metadata values below cannot be reached by that route.
  bool mAnswersMetadata = false;
  zepmediatypes::PixelAspectRatio mMetadataRatio = zepmediatypes::kPixelAspectRatio_Unknown;
  zepmediatypes::FieldType mMetadataFieldType = zepmediatypes::kFieldType_Unknown;
  // This and the field override go into every ReadInfo call; unknown is the starting value of
  // both.
  zepmediatypes::PixelAspectRatio mRatioOverride = zepmediatypes::kPixelAspectRatio_Unknown;
  zepmediatypes::FieldType mFieldOverride = zepmediatypes::kFieldType_Unknown;
  bool mSynthetic = false;
  Kiln::SInt32 mNumberOfStills = 0;
  zepcore::utility::Guid mContentState{std::string_view("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}")};
  Reader mRatioReader;
  Reader mFieldReader;
  Reader mAlphaReader;
  // Used twice by Open: first to initialise the instance, then as the preferences for reading the
  // files. Set it before opening.
  CL::BinaryData mPrefs;
  Ost::MetadataMap mMetadata;

  // Seen.
  Ost::FrameRect mRatioReaderRect;
  // Gains one entry for each ReadInfo call, in step with mCountsSeenDuringReads, so entry i of
  // both belongs to the same read. Neither list is cleared by a second Open.
  std::vector<Kiln::SInt32> mReadResults;
  std::vector<Kiln::UInt64> mCountsSeenDuringReads;
  bool mMultipleStreams = false;

 protected:
  Kiln::SInt32 QueryDerivedInterface(const Kiln::Guid& id, void** out) override {
    // With the flag off, a request for the metadata interface goes to the base like any other id,
    // so one class can stand for importers with and without metadata.
    if (!mAnswersMetadata || id != HW::Deprecated::IMediaMetaData::GetInterfaceID()) return Importer::QueryDerivedInterface(id, out);
    *out = static_cast<HW::Deprecated::IMediaMetaData*>(this);
    // The caller receives a counted reference and will release it; without this the importer could
    // be destroyed while still in use.
    AddRef();
    return 0;
  }

 private:
  TestMediaImporter() = default;
  ~TestMediaImporter() override {
    if (mOnDestroy) mOnDestroy();
  }
};

// Counts the media-information messages that reach a station.
class ChangeCounter final : public Kiln::Listener {
 public:
  explicit ChangeCounter(const Kiln::ImmutableString& station) : mStation(station) {
    // The station is given this object's address, so the destructor has to take it off again
    // before the object goes away.
    Kiln::StationUtils::AddListener(mStation, this);
  }
  ~ChangeCounter() override { Kiln::StationUtils::RemoveListener(mStation, this); }
  void ReceiveMessage(const Kiln::Message& message) override {
    // Other kinds of message give an empty result here and are not counted.
    if (HW::Deprecated::MediaInfoChangedMessage::FromMessage(message)) ++mChanges;
  }
  // Delivers what was posted so far and answers the count.
  int Delivered() {
    // Posted messages wait in a queue, so reading the count without this flush could miss them.
    // The count is the total since construction, not since the last call; take the difference to
    // measure one step.
    Kiln::StationUtils::FlushPostedMessagesOnUIThread();
    return mChanges;
  }

 private:
  Kiln::ImmutableString mStation;
  int mChanges = 0;
};

// Turns the output parameter into a return value, so the station can be passed straight to a
// ChangeCounter.
inline Kiln::ImmutableString StationOf(HW::Deprecated::IMediaInfo& info) {
  Kiln::ImmutableString station;
  info.GetStationName(station);
  return station;
}

class ImporterFixture : public testing::Test {
 protected:
  static constexpr Kiln::SInt32 kFileType = 0x544D4F56;  // 'TMOV'

  void SetUp() override {
    // These settings are shared by the whole process, so they are reset here against earlier tests
    // and again in TearDown for later ones.
    WrenfoldProbe::ResetFileManager();
    WrenfoldProbe::ResetQuieting();
    WrenfoldProbe::ResetApplicationInfo();
    mPath = TestPluginPath("testimporter");
    mPlugin = Ost::PluginImpl::Create(zepcore::UTF8ToUTF16(mPath));
    Kiln::InterfaceRef<Ost::LocalImporterModule> module = Ost::Importer::CreateLocalImporterModule();
    module->SetPlugin(mPlugin);
    // A failed ASSERT ends SetUp and skips the test body, but TearDown still runs, so it has to
    // cope with members that were not set yet.
    ASSERT_TRUE(mPlugin->Load()) << mPath;
    mControl = std::make_unique<TestImporterPlugin>(mPath);
    ASSERT_TRUE(mControl->IsAttached()) << mPath;
    mControl->ResetWithFiles();
    mModule = Kiln::InterfaceRef<Ost::IImporterModulePrivate>(module);
    ASSERT_TRUE(mModule);
    // The answer is dropped; the call is made to get the module started, which is when it picks up
    // the capabilities that UseModuleWith sets.
    mModule->GetSupportsVersion7();
    mMedia = mDir.UTF16("clip.tmv");
    mDir.WriteText("clip.tmv", "test media");
    Kiln::ThreadManager::SetMainThread();  // this thread delivers the posted messages
    // Clears messages left over from earlier work, so a counter in this test does not see them.
    Kiln::MainThreadQueue::Drain();
  }

  void TearDown() override {
    // The importer goes first because it uses the module and the plug-in. Messages still waiting
    // are delivered next, while both exist, and the plug-in is let go after the module and the
    // controls.
    mImporter = nullptr;
    Kiln::StationUtils::FlushPostedMessagesOnUIThread();
    mModule = nullptr;
    mControl.reset();
    mPlugin = nullptr;
    WrenfoldProbe::ResetApplicationInfo();
    WrenfoldProbe::ResetFileManager();
    WrenfoldProbe::ResetQuieting();
  }

  // A second module over the same plug-in that reports these capabilities at its start.
  void UseModuleWith(const ksImportInfoRecord& capabilities) {
    Kiln::InterfaceRef<Ost::LocalImporterModule> module = Ost::Importer::CreateLocalImporterModule();
    module->SetPlugin(mPlugin);
    // Must come before GetSupportsVersion7 below, which starts the module; capabilities set later
    // would miss that start.
    Control().SetCapabilities(&capabilities);
    // Replaces the module made in SetUp. Importers opened afterwards use it, so call this before
    // Open.
    mModule = Kiln::InterfaceRef<Ost::IImporterModulePrivate>(module);
    mModule->GetSupportsVersion7();
  }

  // A new importer (kept until the test ends) opened on the media file with the streams given.
  Kiln::SInt32 Open(const std::vector<TestImporterInfoStream>& streams,
                    const zepmediatypes::FrameRate& rate = zepmediatypes::kFrameRate_VideoPAL) {
    // The plug-in must know its streams before the importer is opened, because the open is what
    // asks for them.
    Info().SetStreams(streams);
    mImporter = TestMediaImporter::Make();
    return OpenAgain(rate);
  }
  // The same on the importer the test has prepared.
  Kiln::SInt32 OpenAgain(const zepmediatypes::FrameRate& rate = zepmediatypes::kFrameRate_VideoPAL) {
    // mImporter must already be set, by Open or by the test. Use this directly when overrides or
    // readers have to be set before the first read.
    return mImporter->Open(mModule, mMedia, kFileType, rate, zepmediatypes::kFrameRate_Audio48000,
                           Ost::FrameRect{0, 0, 1920, 1080});
  }

  // The three accessors reach into mControl, so they work from the end of SetUp until TearDown
  // resets it.
  TestImporterSymbols& Control() { return mControl->Main(); }
  TestImporterFilesSymbols& Files() { return mControl->Files(); }
  TestImporterInfoSymbols& Info() { return mControl->Info(); }

  Kiln::UInt64 VideoCount() { return mImporter->GetStreamCount(CL::kMediaType_Video); }
  Kiln::UInt64 AudioCount() { return mImporter->GetStreamCount(CL::kMediaType_Audio); }
  ksFileInfoRecord InfoSeen() {
    auto seen = std::make_unique<ksFileInfoRecord>();
    // EXPECT and not ASSERT, because a fatal check cannot be used in a function that returns a
    // value. If it fails, the record is returned as it stands.
    EXPECT_EQ(Info().GetInfoSeen(seen.get()), 1);
    return *seen;
  }

  // Declared first and so destroyed last: the folder with the media file outlives the importer,
  // module and plug-in members below.
  TempDir mDir{"wf-importer"};
  UTF16String mMedia;
  std::string mPath;
  Kiln::InterfaceRef<Ost::IPlugin> mPlugin;
  Kiln::InterfaceRef<Ost::IImporterModulePrivate> mModule;
  std::unique_ptr<TestImporterPlugin> mControl;
  Kiln::InterfaceRef<TestMediaImporter> mImporter;
};

}  // namespace wftest
