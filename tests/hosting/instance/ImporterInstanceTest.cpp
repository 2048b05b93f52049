// The importer instance with the real test importer: identities, opening, file information, the call
// paths into the plug-in, the asynchronous reader and destruction.
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <barrier>
#include <thread>

#include "InstanceTestFixture.h"
#include "calder/FileManager.h"
#include "kiln/PathUtils.h"
#include "support/DateTimeRecords.h"
#include "support/WrenfoldProbeHosting.h"
#include "trellis/SDKConversions.h"
#include "zepcore/Contract.h"

namespace wftest {
namespace {

using Ost::ImporterInstance;
// The answer of a period, a quiet or a reopen that did its work. QuietIfPossible answers it after
// closing a file and a plain 0 when the instance was quiet already, so the two must not be treated
// as one.
constexpr Kiln::SInt32 kSuccessNoResult = zepcore::kResult_SuccessNoResult;
constexpr Kiln::SInt32 kFailure = zepcore::kResult_Failure;

using ImporterInstanceTest = InstanceFixture;

// A field of a packed record as a value: expectations must not bind references to unaligned fields.
template <class T>
T Field(T inValue) {
  return inValue;
}

TEST_F(ImporterInstanceTest, AnswersItsIdentitiesAndNothingElse) {
  AttachModule();
  Kiln::InterfaceRef<Ost::IImporterInstance> ref = MakeInstance("a.wav");
  ImporterInstance* instance = Concrete(ref);
  struct Case {
    Kiln::Guid mID;
    // The interfaces are separate bases of one object and can lie at different addresses.
    // Comparing untyped pointers therefore shows that a query returns the right base. KilnUnknown
    // is reached through IImporterInstance, which fixes the one address that stands for the
    // object's identity.
    void* mExpected;
  };
  const Case cases[] = {
      {Ost::IImporterInstance::GetInterfaceID(), static_cast<Ost::IImporterInstance*>(instance)},
      {ImporterInstance::GetInterfaceID(), instance},
      {Kiln::IWeakReferenceCapable::GetInterfaceID(), static_cast<Kiln::IWeakReferenceCapable*>(instance)},
      {CL::IOpenFileOwner::GetInterfaceID(), static_cast<CL::IOpenFileOwner*>(instance)},
      {Kiln::KilnUnknown::GetInterfaceID(), static_cast<Kiln::KilnUnknown*>(static_cast<Ost::IImporterInstance*>(instance))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mID.AsString());
    void* out = nullptr;
    ASSERT_EQ(ref->QueryInterface(c.mID, &out), 0);
    EXPECT_EQ(out, c.mExpected);
    // AddRef answers the new count: three holders and this call make 4. The first Release below
    // takes back this call, the second the reference that QueryInterface handed out.
    EXPECT_EQ(ref->AddRef(), 4u) << "fixture, test and the answer hold it";
    ref->Release();
    static_cast<Kiln::KilnUnknown*>(static_cast<Ost::IImporterInstance*>(instance))->Release();
  }
  // Starts as a non-null value so that the clearing of the output on an unknown identity can be
  // seen.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(ref->QueryInterface(Kiln::Guid(std::string_view("{33F8BC1F-92D1-4545-94D0-CC7FDBE32329}")), &out),
            zepcore::kResult_InterfaceNotFound);
  EXPECT_EQ(out, nullptr);

