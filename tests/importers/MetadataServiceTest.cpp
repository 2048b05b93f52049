#include "importers/MetadataService.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kiln/File.h"
#include "kiln/Listener.h"
#include "kiln/MainThreadQueue.h"
#include "kiln/StationRegistry.h"
#include "kiln/StationUtils.h"
#include "support/DateTimeRecords.h"
#include "support/MainThreadDrain.h"
#include "support/MediaFiles.h"
#include "support/TempDir.h"
#include "wrenfold/Wrenfold.h"
#include "xmp/TXMPDocOps.h"
#include "xmp/TXMPFiles.h"
#include "xmp/TXMPMeta.h"
#include "xmp/XMPNamespaces.h"
#include "zepcore/Executor.h"
#include "zepcore/HighPrecisionTime.h"

namespace {

using Ost::MetadataService;
using wftest::DrainUntil;
using Meta = TXMPMeta<std::string>;
using Files = TXMPFiles<std::string>;
using Xmp::Schema;
using Xmp::SchemaURI;

constexpr int32_t kFailure = static_cast<int32_t>(0xA00F0001u);
constexpr int32_t kNotWritable = static_cast<int32_t>(0xA00F0003u);
constexpr int32_t kChanged = static_cast<int32_t>(0xA00F0009u);

// Results of write completions, and whether each ran on the thread that drains the main queue.
struct Completions {
  std::vector<int> mResults;
  bool mAllOnMainThread = true;
  MetadataService::Completion Make() {
    const std::thread::id main = std::this_thread::get_id();
    return [this, main](int r) {
      mResults.push_back(r);
      mAllOnMainThread = mAllOnMainThread && std::this_thread::get_id() == main;
    };
  }
  bool WaitFor(size_t n) {
    return DrainUntil([&] { return mResults.size() >= n; });
  }
};

struct FailureListener : Kiln::Listener {
  std::vector<std::pair<UTF16String, int32_t>> mFailures;
  void ReceiveMessage(const Kiln::Message& message) override {
    if (const auto* failed = Ost::MetadataWriteFailedMessage::FromMessage(message))
      mFailures.emplace_back(failed->mPath, failed->mResult);
  }
};

void SetModificationTime(const std::string& path, std::chrono::seconds fromNow) {
  const auto when = std::chrono::system_clock::now() + fromNow;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class MetadataServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Meta::Initialize());
    ASSERT_TRUE(Files::Initialize(0));
  }
  void TearDown() override {
    MetadataService::Shutdown();
    DrainUntil([] { return Kiln::MainThreadQueue::PendingCount() == 0; });
    zepcore::threads::SetExecutorsForTesting(nullptr, nullptr);
    Files::Terminate();
    Meta::Terminate();
  }

  // The worker's pool becomes a queue the test runs by hand.
  std::shared_ptr<zepcore::threads::ManualExecutor> UseManualWorker() {
    auto manual = zepcore::threads::CreateManualExecutor();
    zepcore::threads::SetExecutorsForTesting(nullptr, manual);
    return manual;
  }

  static CL::BinaryData PacketWithLabel(const std::string& label, const CL::BinaryData& base = CL::BinaryData()) {
    Meta meta;
    if (!base.IsEmpty()) meta.ParseFromBuffer(static_cast<const char*>(base.GetData()), base.GetSize());
    meta.SetProperty(SchemaURI(Schema::kXMP), "Label", label.c_str());
    std::string packet;
    meta.SerializeToBuffer(&packet);
    return CL::BinaryData(packet.data(), packet.size());
  }
  static std::string Property(const CL::BinaryData& packet, Schema schema, const char* name) {
    if (packet.IsEmpty()) return "<empty packet>";
    Meta meta(static_cast<const char*>(packet.GetData()), packet.GetSize());
    std::string value;
    return meta.GetProperty(SchemaURI(schema), name, &value) ? value : "<absent>";
  }
  static std::string LabelOf(const CL::BinaryData& packet) { return Property(packet, Schema::kXMP, "Label"); }
  // What the file itself holds now, read through the toolkit.
  static std::string FileLabel(const std::string& path) {
    try {
      Files file;
      if (!file.OpenFile(path.c_str(), kXMP_UnknownFile, kXMPFiles_OpenForRead | kXMPFiles_OpenUseSmartHandler))
        return "<no open>";
      Meta meta;
      std::string value;
      if (!file.GetXMP(&meta)) return "<no xmp>";
      return meta.GetProperty(SchemaURI(Schema::kXMP), "Label", &value) ? value : "<absent>";
    } catch (const Xmp::XmpError& e) {
      return std::string("<unreadable: ") + e.what() + ">";
    }
  }
  static void Flush() {
    bool done = false;
    MetadataService::FlushPendingMetadataWrites([&done] { done = true; });
    ASSERT_TRUE(DrainUntil([&] { return done; }));
  }

  wftest::TempDir mDir{"wf-metadata"};
};

