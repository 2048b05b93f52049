// The index of peak files over real files written by the peak-file writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/AudioPeakFile.h"
#include "audio/KnownPeakFiles.h"
#include "support/TempDir.h"

namespace {

using Ost::AudioPeakFile;
using zepmediatypes::FrameRate;

// These tests write real peak files into a temporary folder and ask the index whether a path
// belongs to a given stream, or which path does. A file enters the index when a question first
// makes it read the file; later questions are answered from that record. To tell a remembered
// answer from a fresh read, tests change a byte on disk directly and see whether the answer
// changes. The index is shared by the whole process, so the fixture empties it around each test.
const Kiln::Guid kMedia{std::string_view("{A1B2C3D4-0000-4000-8000-0123456789AB}")};
const FrameRate kRate = zepmediatypes::kFrameRate_Audio44100;
const UTF16String kInstance = u"/media/take.wav";

class KnownPeakFilesTest : public wftest::TempDirTest {
 protected:
  // Emptied both before and after, so neither an earlier user of the index nor this test leaves
  // records to the next.
  KnownPeakFilesTest() : TempDirTest("wf-known") { KnownPeakFiles::Shutdown(); }
  ~KnownPeakFilesTest() override { KnownPeakFiles::Shutdown(); }

  // Writes one block of 65536 frames. The rate and the 3 must stay the same as in Matches, or
  // nothing written here would be found.
  void Write(const std::string& name, const Kiln::Guid& media = kMedia, uint32_t channels = 2) {
    auto peaks = AudioPeakFile::Create();
    ASSERT_EQ(peaks->Initialize(Path(name), channels, kRate, 3, media, kInstance), 0);
    SN::AudioBuffer buffer(16, true);
    buffer.Init(channels, 65536);
    peaks->AddAudio(buffer);
    ASSERT_EQ(peaks->CommitAudio(), 0);
  }
  // Also has a side effect the tests rely on: asking about an unknown path reads the file and
  // records it. It asks for two channels, whatever Write was given.
  bool Matches(const std::string& name, const Kiln::Guid& media = kMedia) {
    return KnownPeakFiles::DoesPeakFileMatchOriginal(Path(name), 2, kRate, 3, media);
  }
  // Changes the media Guid in the file behind the writer's back, so only a fresh read sees it.
  void ChangeMediaBehindTheIndex(const std::string& name) {
    // Opening for both reading and writing keeps the rest of the file; for output alone it would
    // be cut to nothing.
    std::fstream file(Native(name), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(24);
    file.put('\x5A');
  }
};

TEST_F(KnownPeakFilesTest, FindsTheFileOfAStreamAndForgetsOneThatMovedAway) {
  Write("a.pek");
  UTF16String path;
  EXPECT_TRUE(KnownPeakFiles::FindPathByContentStateID(path, 2, kRate, 3, kMedia).empty());  // not read yet
  EXPECT_TRUE(Matches("a.pek"));
  EXPECT_FALSE(Matches("a.pek", Kiln::Guid::CreateUnique()));
  EXPECT_EQ(KnownPeakFiles::FindPathByContentStateID(path, 2, kRate, 3, kMedia), Path("a.pek"));
  EXPECT_EQ(path, Path("a.pek"));
  // The channel count is part of what identifies a stream: the same media with one channel is not
  // found.
  EXPECT_TRUE(KnownPeakFiles::FindPathByContentStateID(path, 1, kRate, 3, kMedia).empty());

  std::filesystem::rename(Native("a.pek"), Native("moved.pek"));
  // The record alone is not enough: a path whose file has gone is no longer offered.
  EXPECT_TRUE(KnownPeakFiles::FindPathByContentStateID(path, 2, kRate, 3, kMedia).empty());
  EXPECT_FALSE(Matches("a.pek"));
  // Forgotten: once it is back it is read again.
  std::filesystem::rename(Native("moved.pek"), Native("a.pek"));
  ChangeMediaBehindTheIndex("a.pek");
  // A record that had been kept would still say yes, so the no proves that the file was read
  // again.
  EXPECT_FALSE(Matches("a.pek"));
}

TEST_F(KnownPeakFilesTest, OfTwoFilesOfOneStreamTheOneReadLastWins) {
  Write("first.pek");
  Write("second.pek");
  EXPECT_TRUE(Matches("first.pek"));
  EXPECT_TRUE(Matches("second.pek"));
  // The file itself has not changed. Reading the second one took over the stream, which belongs to
  // one path at a time.
  EXPECT_FALSE(Matches("first.pek"));
  UTF16String path;
  EXPECT_EQ(KnownPeakFiles::FindPathByContentStateID(path, 2, kRate, 3, kMedia), Path("second.pek"));
  // Forgetting the older file keeps the newer one's entry.
  KnownPeakFiles::RemovePeakFileFromCache(Path("first.pek"));
  EXPECT_EQ(KnownPeakFiles::FindPathByContentStateID(path, 2, kRate, 3, kMedia), Path("second.pek"));
}

TEST_F(KnownPeakFilesTest, InstanceMatchNeedsTheInstanceAndTheStream) {
  Write("i.pek");
  bool instance = false;
  EXPECT_TRUE(KnownPeakFiles::DoesPeakFileMatchOriginal(Path("i.pek"), 2, kRate, 3, kMedia, kInstance, instance));
  EXPECT_TRUE(instance);
  EXPECT_TRUE(KnownPeakFiles::DoesPeakFileMatchInstance(Path("i.pek"), 2, kRate, 3, kInstance));
  EXPECT_FALSE(KnownPeakFiles::DoesPeakFileMatchInstance(Path("i.pek"), 2, kRate, 3, u"/media/other.wav"));
  EXPECT_FALSE(KnownPeakFiles::DoesPeakFileMatchInstance(Path("i.pek"), 2, kRate, 4, kInstance));
  // An empty instance is no match, even though the stream itself fits.
  EXPECT_FALSE(KnownPeakFiles::DoesPeakFileMatchInstance(Path("i.pek"), 2, kRate, 3, u""));
  Kiln::Guid media;
  EXPECT_TRUE(KnownPeakFiles::GetPeakFileMediaGuid(Path("i.pek"), media));
  EXPECT_EQ(media, kMedia);
}

TEST_F(KnownPeakFilesTest, AnUnreadableFileIsNotRememberedAndIsNoMatch) {
  // A name reserved for a peak file that is not written yet.
  std::ofstream(Native("u.pek")).close();
  // Starts as true, so that the call is seen to clear it.
  bool instance = true;
  EXPECT_FALSE(KnownPeakFiles::DoesPeakFileMatchOriginal(Path("u.pek"), 2, kRate, 3, kMedia, kInstance, instance));
  EXPECT_FALSE(instance);
  Write("u.pek");
  // The earlier failure left no lasting no: the same question succeeds once the file has been
  // written.
  EXPECT_TRUE(KnownPeakFiles::DoesPeakFileMatchOriginal(Path("u.pek"), 2, kRate, 3, kMedia, kInstance, instance));
  EXPECT_TRUE(instance);
}

TEST_F(KnownPeakFilesTest, WritingAFileThroughThePeakWriterRefreshesItsRecord) {
  Write("w.pek");
  EXPECT_TRUE(Matches("w.pek"));
  const Kiln::Guid other = Kiln::Guid::CreateUnique();
  Write("w.pek", other);
  EXPECT_TRUE(Matches("w.pek", other));
  // An old record would still say yes for the first media, so the rewrite has to replace it, not
  // add to it.
  EXPECT_FALSE(Matches("w.pek"));
}

TEST_F(KnownPeakFilesTest, PastTheBoundTheLeastRecentlyUsedRecordsGo) {
  const Kiln::Guid otherMedia{std::string_view("{11111111-2222-3333-4444-555555555555}")};
  Write("oldest.pek", otherMedia);
  Write("recent.pek");
  EXPECT_TRUE(Matches("oldest.pek", otherMedia));
  EXPECT_TRUE(Matches("recent.pek"));
  // Fill the index: the oldest record goes, the rest stays.
  Write("filler.pek", Kiln::Guid{std::string_view("{99999999-2222-3333-4444-555555555555}")});
  // Adds kMaxRecords - 2 copies, which with the two files above fill the index exactly. Adding 2
  // on the left avoids an unsigned subtraction that could wrap round.
  for (size_t i = 0; i + 2 < KnownPeakFiles::kMaxRecords; ++i) {
    const std::string name = "f" + std::to_string(i) + ".pek";
    std::filesystem::copy_file(Native("filler.pek"), Native(name));
    // Called only to have the copy recorded. The answer is no, since the copies carry another
    // media Guid, and it is ignored.
    Matches(name);
    if (i == 0) {
      EXPECT_TRUE(Matches("recent.pek"));  // used again: now younger than oldest
    }
  }
  // Both files now differ from their records, so a yes can come only from the index and a no only
  // from a new read.
  ChangeMediaBehindTheIndex("oldest.pek");
  ChangeMediaBehindTheIndex("recent.pek");
  Matches("filler.pek");  // the bound's next record
  EXPECT_TRUE(Matches("recent.pek"));   // still known: answered from the index
  EXPECT_FALSE(Matches("oldest.pek", otherMedia));  // dropped: read again, and now of other media
}

}  // namespace