  // The weak reference sees the instance while it lives, and nothing afterwards.
  Kiln::WeakReference<Kiln::KilnUnknown> weak = Kiln::MakeWeakReference(ref);
  // The strong reference is a temporary that ends with the statement; kept in a variable, it would
  // hold the instance alive and spoil the second half.
  EXPECT_TRUE(weak.GetStrongRef());
  // The fixture holds a reference of its own, so both it and the local one have to go before the
  // instance is destroyed.
  Forget(ref);
  ref = nullptr;
  EXPECT_FALSE(weak.GetStrongRef());
}

TEST_F(ImporterInstanceTest, InitializeTakesTheModuleTitleAsPathOnlyWhileThePathIsEmpty) {
  AttachModule();
  Kiln::InterfaceRef<Ost::IImporterInstance> ref = ImporterInstance::CreateInstance();
  // No path was set before, so the module's title stands in for it.
  Concrete(ref)->Initialize(mModule, kFileType, false, kImporterID, 0, CL::BinaryData(), nullptr);
  EXPECT_EQ(ref->GetFilePath(), u"testimporter");
  ref->SetFilePath(u"/tmp//x/./clip.wav");
  EXPECT_EQ(ref->GetFilePath(), u"/tmp//x/./clip.wav");
  EXPECT_EQ(ref->GetFilePath2(), u"/tmp//x/./clip.wav");
  // The path is kept exactly as given, with its double slash and dot, and a normalized form is
  // kept beside it. Callers see the first; GetPrefs hands the plug-in the second.
  EXPECT_EQ(WrenfoldProbe::NormalizedFilePath(*Concrete(ref)), Kiln::PathUtils::ToNormalizedPath(u"/tmp//x/./clip.wav"));
  Concrete(ref)->Initialize(mModule, kFileType, false, kImporterID, 0, CL::BinaryData(), nullptr);
  EXPECT_EQ(ref->GetFilePath(), u"/tmp//x/./clip.wav");
  EXPECT_NE(ref->GetCriticalSection(), nullptr) << "a lock of its own";

  auto shared = std::make_shared<Kiln::CriticalSection>();
  Concrete(ref)->Initialize(mModule, kFileType, false, kImporterID, 0, CL::BinaryData(), shared);
  // With a null lock the instance makes one; a lock that is passed in is used itself, so several
  // instances can share it.
  EXPECT_EQ(ref->GetCriticalSection(), shared.get());

  Kiln::InterfaceRef<Ost::IImporterInstance> orphan = ImporterInstance::CreateInstance();
  // A null module is the caller's error and is answered with an exception, not with a result code.
  EXPECT_THROW(Concrete(orphan)->Initialize(nullptr, kFileType, false, 0, 0, CL::BinaryData(), nullptr),
               Kiln::NullInterfaceException);
}

// Open, a period, a quiet, the first period after it (the information was never read), another quiet,
// a plain reopen, and destruction.
TEST_F(ImporterInstanceTest, LifecycleSendsOpenInfoCloseAndReleaseInTurn) {
  AttachModule();
  Kiln::InterfaceRef<Ost::IImporterInstance> ref = MakeInstance("a.wav");
  ImporterInstance* instance = Concrete(ref);

  ASSERT_EQ(ref->Open(), 0);
  EXPECT_EQ(CallLog(), Log({kImpSel_OpenFile}));
  // The record as the plug-in received it, before it wrote anything: the file reference is still
  // -1 and the private data null. Both get their values from this call.
  ksOpenFileRecord open{};
  ASSERT_TRUE(Files().GetOpenSeen(&open));
  EXPECT_EQ(Field(open.mHostRef), static_cast<void*>(instance));
  EXPECT_EQ(Field(open.mFileType), kFileType);
  EXPECT_EQ(Field(open.mFileRef), -1);
  EXPECT_EQ(Field(open.mPrivateData), nullptr);
  EXPECT_EQ(Field(open.mReadWrite), 0);
  EXPECT_EQ(Field(open.mImporterID), static_cast<int32_t>(kImporterID));
  EXPECT_EQ(OpenFiles(), 1);
  EXPECT_EQ(LivePrivateData(), 1);
  EXPECT_NE(ref->GetPrivateData(), nullptr);
  EXPECT_FALSE(ref->HasNoFileReference());
  // Usage counts the running periods of an open instance. 0 means open and idle, 1 means one
  // period, and a closed file has the separate value kQuiet.
  EXPECT_EQ(WrenfoldProbe::Usage(*instance), 0);
  EXPECT_TRUE(IsRegisteredEverywhere(ref));

  EXPECT_EQ(ref->UnquietPeriodBegin(false, false, false), kSuccessNoResult);
  EXPECT_EQ(WrenfoldProbe::Usage(*instance), 1);
  ref->UnquietPeriodEnd();
  EXPECT_EQ(CallLog(), Log({kImpSel_OpenFile})) << "an open instance needs no call";

  // Quiet closes the file and takes the instance out of the registries, but keeps the private
  // data: the plug-in is not asked to dispose of it until the instance is destroyed.
  EXPECT_EQ(ref->QuietIfPossible(false), kSuccessNoResult);
  EXPECT_EQ(CallLog(), Log({kImpSel_OpenFile, kImpSel_CloseFile}));
  EXPECT_EQ(OpenFiles(), 0);
  EXPECT_EQ(WrenfoldProbe::Usage(*instance), Ost::InstanceUsage::kQuiet);
  EXPECT_FALSE(IsRegisteredAnywhere(instance));
  EXPECT_EQ(ref->QuietIfPossible(false), 0) << "quiet already";

  Control().ClearCallLog();
  // The instance was opened by a direct Open() above, which reads no information. The first period
  // that has to reopen the file makes up for that.
  EXPECT_EQ(ref->UnquietPeriodBegin(false, false, false), kSuccessNoResult);
  EXPECT_EQ(CallLog(), Log({kImpSel_OpenFile, kImpSel_GetInfo})) << "the information was never read";
  EXPECT_TRUE(IsRegisteredEverywhere(ref));
  EXPECT_EQ(OpenFiles(), 1);
  ref->UnquietPeriodEnd();

  Control().ClearCallLog();
  EXPECT_EQ(ref->QuietIfPossible(false), kSuccessNoResult);
  // Unquiet reopens without starting a period, so usage is 0 afterwards and no UnquietPeriodEnd is
  // owed.
  EXPECT_EQ(ref->Unquiet(false, false, false), kSuccessNoResult);
  EXPECT_EQ(CallLog(), Log({kImpSel_CloseFile, kImpSel_OpenFile})) << "reopened only";
  EXPECT_EQ(WrenfoldProbe::Usage(*instance), 0);

  EXPECT_EQ(ref->QuietIfPossible(false), kSuccessNoResult);
  Control().ClearCallLog();
  Forget(ref);
  ref = nullptr;
  // The file was closed by the quiet before, so destruction sends no second close and only
  // releases the private data.
  EXPECT_EQ(CallLog(), Log({kImpSel_DisposeFilePrivate}));
  EXPECT_EQ(LivePrivateData(), 0);
  EXPECT_EQ(Files().GetBadPrivateDataCount(), 0);
}

TEST_F(ImporterInstanceTest, OpenHandsThePluginTheFileReferenceFirstAndTheRecordSecond) {
  AttachModule();
  Kiln::InterfaceRef<Ost::IImporterInstance> ref = MakeInstance("a.wav");
  ASSERT_EQ(ref->Open(), 0);
  // The first word is the address of the instance's file reference, for the plug-in to write to;
  // the second is the open record. Swapped, the plug-in would write its handle into the record.
  intptr_t open1 = 0, open2 = 0;
  ASSERT_TRUE(Control().GetLastParams(kImpSel_OpenFile, &open1, &open2));
  ksOpenFileRecord record{};
  ASSERT_TRUE(Files().GetOpenSeen(&record)) << "the record came as the second word";
  EXPECT_EQ(Field(record.mHostRef), static_cast<void*>(Concrete(ref)));

  // The reference written through the first word is the instance's own: its calls pass it on.
  ASSERT_EQ(ref->CallImportModule(CL::BinaryData(), kImpSel_GetFrame, 0, {}, 0), 0);
  intptr_t frame1 = 0, frame2 = 0;
  ASSERT_TRUE(Control().GetLastParams(kImpSel_GetFrame, &frame1, &frame2));
  EXPECT_NE(frame1, -1);
  // Reads through the address the plug-in was given at open. That works only while the instance
  // lives, because the reference is part of it.
  EXPECT_EQ(*reinterpret_cast<const int64_t*>(open1), frame1);

  // Close and release get the address of that same reference.
  ASSERT_EQ(ref->QuietIfPossible(false), kSuccessNoResult);
  intptr_t close1 = 0, close2 = 0;
  ASSERT_TRUE(Control().GetLastParams(kImpSel_CloseFile, &close1, &close2));
  EXPECT_EQ(close1, open1);
  EXPECT_EQ(reinterpret_cast<void*>(close2), ref->GetPrivateData());
  Forget(ref);
  ref = nullptr;
  intptr_t release1 = 0, release2 = 0;
  ASSERT_TRUE(Control().GetLastParams(kImpSel_DisposeFilePrivate, &release1, &release2));
  // The instance is gone by now, so its old address is only compared as a number and must not be
  // read through.
  EXPECT_EQ(release1, open1);
  EXPECT_EQ(Files().GetUnopenedFileCallCount(), 0);
  EXPECT_EQ(OpenFiles(), 0);
}

TEST_F(ImporterInstanceTest, FailedFileInformationAfterAGoodOpenClosesTheFile) {
  AttachModule();
  Files().SetExtraMemory(1000);
  auto cache = Ost::TundraSupport::MemoryResourceCache::GetMemoryResourceCache();
  // Counted before the instance exists, so an entry left over from the failed period would show as
  // one item too many.
  const size_t items = cache->GetItemCount();
  Kiln::InterfaceRef<Ost::IImporterInstance> ref = MakeInstance("a.wav");
  Control().SetAnswer(kImpSel_GetInfo, 7);
  // The caller gets the translated answer of the information call. The close that follows has its
  // own answer, which does not take its place.
  EXPECT_EQ(ref->UnquietPeriodBegin(false, false, false), Mapped(7));
  EXPECT_EQ(CallLog(), Log({kImpSel_OpenFile, kImpSel_GetInfo, kImpSel_CloseFile}));
  EXPECT_EQ(OpenFiles(), 0);
  EXPECT_TRUE(IsQuiet(ref));
  EXPECT_FALSE(IsRegisteredAnywhere(Concrete(ref)));
  EXPECT_EQ(cache->GetItemCount(), items);

  // The information counts as read: the next period opens the file, once.
  Control().SetAnswer(kImpSel_GetInfo, 0);
  Control().ClearCallLog();
  // The failed reading is not repeated, so only the open reaches the plug-in. A plug-in that fails
  // here once is not asked again with each period.
  ASSERT_EQ(ref->UnquietPeriodBegin(false, false, false), kSuccessNoResult);
  EXPECT_EQ(CallLog(), Log({kImpSel_OpenFile}));
  EXPECT_EQ(OpenFiles(), 1);
  ref->UnquietPeriodEnd();

  // A plug-in that will not close the file either leaves it open and idle, as a failed quiet does.
  Kiln::InterfaceRef<Ost::IImporterInstance> stuck = MakeInstance("b.wav");
  Control().SetAnswer(kImpSel_GetInfo, 7);
  Control().SetAnswer(kImpSel_CloseFile, 7);
  Control().ClearCallLog();
  EXPECT_EQ(stuck->UnquietPeriodBegin(false, false, false), Mapped(7));
  EXPECT_EQ(CallLog(), Log({kImpSel_OpenFile, kImpSel_GetInfo, kImpSel_CloseFile}));
  // The instance must not claim to be quiet while the plug-in still has the file open. It stays
  // idle and registered, so that a later quiet can try the close again.
  EXPECT_EQ(WrenfoldProbe::Usage(*Concrete(stuck)), 0);
  EXPECT_TRUE(IsRegisteredEverywhere(stuck));
  EXPECT_TRUE(cache->HasItem(WrenfoldProbe::MemoryItemID(*Concrete(stuck))));
  // The file of the first instance is one of the two: its period has ended, but the file stays
  // open until a quiet. After the second is closed below, 1 remains.
  EXPECT_EQ(OpenFiles(), 2);
  ExpectStillOpenUntilACloseWorks(stuck);
  EXPECT_EQ(OpenFiles(), 1);
  EXPECT_EQ(Files().GetUnopenedFileCallCount(), 0);
}

TEST_F(ImporterInstanceTest, FileOpenedWithoutPrivateDataIsClosedAtQuietAndAtDestruction) {
  AttachModule();
  Files().SetNoPrivateData(1);
  Kiln::InterfaceRef<Ost::IImporterInstance> ref = MakeOpenInstance("a.wav");
  // A null private data pointer is a valid result of a good open, so it must not be taken as the
  // sign that no file is open.
  ASSERT_EQ(ref->GetPrivateData(), nullptr);
  EXPECT_EQ(ref->QuietIfPossible(false), kSuccessNoResult);
  EXPECT_EQ(CallLog(), Log({kImpSel_OpenFile, kImpSel_CloseFile}));
  EXPECT_EQ(OpenFiles(), 0);
  EXPECT_FALSE(IsRegisteredAnywhere(Concrete(ref)));

  // Goes through a full close and open: had the earlier quiet skipped the close for want of
  // private data, the count would be 2 here.
  ASSERT_EQ(ref->Unquiet(false, false, false), kSuccessNoResult);
  EXPECT_EQ(OpenFiles(), 1) << "reopened, not opened twice";
  Control().ClearCallLog();
  Forget(ref);
  ref = nullptr;
  EXPECT_EQ(CallLog(), Log({kImpSel_CloseFile})) << "closed; there is no private data to release";
  EXPECT_EQ(OpenFiles(), 0);
  EXPECT_EQ(Files().GetBadPrivateDataCount(), 0);
  EXPECT_EQ(Files().GetUnopenedFileCallCount(), 0);
}

// The test importer comes in two variants. One is opened first and gets a copy of the preferences,
// the other gets no open call and the caller's own bytes.
TEST_F(ImporterInstanceTest, FirstPeriodOfAnUnopenedInstanceOpensAndReadsTheInformationWithACopyOfThePrefs) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  struct Case {
    const char* mVariant;
    // The numbers are the selectors of the open, 39, and of the information call, 37, in the order
    // they must arrive.
    Log mCalls;
    bool mCopied;
  };
  const Case cases[] = {
      {"testimporter", {39, 37}, true},
      {"testimporter_noversion", {37}, false},  // no version 7: its own data, no open call
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mVariant);
    AttachModule(c.mVariant);
    const CL::BinaryData prefs(bytes, sizeof bytes);
    Kiln::InterfaceRef<Ost::IImporterInstance> ref = MakeInstance("b.wav", prefs, 3);
    EXPECT_EQ(ref->UnquietPeriodBegin(false, false, false), kSuccessNoResult);
    EXPECT_EQ(CallLog(), c.mCalls);

