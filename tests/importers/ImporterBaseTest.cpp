// The importer base object: identities, a new importer's answers, its station and pending state, the
// content state of a path, the plug-in's ID of a path, file attributes and the dependency object.
#include <filesystem>
#include <set>

#include "ImporterTestFixture.h"
#include "kiln/PathUtils.h"
#include "kiln/StationRegistry.h"
#include "ost/ImporterMessages.h"
#include "support/DateTimeRecords.h"
#include "trellis/CallbackInstanceID.h"

namespace wftest {
namespace {

using ImporterBaseTest = ImporterFixture;

// Make() gives an importer on which nothing has been opened. Plain questions about it must answer
// with zero counts, empty text, null references or failure codes; the questions passed on to the
// module are the exception, since they throw.
TEST_F(ImporterBaseTest, ANewImporterHasNothing) {
  Kiln::InterfaceRef<TestMediaImporter> importer = TestMediaImporter::Make();
  EXPECT_EQ(importer->GetUniqueID(), -1);
  EXPECT_EQ(importer->GetFileType(), 0);
  EXPECT_EQ(importer->InstanceCount(), 0u);
  for (const zepcore::utility::Guid& type : {CL::kMediaType_Video, CL::kMediaType_Audio, zepcore::utility::Guid()})
    EXPECT_EQ(importer->GetStreamCount(type), 0u);
  EXPECT_EQ(importer->GetStreamGroupCount(), 0u);
  // The text starts as "stale" before both getters, so a getter that returned without writing its
  // out-parameter would be caught; the empty string has to be written.
  UTF16String text = u"stale";
  importer->GetTitle(text, 0);
  EXPECT_EQ(text, u"");
  text = u"stale";
  importer->GetFilenameForStream(text, 0);
  EXPECT_EQ(text, u"");
  Kiln::InterfaceRef<CL::ISource> source;
  importer->GetStreams(source, CL::kMediaType_Video, 0);
  EXPECT_FALSE(source);
  EXPECT_FALSE(importer->GetInstance(0));
  EXPECT_EQ(importer->GetInstanceData(), nullptr);
  EXPECT_EQ(importer->SetStreamFileCount(0, 2), -1);
  Kiln::SInt64 date = 0;
  zepmediatypes::TickTime time;
  EXPECT_EQ(importer->GetFileAttributes(0, date, time, CL::BinaryData()), zepcore::kResult_Failure);
  EXPECT_FALSE(importer->IsPending());
  EXPECT_FALSE(importer->IsStill());
  EXPECT_TRUE(importer->ReservedAnswersTrue());
  // The reference starts out holding the importer itself, so the check after the call shows that
  // CloneImporter clears what it was given rather than leaving it alone.
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> clone(static_cast<HW::Deprecated::IMediaInfo*>(importer.Get()));
  importer->CloneImporter(clone, "Elsewhere");
  EXPECT_FALSE(clone);
  // Without a module, each of the module's answers is refused alike.
  EXPECT_THROW(importer->ModuleHasSetup(), Kiln::NullInterfaceException);
  EXPECT_THROW(importer->ModuleCanValidatePrefs(), Kiln::NullInterfaceException);
  EXPECT_THROW(importer->ModuleCanSetupOnDblClick(), Kiln::NullInterfaceException);
}

// Each interface the importer answers for is compared with the exact address of that base within
// the object. With several base classes these addresses can differ, so a QueryInterface that
// returned the wrong base would hand callers a pointer with the wrong method table. KilnUnknown is
// expected through IMediaInfo, which fixes one address as the object's identity.
TEST_F(ImporterBaseTest, Identities) {
  Kiln::InterfaceRef<TestMediaImporter> importer = TestMediaImporter::Make();
  auto* primary = static_cast<HW::Deprecated::IMediaInfo*>(importer.Get());
  struct Case {
    zepcore::utility::Guid mID;
    void* mExpected;
  };
  const Case cases[] = {
      {HW::Deprecated::IMediaInfo::GetInterfaceID(), primary},
      {Ost::Importer::GetInterfaceID(), primary},
      {Kiln::KilnUnknown::GetInterfaceID(), static_cast<Kiln::KilnUnknown*>(primary)},
      {HW::Deprecated::IMediaAnalysis::GetInterfaceID(), static_cast<HW::Deprecated::IMediaAnalysis*>(importer.Get())},
      {Kiln::IWeakReferenceCapable::GetInterfaceID(), static_cast<Kiln::IWeakReferenceCapable*>(importer.Get())},
      {Ost::IDeferredProcessing::GetInterfaceID(), static_cast<Ost::IDeferredProcessing*>(importer.Get())},
      {Ost::IImporterPrivate::GetInterfaceID(), static_cast<Ost::IImporterPrivate*>(importer.Get())},
      {TestMediaImporter::GetInterfaceID(), importer.Get()},
      {HW::Deprecated::IMediaMetaData::GetInterfaceID(), nullptr},  // only when the derived class says so
      {HW::Deprecated::IVideoSource::GetInterfaceID(), nullptr},
  };
  for (const Case& c : cases) {
    // The pointer starts as 1, a value no query may leave behind: an accepted ID must replace it
    // with the interface, a refused one with null.
    void* out = reinterpret_cast<void*>(1);
    const Kiln::SInt32 result = importer->QueryInterface(c.mID, &out);
    EXPECT_EQ(out, c.mExpected) << c.mID.AsString();
    EXPECT_EQ(result, c.mExpected ? 0 : zepcore::kResult_InterfaceNotFound) << c.mID.AsString();
    // A successful query adds a reference. It is given back here, through the primary interface
    // because out has no type; otherwise the importer would outlive the last lines of the test and
    // the weak reference would still resolve.
    if (out) static_cast<HW::Deprecated::IMediaInfo*>(importer.Get())->Release();
  }
  // A weak reference does not keep the importer.
  Kiln::WeakReference<> weak = importer->GetWeakReference();
  // This was the only strong reference left, so the importer dies here and the weak one must come
  // back empty.
  importer = nullptr;
  EXPECT_FALSE(weak.GetStrongRef());
}

// Only the change from not pending to pending is announced. The second SetIsPending(true) changes
// nothing and posts nothing, and turning the state off posts nothing either, so the count stays at
// 1 to the end.
TEST_F(ImporterBaseTest, TurningPendingOnPostsOneMessage) {
  Kiln::InterfaceRef<TestMediaImporter> importer = TestMediaImporter::Make();
  ChangeCounter changes(StationOf(*importer));
  importer->SetIsPending(true);
  importer->SetIsPending(true);
  EXPECT_TRUE(importer->IsPending());
  EXPECT_EQ(changes.Delivered(), 1);
  importer->SetIsPending(false);
  EXPECT_FALSE(importer->IsPending());
  EXPECT_EQ(changes.Delivered(), 1);
}

// The first stream answers kImpErr_MoreStreams, which makes the importer ask for another, so two
// streams are opened and the open file count rises by two. Dropping the importer has to bring it
// back to where it began.
TEST_F(ImporterBaseTest, DestructionQuietsTheFilesAndDropsStationAndCallbackID) {
  const int32_t openBefore = Files().GetOpenFileCount();
  ASSERT_GE(Open({VideoStream(kImpErr_MoreStreams), VideoStream()}), 0);
  EXPECT_EQ(Files().GetOpenFileCount(), openBefore + 2);
  // The station name and callback ID are copied now, because after the importer is gone there is
  // nothing left to ask for them.
  const Kiln::ImmutableString station = StationOf(*mImporter);
  const Kiln::SInt32 id = static_cast<Kiln::SInt32>(mImporter->GetCallbackInstanceID());
  EXPECT_TRUE(Ost::GetRefFromCallbackInstanceID(id));
  EXPECT_TRUE(Kiln::StationRegistry::IsRegistered(station));
  // A message already on its way must not reach the importer once it is gone.
  Kiln::StationUtils::PostMessageToUIThread(station, Ost::RefreshMediaMessage());
  mImporter = nullptr;
  EXPECT_FALSE(Kiln::StationRegistry::IsRegistered(station));
  EXPECT_FALSE(Ost::GetRefFromCallbackInstanceID(id));
  EXPECT_EQ(Files().GetOpenFileCount(), openBefore);
  // The log is emptied after the destruction, so that the calls made while closing the files do
  // not count. What is left to see is whether the flush, which handles the message posted earlier,
  // still leads to a call into the plug-in.
  Control().ClearCallLog();
  Kiln::StationUtils::FlushPostedMessagesOnUIThread();
  EXPECT_TRUE(Control().CallLog().empty());
}

// Importers made and dropped one after another keep no name each for the rest of the process: the
// station's name goes back with the importer.
TEST_F(ImporterBaseTest, ImportersMadeInTurnShareTheirStationNames) {
  // Each importer is a temporary that dies at the end of its statement, before the next is made,
  // so a released name can be used again. If names were never given back, the set would grow to
  // 200.
  std::set<Kiln::ImmutableString> names;
  for (int i = 0; i < 200; ++i) names.insert(StationOf(*TestMediaImporter::Make()));
  EXPECT_LE(names.size(), 2u);
}

TEST_F(ImporterBaseTest, ContentStateOfAPath) {
  const UTF16String missing = mDir.UTF16("missing.tmv");
  // A path without a file gives the null Guid. That matters to the importer state cache, which
  // does not apply to a null content state.
  EXPECT_EQ(Ost::Importer::ComputeContentStateIDForPath(missing), zepcore::utility::Guid());

  const zepcore::utility::Guid first = Ost::Importer::ComputeContentStateIDForPath(mMedia);
  EXPECT_FALSE(first.IsNull());
  EXPECT_EQ(Ost::Importer::ComputeContentStateIDForPath(mMedia), first);

  mDir.WriteText("other.tmv", "test media");
  const std::filesystem::path media = mDir.Native("clip.tmv");
  // The second file gets the first one's modification time, so a differing ID cannot be owed to
  // the time alone.
  std::filesystem::last_write_time(mDir.Native("other.tmv"), std::filesystem::last_write_time(media));
  EXPECT_NE(Ost::Importer::ComputeContentStateIDForPath(mDir.UTF16("other.tmv")), first);

  // Here path and content stay as they were and only the modification time moves. Ten seconds is
  // far more than the resolution of coarse file systems, so the change cannot be rounded away.
  std::filesystem::last_write_time(media, std::filesystem::last_write_time(media) + std::chrono::seconds(10));
  EXPECT_NE(Ost::Importer::ComputeContentStateIDForPath(mMedia), first);
}

// The drop flag decides between two formats at the NTSC rates: 102 with it and 103 without, and
// 106 and 107 for the HD rate. A rate that has no timecode format of its own, such as an audio
// rate or zero, falls back to 102 even though the flag is off.
TEST_F(ImporterBaseTest, TimecodeFormats) {
  using namespace zepmediatypes;
  struct Case {
    FrameRate mRate;
    bool mDrop;
    Kiln::SInt32 mFormat;
  };
  const Case cases[] = {
      {kFrameRate_23976, true, 110},      {kFrameRate_Film24, false, 100},    {kFrameRate_VideoPAL, true, 101},
      {kFrameRate_VideoNTSC, true, 102},  {kFrameRate_VideoNTSC, false, 103}, {kFrameRate_Video30, true, 104},
      {kFrameRate_VideoPAL_HD, false, 105}, {kFrameRate_VideoNTSC_HD, true, 106},
      {kFrameRate_VideoNTSC_HD, false, 107}, {kFrameRate_Video60, false, 108}, {kFrameRate_Audio48000, false, 102},
      {kFrameRate_Zero, false, 102},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Ost::Importer::TimecodeFormatForFrameRate(c.mRate, c.mDrop), c.mFormat) << c.mRate.GetValue();
}

TEST_F(ImporterBaseTest, ThePlugInsIDOfAPath) {
  ASSERT_GE(Open({VideoStream()}), 0);
  const char text[] = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  // The text is 36 characters, and the terminator makes it 37 bytes. The unterminated case depends
  // on this size: 36 characters and one more "F" fill the same 37 bytes and leave no room for a
  // zero.
  static_assert(sizeof text == 37);
  struct Case {
    const char* mWhat;
    std::string mBytes;
    int32_t mAnswer;
    zepcore::utility::Guid mExpected;
  };
  const zepcore::utility::Guid id{std::string_view(text)};
  const Case cases[] = {
      {"terminated", std::string(text, sizeof text), 0, id},
      {"unsupported", std::string(), kImpErr_Unsupported, zepcore::utility::Guid()},
      // 37 characters, no terminator: read to the field's end, which is no Guid.
      {"unterminated", std::string(text, 36) + "F", 0, zepcore::utility::Guid()},
  };
  for (const Case& c : cases) {
    Info().SetPluginID(c.mBytes.data(), static_cast<int32_t>(c.mBytes.size()), c.mAnswer);
    // Starting from a random Guid shows that the call overwrites its out-parameter, also when the
    // plug-in answers that it does not support the question or the text cannot be parsed.
    zepcore::utility::Guid out = zepcore::utility::Guid::CreateUnique();
    EXPECT_EQ(mImporter->QueryPluginIDForPath(mMedia, out), c.mAnswer) << c.mWhat;
    EXPECT_EQ(out, c.mExpected) << c.mWhat;
  }
  // The plug-in must have been asked with the normalized path, not with the path as the caller
  // wrote it.
  ksUTF16Char path[kTestImporterPathCapacity];
  Info().GetPluginIDPath(path);
  EXPECT_EQ(UTF16String(path), Kiln::PathUtils::ToNormalizedPath(mMedia));
}

TEST_F(ImporterBaseTest, FileAttributesComeFromThePlugIn) {
  ASSERT_GE(Open({VideoStream()}), 0);
  ksDateTimeRecord record = DateTimeRecord(24, 12, 2024, 1, 2, 3.5);
  Files().SetDateTime(&record);
  Kiln::SInt64 date = 0;
  zepmediatypes::TickTime time;
  EXPECT_EQ(mImporter->GetFileAttributes(0, date, time, CL::BinaryData()), 0);
  EXPECT_EQ(date, LocalMidnight(24, 12, 2024));
  // The date and the time of day come back apart: the date as local midnight, the time as ticks
  // since then. 1 h 2 min 3.5 s is 3600 + 120 + 3 = 3723 whole seconds and half a second more.
  EXPECT_EQ(time.GetTicks(), 3723 * zepmediatypes::kTicksPerSecond + zepmediatypes::kTicksPerSecond / 2);
  // Only stream 0 was opened, so index 1 has no file to ask about.
  EXPECT_EQ(mImporter->GetFileAttributes(1, date, time, CL::BinaryData()), zepcore::kResult_Failure);
}

// A plug-in knows the session only by an integer. The session object registers itself under that
// ID, is found again as a dependency registry, and carries the edits made there back to the
// caller's map when it is destroyed.
TEST_F(ImporterBaseTest, TheDependencyObjectCarriesTheMetadataMapThroughItsSessionID) {
  Ost::MetadataMap metadata{{u"sidecar", u"/media/clip.xml"}, {u"index", u"/media/clip.idx"}};
  Kiln::SInt32 id = 0;
  {
    Kiln::InterfaceRef<Ost::Importer::AutoSessionID> session = Ost::Importer::AutoSessionID::Create(metadata);
    id = session->GetSessionID();
    ASSERT_NE(id, 0);
    // What the file registration suite does for a plug-in.
    Kiln::InterfaceRef<HW::IPluginDependencyRegistry> registry(Ost::GetRefFromCallbackInstanceID(id));
    ASSERT_TRUE(registry);
    EXPECT_EQ(registry->GetDependency(u"sidecar"), u"/media/clip.xml");
    registry->DeleteDependency(u"index");
    registry->SetDependency(u"proxy", u"/media/clip-proxy.tmv");
    EXPECT_EQ(metadata.size(), 2u);  // written back only when the call is over
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(session->QueryInterface(HW::Deprecated::IVideoSource::GetInterfaceID(), &other),
              zepcore::kResult_InterfaceNotFound);
    EXPECT_EQ(other, nullptr);
  }
  // Both references ended with the scope, so the session has written back: sidecar is unchanged,
  // index is deleted and proxy is added. The ID must no longer lead to an object either.
  EXPECT_EQ(metadata, (Ost::MetadataMap{{u"sidecar", u"/media/clip.xml"}, {u"proxy", u"/media/clip-proxy.tmv"}}));
  EXPECT_FALSE(Ost::GetRefFromCallbackInstanceID(id));
}

}  // namespace
}  // namespace wftest
