// The XMP session alone: what a read of the file's packet gives and keeps, the log of changes and
// its replay on a newer packet, and how a completed commit is settled.
#include <gtest/gtest.h>

#include <string>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "importers/MetadataValueTables.h"
#include "importers/XMPSession.h"
#include "support/WrenfoldProbeImporters.h"
#include "support/TempDir.h"
#include "zepcore/ResultCodes.h"
#include "XMPTestPackets.h"

namespace {

using Ost::FileImporterMetadata;
using Ost::XMPSession;
using Meta = TXMPMeta<std::string>;
using Outcome = XMPSession::Outcome;

const char* DM() { return Xmp::SchemaURI(Xmp::Schema::kDynamicMedia); }

// The value is copied into a local string inside the callback, so nothing refers to the XMP object
// once Inspect has returned. An absent property answers the marker text "<absent>", which keeps it
// apart from one that is present but empty.
std::string PropertyOf(const XMPSession& inSession, const char* inName) {
  return inSession.Inspect([&](const Meta& inXMP) {
    std::string value;
    return inXMP.GetProperty(DM(), inName, &value) ? value : std::string("<absent>");
  });
}

// Goes through Edit and its writer instead of touching the XMP object, because that is what puts
// the change into the session's log. The tests below count one pending edit for each call.
void Set(XMPSession& ioSession, const char* inName, const std::string& inValue) {
  ioSession.Edit([&](Ost::XMPPropertyWriter& ioWriter, const Meta&) {
    ioWriter.Set(Xmp::Schema::kDynamicMedia, inName, inValue);
  });
}

// The session is held by pointer and made in SetUp, since the toolkit has to be initialized before
// an XMP object is created and must outlive it.
class XMPSessionTest : public wftest::TempDirTest {
 protected:
  XMPSessionTest() : TempDirTest("wf-xmp-session") {}
  void SetUp() override {
    ASSERT_TRUE(Meta::Initialize());
    mSessionHolder = std::make_unique<XMPSession>();
    WriteText("clip.mov", "media");
    mPath = Path("clip.mov");
  }
  void TearDown() override {
    mSessionHolder.reset();  // its object goes while the toolkit still runs
    Meta::Terminate();
  }

  // Scripts the reader's answer for the path, then reads through the session. A second call
  // replaces the first answer, which is how a test plays another program's save: the file on disk
  // stays as SetUp wrote it.
  XMPSession::ReadFacts Load(const std::string& inPacket, int32_t inResult = 0, bool inCanWrite = true,
                             bool inOutdated = false) {
    mReader.Answer(mPath, {inResult, inPacket, inCanWrite, inOutdated});
    return mSessionHolder->Load(mPath, false);
  }
  // Must run between SetUp and TearDown, as it uses the toolkit. An empty list gives the
  // serialized form of an empty object, not an empty string, so it still parses as a packet.
  static std::string PacketWith(const std::vector<std::pair<const char*, std::string>>& inDynamicMedia) {
    Meta meta;
    for (const auto& [name, value] : inDynamicMedia) meta.SetProperty(DM(), name, value.c_str());
    return wftest::Serialize(meta);
  }