    TestImporterInfoSeen seen{};
    Files().GetInfoSeen(&seen);
    ASSERT_TRUE(seen.mSeen);
    EXPECT_EQ(Field(seen.mImporterID), static_cast<int32_t>(kImporterID));
    EXPECT_EQ(Field(seen.mFileIndex), 3u);
    EXPECT_EQ(Field(seen.mPrivateData), ref->GetPrivateData());
    EXPECT_EQ(Field(seen.mHighMemUsage), 0);
    if (c.mCopied) {
      // A different address with the same content shows a copy. The plug-in may change it or ask
      // for its size without touching the caller's preferences.
      EXPECT_NE(static_cast<const void*>(seen.mPrefs), prefs.GetData());
      EXPECT_EQ(Field(seen.mPrefsSize), sizeof bytes) << "plug-in memory";
      EXPECT_EQ(std::memcmp(seen.mPrefsBytes, bytes, sizeof bytes), 0);
      EXPECT_TRUE(WasDisposed(seen.mPrefs)) << "the copy is freed after the call";
    } else {
      // Here the plug-in sees the caller's own memory, so it must not be freed after the call.
      EXPECT_EQ(static_cast<const void*>(seen.mPrefs), prefs.GetData());
      EXPECT_FALSE(WasDisposed(seen.mPrefs));
    }
    const TestImporterFileRecordSeen file = Files().FileRecordSeen(kImpSel_GetInfo);
    EXPECT_EQ(file.mFileType, kFileType);
    EXPECT_EQ(file.mHostRef, static_cast<void*>(Concrete(ref)));
    EXPECT_EQ(UTF16String(file.mPath), ref->GetFilePath());
    // Reserved bytes have to be cleared, so that the plug-in never finds leftovers from the stack
    // in them.
    EXPECT_EQ(std::memcmp(file.mReserved36, "\0\0\0\0", 4), 0);
    ref->UnquietPeriodEnd();
    // Restarts the fixture by hand, because the next variant expects a call log and plug-in
    // counters that start from nothing. GoogleTest still calls both once around the whole test.
    TearDown();
    SetUp();
  }
}

