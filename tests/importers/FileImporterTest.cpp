// The file importer object: its interface table, counting and weak references, the pooled locks of its
// members record with copy on write, and the hash-to-Guid mapping every derived identifier uses.
#include <gtest/gtest.h>

#include <vector>

#include "importers/FileImporter.h"
#include "importers/MixHashToGuid.h"
#include "kiln/MixHash.h"
#include "support/FreshProcess.h"
#include "support/WrenfoldProbeImporters.h"

namespace {

using Ost::FileImporter;

// Most tests here work on a bare importer that has neither a module nor an open file, so they see
// the object's own behaviour and its initial values.
class FileImporterTest : public testing::Test {
 protected:
  // The importer's XMP object needs the XMP core.
  void SetUp() override { ASSERT_TRUE(TXMPMeta<std::string>::Initialize()); }
  void TearDown() override { TXMPMeta<std::string>::Terminate(); }

  static Kiln::InterfaceRef<FileImporter> Make() {
    Kiln::InterfaceRef<FileImporter> importer;
    FileImporter::CreateInstance(importer);
    return importer;
  }
};

TEST_F(FileImporterTest, QueryInterfaceAnswersEachPartAndCountsIt) {
  Kiln::InterfaceRef<FileImporter> importer = Make();
  FileImporter* object = importer.Get();
  // The importer inherits KilnUnknown through several interfaces, so a direct cast would be
  // ambiguous. Going through a named interface picks one part, and different parts can have
  // different addresses.
  Kiln::KilnUnknown* primary = static_cast<HW::Deprecated::IMediaInfo*>(object);
  Kiln::KilnUnknown* mediaFile = static_cast<HW::Deprecated::IMediaFile*>(object);
  // Pairs each interface id with the exact part whose address must come back. The casts matter: an
  // answer with the right object but the wrong part would be called through the wrong function
  // table.
  const std::vector<std::pair<zepcore::utility::Guid, Kiln::KilnUnknown*>> table = {
      {HW::Deprecated::IMediaMetaData::GetInterfaceID(), static_cast<HW::Deprecated::IMediaMetaData*>(object)},
      {HW::Deprecated::IMediaFile::GetInterfaceID(), mediaFile},
      {Ost::IMediaTrim::GetInterfaceID(), static_cast<Ost::IMediaTrim*>(object)},
      {Kiln::IWeakReferenceCapable::GetInterfaceID(), static_cast<Kiln::IWeakReferenceCapable*>(object)},
      {zepcore::utility::Guid(std::string_view("{1FA18BFA-255C-44B1-AD73-56BCD99FCEAF}")), primary},
      {HW::Deprecated::IMediaInfo::GetInterfaceID(), primary},
      {HW::Deprecated::IMediaAnalysis::GetInterfaceID(), static_cast<HW::Deprecated::IMediaAnalysis*>(object)},
      {Ost::IDeferredProcessing::GetInterfaceID(), static_cast<Ost::IDeferredProcessing*>(object)},
      {Ost::IImporterPrivate::GetInterfaceID(), static_cast<Ost::IImporterPrivate*>(object)},
      {Ost::Importer::GetInterfaceID(), primary},
      // The identity is the media-file part, not the primary interface.
      {Kiln::KilnUnknown::GetInterfaceID(), mediaFile},
  };
  for (const auto& [id, expected] : table) {
    void* out = nullptr;
    ASSERT_EQ(object->QueryInterface(id, &out), 0) << id.AsString();
    EXPECT_EQ(out, static_cast<void*>(expected)) << id.AsString();
    // Release returns the count that is left. One remains for the importer reference above, which
    // proves that QueryInterface added exactly one; the call also gives that one back before the
    // next row.
    EXPECT_EQ(static_cast<Kiln::KilnUnknown*>(out)->Release(), 1u) << "the answer was counted: " << id.AsString();
  }
  // Starts as a non-null value, so the null found afterwards must have been written by the failing
  // call.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(object->QueryInterface(zepcore::utility::Guid::CreateUnique(), &out), zepcore::kResult_InterfaceNotFound);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Ost::GetFileImporterImplementationID(), FileImporter::GetInterfaceID());
  EXPECT_EQ(importer->GetImplementationID(), FileImporter::GetInterfaceID());
  // Two references through different parts are the same object.
  EXPECT_TRUE(Kiln::InterfaceRef<Ost::IMediaTrim>(importer) == importer->GetMediaFile());
}

// The count belongs to the whole object and not to one part: a reference through the media-file
// part keeps the importer alive after the first reference is dropped.
TEST_F(FileImporterTest, AWeakReferenceCannotReviveAnImporterWhoseLastReferenceWent) {
  Kiln::InterfaceRef<FileImporter> importer = Make();
  const Kiln::WeakReference<Kiln::KilnUnknown> weak = Kiln::MakeWeakReference(importer);
  {
    // Lives in its own block, since a strong reference still held below would keep the importer
    // from expiring.
    const Kiln::InterfaceRef<Kiln::KilnUnknown> strong = weak.GetStrongRef();
    ASSERT_TRUE(strong);
    // The weak reference resolves to the identity part, which is the media-file interface and not
    // the primary one.
    EXPECT_EQ(strong.Get(), static_cast<Kiln::KilnUnknown*>(static_cast<HW::Deprecated::IMediaFile*>(importer.Get())));
  }
  Kiln::InterfaceRef<HW::Deprecated::IMediaFile> mediaFile = importer->GetMediaFile();
  importer = nullptr;
  EXPECT_TRUE(weak.GetStrongRef()) << "a reference through another part keeps it";
  // This is the last reference. After it the weak reference must both report itself expired and
  // refuse to give a strong one.
  mediaFile = nullptr;
  EXPECT_TRUE(weak.IsExpired());
  EXPECT_FALSE(weak.GetStrongRef());
}

TEST_F(FileImporterTest, AFreshImporterAnswersTheRecordsInitialValues) {
  Kiln::InterfaceRef<FileImporter> importer = Make();
  // The outputs in this test start with other values, here a letter and below unique Guids, so an
  // empty or null answer shows that the getter wrote to them.
  UTF16String instance = u"x";
  importer->GetInstanceString(instance);
  EXPECT_EQ(instance, u"");
  EXPECT_EQ(importer->GetInstanceString(), u"");
  EXPECT_EQ(importer->GetFieldType(), zepmediatypes::kFieldType_Unknown);
  EXPECT_EQ(importer->GetPixelAspectRatio(), zepmediatypes::kPixelAspectRatio_Unknown);
  zepcore::utility::Guid document = zepcore::utility::Guid::CreateUnique();
  zepcore::utility::Guid content = zepcore::utility::Guid::CreateUnique();
  importer->GetDocumentID(document);
  importer->GetContentState(content);
  EXPECT_TRUE(document.IsNull());
  EXPECT_TRUE(content.IsNull());
  CL::BinaryData state;
  importer->GetModificationState(state);
  // The null Guid's text as UTF-16 little-endian bytes.
  const UTF16String text = zepcore::utility::Guid().AsUTF16String();
  // A Guid's text with braces and hyphens has 38 characters, so the state is 76 bytes long, with
  // no terminator counted.
  ASSERT_EQ(state.GetSize(), text.size() * 2);
  // The low byte comes first: the opening brace, then zero.
  EXPECT_EQ(static_cast<const uint8_t*>(state.GetData())[0], '{');
  EXPECT_EQ(static_cast<const uint8_t*>(state.GetData())[1], 0);
  EXPECT_FALSE(importer->IsNumberedStillSequence());
  EXPECT_TRUE(importer->ReservedMediaFileAnswersTrue());
  EXPECT_THROW(importer->CanTrim(), Kiln::NullInterfaceException);  // no module yet
}

TEST_F(FileImporterTest, TheLockPoolTurnsOverEvery64Importers) {
  // The counter is process-wide: count from the first importer of a process.
  wftest::InFreshProcess([] {
    std::vector<Kiln::InterfaceRef<FileImporter>> importers;
    // All 65 importers stay alive in the vector. The counter moves on before it picks an entry, so
    // importer i gets entry (i + 1) modulo 64: 0 gets 1, 62 gets 63, 63 wraps to 0, and 64 shares
    // entry 1 with importer 0.
    for (int i = 0; i < 65; ++i) importers.push_back(Make());
    EXPECT_EQ(wftest::WrenfoldProbe::MembersLock(*importers[0]), &wftest::WrenfoldProbe::MembersLockPoolEntry(1));
    EXPECT_EQ(wftest::WrenfoldProbe::MembersLock(*importers[62]), &wftest::WrenfoldProbe::MembersLockPoolEntry(63));
    EXPECT_EQ(wftest::WrenfoldProbe::MembersLock(*importers[63]), &wftest::WrenfoldProbe::MembersLockPoolEntry(0));
    EXPECT_EQ(wftest::WrenfoldProbe::MembersLock(*importers[64]), wftest::WrenfoldProbe::MembersLock(*importers[0]));
    EXPECT_NE(wftest::WrenfoldProbe::MembersLock(*importers[1]), wftest::WrenfoldProbe::MembersLock(*importers[0]));
  });
}

TEST_F(FileImporterTest, TimecodeTextsAreClassifiedAndTheirDropFrameRecorded) {
  struct Case {
    const char* mText;
    // Whether the parser may store the four fields in the raw timecode. The drop-frame flag is
    // recorded either way.
    bool mSetRaw;
    // The expected return value: true when the text is a plain frame count and not a timecode with
    // separators.
    bool mFrameCount;
    bool mDropFrame;
    bool mIndeterminate;
    Ost::RawTimecode mRaw;
  };
  // Empty fields are skipped, so "10::20:30:40" still gives four fields, and a field that does not
  // start with a digit counts as 0, as "a1" does. Empty text says nothing about drop-frame, which
  // is why it is marked indeterminate.
  const std::vector<Case> cases = {
      {"00;00;10;00", true, false, true, false, {0, 0, 10, 0}},
      {"00:00:10:00", true, false, false, false, {0, 0, 10, 0}},
      {"01:02:03:04", false, false, false, false, {}},
      // ";" anywhere makes it the separator: two fields, drop-frame, the raw timecode left alone.
      {"00:00:10;00", true, false, true, false, {}},
      {"1234", true, true, false, false, {}},
      {"10::20:30:40", true, false, false, false, {10, 20, 30, 40}},
      {"a1:02:03:04", true, false, false, false, {0, 2, 3, 4}},
      {"", true, false, false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mText);
    // A new importer for each text, so flags left by one row cannot satisfy the next.
    Kiln::InterfaceRef<FileImporter> importer = Make();
    EXPECT_EQ(importer->ParseTimecodeString(c.mText, c.mSetRaw), c.mFrameCount);
    const FileImporter::Members members = importer->GetMembers();
    EXPECT_EQ(members.mDropFrame, c.mDropFrame);
    EXPECT_EQ(members.mDropnessIndeterminate, c.mIndeterminate);
    EXPECT_EQ(members.mRawTimecode, c.mRaw);
  }
  // A frame count clears what an earlier drop-frame text set.
  Kiln::InterfaceRef<FileImporter> importer = Make();
  importer->ParseTimecodeString("00;00;10;00", false);
  EXPECT_TRUE(importer->ParseTimecodeString("1234", false));
  EXPECT_FALSE(importer->GetMembers().mDropFrame);
}

// Holders can share one record. A write lock on a shared record first gives the writing holder its
// own copy, while reading and unshared writing leave the record where it is.
TEST(FileImporterMembers, WriteLockOnASharedRecordCopiesItAndLeavesTheOtherHolderAlone) {
  Kiln::CriticalSection section;
  Kiln::SharedObject<FileImporter::Members> first;
  first.Create(section);
  {
    Kiln::SharedObjectWriteLock<FileImporter::Members> members(first, "test");
    members->mLogComment = u"original";
  }
  // Copying the holder shares the record and does not copy it, which raises the share count to 2.
  Kiln::SharedObject<FileImporter::Members> second(first);
  EXPECT_EQ(first.GetShareCount(), 2u);
  {
    Kiln::SharedObjectReadLock<FileImporter::Members> reading(second, "test");
    EXPECT_EQ(&*reading, &first.GetConst()) << "reading shares";
  }
  {
    // The count is 2 here, so this lock makes the copy, and the changes below go into the second
    // holder's record.
    Kiln::SharedObjectWriteLock<FileImporter::Members> members(second, "test");
    members->mLogComment = u"changed";
    members->mFieldType = 1;
    EXPECT_EQ(section.HolderDepth(), 1) << "the old tag was unlocked";
  }
  EXPECT_EQ(first.GetConst().mLogComment, u"original");
  // 3 is the field type's initial value; the 1 written above reached the copy alone.
  EXPECT_EQ(first.GetConst().mFieldType, 3);
  EXPECT_EQ(second.GetConst().mLogComment, u"changed");
  EXPECT_EQ(first.GetShareCount(), 1u);
  EXPECT_EQ(second.GetShareCount(), 1u);
  // The copy keeps using the same critical section, so both records are still guarded by one lock
  // after they part.
  EXPECT_EQ(second.GetCriticalSection(), &section);
  EXPECT_EQ(section.HolderLabel(), nullptr) << "nothing is left locked";
  // A write on a record held once changes it in place.
  const FileImporter::Members* before = &first.GetConst();
  { Kiln::SharedObjectWriteLock<FileImporter::Members> members(first, "test"); }
  // With a share count of 1 there is nobody to protect from the change, so the address stays the
  // same.
  EXPECT_EQ(&first.GetConst(), before);
}

TEST(FileImporterMembers, AHolderWithoutARecordReportsTheContract) {
  // Collects the contract reports of this scope so that their condition texts can be checked.
  zepcore::contract::ScopedRecordingSink sink;
  Kiln::SharedObject<FileImporter::Members> holder;
  // Locking an empty holder does two things, a report and an exception; the test requires both.
  EXPECT_THROW(holder.ReadLock("test"), Kiln::NullInterfaceException);
  ASSERT_EQ(sink.Count(), 1u);
  EXPECT_EQ(sink.Reports()[0].mCondition, "mTag != NULL");
  Kiln::CriticalSection section;
  holder.Create(section);
  // A second Create on a holder that already has a record is reported as well, but does not throw,
  // or the test would end here.
  holder.Create(section);
  EXPECT_EQ(sink.Reports().back().mCondition, "mTag == NULL");
}

TEST(MixHashToGuid, MapsTheWordsOfAFixedHash) {
  Kiln::MixHash hash;
  hash.MixInText(std::string_view("Wrenfold"));
  hash.MixIn(uint32_t{0x01020304});
  const std::array<uint8_t, 16> bytes = {0x7B, 0xB0, 0x4E, 0x12, 0x95, 0xB2, 0xB9, 0x77,
                                         0xD5, 0xE2, 0xC4, 0x17, 0x0C, 0x00, 0x00, 0x00};
  // The hash bytes are checked first, so a change in the hash is not mistaken for one in the
  // mapping. The words are read little-endian: the first four bytes 7B B0 4E 12 become 124EB07B at
  // the front of the Guid.
  ASSERT_EQ(hash.GetBytes(), bytes);
  // Data1 = w0, Data2 / Data3 = the halves of w1, then w2 and w3 each from its top byte.
  EXPECT_EQ(Ost::MixHashToGuid(hash).AsString(), "{124EB07B-77B9-B295-17C4-E2D50000000C}");
}

}  // namespace