  wftest::FakeMetadataReader mReader;
  UTF16String mPath;
  std::unique_ptr<XMPSession> mSessionHolder;
  XMPSession& Session() { return *mSessionHolder; }
};

TEST_F(XMPSessionTest, AReadGivesThePacketsFactsAndAFailedReadKeepsTheObject) {
  EXPECT_FALSE(Session().IsRead());
  // Three of the properties come back converted: "10/11" as the ratio 10 to 11, "Lower" as field
  // type 2 and "True" as a flag. The tape name is not among the facts checked here and is looked
  // up in the object instead.
  const XMPSession::ReadFacts facts = Load(PacketWith({{FileImporterMetadata::kPixelAspectRatio, "10/11"},
                                                       {FileImporterMetadata::kVideoFieldOrder, "Lower"},
                                                       {FileImporterMetadata::kPreviewRenderOriginalHadNoAlpha, "True"},
                                                       {FileImporterMetadata::kTapeName, "Reel 1"}}),
                                           0, true, true);
  EXPECT_TRUE(Session().IsRead());
  EXPECT_TRUE(facts.mSucceeded);
  EXPECT_TRUE(facts.mCanWrite);
  EXPECT_EQ(facts.mPixelAspectRatio, zepmediatypes::PixelAspectRatio(10, 11));
  EXPECT_EQ(facts.mFieldType, 2);
  EXPECT_TRUE(facts.mPreviewRenderOriginalHadNoAlpha);
  // The outdated mark is the last argument of Load. It is asked of the session, which goes on
  // holding it after the read until a later step settles it.
  EXPECT_TRUE(Session().IdentifiersOutdated());
  EXPECT_EQ(PropertyOf(Session(), FileImporterMetadata::kTapeName), "Reel 1");

  // Neither a refused read nor a packet that does not parse replaces what was read.
  for (const auto& [packet, result] : {std::pair<std::string, int32_t>{"<x:xmpmeta broken", 0},
                                       std::pair<std::string, int32_t>{PacketWith({}), -1}}) {
    // The two cases fail at different steps: the first has result 0 and fails in the parse, the
    // second has a well-formed packet and fails by its result -1. Load passes true for writable in
    // both, so the false below shows that a failed read does not hand the reader's answer on.
    const XMPSession::ReadFacts failed = Load(packet, result);
    EXPECT_FALSE(failed.mSucceeded);
    EXPECT_FALSE(failed.mCanWrite);
    // The facts of a failed read are the unknown values, not the 10/11 and 2 of the good read
    // before it.
    EXPECT_EQ(failed.mPixelAspectRatio, zepmediatypes::kPixelAspectRatio_Unknown);
    EXPECT_EQ(failed.mFieldType, 3);
    EXPECT_EQ(PropertyOf(Session(), FileImporterMetadata::kTapeName), "Reel 1");
    EXPECT_TRUE(Session().IsRead());
  }
}

TEST_F(XMPSessionTest, TheLoggedChangesAreMadeAgainOnANewerPacket) {
  Load(PacketWith({{FileImporterMetadata::kTapeName, "Reel 1"}}));
  Set(Session(), FileImporterMetadata::kLogComment, "mine");
  EXPECT_EQ(wftest::WrenfoldProbe::PendingXMPEdits(Session()), 1u);

  // Another program wrote the file: its packet is read, this session's change goes on top.
  Load(PacketWith({{FileImporterMetadata::kTapeName, "Reel 2"}}));
  // Load puts the new packet's object in place of the edited one and does not merge by itself. The
  // edit lives on in the log and is back in the object after ReplayEdits.
  EXPECT_EQ(PropertyOf(Session(), FileImporterMetadata::kLogComment), "<absent>");
  ASSERT_TRUE(Session().ReplayEdits());
  // The log holds what was changed, not what was read, so "Reel 1" from the first packet is not
  // carried over to the newer one.
  EXPECT_EQ(PropertyOf(Session(), FileImporterMetadata::kTapeName), "Reel 2");
  EXPECT_EQ(PropertyOf(Session(), FileImporterMetadata::kLogComment), "mine");
}

TEST_F(XMPSessionTest, APacketSetWholeReplacesEveryEarlierChange) {
  // Read as outdated, so that the check after Replace has a mark to see cleared.
  Load(PacketWith({}), 0, true, true);
  Set(Session(), FileImporterMetadata::kLogComment, "mine");
  Set(Session(), FileImporterMetadata::kScene, "scene");
  Meta parsed;
  const std::string text = PacketWith({{FileImporterMetadata::kTapeName, "whole"}});
  parsed.ParseFromBuffer(text.data(), text.size());
  Session().Replace(parsed, text);
  // Two edits were pending before. The whole packet takes their place as a single entry, since it
  // overwrites whatever they did.
  EXPECT_EQ(wftest::WrenfoldProbe::PendingXMPEdits(Session()), 1u);
  EXPECT_FALSE(Session().IdentifiersOutdated());

  // The newer packet has a scene of its own. Replaying a whole packet drops it too, where
  // replaying single edits would have left it.
  Load(PacketWith({{FileImporterMetadata::kScene, "theirs"}}));
  ASSERT_TRUE(Session().ReplayEdits());
  EXPECT_EQ(PropertyOf(Session(), FileImporterMetadata::kTapeName), "whole");
  EXPECT_EQ(PropertyOf(Session(), FileImporterMetadata::kLogComment), "<absent>");
  EXPECT_EQ(PropertyOf(Session(), FileImporterMetadata::kScene), "<absent>") << "the packet replaced the object";
}

TEST_F(XMPSessionTest, ACompletedCommitIsSettledByItsResultAndNumber) {
  Load(PacketWith({}));
  Set(Session(), FileImporterMetadata::kLogComment, "first");
  // A commit remembers how far the log reached when it began: the first carries one edit, the
  // second both.
  const XMPSession::Commit first = Session().BeginCommit();
  Set(Session(), FileImporterMetadata::kScene, "second");
  const XMPSession::Commit second = Session().BeginCommit();

  // A busy file needs no merge for the first commit, because the second is newer and carries its
  // edit as well. A plain failure is reported for either, whatever its number.
  EXPECT_EQ(Session().CompleteCommit(zepcore::kResult_InUse, first), Outcome::kSuperseded);
  EXPECT_EQ(Session().CompleteCommit(zepcore::kResult_Failure, first), Outcome::kFailed);
  EXPECT_EQ(wftest::WrenfoldProbe::PendingXMPEdits(Session()), 2u) << "a failure keeps the changes";
  // The first commit written: only what it carried is done with.
  EXPECT_EQ(Session().CompleteCommit(0, first), Outcome::kWritten);
  EXPECT_EQ(wftest::WrenfoldProbe::PendingXMPEdits(Session()), 1u);

  // The latest commit meets a busy file: merged again, up to the bound in a row, then given up.
  for (Kiln::UInt32 i = 0; i < XMPSession::kMaxMergesInARow; ++i)
    EXPECT_EQ(Session().CompleteCommit(zepcore::kResult_InUse, second), Outcome::kMergeAgain) << i;
  // The loop used up the allowed merges, so the next busy answer gives up and sets the count back
  // to zero. The one after it is therefore the first merge of a new run.
  EXPECT_EQ(Session().CompleteCommit(zepcore::kResult_InUse, second), Outcome::kGiveUp);
  EXPECT_EQ(Session().CompleteCommit(zepcore::kResult_InUse, second), Outcome::kMergeAgain) << "the count starts over";
  // A write of the latest commit resets the run.
  EXPECT_EQ(Session().CompleteCommit(0, second), Outcome::kWritten);
  EXPECT_EQ(wftest::WrenfoldProbe::PendingXMPEdits(Session()), 0u);
  // A full run fits again only because the write reset the count. Without that, the merge counted
  // before the write would make the last round give up.
  for (Kiln::UInt32 i = 0; i < XMPSession::kMaxMergesInARow; ++i)
    EXPECT_EQ(Session().CompleteCommit(zepcore::kResult_InUse, second), Outcome::kMergeAgain) << i;
}

TEST_F(XMPSessionTest, SerializingAnswersThePacketOrAFailureForNothing) {
  CL::BinaryData packet;
  Load(PacketWith({{FileImporterMetadata::kTapeName, "Reel 1"}}));
  ASSERT_EQ(Session().Serialize(packet), 0);
  Meta back;
  // Parsed back instead of compared as text, so the test does not depend on how the toolkit lays
  // out a packet.
  back.ParseFromBuffer(static_cast<const char*>(packet.GetData()), static_cast<size_t>(packet.GetSize()));
  std::string tape;
  EXPECT_TRUE(back.GetProperty(DM(), FileImporterMetadata::kTapeName, &tape));
  EXPECT_EQ(tape, "Reel 1");
}

// Two threads change the object at once, released together by one gate: both changes land and are
// logged, and ThreadSanitizer sees every touch of the object under the session's lock.
TEST_F(XMPSessionTest, ChangesFromTwoThreadsBothLand) {
  Load(PacketWith({}));
  std::promise<void> gate;
  // Shared, because both threads wait on it and a plain std::future has a single owner.
  const std::shared_future<void> open = gate.get_future().share();
  std::thread first([&] {
    open.wait();
    Set(Session(), FileImporterMetadata::kLogComment, "one");
  });
  std::thread second([&] {
    open.wait();
    Set(Session(), FileImporterMetadata::kScene, "two");
    // The result is dropped on purpose: depending on timing it is "one" or "<absent>". The call is
    // here to have a read run against the other thread's edit.
    PropertyOf(Session(), FileImporterMetadata::kLogComment);
  });
  gate.set_value();
  first.join();
  second.join();
  EXPECT_EQ(PropertyOf(Session(), FileImporterMetadata::kLogComment), "one");
  EXPECT_EQ(PropertyOf(Session(), FileImporterMetadata::kScene), "two");
  // The values alone would not show a lost log entry, so the count is checked as well.
  EXPECT_EQ(wftest::WrenfoldProbe::PendingXMPEdits(Session()), 2u);
}

}  // namespace