TEST_F(ImporterInstanceTest, FileInformationKeepsWhatThePluginWroteAndReadsTheNameWithinItsField) {
  ksImportInfoRecord capabilities{};
  capabilities.mCanSupplyInfoName = 1;
  struct Case {
    const char* mName;
    int32_t mNameMode;
    bool mSupplies;
    int32_t mAnswer;
    UTF16String mTitle;
    Kiln::SInt32 mResult;
  };
  // The name field holds 256 characters, and this case leaves no room for a terminator. Reading
  // has to stop at the end of the field and not run on into the next one.
  const UTF16String fullField(256, u'N');
  const Case cases[] = {
      {"terminated", kTestImporterName_Text, true, 0, u"Scene 1", 0},
      {"fills the field", kTestImporterName_FillField, true, 0, fullField, 0},
      {"empty name keeps the title", kTestImporterName_None, true, 0, u"title", 0},
      {"module without names", kTestImporterName_Text, false, 0, u"title", 0},
      {"failed call", kTestImporterName_Text, true, 7, u"Scene 1", Mapped(7)},
      {"last stream", kTestImporterName_Text, true, 19, u"Scene 1", Mapped(19)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    // A module that does not announce names keeps the old title even though the plug-in wrote one.
    capabilities.mCanSupplyInfoName = c.mSupplies;
    AttachModule("testimporter", &capabilities);
    Kiln::InterfaceRef<Ost::IImporterInstance> ref = MakeOpenInstance("c.wav");
    ref->SetTitle(u"title");
    Files().SetInfo(c.mNameMode, c.mNameMode == kTestImporterName_FillField ? u"N" : u"Scene 1", 1, 1);
    // Set after the instance was opened, so only the information call gets this answer.
    Control().SetAnswer(kImpSel_GetInfo, c.mAnswer);
    void* const opened = ref->GetPrivateData();

    auto info = std::make_unique<ksFileInfoRecord>();
    std::memset(info.get(), 0, sizeof *info);
    info->mHighMemUsage = 1;  // the instance clears it before the call
    // What the plug-in wrote is kept whatever it answers. With answer 7 the result is an error,
    // yet the title becomes "Scene 1" and the new private data is taken over; dropping it would
    // lose the plug-in's memory.
    EXPECT_EQ(ref->ReadFileInfo(info.get()), c.mResult);
    // The field was 0 when the plug-in saw it, so the true found here was written by the plug-in
    // and is not the 1 from the caller.
    EXPECT_TRUE(ref->GetHighMemUsage());
    EXPECT_NE(ref->GetPrivateData(), opened) << "the plug-in replaced its private data";
    EXPECT_EQ(Field(info->mPrivateData), ref->GetPrivateData());
    EXPECT_EQ(ref->GetTitle(), c.mTitle);
    TestImporterInfoSeen seen{};
    Files().GetInfoSeen(&seen);
    EXPECT_EQ(Field(seen.mHighMemUsage), 0);
    EXPECT_EQ(Field(seen.mPrivateData), opened);
    TearDown();
    SetUp();
  }
}

TEST_F(ImporterInstanceTest, LastStreamAnswerOfTheFirstPeriodCountsAsSuccess) {
  AttachModule();
  Kiln::InterfaceRef<Ost::IImporterInstance> ref = MakeInstance("d.wav");
  // ReadFileInfo() passes 19 on as its mapped code, but a period treats it as a good reading: it
  // tells of the last stream and leaves the file usable.
  Control().SetAnswer(kImpSel_GetInfo, 19);
  EXPECT_EQ(ref->UnquietPeriodBegin(false, false, false), kSuccessNoResult);
  ref->UnquietPeriodEnd();
}

TEST_F(ImporterInstanceTest, GetPrefsFillsTheRecordAndTakesANewPathOnlyFromPluginMemory) {
  AttachModule();
  struct Case {
    const char* mName;
    int32_t mAnswer;
    int32_t mMode;
    bool mChanges;
  };
  // A new path is taken when the call succeeds or answers 17, and the pointer comes from plug-in
  // memory. Its size is then known, so a missing terminator does no harm. A pointer from elsewhere
  // offers no such limit and is ignored.
  const Case cases[] = {
      {"path with success", 0, kTestImporterNewPath_Text, true},
      {"path with a created file", 17, kTestImporterNewPath_Text, true},
      {"created file without path", 17, kTestImporterNewPath_None, false},
      {"unterminated path", 0, kTestImporterNewPath_Unterminated, true},
      {"pointer from elsewhere", 0, kTestImporterNewPath_Foreign, false},
      {"failed call", 7, kTestImporterNewPath_Text, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    Kiln::InterfaceRef<Ost::IImporterInstance> ref = MakeInstance("e.wav");
    const UTF16String oldPath = ref->GetFilePath();
    const UTF16String oldNormalized = WrenfoldProbe::NormalizedFilePath(*Concrete(ref));
    Control().SetAnswer(kImpSel_GetPrefs, c.mAnswer);
    Files().SetNewPath(c.mMode, u"/tmp//made/./new.wav");
    ksGetPrefsRecord prefs{};
    // Given as left, top, right and bottom: 730 - 10 is 720 wide and 596 - 20 is 576 high, not the
    // right and bottom edges themselves.
    const Ost::FrameRect rect{10, 20, 730, 596};
    const auto timeBase = zepmediatypes::FrameRate::CreateFromValue(25.0);
    // Differs from the time base of 25 on purpose, so that mixing up the two rates would show.
    const auto rate = zepmediatypes::FrameRate::CreateFromValue(50.0);
    EXPECT_EQ(ref->GetPrefs(&prefs, nullptr, timeBase, rate, rect, zepmediatypes::PixelAspectRatio(16, 15)),
              Mapped(c.mAnswer));
    ksGetPrefsRecord seen{};
    ASSERT_TRUE(Files().GetPrefsSeen(&seen));
    EXPECT_EQ(Field(seen.mFrameWidth), 720);
    EXPECT_EQ(Field(seen.mFrameHeight), 576);
    EXPECT_EQ(Field(seen.mPixelAspectNum), 16u);
    EXPECT_EQ(Field(seen.mPixelAspectDen), 15u);
    const TDB_TimeRecord tdb = Ost::ConvertFrameRateToTDB(timeBase);
    EXPECT_EQ(Field(seen.mTimeBaseScale), Field(tdb.mScale));
    EXPECT_EQ(Field(seen.mTimeBaseSampleSize), Field(tdb.mSampleSize));
    EXPECT_FLOAT_EQ(Field(seen.mFrameRate), 50.0f);
    const TestImporterFileRecordSeen file = Files().FileRecordSeen(kImpSel_GetPrefs);
    EXPECT_EQ(file.mFileType, 0);
    // This call hands over the normalized path, unlike the information call, which gets the path
    // as it was set. It is compared with the old one because the new path arrives only with the
    // answer.
    EXPECT_EQ(UTF16String(file.mPath), oldNormalized);

    const UTF16String expected = c.mChanges ? u"/tmp//made/./new.wav" : oldPath;
    EXPECT_EQ(ref->GetFilePath(), expected);
    // Both forms of the path have to change together, or both stay.
    EXPECT_EQ(WrenfoldProbe::NormalizedFilePath(*Concrete(ref)), Kiln::PathUtils::ToNormalizedPath(expected));
  }
  // One entry for each of the six cases and nothing between them: the preferences are asked for
  // without opening the file.
  EXPECT_EQ(CallLog(), Log(6, kImpSel_GetPrefs)) << "static calls, no period";
}

TEST_F(ImporterInstanceTest, InvalidatedInstanceAnswersFailureWithoutCallingThePlugin) {
  AttachModule();
  // One instance with an open file and one that was never opened, because invalidation has to hold
  // in both states.
  Kiln::InterfaceRef<Ost::IImporterInstance> open = MakeOpenInstance("f.wav");
  Kiln::InterfaceRef<Ost::IImporterInstance> fresh = MakeInstance("g.wav");
  Control().ClearCallLog();
  open->Invalidate();
  fresh->Invalidate();

  auto info = std::make_unique<ksFileInfoRecord>();
  std::memset(info.get(), 0, sizeof *info);
  EXPECT_EQ(open->ReadFileInfo(info.get()), kFailure);
  ksGetPrefsRecord prefs{};
  mModule->AddRef();
  // Release answers the count that is left, so an AddRef and a Release together read it without
  // changing it. The same pair after the call shows whether a reference was lost.
  const Kiln::UInt32 before = mModule->Release();
  EXPECT_EQ(open->GetPrefs(&prefs, mModule, {}, {}, {}, {}), kFailure);
  mModule->AddRef();
  EXPECT_EQ(mModule->Release(), before) << "the module reference it was given is released";
  // Values that must still be there afterwards: a refused call leaves its outputs alone.
  Kiln::SInt64 date = 123;
  zepmediatypes::TickTime time = zepmediatypes::TickTime::TicksToTime(456);
  EXPECT_EQ(open->GetMediaDateTime(CL::BinaryData(), date, time), kFailure);
  EXPECT_EQ(date, 123);
  EXPECT_EQ(open->CallSelector48(CL::BinaryData(), 0), kFailure);
  EXPECT_EQ(fresh->Open(), kFailure);
  EXPECT_EQ(fresh->UnquietPeriodBegin(false, false, false), kFailure);
  EXPECT_EQ(CallLog(), Log());
  EXPECT_TRUE(IsQuiet(fresh));
}

TEST_F(ImporterInstanceTest, CallImportModuleRoutesBySelectorAndMapsTheAnswer) {
  AttachModule();
  Kiln::InterfaceRef<Ost::IImporterInstance> ref = MakeOpenInstance("h.wav");
  Control().ClearCallLog();
  // These selectors are answered with success but not passed on. A caller that wants them has to
  // use Open or the trim calls, which prepare the right records.
  for (int32_t selector : {kImpSel_OpenFile, kImpSel_CheckTrim, kImpSel_TrimFile})
    EXPECT_EQ(ref->CallImportModule(CL::BinaryData(), selector, 0, {}, 0), kSuccessNoResult);
  EXPECT_EQ(CallLog(), Log()) << "those have operations of their own";

  Control().SetAnswer(kImpSel_GetIndFormat, 7);
  EXPECT_EQ(ref->CallImportModule(CL::BinaryData(), kImpSel_GetIndFormat, 0x1234, {}, 0), Mapped(7));  // static
  EXPECT_EQ(ref->CallImportModule(CL::BinaryData(), kImpSel_GetFrame, 0x5678, {}, 0), 0);            // instance
  EXPECT_EQ(CallLog(), Log({kImpSel_GetIndFormat, kImpSel_GetFrame}));
  intptr_t p1 = 0, p2 = 0;
  ASSERT_TRUE(Control().GetLastParams(kImpSel_GetFrame, &p1, &p2));
  EXPECT_NE(p1, -1) << "the instance's own file reference";
  EXPECT_EQ(p2, 0x5678);
  intptr_t s1 = 0, s2 = 0;
  ASSERT_TRUE(Control().GetLastParams(kImpSel_GetIndFormat, &s1, &s2));
  // A static call carries the instance's file reference as its first word too, the same one the
  // instance call gets.
  EXPECT_EQ(s1, p1);
  EXPECT_EQ(s2, 0x1234);

  // Never initialized, so it has no module to call. The answer is an error code, not an access
  // through a null module.
  Kiln::InterfaceRef<Ost::IImporterInstance> orphan = ImporterInstance::CreateInstance();
  EXPECT_EQ(orphan->CallImportModule(CL::BinaryData(), kImpSel_GetFrame, 0, {}, 0),
            zepcore::kResult_NoMedia);
}

TEST_F(ImporterInstanceTest, FileSelectorsRunInAPeriodWithTheirParameterOrderAndAnswerUnmapped) {
  AttachModule();
  Kiln::InterfaceRef<Ost::IImporterInstance> ref = MakeInstance("i.wav");
  struct Case {
    int32_t mSelector;
    Kiln::SInt32 (Ost::IImporterInstance::*mCall)(const CL::BinaryData&, intptr_t);
    // Whether the file record is the first word. TrimFile takes it first and the caller's
    // parameter second; the other two have it the other way round.
    bool mRecordFirst;
  };
  const Case cases[] = {
      {kImpSel_CalcSize, &Ost::IImporterInstance::CallCalcSizeSelector, false},
      {kImpSel_CheckTrim, &Ost::IImporterInstance::CallCheckTrimSelector, false},
      {kImpSel_TrimFile, &Ost::IImporterInstance::CallTrimFileSelector, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mSelector);
    Control().SetAnswer(c.mSelector, 7);
    // Handed back as the plug-in gave it, while CallImportModule translates the same 7. Callers
    // must not map the one or compare the other with raw codes.
    EXPECT_EQ(((*ref).*c.mCall)(CL::BinaryData(), 0xABC), 7) << "unmapped";
    intptr_t p1 = 0, p2 = 0;
    ASSERT_TRUE(Control().GetLastParams(c.mSelector, &p1, &p2));
    EXPECT_EQ(c.mRecordFirst ? p2 : p1, 0xABC);
    const TestImporterFileRecordSeen file = Files().FileRecordSeen(c.mSelector);
    EXPECT_EQ(file.mFileType, 0);
    EXPECT_EQ(file.mHostRef, static_cast<void*>(Concrete(ref)));
    EXPECT_NE(file.mFileRef, -1);
    EXPECT_EQ(std::memcmp(file.mReserved36, "\0\0\0\0", 4), 0);
    EXPECT_EQ(WrenfoldProbe::Usage(*Concrete(ref)), 0) << "the period ended";
  }
  // Three periods, but one open and one reading: the file stays open between them, so the later
  // two go straight to their selector.
  EXPECT_EQ(CallLog(), Log({kImpSel_OpenFile, kImpSel_GetInfo, kImpSel_CalcSize, kImpSel_CheckTrim, kImpSel_TrimFile}))
      << "the first period opened the file";

  // A file that cannot be reopened is not handed to the plug-in.
  EXPECT_EQ(ref->QuietIfPossible(false), kSuccessNoResult);
  Control().SetAnswer(kImpSel_OpenFile, 7);
  Control().ClearCallLog();
  // The caller sees the crash code and not the 7 from the open, since answers here are raw plug-in
  // codes and 7 would look like the selector's own.
  EXPECT_EQ(ref->CallCalcSizeSelector(CL::BinaryData(), 0), kImpResult_Crashed);
  EXPECT_EQ(CallLog(), Log({kImpSel_OpenFile}));
}

TEST_F(ImporterInstanceTest, UnquietAndCallTakesAPeriodExceptForSelector40) {
  AttachModule();
  Kiln::InterfaceRef<Ost::IImporterInstance> ref = MakeInstance("j.wav");
  // The fourth argument chooses the first word: false passes the caller's value, here 77, and true
  // puts the instance's own file reference in its place.
  EXPECT_EQ(ref->UnquietAndCallImportModuleInstance(kImpSel_SaveFile, 77, 0x40, false, false), 0);
  EXPECT_EQ(CallLog(), Log({kImpSel_SaveFile})) << "no period: the quiet file stays quiet";
  EXPECT_TRUE(IsQuiet(ref));
  intptr_t p1 = 0, p2 = 0;
  ASSERT_TRUE(Control().GetLastParams(kImpSel_SaveFile, &p1, &p2));
  EXPECT_EQ(p1, 77);
  EXPECT_EQ(p2, 0x40);

  Control().SetAnswer(kImpSel_AnalysisText, 9);
  // The same operation with a selector that does take a period, so the quiet file is opened and
  // its information read before the call.
  EXPECT_EQ(ref->UnquietAndCallImportModuleInstance(kImpSel_AnalysisText, 77, 0x12, true, false), 9);
  EXPECT_EQ(CallLog(), Log({kImpSel_SaveFile, kImpSel_OpenFile, kImpSel_GetInfo, kImpSel_AnalysisText}));
  ASSERT_TRUE(Control().GetLastParams(kImpSel_AnalysisText, &p1, &p2));
  EXPECT_NE(p1, 77) << "its own file reference";
  EXPECT_EQ(WrenfoldProbe::Usage(*Concrete(ref)), 0);
  EXPECT_EQ(ref->UnquietAndCallImportModuleInstance(kImpSel_AnalysisText, 77, 0x12, false, false), 9);
  ASSERT_TRUE(Control().GetLastParams(kImpSel_AnalysisText, &p1, &p2));
  EXPECT_EQ(p1, 77);

  EXPECT_EQ(ref->QuietIfPossible(false), kSuccessNoResult);
  Control().SetAnswer(kImpSel_OpenFile, 7);
  Control().ClearCallLog();
  // As with the file selectors, a period that cannot start is answered with the crash code.
  EXPECT_EQ(ref->UnquietAndCallImportModuleInstance(kImpSel_AnalysisText, 77, 0, true, false), kImpResult_Crashed);
  EXPECT_EQ(CallLog(), Log({kImpSel_OpenFile})) << "a failed period does not reach the plug-in";
}

TEST_F(ImporterInstanceTest, DateAndTimeComeFromTheRecord) {
  AttachModule();
  Kiln::InterfaceRef<Ost::IImporterInstance> ref = MakeOpenInstance("k.wav");
  // 0x10000 | 14 is 65550, and its low 16 bits are 14. The expected date below is the 14th, so the
  // upper half must be cut off before the range is checked.
  ksDateTimeRecord value = DateTimeRecord(0x10000 | 14, 7, 2021, 13, 5, 9.5);  // only the day's low 16 bits count
  Files().SetDateTime(&value);
  Kiln::SInt64 date = 0;
  zepmediatypes::TickTime time;
  EXPECT_EQ(ref->GetMediaDateTime(CL::BinaryData(), date, time), 0);
  EXPECT_EQ(date, LocalMidnight(14, 7, 2021));
  // The time is counted from midnight: 13:05 is 47100 seconds, and the 9.5 seconds are written as
  // 19 / 2 to stay in whole numbers.
  EXPECT_EQ(time.GetTicks(), (13 * 3600 + 5 * 60) * zepmediatypes::kTicksPerSecond + zepmediatypes::kTicksPerSecond * 19 / 2);
  intptr_t p1 = 0, p2 = 0;
  ASSERT_TRUE(Control().GetLastParams(kImpSel_GetFileDateTime, &p1, &p2));
  EXPECT_EQ(reinterpret_cast<void*>(p2), ref->GetPrivateData());

  Control().SetAnswer(kImpSel_GetFileDateTime, 3);
  // A value that is no real result, to show that a failed call leaves the date as it was.
  date = 5;
  EXPECT_EQ(ref->GetMediaDateTime(CL::BinaryData(), date, time), zepcore::kResult_Unsupported);
  EXPECT_EQ(date, 5);
}

// Whatever the plug-in writes, the host does no arithmetic on a field out of its range: such an answer
// is no date, like a failed call, and the outputs stay as they were.
TEST_F(ImporterInstanceTest, DateAndTimeOutOfRangeIsNoDate) {
  AttachModule();
  Kiln::InterfaceRef<Ost::IImporterInstance> ref = MakeOpenInstance("k.wav");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    const char* mName;
    int32_t mDay, mMonth, mYear, mHours, mMinutes;
    double mSeconds;
    bool mValid;
  };
  // The limits are day 1 to 31, month 1 to 12, year 1 to 9999, hour 0 to 23, minute 0 to 59, and
  // seconds from 0 to below 61. So 60.5 passes, which leaves room for a leap second, and 61 does
  // not. NaN fails although it is neither below nor above a limit.
  const Case cases[] = {
      {"latest", 31, 12, 9999, 23, 59, 60.5, true},
      {"earliest", 1, 1, 1, 0, 0, 0.0, true},
      {"left zero", 0, 0, 0, 0, 0, 0.0, false},
      {"day 32", 32, 1, 2021, 0, 0, 0.0, false},
      {"month 13", 1, 13, 2021, 0, 0, 0.0, false},
      {"year 0", 1, 1, 0, 0, 0, 0.0, false},
      {"year 10000", 1, 1, 10000, 0, 0, 0.0, false},
      {"lowest year", 1, 1, INT32_MIN, 0, 0, 0.0, false},
      {"highest year", 1, 1, INT32_MAX, 0, 0, 0.0, false},
      {"hour 24", 1, 1, 2021, 24, 0, 0.0, false},
      {"negative hour", 1, 1, 2021, -1, 0, 0.0, false},
      {"highest hour", 1, 1, 2021, INT32_MAX, INT32_MAX, 0.0, false},
      {"minute 60", 1, 1, 2021, 0, 60, 0.0, false},
      {"lowest minute", 1, 1, 2021, 0, INT32_MIN, 0.0, false},
      {"negative seconds", 1, 1, 2021, 0, 0, -0.5, false},
      {"seconds 61", 1, 1, 2021, 0, 0, 61.0, false},
      {"seconds NaN", 1, 1, 2021, 0, 0, nan, false},
      {"seconds infinite", 1, 1, 2021, 0, 0, infinity, false},
      {"seconds huge", 1, 1, 2021, 0, 0, 1e300, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    ksDateTimeRecord value = DateTimeRecord(c.mDay, c.mMonth, c.mYear, c.mHours, c.mMinutes, c.mSeconds);
    Files().SetDateTime(&value);
    // Both outputs start with values of their own, so an answer that fails halfway through, with
    // the date already stored, would be caught.
    Kiln::SInt64 date = 5;
    zepmediatypes::TickTime time = zepmediatypes::TickTime::TicksToTime(7);
    const Kiln::SInt32 result = ref->GetMediaDateTime(CL::BinaryData(), date, time);
    if (!c.mValid) {
      EXPECT_EQ(result, zepcore::kResult_Unsupported);
      EXPECT_EQ(date, 5);
      EXPECT_EQ(time.GetTicks(), 7);
      continue;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(date, LocalMidnight(c.mDay, c.mMonth, c.mYear));
    // The 60LL moves the sum to 64 bits. The latest case gives (23 * 60 + 59) * 60 = 86340 seconds
    // plus 60.5, so 86400.5: such a time may lie past the end of its day.
    EXPECT_EQ(time.GetTicks(), ((c.mHours * 60LL + c.mMinutes) * 60) * zepmediatypes::kTicksPerSecond +
                                   std::llround(c.mSeconds * zepmediatypes::kTicksPerSecond));
  }
}

TEST_F(ImporterInstanceTest, SetFileCountReRegistersAnOpenFile) {
  AttachModule();
  Kiln::InterfaceRef<Ost::IImporterInstance> ref = MakeOpenInstance("l.wav");
  // An open file counts with the number of files it stands for, which is 1 until it is changed.
  EXPECT_EQ(CL::FileManager::GetOpenFileCount(), 1u);
  // 1000 is the highest count taken. A larger one is refused with -1 and the old count stays.
  EXPECT_EQ(ref->SetFileCount(1001), -1);
  EXPECT_EQ(ref->GetFileCount(), 1u);
  EXPECT_EQ(ref->SetFileCount(1000), 0);
  EXPECT_EQ(ref->GetFileCount(), 1000u);
  // The registration made at open with a count of 1 is replaced, not added to; otherwise the total
  // would be 1001.
  EXPECT_EQ(CL::FileManager::GetOpenFileCount(), 1000u);
  EXPECT_EQ(ref->QuietIfPossible(false), kSuccessNoResult);
  EXPECT_EQ(CL::FileManager::GetOpenFileCount(), 0u);
  // The count is accepted while the file is quiet but enters the total only for an open file.
  EXPECT_EQ(ref->SetFileCount(2), 0) << "a quiet file is not registered";
  EXPECT_EQ(CL::FileManager::GetOpenFileCount(), 0u);
}

TEST_F(ImporterInstanceTest, NoFileAndVersion7InstancesOpenNothing) {
  AttachModule();
  Kiln::InterfaceRef<Ost::IImporterInstance> synthetic = ImporterInstance::CreateInstance();
  // The third argument marks a source without a file. Open and Reopen then answer 0 without
  // calling the plug-in, and usage remains kQuiet.
  Concrete(synthetic)->Initialize(mModule, kFileType, true, kImporterID, 0, CL::BinaryData(), nullptr);
  EXPECT_EQ(synthetic->Open(), 0);
  EXPECT_EQ(synthetic->Reopen(false), 0);
  EXPECT_EQ(WrenfoldProbe::Usage(*Concrete(synthetic)), Ost::InstanceUsage::kQuiet);
  EXPECT_EQ(CallLog(), Log());

  // A version 7 module gets no open call either. Open still answers success, so callers have to
  // ask HasNoFileReference() to know whether there is a reference.
  AttachModule("testimporter_v7");
  Kiln::InterfaceRef<Ost::IImporterInstance> old = MakeInstance("m.wav");
  EXPECT_EQ(old->Open(), 0);
  EXPECT_EQ(CallLog(), Log());
  EXPECT_TRUE(old->HasNoFileReference());
  EXPECT_FALSE(IsRegisteredAnywhere(Concrete(old)));
}

// Reached through the interface, Reopen cannot have the caller's instance lock checked at compile time,
// so the instance checks it when called.
TEST_F(ImporterInstanceTest, ReopenWithoutTheInstanceLockIsRefused) {
  AttachModule();
  Kiln::InterfaceRef<Ost::IImporterInstance> ref = MakeOpenInstance("r.wav");
  ASSERT_EQ(ref->QuietIfPossible(false), kSuccessNoResult);
  ASSERT_EQ(ref->Unquiet(false, false, false), kSuccessNoResult);  // reopens and reads the information
  ASSERT_EQ(ref->QuietIfPossible(false), kSuccessNoResult);
  Control().ClearCallLog();

  // The exception has to come before any effect: no call reaches the plug-in, no file is opened
  // and nothing is registered.
  EXPECT_THROW(ref->Reopen(false), Kiln::Exception);
  EXPECT_EQ(CallLog(), Log()) << "the plug-in is not called";
  EXPECT_EQ(OpenFiles(), 0);
  EXPECT_FALSE(IsRegisteredAnywhere(Concrete(ref)));

  EXPECT_EQ(ref->Unquiet(false, false, false), kSuccessNoResult);
  // 39 is the selector of the open. The reopening at the start of the test has already read the
  // information, so nothing else is expected here.
  EXPECT_EQ(CallLog(), Log({39})) << "a period reopens it under the lock";
  EXPECT_EQ(OpenFiles(), 1);
}

class ImporterInstanceReaderTest : public InstanceFixture {
 protected:
  // Large enough for the record of either mode, and filled with 0xEE so that bytes the host did
  // not write can be recognized.
  std::vector<uint8_t> mRequest = std::vector<uint8_t>(128, 0xEE);
};

TEST_F(ImporterInstanceReaderTest, ReaderIsMadeOnceAndGetsTheRequestRecordOfEachMode) {
  AttachModule();
  Kiln::InterfaceRef<Ost::IImporterInstance> ref = MakeOpenInstance("n.wav");
  const uint8_t data[] = {9, 8, 7};
  const CL::BinaryData instanceData(data, sizeof data);
  Control().ClearCallLog();

  // The reader is created by the first call that needs it, and this call already goes through it,
  // so the log holds one entry.
  EXPECT_EQ(ref->CallAsyncModule(kImpAsyncMode_StartRead, mRequest.data(), instanceData, {}, 0), 0);
  EXPECT_EQ(Files().GetReaderCreateCount(), 1);
  TestImporterCreateSeen created{};
  Files().GetCreateSeen(&created);
  EXPECT_EQ(created.mPrivateData, ref->GetPrivateData());
  EXPECT_EQ(created.mInstanceData, instanceData.GetData());
  const auto log = Files().ReaderLog();
  ASSERT_EQ(log.size(), 1u);
  // The log keeps the mode and the handle of each call. The handle must be the same in all later
  // calls until the reader is closed.
  const intptr_t handle = log[0].second;
  EXPECT_NE(handle, 0);

  // The host's fields of each mode's record: the reader handle, the instance data and its size.
  struct HostFields {
    // The two records keep the instance data and its size at different places, so a write with the
    // wrong layout would land in another field of the request.
    int32_t mMode;
    size_t mData;
    size_t mSize;
  };
  constexpr size_t kReadData = offsetof(ksAsyncReadRecord, mInstanceData);
  constexpr size_t kReadSize = offsetof(ksAsyncReadRecord, mInstanceDataSize);
  const HostFields modes[] = {
      {kImpAsyncMode_StartRead, kReadData, kReadSize},
      {kImpAsyncMode_CancelRead, kReadData, kReadSize},
      {kImpAsyncMode_ReadFrame, offsetof(ksAsyncFrameRecord, mInstanceData), offsetof(ksAsyncFrameRecord, mInstanceDataSize)},
  };
  // Lets the loop read the handle from the start of the request in whichever mode.
  static_assert(offsetof(ksAsyncReadRecord, mReader) == 0 && offsetof(ksAsyncFrameRecord, mReader) == 0);
  for (const HostFields& o : modes) {
    SCOPED_TRACE(o.mMode);
    // Filled again for each mode, so values left by the mode before cannot pass for new ones.
    std::fill(mRequest.begin(), mRequest.end(), 0xEE);
    EXPECT_EQ(ref->CallAsyncModule(o.mMode, mRequest.data(), instanceData, {}, 0), 0);
    intptr_t reader = 0;
    const void* pointer = nullptr;
    uint32_t size = 0;
    // Copied byte by byte, as the vector holds plain bytes and the fields need not be aligned for
    // their types.
    std::memcpy(&reader, mRequest.data(), sizeof reader);
    std::memcpy(&pointer, mRequest.data() + o.mData, sizeof pointer);
    std::memcpy(&size, mRequest.data() + o.mSize, sizeof size);
    EXPECT_EQ(reader, handle);
    EXPECT_EQ(pointer, instanceData.GetData());
    EXPECT_EQ(size, sizeof data);
  }
  std::fill(mRequest.begin(), mRequest.end(), 0xEE);
  // A mode past the last known one: it is passed on to the reader, but no layout is known for it,
  // so the request is left untouched.
  constexpr int32_t kModeWithoutRecord = kImpAsyncMode_Close + 1;
  EXPECT_EQ(ref->CallAsyncModule(kModeWithoutRecord, mRequest.data(), CL::BinaryData(), {}, 0), 0);
  EXPECT_EQ(mRequest[0], 0xEE) << "other modes write nothing";
  EXPECT_EQ(Files().GetReaderCreateCount(), 1);
  EXPECT_EQ(CallLog(), Log({kImpSel_CreateAsyncReader}));

  // At quiet the reader is flushed and closed; the next call makes a new one.
  EXPECT_EQ(ref->QuietIfPossible(false), kSuccessNoResult);
  const auto ended = Files().ReaderLog();
  // One first call, three modes with a record and one without are 5 calls; flush and close follow
  // as numbers 6 and 7, in that order.
  ASSERT_EQ(ended.size(), 7u);
  using ReaderCall = std::pair<int32_t, intptr_t>;
  EXPECT_EQ(ended[5], ReaderCall(kImpAsyncMode_Flush, handle));
  EXPECT_EQ(ended[6], ReaderCall(kImpAsyncMode_Close, handle));
  EXPECT_EQ(CallLog(), Log({kImpSel_CreateAsyncReader, kImpSel_CloseFile}));
  EXPECT_EQ(ref->CallAsyncModule(kImpAsyncMode_StartRead, mRequest.data(), instanceData, {}, 0), 0);
  // The call on the quiet instance reopened the file and made a second reader, since the first
  // belonged to the closed file.
  EXPECT_EQ(Files().GetReaderCreateCount(), 2);
  EXPECT_EQ(WrenfoldProbe::Usage(*Concrete(ref)), 0);
}

TEST_F(ImporterInstanceReaderTest, ReaderAnswersAreMapped) {
  AttachModule();
  Kiln::InterfaceRef<Ost::IImporterInstance> ref = MakeOpenInstance("o.wav");
  // The reader's codes pass through two steps, first into the plug-in codes on the right, then
  // through the usual mapping. A value outside the known ones, like 7, goes through the first step
  // unchanged.
  const std::pair<int32_t, int32_t> cases[] = {{kImpAsyncErr_None, kImpErr_None},
                                               {kImpAsyncErr_Unsupported, kImpErr_Unsupported},
                                               {kImpAsyncErr_Failed, kImpResult_Crashed},
                                               {kImpAsyncErr_FrameNotFound, kImpErr_FrameNotFound},
                                               {7, 7}};
  for (const auto& [answer, sdk] : cases) {
    Files().SetReader(kTestImporterReader_Normal, answer, 0);
    EXPECT_EQ(ref->CallAsyncModule(kImpAsyncMode_StartRead, mRequest.data(), CL::BinaryData(), {}, 0), Mapped(sdk))
        << answer;
  }
}

TEST_F(ImporterInstanceReaderTest, FailedCreationOrAMissingEntryIsNeverCalled) {
  AttachModule();
  Kiln::InterfaceRef<Ost::IImporterInstance> ref = MakeOpenInstance("p.wav");
  Control().SetAnswer(kImpSel_CreateAsyncReader, 7);
  EXPECT_EQ(ref->CallAsyncModule(kImpAsyncMode_StartRead, mRequest.data(), CL::BinaryData(), {}, 0), Mapped(7));
  // A failed creation must not be remembered: the next call tries again and gets as far as the
  // reader.
  Control().SetAnswer(kImpSel_CreateAsyncReader, 0);
  Files().SetReader(kTestImporterReader_NullEntry, 0, 0);
  // The creation itself succeeds here but delivers no entry to call. The host has to notice that
  // and answer an error, because calling it would be a fault; the empty list of crash reports
  // below shows that none happened.
  EXPECT_LT(ref->CallAsyncModule(kImpAsyncMode_StartRead, mRequest.data(), CL::BinaryData(), {}, 0), 0);
  EXPECT_TRUE(Files().ReaderLog().empty());
  EXPECT_EQ(WrenfoldProbe::Usage(*Concrete(ref)), 0) << "every period ended";
  EXPECT_EQ(ref->QuietIfPossible(false), kSuccessNoResult);
  EXPECT_TRUE(Ost::GetPluginCrashReports().empty());

  // A quiet instance that cannot reopen reaches no reader.
  Control().SetAnswer(kImpSel_OpenFile, 7);
  Control().ClearCallLog();
  // Unlike the raw selector calls, this one answers with the mapped code of the failed open.
  EXPECT_EQ(ref->CallAsyncModule(kImpAsyncMode_StartRead, mRequest.data(), CL::BinaryData(), {}, 0), Mapped(7));
  EXPECT_EQ(CallLog(), Log({kImpSel_OpenFile}));
}

TEST_F(ImporterInstanceReaderTest, CrashingReaderAnswersFiveAndIsReported) {
  AttachModule();
  Kiln::InterfaceRef<Ost::IImporterInstance> ref = MakeOpenInstance("q.wav");
  // The last argument is a set of bits, one for each mode in which the reader faults, so here only
  // the start of a read does.
  Files().SetReader(kTestImporterReader_Normal, 0, 1u << kImpAsyncMode_StartRead);
  EXPECT_EQ(ref->CallAsyncModule(kImpAsyncMode_StartRead, mRequest.data(), CL::BinaryData(), {}, 0),
            Mapped(kImpResult_Crashed));
  ASSERT_EQ(Ost::GetPluginCrashReports().size(), 1u);
  EXPECT_EQ(Ost::GetPluginCrashReports()[0].mKind, u"Importer");
  EXPECT_EQ(Ost::GetPluginCrashReports()[0].mTitle, u"testimporter");
  // The fault must not skip the end of the period, or the instance could never go quiet again.
  EXPECT_EQ(WrenfoldProbe::Usage(*Concrete(ref)), 0);

  // Faults while it is ended do not stop the quiet.
  Files().SetReader(kTestImporterReader_Normal, 0, (1u << kImpAsyncMode_Flush) | (1u << kImpAsyncMode_Close));
  EXPECT_EQ(ref->QuietIfPossible(false), kSuccessNoResult);
  // One report from the read, one from the flush and one from the close. The close is tried
  // although the flush has just faulted, and the file is closed after both.
  EXPECT_EQ(Ost::GetPluginCrashReports().size(), 3u);
  EXPECT_EQ(OpenFiles(), 0);
}

TEST_F(ImporterInstanceReaderTest, ConcurrentFirstCallsMakeOneReader) {
  AttachModule();
  Kiln::InterfaceRef<Ost::IImporterInstance> ref = MakeOpenInstance("r.wav");
  constexpr int kThreads = 8;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      // A request for each thread, because the host writes the handle and the instance data into
      // it during the call.
      std::vector<uint8_t> request(128, 0);
      for (int i = 0; i < 30; ++i)
        if (ref->CallAsyncModule(kImpAsyncMode_StartRead, request.data(), CL::BinaryData(), {}, 0) != 0) ++failures;
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Files().GetReaderCreateCount(), 1);
  // 8 threads with 30 calls each are 240. An exact match also shows that no flush or close came in
  // between, as a discarded second reader would have caused.
  EXPECT_EQ(Files().ReaderLog().size(), static_cast<size_t>(kThreads * 30));
}

// Two first calls that both found no reader meet before either takes the lock: whichever makes the
// reader, the other finds it under the lock and makes none.
TEST_F(ImporterInstanceReaderTest, TwoFirstCallsThatBothFoundNoReaderMakeOne) {
  AttachModule();
  Kiln::InterfaceRef<Ost::IImporterInstance> ref = MakeOpenInstance("r2.wav");
  // Both threads have to reach the hook, or the one that did would wait for ever. That makes the
  // case certain which the test above can only hit by luck.
  std::barrier bothLooked(2);
  WrenfoldProbe::SetBeforeReaderLockHook(*Concrete(ref), [&] { bothLooked.arrive_and_wait(); });
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      std::vector<uint8_t> request(128, 0);
      if (ref->CallAsyncModule(kImpAsyncMode_StartRead, request.data(), CL::BinaryData(), {}, 0) != 0) ++failures;
    });
  for (std::thread& t : threads) t.join();
  // The hook refers to the barrier, a local object that ends before the instance does, so it has
  // to be taken out first.
  WrenfoldProbe::SetBeforeReaderLockHook(*Concrete(ref), nullptr);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Files().GetReaderCreateCount(), 1);
  EXPECT_EQ(Files().ReaderLog().size(), 2u);
}

