// Document and content-state identifiers for any path: from the file's XMP through a bounded cache
// kept per path and metadata stamp, or from path and modification time, never as an exception.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "importers/FileImporter.h"
#include "kiln/File.h"
#include "support/TempDir.h"
#include "XMPTestPackets.h"

namespace {

using Ost::FileImporter;
using zepcore::utility::Guid;

// What the lookup answers for a path that does not exist. The literal is unsigned and cast, since
// 0xA00F0003 is above the largest positive int32_t.
constexpr int32_t kPathMissing = static_cast<int32_t>(0xA00F0003u);

// Sets access and modification time to whole seconds. The ASSERT leaves just this helper when it
// fails; the calling test records the failure and goes on.
void SetModificationTime(const std::string& inPath, time_t inSeconds) {
  const timespec times[2] = {{inSeconds, 0}, {inSeconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, inPath.c_str(), times, 0), 0) << inPath;
}

struct IDs {
  int32_t mResult = 0;
  Guid mDocument;
  Guid mContent;
};

// Starts from fresh identifiers on each call, so a pair from an earlier question cannot pass for
// the answer to this one.
IDs Ask(const UTF16String& inPath, bool inFlag = false) {
  IDs ids;
  ids.mResult = FileImporter::GetXMPStateIDsForPath(inPath, inFlag, ids.mDocument, ids.mContent);
  return ids;
}

// Takes the file's modification time at the moment of the call, so a test must call it after
// setting the time it wants and before changing it again. It uses the importer's own fallback
// function: a match proves that the fallback was chosen, not how it hashes.
IDs Fallback(const UTF16String& inPath) {
  IDs ids;
  ids.mResult = FileImporter::ComputeFallbackXMPIDs(inPath, Kiln::File::GetLastModificationTime(inPath),
                                                    ids.mDocument, ids.mContent);
  return ids;
}

// The identifier cache is static and would carry entries from one test to the next, and the tests
// count reader calls. It is therefore emptied both before and after each test.
class XMPStateIDsTest : public wftest::TempDirTest {
 protected:
  XMPStateIDsTest() : TempDirTest("wf-xmp-ids") {}
  void SetUp() override {
    ASSERT_TRUE(TXMPMeta<std::string>::Initialize());
    FileImporter::ShutdownMetadataTables();  // an empty cache
  }
  void TearDown() override {
    FileImporter::ShutdownMetadataTables();
    TXMPMeta<std::string>::Terminate();
  }

  // A file on disk whose metadata the fake reader answers.
  UTF16String MediaFile(const std::string& inName, const wftest::ReaderAnswer& inAnswer) {
    WriteText(inName, "media");
    mReader.Answer(Path(inName), inAnswer);
    return Path(inName);
  }