TEST_F(MetadataServiceTest, WriteReachesTheFileAndTheNextRead) {
  bool flushed = false;
  MetadataService::FlushPendingMetadataWrites([&] { flushed = true; });
  EXPECT_TRUE(DrainUntil([&] { return flushed; })) << "a flush with nothing queued still completes";

  const std::pair<const char*, bool (*)(const std::string&)> cases[] = {
      {"clip.png", [](const std::string& p) { return wftest::WritePng(p); }},
      {"clip.wav", [](const std::string& p) { return wftest::WriteWav(p); }}};
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    const std::string path = mDir.Native(name);
    ASSERT_TRUE(make(path));
    const UTF16String path16 = mDir.UTF16(name);
    CL::BinaryData packet;
    bool canWrite = false, outdated = false;
    ASSERT_EQ(Wrenfold::ReadMetadataFromPath(path16, false, packet, canWrite, outdated), 0);
    EXPECT_TRUE(canWrite);

    Completions done;
    ASSERT_EQ(MetadataService::QueueMetadataWrite(path16, PacketWithLabel("written", packet), {}, {}, done.Make(), -1, 0), 0);
    bool flushDone = false;
    Wrenfold::FlushPendingMetadataWrites([&] { flushDone = true; });
    ASSERT_TRUE(DrainUntil([&] { return flushDone && !done.mResults.empty(); }));
    EXPECT_EQ(done.mResults, std::vector<int>{0});
    EXPECT_TRUE(done.mAllOnMainThread);
    EXPECT_FALSE(MetadataService::HasPendingWrite(path16));
    CL::BinaryData kept;
    EXPECT_FALSE(MetadataService::GetPendingPacket(path16, kept)) << "a written packet is not served any more";

    CL::BinaryData again;
    ASSERT_EQ(MetadataService::ReadMetadataFromPath(path16, false, again, nullptr, nullptr), 0);
    EXPECT_EQ(LabelOf(again), "written");
    EXPECT_EQ(wftest::ExifToolTag(path, "XMP-xmp:Label"), "written");
    // The write noted a metadata change in the file's history.
    EXPECT_EQ(wftest::ExifToolTag(path, "XMP-xmpMM:HistoryChanged"), "/metadata");
  }
}

// The safe write replaces the file a link names; the link stays a link.
TEST_F(MetadataServiceTest, WriteThroughALinkKeepsTheLink) {
  const std::string target = mDir.Native("real.wav");
  ASSERT_TRUE(wftest::WriteWav(target));
  const std::string link = mDir.Native("link.wav");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  Completions done;
  ASSERT_EQ(MetadataService::QueueMetadataWrite(mDir.UTF16("link.wav"), PacketWithLabel("linked"), {}, {}, done.Make(), -1, 0), 0);
  Flush();
  ASSERT_TRUE(done.WaitFor(1));
  EXPECT_EQ(done.mResults, std::vector<int>{0});
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(FileLabel(target), "linked");
}