TEST_F(ImporterInstanceTest, DestructionReleasesThePrivateDataAndLeavesEveryRegistry) {
  AttachModule();
  Files().SetExtraMemory(4096);
  Kiln::InterfaceRef<Ost::IImporterInstance> open = MakeOpenInstance("s.wav");
  ImporterInstance* instance = Concrete(open);
  // Asked for while the instance lives, since afterwards there is nothing left to ask.
  const Kiln::UInt32 item = WrenfoldProbe::MemoryItemID(*instance);
  auto cache = Ost::TundraSupport::MemoryResourceCache::GetMemoryResourceCache();
  EXPECT_TRUE(cache->HasItem(item));
  Control().ClearCallLog();
  Forget(open);
  open = nullptr;
  // The order matters to the plug-in: closing still needs the private data, so it may be released
  // only after that.
  EXPECT_EQ(CallLog(), Log({kImpSel_CloseFile, kImpSel_DisposeFilePrivate}))
      << "closed, then its private data released";
  EXPECT_FALSE(cache->HasItem(item));
  EXPECT_EQ(OpenFiles(), 0);
  EXPECT_EQ(LivePrivateData(), 0);
  EXPECT_EQ(CL::FileManager::GetOpenFileCount(), 0u);

  // Without private data the open file is closed and nothing is released; nothing may keep a pointer
  // to the instance either.
  Files().SetNoPrivateData(1);
  Kiln::InterfaceRef<Ost::IImporterInstance> bare = MakeOpenInstance("t.wav");
  ImporterInstance* bareInstance = Concrete(bare);
  const Kiln::UInt32 bareItem = WrenfoldProbe::MemoryItemID(*bareInstance);
  EXPECT_TRUE(cache->HasItem(bareItem));
  EXPECT_TRUE(IsRegisteredEverywhere(bare));
  // Counted with the instance still in it. The size is compared afterwards, not an entry looked
  // up, because the pointer is no longer valid then.
  const size_t registered = WrenfoldProbe::InstanceRegistrySize();
  Control().ClearCallLog();
  Forget(bare);
  bare = nullptr;
  // The missing private data leaves out the release but not the close, and the instance still has
  // to leave the cache and both registries.
  EXPECT_EQ(CallLog(), Log({kImpSel_CloseFile}));
  EXPECT_EQ(OpenFiles(), 0);
  EXPECT_FALSE(cache->HasItem(bareItem));
  EXPECT_EQ(CL::FileManager::GetOpenFileCount(), 0u);
  EXPECT_EQ(WrenfoldProbe::InstanceRegistrySize(), registered - 1);
}

}  // namespace
}  // namespace wftest