  wftest::FakeMetadataReader mReader;
};

TEST_F(XMPStateIDsTest, AnUnchangedFileIsAnsweredFromTheCacheAndAChangedOneIsReadAgain) {
  const UTF16String path = MediaFile("a.png", {0, wftest::IdentifiedPacket("xmp.did:1", "xmp.iid:1")});
  const IDs first = Ask(path, true);
  EXPECT_EQ(first.mResult, 0);
  // The identifiers are hashes of the texts in the packet, so the expected values can be computed
  // without knowing their bytes.
  EXPECT_EQ(first.mDocument, FileImporter::HashXMPIDString("xmp.did:1"));
  EXPECT_EQ(first.mContent, FileImporter::HashXMPIDString("xmp.iid:1"));
  EXPECT_EQ(mReader.Calls(), 1);
  EXPECT_TRUE(mReader.LastFlag()) << "the flag goes on to the reader";

  // Spellings the normalization removes share the entry.
  const UTF16String spelledOtherwise = zepcore::UTF8ToUTF16(Native() + "//./a.png");
  // The doubled slash and the "." segment fall away, leaving the same key as the first question.
  const IDs second = Ask(spelledOtherwise);
  EXPECT_EQ(mReader.Calls(), 1) << "served from the cache";
  EXPECT_EQ(second.mDocument, first.mDocument);
  EXPECT_EQ(second.mContent, first.mContent);

  // Another program saves the file: new stamp, new read, new content state.
  mReader.Answer(path, {0, wftest::IdentifiedPacket("xmp.did:1", "xmp.iid:2")});
  // The file's content is not rewritten. The changed time alone gives a new metadata stamp, which
  // the cached entry no longer matches, so the new answer of the reader is fetched.
  SetModificationTime(Native("a.png"), 1600000000);
  const IDs third = Ask(path);
  EXPECT_EQ(mReader.Calls(), 2);
  EXPECT_EQ(third.mDocument, first.mDocument);
  EXPECT_EQ(third.mContent, FileImporter::HashXMPIDString("xmp.iid:2"));
  Ask(path);
  EXPECT_EQ(mReader.Calls(), 2) << "the refreshed entry serves";

  FileImporter::ShutdownMetadataTables();
  Ask(path);
  EXPECT_EQ(mReader.Calls(), 3) << "shut-down empties the cache";
}

TEST_F(XMPStateIDsTest, WithoutUsableIdentifiersThePairComesFromPathAndTimeAndIsNotCached) {
  // Each case spoils one thing a usable pair needs: a content change, current identifiers, a
  // successful read, a packet that parses, or a packet at all. In the failed read the packet
  // itself is good, so the result code alone must rule it out.
  const struct Case {
    const char* mName;
    wftest::ReaderAnswer mAnswer;
  } cases[] = {
      {"document ID without a content change", {0, wftest::IdentifiedPacket("xmp.did:1")}},
      {"identifiers outdated", {0, wftest::IdentifiedPacket("xmp.did:1", "xmp.iid:1"), true, true}},
      {"failed read", {static_cast<int32_t>(0xA0070077u), wftest::IdentifiedPacket("xmp.did:1", "xmp.iid:1")}},
      {"malformed packet", {0, "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF"}},
      {"empty packet", {0, ""}},
  };
  int file = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    // A new file name for each case keeps an entry or answer of an earlier case from playing a
    // part.
    const UTF16String path = MediaFile("f" + std::to_string(file++) + ".wav", c.mAnswer);
    const int before = mReader.Calls();
    IDs ids;
    EXPECT_NO_THROW(ids = Ask(path));
    EXPECT_EQ(ids.mResult, 0);
    const IDs expected = Fallback(path);
    EXPECT_EQ(ids.mDocument, expected.mDocument);
    EXPECT_EQ(ids.mContent, expected.mContent);
    EXPECT_FALSE(ids.mDocument.IsNull());
    Ask(path);
    // Both questions reached the reader. Had the fallback pair been cached, the count would have
    // grown by one.
    EXPECT_EQ(mReader.Calls(), before + 2) << "nothing was cached";
  }
}

TEST_F(XMPStateIDsTest, AFolderFallsBackToItsOwnModificationTime) {
  std::filesystem::create_directory(mDir / "clip.folder");
  // The reader has no answer for this path and fails, which leads to the fallback.
  const UTF16String folder = Path("clip.folder");
  SetModificationTime(Native("clip.folder"), 1500000000);
  const IDs first = Ask(folder);
  EXPECT_EQ(first.mResult, 0);
  // Computed while the time is still 1500000000; after the change below it would give another
  // content state.
  const IDs expected = Fallback(folder);
  EXPECT_EQ(first.mDocument, expected.mDocument);
  EXPECT_EQ(first.mContent, expected.mContent);

  SetModificationTime(Native("clip.folder"), 1500000100);
  const IDs later = Ask(folder);
  EXPECT_EQ(later.mDocument, first.mDocument) << "the document stays the same";
  EXPECT_NE(later.mContent, first.mContent) << "its content state follows the time";
}

TEST_F(XMPStateIDsTest, AMissingPathIsReportedAndTheOutputsAreLeftAlone) {
  // Both outputs start with the same unique value, so a write to either one shows.
  const Guid preset = Guid::CreateUnique();
  Guid document = preset;
  Guid content = preset;
  EXPECT_EQ(FileImporter::GetXMPStateIDsForPath(Path("gone.wav"), false, document, content), kPathMissing);
  EXPECT_EQ(document, preset);
  EXPECT_EQ(content, preset);
  // The path is checked before the reader is asked.
  EXPECT_EQ(mReader.Calls(), 0);
}