TEST_F(MetadataServiceTest, NewerJobForThePathReplacesTheOlder) {
  auto worker = UseManualWorker();
  const std::string path = mDir.Native("take.png");
  ASSERT_TRUE(wftest::WritePng(path));
  const UTF16String path16 = mDir.UTF16("take.png");
  Completions first, second;
  ASSERT_EQ(MetadataService::QueueMetadataWrite(path16, PacketWithLabel("first"), {}, {}, first.Make(), -1, 0), 0);
  ASSERT_EQ(MetadataService::QueueMetadataWrite(path16, PacketWithLabel("second"), {}, {}, second.Make(), -1, 0), 0);
  ASSERT_TRUE(first.WaitFor(1));
  EXPECT_EQ(first.mResults, std::vector<int>{kFailure});
  EXPECT_TRUE(second.mResults.empty());
  worker->RunAll();
  ASSERT_TRUE(second.WaitFor(1));
  EXPECT_EQ(second.mResults, std::vector<int>{0});
  EXPECT_EQ(first.mResults.size(), 1u);
  EXPECT_EQ(FileLabel(path), "second");
}

TEST_F(MetadataServiceTest, WriteWaitsForTheLastFileUse) {
  const std::string path = mDir.Native("held.wav");
  ASSERT_TRUE(wftest::WriteWav(path));
  const UTF16String path16 = mDir.UTF16("held.wav");
  MetadataService::BeginFileUse(path16);
  MetadataService::BeginFileUse(path16);
  Completions done;
  ASSERT_EQ(MetadataService::QueueMetadataWrite(path16, PacketWithLabel("later"), {}, {}, done.Make(), -1, 0), 0);
  Flush();
  EXPECT_TRUE(done.mResults.empty());
  EXPECT_EQ(FileLabel(path), "<no xmp>");
  MetadataService::EndFileUse(path16);
  Flush();
  EXPECT_TRUE(done.mResults.empty()) << "written while a user was left";
  MetadataService::EndFileUse(path16);  // the last one: the write goes out now, not after the retry delay
  ASSERT_TRUE(done.WaitFor(1));
  EXPECT_EQ(done.mResults, std::vector<int>{0});
  EXPECT_EQ(FileLabel(path), "later");
  MetadataService::EndFileUse(path16);  // unmatched: ignored
  EXPECT_EQ(MetadataService::GetFileUseCount(path16), 0u);
}

// A user of a path never sees it change: the writer skips used paths and a new user waits for a write
// in progress.
TEST_F(MetadataServiceTest, UsersNeverSeeTheFileChange) {
  const std::string path = mDir.Native("busy.wav");
  ASSERT_TRUE(wftest::WriteWav(path, 48000 * 4));
  const UTF16String path16 = mDir.UTF16("busy.wav");
  std::atomic<bool> stop{false};
  std::atomic<int> changedDuringUse{0}, uses{0};
  std::thread user([&] {
    while (!stop) {
      MetadataService::BeginFileUse(path16);
      const uint64_t before = Kiln::File::GetLastModificationTime(path16);
      const std::string bytes = mDir.ReadText("busy.wav");
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      if (mDir.ReadText("busy.wav") != bytes || Kiln::File::GetLastModificationTime(path16) != before)
        ++changedDuringUse;
      ++uses;
      MetadataService::EndFileUse(path16);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  Completions done;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(MetadataService::QueueMetadataWrite(path16, PacketWithLabel("v" + std::to_string(i)), {}, {},
                                                  done.Make(), -1, 0),
              0);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  ASSERT_TRUE(done.WaitFor(20));
  stop = true;
  user.join();
  EXPECT_EQ(changedDuringUse.load(), 0);
  EXPECT_GT(uses.load(), 0);
  EXPECT_EQ(done.mResults.back(), 0);
  EXPECT_EQ(FileLabel(path), "v19");
}

TEST_F(MetadataServiceTest, FinalFailuresAreNotRetried) {
  FailureListener listener;
  const Kiln::ImmutableString station = Kiln::StationRegistry::RegisterUniqueStation("Test.MetadataFailures");
  ASSERT_EQ(Kiln::StationUtils::AddListener(station, &listener), 0);

  const std::string stale = mDir.Native("stale.png");
  const std::string locked = mDir.Native("locked.png");
  const std::string garbled = mDir.Native("garbled.png");
  for (const std::string& p : {stale, locked, garbled}) ASSERT_TRUE(wftest::WritePng(p));
  SetModificationTime(stale, std::chrono::seconds(-120));
  const uint64_t stamp = MetadataService::GetMetadataModificationTime(mDir.UTF16("stale.png"));
  SetModificationTime(stale, std::chrono::seconds(-5));  // another program touched it after the read
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  const std::string before = mDir.ReadText("garbled.png");

  struct Case {
    const char* name;
    CL::BinaryData packet;
    uint64_t stamp;
    int32_t result;
  };
  const Case cases[] = {{"stale.png", PacketWithLabel("old"), stamp, kChanged},
                        {"locked.png", PacketWithLabel("locked"), 0, kNotWritable},
                        {"garbled.png", CL::BinaryData("<x:xmpmeta><rdf", 15), 0, kFailure}};
  std::vector<Completions> done(3);
  for (size_t i = 0; i < 3; ++i)
    ASSERT_EQ(MetadataService::QueueMetadataWrite(mDir.UTF16(cases[i].name), cases[i].packet, {}, {}, done[i].Make(),
                                                  -1, cases[i].stamp, station),
              0);
  Flush();
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(done[i].WaitFor(1));
    EXPECT_EQ(done[i].mResults, std::vector<int>{cases[i].result});
    EXPECT_FALSE(MetadataService::HasPendingWrite(mDir.UTF16(cases[i].name))) << "queued again for a retry";
  }
  EXPECT_EQ(FileLabel(stale), "<no xmp>");
  EXPECT_EQ(FileLabel(locked), "<no xmp>");
  EXPECT_EQ(mDir.ReadText("garbled.png"), before);

  // Each failure reached the station, and the edit stays what the next read answers.
  ASSERT_TRUE(DrainUntil([&] { return listener.mFailures.size() >= 3; }));
  EXPECT_EQ(listener.mFailures.size(), 3u);
  CL::BinaryData read;
  bool canWrite = false;
  ASSERT_EQ(MetadataService::ReadMetadataFromPath(mDir.UTF16("locked.png"), true, read, &canWrite, nullptr), 0);
  EXPECT_EQ(LabelOf(read), "locked");
  Kiln::StationUtils::RemoveListener(station, &listener);
  Kiln::StationRegistry::DisposeStation(station);
}

TEST_F(MetadataServiceTest, BusyFileIsRetriedABoundedNumberOfTimes) {
  zepcore::utility::ScopedFakeClock clock;
  auto worker = UseManualWorker();
  FailureListener listener;
  const Kiln::ImmutableString station = Kiln::StationRegistry::RegisterUniqueStation("Test.MetadataFailures");
  ASSERT_EQ(Kiln::StationUtils::AddListener(station, &listener), 0);
  const std::string path = mDir.Native("forever.png");
  ASSERT_TRUE(wftest::WritePng(path));
  const UTF16String path16 = mDir.UTF16("forever.png");
  MetadataService::BeginFileUse(path16);
  Completions done;
  ASSERT_EQ(MetadataService::QueueMetadataWrite(path16, PacketWithLabel("edit"), {}, {}, done.Make(), -1, 0, station),
            0);
  worker->RunAll();
  for (int tries = 1; tries < MetadataService::kMaxUnlimitedTries; ++tries) {
    EXPECT_TRUE(MetadataService::HasPendingWrite(path16)) << "gave up after " << tries;
    clock.AdvanceMillis(MetadataService::kRetryDelayMilliseconds);
    worker->RunAll();
  }
  ASSERT_TRUE(done.WaitFor(1));
  EXPECT_EQ(done.mResults, std::vector<int>{kFailure});
  EXPECT_FALSE(MetadataService::HasPendingWrite(path16));
  ASSERT_TRUE(DrainUntil([&] { return !listener.mFailures.empty(); }));
  EXPECT_EQ(listener.mFailures[0], std::make_pair(path16, kFailure));
  CL::BinaryData kept;
  ASSERT_TRUE(MetadataService::GetPendingPacket(path16, kept));
  EXPECT_EQ(LabelOf(kept), "edit");
  MetadataService::EndFileUse(path16);
  Kiln::StationUtils::RemoveListener(station, &listener);
  Kiln::StationRegistry::DisposeStation(station);
}

TEST_F(MetadataServiceTest, ShutdownWritesOrFailsEveryQueuedJob) {
  const std::string free = mDir.Native("free.png");
  const std::string held = mDir.Native("held.png");
  ASSERT_TRUE(wftest::WritePng(free));
  ASSERT_TRUE(wftest::WritePng(held));
  MetadataService::BeginFileUse(mDir.UTF16("held.png"));
  Completions freeDone, heldDone;
  ASSERT_EQ(MetadataService::QueueMetadataWrite(mDir.UTF16("held.png"), PacketWithLabel("h"), {}, {}, heldDone.Make(), -1, 0), 0);
  Flush();  // the held job now waits for its retry
  ASSERT_TRUE(MetadataService::HasPendingWrite(mDir.UTF16("held.png")));
  ASSERT_EQ(MetadataService::QueueMetadataWrite(mDir.UTF16("free.png"), PacketWithLabel("f"), {}, {}, freeDone.Make(), -1, 0), 0);
  ASSERT_TRUE(freeDone.WaitFor(1));
  ASSERT_TRUE(heldDone.mResults.empty());
  MetadataService::Shutdown();  // the final pass finds the held job still waiting
  ASSERT_TRUE(heldDone.WaitFor(1));
  EXPECT_EQ(freeDone.mResults, std::vector<int>{0});
  EXPECT_EQ(heldDone.mResults, std::vector<int>{kFailure});
  EXPECT_EQ(FileLabel(free), "f");
  EXPECT_EQ(FileLabel(held), "<no xmp>");
  MetadataService::EndFileUse(mDir.UTF16("held.png"));
}

// ---- The reader ---------------------------------------------------------------------------------

TEST_F(MetadataServiceTest, QueuedPacketIsAnsweredUntilTheFileChanges) {
  auto worker = UseManualWorker();
  const std::string path = mDir.Native("queued.png");
  ASSERT_TRUE(wftest::WritePng(path));
  SetModificationTime(path, std::chrono::seconds(-60));
  const UTF16String path16 = mDir.UTF16("queued.png");
  const uint64_t stamp = MetadataService::GetMetadataModificationTime(path16);
  ASSERT_EQ(MetadataService::QueueMetadataWrite(path16, PacketWithLabel("queued"), {}, {}, {}, -1, stamp), 0);

  CL::BinaryData packet;
  bool canWrite = false, outdated = true;
  ASSERT_EQ(MetadataService::ReadMetadataFromPath(path16, true, packet, &canWrite, &outdated), 0);
  EXPECT_EQ(LabelOf(packet), "queued");
  EXPECT_TRUE(canWrite);
  EXPECT_FALSE(outdated);

  ASSERT_TRUE(wftest::ExifToolWrite(path, "XMP-xmp:Label=outside"));
  ASSERT_EQ(MetadataService::ReadMetadataFromPath(path16, false, packet, &canWrite, &outdated), 0);
  EXPECT_EQ(LabelOf(packet), "outside");
  worker->RunAll();
}

TEST_F(MetadataServiceTest, StampingGivesIdentifiersAndQueuesThem) {
  auto worker = UseManualWorker();
  const std::string path = mDir.Native("fresh.png");
  ASSERT_TRUE(wftest::WritePng(path));
  const UTF16String path16 = mDir.UTF16("fresh.png");

  CL::BinaryData packet;
  bool canWrite = false, outdated = false;
  ASSERT_EQ(MetadataService::ReadMetadataFromPath(path16, false, packet, &canWrite, &outdated), 0);
  EXPECT_TRUE(outdated);
  EXPECT_EQ(Property(packet, Schema::kXMPMM, "DocumentID"), "<absent>");
  EXPECT_FALSE(MetadataService::HasPendingWrite(path16)) << "queued without permission to stamp";

  ASSERT_EQ(MetadataService::ReadMetadataFromPath(path16, true, packet, &canWrite, &outdated), 0);
  EXPECT_FALSE(outdated);
  const std::string documentID = Property(packet, Schema::kXMPMM, "DocumentID");
  EXPECT_EQ(documentID.rfind("xmp.did:", 0), 0u) << documentID;
  Meta meta(static_cast<const char*>(packet.GetData()), packet.GetSize());
  TXMPDocOps<std::string> ops;
  ops.OpenXMP(&meta, "");
  std::string contentID;
  EXPECT_TRUE(ops.GetPartChangeID("/content", &contentID));
  EXPECT_FALSE(contentID.empty());
  EXPECT_TRUE(MetadataService::HasPendingWrite(path16));

  worker->RunAll();
  EXPECT_FALSE(MetadataService::HasPendingWrite(path16));
  EXPECT_EQ(wftest::ExifToolTag(path, "XMP-xmpMM:DocumentID"), documentID);
  // Read back from the file: the identifiers hold and nothing more is queued.
  ASSERT_EQ(MetadataService::ReadMetadataFromPath(path16, true, packet, &canWrite, &outdated), 0);
  EXPECT_FALSE(outdated);
  EXPECT_EQ(Property(packet, Schema::kXMPMM, "DocumentID"), documentID);
  EXPECT_FALSE(MetadataService::HasPendingWrite(path16));
}

TEST_F(MetadataServiceTest, ReadOnlyAndUnreadableFilesAreNeverStamped) {
  auto worker = UseManualWorker();
  const std::string locked = mDir.Native("locked.wav");
  ASSERT_TRUE(wftest::WriteWav(locked));
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  // A PNG whose XMP does not parse: the read fails, so the XMP it holds must not be replaced.
  const std::string broken = mDir.Native("broken.png");
  ASSERT_TRUE(wftest::WritePng(broken));
  const std::string brokenXmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><broken";
  {
    // exiftool refuses to write a packet that does not parse, so the chunk goes in by hand.
    std::string png = mDir.ReadText("broken.png");
    std::string data = std::string("XML:com.adobe.xmp") + std::string(5, '\0') + brokenXmp;
    std::string chunk;
    const uint32_t size = static_cast<uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>((size >> shift) & 0xFF);
    std::string typed = "iTXt" + data;
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : typed) {
      crc ^= c;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    chunk += typed;
    for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>((crc >> shift) & 0xFF);
    png.insert(33, chunk);  // after the signature and the header chunk
    mDir.WriteText("broken.png", png);
  }
  const std::string brokenBefore = mDir.ReadText("broken.png");

  CL::BinaryData packet;
  bool canWrite = false, outdated = false;
  ASSERT_EQ(MetadataService::ReadMetadataFromPath(mDir.UTF16("locked.wav"), true, packet, &canWrite, &outdated), 0);
  EXPECT_TRUE(canWrite) << "can-write is the handler's answer";
  EXPECT_TRUE(outdated);
  EXPECT_FALSE(MetadataService::HasPendingWrite(mDir.UTF16("locked.wav")));

  ASSERT_EQ(MetadataService::ReadMetadataFromPath(mDir.UTF16("broken.png"), true, packet, &canWrite, &outdated), 0);
  EXPECT_FALSE(canWrite);
  EXPECT_EQ(Property(packet, Schema::kXMPMM, "DocumentID"), "<absent>");
  EXPECT_FALSE(MetadataService::HasPendingWrite(mDir.UTF16("broken.png")));
  worker->RunAll();
  EXPECT_EQ(mDir.ReadText("broken.png"), brokenBefore);

  EXPECT_EQ(MetadataService::QueueMetadataWrite(mDir.UTF16("notes.txt"), PacketWithLabel("x"), {}, {}, {}, -1, 0),
            kFailure)
      << "a format without a handler takes no write";
}

// TZ is pinned by the test's environment (UTC) and moved here with setenv.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    const char* old = std::getenv("TZ");
    mOld = old ? old : "";
    mHad = old != nullptr;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (mHad)
      setenv("TZ", mOld.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string mOld;
  bool mHad = false;
};

uint64_t FileTimeOf(int year, int month, int day, int hour, int minute, int second) {
  return (static_cast<uint64_t>(wftest::UTCSeconds(year, month, day, hour, minute, second)) + 11644473600ULL) *
         10000000ULL;
}

TEST(MetadataDates, FileTimeToXMPDateMovesThirtySecondsEarlier) {
  struct Case {
    const char* zone;
    uint64_t fileTime;  // UTC
    const char* local;  // printed with the zone
  };
  const Case cases[] = {
      {"UTC0", FileTimeOf(2021, 3, 1, 0, 0, 10), "2021-02-28T23:59:40Z"},
      {"UTC0", FileTimeOf(2020, 3, 1, 0, 0, 10), "2020-02-29T23:59:40Z"},
      {"UTC0", FileTimeOf(2021, 1, 1, 0, 0, 10), "2020-12-31T23:59:40Z"},
      {"UTC0", FileTimeOf(2021, 6, 15, 12, 0, 45), "2021-06-15T12:00:15Z"},
      {"UTC0", FileTimeOf(2021, 6, 15, 12, 0, 30), "2021-06-15T12:00:00Z"},
      {"EST5", FileTimeOf(2021, 1, 1, 5, 0, 10), "2020-12-31T23:59:40-05:00"},
      {"IST-5:30", FileTimeOf(2021, 6, 30, 18, 30, 5), "2021-06-30T23:59:35+05:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local);
    ZoneGuard zone(c.zone);
    XMP_DateTime date = MetadataService::FileTimeToXMPDate(c.fileTime);
    EXPECT_FALSE(date.hasDate || date.hasTime || date.hasTimeZone);
    EXPECT_EQ(date.nanoSecond, 0);
    EXPECT_EQ(Xmp::ConvertFromDate(date), c.local);
  }
}

TEST_F(MetadataServiceTest, ModificationTimesAndSidecars) {
  const std::string movie = mDir.Native("movie.mpg");
  const std::string sidecar = mDir.Native("movie.xmp");
  ASSERT_TRUE(wftest::WriteMpeg(movie));
  const UTF16String movie16 = mDir.UTF16("movie.mpg");
  EXPECT_TRUE(MetadataService::UsesSidecarXMP(movie16));
  EXPECT_EQ(MetadataService::GetSidecarPath(movie16), mDir.UTF16("movie.xmp"));
  EXPECT_TRUE(MetadataService::CanWriteXMP(movie16));

  SetModificationTime(movie, std::chrono::hours(24));
  EXPECT_EQ(MetadataService::GetMetadataModificationTime(movie16), 0u) << "a time in the future counts as none";

  SetModificationTime(movie, std::chrono::seconds(-600));
  const uint64_t movieTime = Kiln::File::GetLastModificationTime(movie16);
  mDir.WriteText("movie.xmp", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
  SetModificationTime(sidecar, std::chrono::seconds(-60));
  const uint64_t newerSidecar = Kiln::File::GetLastModificationTime(mDir.UTF16("movie.xmp"));
  uint64_t time = 0;
  XMP_DateTime date;
  MetadataService::GetMetadataModificationTime(movie16, false, time, date);
  EXPECT_EQ(time, newerSidecar) << "a newer side-car decides";
  SetModificationTime(sidecar, std::chrono::seconds(-1200));
  const uint64_t olderSidecar = Kiln::File::GetLastModificationTime(mDir.UTF16("movie.xmp"));
  MetadataService::GetMetadataModificationTime(movie16, false, time, date);
  EXPECT_EQ(time, movieTime);
  MetadataService::GetMetadataModificationTime(movie16, true, time, date);
  EXPECT_EQ(time, olderSidecar) << "preferred, an older side-car decides too";

  // A PNG keeps its XMP inside: a file named like its side-car is not one.
  ASSERT_TRUE(wftest::WritePng(mDir.Native("still.png")));
  SetModificationTime(mDir.Native("still.png"), std::chrono::seconds(-600));
  mDir.WriteText("still.xmp", "x");
  MetadataService::GetMetadataModificationTime(mDir.UTF16("still.png"), true, time, date);
  EXPECT_EQ(time, Kiln::File::GetLastModificationTime(mDir.UTF16("still.png")));

  // Writing a side-car format goes into the side-car, which exiftool reads.
  std::filesystem::remove(sidecar);
  Completions done;
  ASSERT_EQ(MetadataService::QueueMetadataWrite(movie16, PacketWithLabel("beside"), {}, {}, done.Make(), -1, 0), 0);
  Flush();
  ASSERT_TRUE(done.WaitFor(1));
  EXPECT_EQ(done.mResults, std::vector<int>{0});
  EXPECT_EQ(wftest::ExifToolTag(sidecar, "XMP-xmp:Label"), "beside");
}

// ---- A writer killed mid-write ------------------------------------------------------------------

constexpr const char* kTornPathVariable = "WRENFOLD_TEST_TORN_WRITE_PATH";
constexpr size_t kTornLabelSize = 4 * 1024 * 1024;

// Of different sizes, so that each write moves the chunks after the XMP.
std::string TornLabel(char c) { return std::string(c == 'A' ? kTornLabelSize : kTornLabelSize / 64, c); }

// The writer process: rewrites the file's XMP with alternating large labels until it is killed. No
// fixture: it would leave a temporary folder behind.
// Disabled: it runs only as the child process that KilledWriterLeavesOldOrNewFile starts and kills.
TEST(MetadataServiceWriter, DISABLED_TornWriteChild) {
  const char* target = std::getenv(kTornPathVariable);
  if (!target) GTEST_SKIP() << "runs only as the writer process of KilledWriterLeavesOldOrNewFile";
  ASSERT_TRUE(Meta::Initialize());
  ASSERT_TRUE(Files::Initialize(0));
  const UTF16String path16 = zepcore::UTF8ToUTF16(target);
  auto PacketWithLabel = [](const std::string& label) {
    Meta meta;
    meta.SetProperty(SchemaURI(Schema::kXMP), "Label", label.c_str());
    std::string packet;
    meta.SerializeToBuffer(&packet);
    return CL::BinaryData(packet.data(), packet.size());
  };
  for (int i = 0;; ++i) {
    Completions done;
    MetadataService::QueueMetadataWrite(path16, PacketWithLabel(TornLabel(i % 2 ? 'B' : 'A')), {}, {}, done.Make(), -1,
                                        0);
    done.WaitFor(1);
    if (i == 0) {
      std::fputs("writing\n", stderr);
      std::fflush(stderr);
    }
  }
}

TEST_F(MetadataServiceTest, KilledWriterLeavesOldOrNewFile) {
  const std::string path = mDir.Native("long.wav");
  ASSERT_TRUE(wftest::WriteWav(path, 48000 * 60));  // a minute of audio: a write takes a while
  const std::vector<short> samples = wftest::ReadWavSamples(path);
  ASSERT_FALSE(samples.empty());
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setenv(kTornPathVariable, path.c_str(), 1);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(pipeEnds[1], 2);
      close(pipeEnds[0]);
      execl(self, self, "--gtest_also_run_disabled_tests",
            "--gtest_filter=MetadataServiceWriter.DISABLED_TornWriteChild", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipeEnds[1]);
    // Once the first write is through, the writer does little but write: kill it at some moment of that.
    std::string said;
    char c = 0;
    while (said.find("writing\n") == std::string::npos && read(pipeEnds[0], &c, 1) == 1) said += c;
    close(pipeEnds[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + 11 * round));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself";

    EXPECT_EQ(wftest::ReadWavSamples(path), samples) << "the audio was damaged";
    const std::string label = FileLabel(path);
    EXPECT_TRUE(label == "<no xmp>" || label == TornLabel('A') || label == TornLabel('B'))
        << "torn XMP, " << label.size() << " bytes: " << label.substr(0, 40);
  }
}

}  // namespace