TEST_F(XMPStateIDsTest, TheCacheKeepsTheMostRecentlyUsedPathsOnly) {
  const std::string packet = wftest::IdentifiedPacket("xmp.did:1", "xmp.iid:1");
  const size_t capacity = FileImporter::kXMPStateIDCacheCapacity;
  std::vector<UTF16String> paths;
  // One file more than the cache holds. They can share one packet, as the test looks at the number
  // of reads and not at the identifiers.
  for (size_t i = 0; i <= capacity; ++i) paths.push_back(MediaFile("m" + std::to_string(i), {0, packet}));
  // Fills the cache exactly, in order, which leaves paths[0] as the least recently used.
  for (size_t i = 0; i < capacity; ++i) Ask(paths[i]);
  ASSERT_EQ(mReader.Calls(), static_cast<int>(capacity));
  Ask(paths[0]);  // now the most recently used
  ASSERT_EQ(mReader.Calls(), static_cast<int>(capacity));

  Ask(paths[capacity]);  // one more than fits: the least recently used, paths[1], goes
  EXPECT_EQ(mReader.Calls(), static_cast<int>(capacity) + 1);
  Ask(paths[0]);
  Ask(paths[2]);
  Ask(paths[capacity]);
  EXPECT_EQ(mReader.Calls(), static_cast<int>(capacity) + 1) << "these stayed";
  // Asked last, because reading it again puts it back in the cache and pushes another path out.
  Ask(paths[1]);
  EXPECT_EQ(mReader.Calls(), static_cast<int>(capacity) + 2) << "the evicted one is read again";
}

TEST_F(XMPStateIDsTest, FallbackIdentifiersNameTheDocumentByPathAndItsStateByTime) {
  Guid document1, content1, document2, content2, document3, content3;
  // No such files are needed: the function works from the path text and the time it is given. The
  // second path is another spelling of the first, with a later time.
  FileImporter::ComputeFallbackXMPIDs(u"/media/a.wav", 100, document1, content1);
  FileImporter::ComputeFallbackXMPIDs(u"/media//./a.wav", 200, document2, content2);
  FileImporter::ComputeFallbackXMPIDs(u"/media/b.wav", 100, document3, content3);
  EXPECT_EQ(document1, document2);
  EXPECT_NE(content1, content2);
  EXPECT_NE(document1, document3);
  // Both have time 100, so the path must go into the content state as well. Otherwise two files
  // saved in the same second would share it.
  EXPECT_NE(content1, content3);
  EXPECT_NE(document1, content1) << "the two kinds hash different domains";

  EXPECT_TRUE(FileImporter::HashXMPIDString("").IsNull());
  // The text is 9 characters, a null and 4 more, 14 in all. Hashing stops at the null, so it
  // equals the plain 9-character text.
  EXPECT_EQ(FileImporter::HashXMPIDString(std::string("xmp.did:1\0tail", 14)), FileImporter::HashXMPIDString("xmp.did:1"));
  EXPECT_NE(FileImporter::HashXMPIDString("xmp.did:1"), FileImporter::HashXMPIDString("xmp.did:2"));
}

// Callers on other threads, some paths cached and some falling back, all get their own path's pair.
TEST_F(XMPStateIDsTest, ConcurrentCallersGetConsistentAnswers) {
  std::vector<UTF16String> paths;
  std::vector<IDs> expected;
  for (int i = 0; i < 8; ++i) {
    const std::string id = std::to_string(i);
    paths.push_back(MediaFile("c" + id, {0, i % 2 ? wftest::IdentifiedPacket("did" + id)
                                                  : wftest::IdentifiedPacket("did" + id, "iid" + id)}));
    // Odd entries have no content change and fall back to path and time; even ones take their pair
    // from the packet and can be cached.
    expected.push_back(i % 2 ? Fallback(paths.back())
                             : IDs{0, FileImporter::HashXMPIDString("did" + id), FileImporter::HashXMPIDString("iid" + id)});
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        // Each thread starts one path further on, so different threads ask for different paths at
        // once. Fifty rounds over eight paths bring each thread to each path at least six times.
        const size_t i = static_cast<size_t>(round + t) % paths.size();
        const IDs ids = Ask(paths[i]);
        if (ids.mResult != 0 || ids.mDocument != expected[i].mDocument || ids.mContent != expected[i].mContent)
          ++mismatches;
        // Empties the cache in rounds 0, 10, 20, 30 and 40 while the others are asking. That may
        // cost them another read but must not change an answer.
        if (round % 10 == 0) FileImporter::ShutdownMetadataTables();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
