/*
 * Drives the metadata service on real media files in a temporary folder: packets queued for a path
 * are written by a worker, answered by the reader while they wait, and reported through
 * completions and station messages. Tests either let the shared worker run and call Flush, or
 * install a manual executor and step the passes by hand. Completions arrive through the main
 * queue, which the test thread must drain before it checks a result. The fixture starts the XMP
 * toolkit before each of its tests and shuts the service down before ending it. The
 * MetadataServiceWriter tests do their work only in child processes that parent tests start.
 */
#include "importers/MetadataService.h"
#include "importers/XMPFileWriter.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/file.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "calder/FileManager.h"
#include "kiln/File.h"
#include "kiln/Listener.h"
#include "kiln/MainThreadQueue.h"
#include "kiln/StationRegistry.h"
#include "kiln/StationUtils.h"
#include "support/DateTimeRecords.h"
#include "support/MainThreadDrain.h"
#include "support/WrenfoldProbeImporters.h"
#include "support/MediaFiles.h"
#include "support/TempDir.h"
#include "support/WrenfoldProbeZepcore.h"
#include "wrenfold/Wrenfold.h"
#include "xmp/TXMPDocOps.h"
#include "xmp/TXMPFiles.h"
#include "xmp/TXMPMeta.h"
#include "xmp/XMPNamespaces.h"
#include "tundra/SDKErrors.h"
#include "zepcore/DebugDatabase.h"
#include "zepcore/Executor.h"
#include "zepcore/HighPrecisionTime.h"

namespace {

using Ost::MetadataService;
using wftest::DrainUntil;
using Meta = TXMPMeta<std::string>;
using Files = TXMPFiles<std::string>;
using Xmp::Schema;
using Xmp::SchemaURI;

// The worker's verdicts as the tests meet them. kFailure stands for a superseded job, a packet
// that does not parse, a job given up after its last try and a format no handler takes. The cast
// is needed because the literals exceed the int32_t range.
constexpr int32_t kFailure = static_cast<int32_t>(0xA00F0001u);
constexpr int32_t kNotWritable = static_cast<int32_t>(0xA00F0003u);
constexpr int32_t kChanged = static_cast<int32_t>(0xA00F0009u);
// Unlike the others, this one reaches the station while the job stays queued: no completion is
// called for it.
constexpr int32_t kShared = static_cast<int32_t>(0xA00F0005u);
// Larger than the padding the handlers give a packet: it does not fit in place.
const std::string kLongLabel(8192, 'L');

// Results of write completions, and whether each ran on the thread that drains the main queue.
struct Completions {
  std::vector<int> mResults;
  bool mAllOnMainThread = true;
  // The returned function captures this object, so a Completions must live until its write has
  // ended. The thread noted is the one calling Make, which has to be the thread that later drains
  // the queue.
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
    // Messages of other kinds give a null pointer here and are passed over, so the list holds
    // failed writes only.
    if (const auto* failed = Ost::MetadataWriteFailedMessage::FromMessage(message))
      mFailures.emplace_back(failed->mPath, failed->mResult);
  }
};

// A packet with the label set, on top of the base packet when one is given.
CL::BinaryData LabelPacket(const std::string& label, const CL::BinaryData& base = CL::BinaryData()) {
  Meta meta;
  // Parsing the base first keeps its other properties; the label is then set over whatever label
  // it had. Without a base the packet starts from empty metadata.
  if (!base.IsEmpty()) meta.ParseFromBuffer(static_cast<const char*>(base.GetData()), base.GetSize());
  meta.SetProperty(SchemaURI(Schema::kXMP), "Label", label.c_str());
  std::string packet;
  meta.SerializeToBuffer(&packet);
  return CL::BinaryData(packet.data(), packet.size());
}

// Names the file of a writer child process.
constexpr const char* kTornPathVariable = "WRENFOLD_TEST_TORN_WRITE_PATH";

// The path a writer child process works on, with the toolkit started; none unless a parent test runs it.
std::optional<UTF16String> WriterChildTarget() {
  const char* target = std::getenv(kTornPathVariable);
  // The variable is tested before the toolkit is started, so a run without a parent test leaves
  // the toolkit alone and gets no path.
  if (!target || !Meta::Initialize() || !Files::Initialize(0)) return std::nullopt;
  return zepcore::UTF8ToUTF16(target);
}

// Has the file open in the file manager's books; the worker asks it to close before each write.
class HookOwner final : public CL::IOpenFileOwner {
  KILN_IMPLEMENT_UNKNOWN(CL::IOpenFileOwner)

 public:
  std::function<Kiln::SInt32()> mOnClose;
  // Without a hook the owner agrees to close by answering 0. A test can return another value to
  // refuse, which keeps the worker from writing, or use the call to act in the middle of a pass.
  Kiln::SInt32 CloseOpenFile(Kiln::SInt32) override { return mOnClose ? mOnClose() : 0; }
};

// Sets access and modification time to now plus fromNow, in whole seconds; a negative value lies
// in the past. The tests move times by several seconds or more, so that a change shows whatever
// the machine's speed.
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
    // The order matters: Shutdown ends the worker's jobs, the drain delivers the completions and
    // messages it posted, and only then are the executors taken back and the toolkit ended, in the
    // reverse order of SetUp.
    MetadataService::Shutdown();
    DrainUntil([] { return Kiln::MainThreadQueue::PendingCount() == 0; });
    wftest::WrenfoldProbe::SetSharedExecutors(nullptr, nullptr);
    Files::Terminate();
    Meta::Terminate();
  }

  // The worker's pool becomes a queue the test runs by hand.
  std::shared_ptr<zepcore::threads::ManualExecutor> UseManualWorker() {
    auto manual = zepcore::threads::CreateManualExecutor();
    // Nothing is written until the test calls RunAll or RunPending. A test whose service already
    // has a worker calls Shutdown first, since the executor is picked up by the next worker.
    wftest::WrenfoldProbe::SetSharedExecutors(nullptr, manual);
    return manual;
  }

  static CL::BinaryData PacketWithLabel(const std::string& label, const CL::BinaryData& base = CL::BinaryData()) {
    return LabelPacket(label, base);
  }
  static std::string Property(const CL::BinaryData& packet, Schema schema, const char* name) {
    // The marked texts keep an empty packet and a missing property apart from an empty value, and
    // show in a failed comparison what went wrong.
    if (packet.IsEmpty()) return "<empty packet>";
    Meta meta(static_cast<const char*>(packet.GetData()), packet.GetSize());
    std::string value;
    return meta.GetProperty(SchemaURI(schema), name, &value) ? value : "<absent>";
  }
  static std::string LabelOf(const CL::BinaryData& packet) { return Property(packet, Schema::kXMP, "Label"); }
  // What the file itself holds now, read through the toolkit.
  static std::string FileLabel(const std::string& path) {
    // Besides a label, the answer can be no open, no XMP, no label or a toolkit error, whose
    // exception is turned into text so that a comparison fails instead of the test aborting.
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
  // Returns when the flush has reported back, which does not mean that everything was written: a
  // job held by a file user is still queued afterwards. Tests that expect a result wait for its
  // completion as well.
  static void Flush() {
    bool done = false;
    MetadataService::FlushPendingMetadataWrites([&done] { done = true; });
    ASSERT_TRUE(DrainUntil([&] { return done; }));
  }
  // Queues the label for the path and answers the write's result once it is done.
  // 2 when the write did not end; its completion may still come, so it owns what it writes to.
  static int Write(const UTF16String& path, const std::string& label) {
    const auto result = std::make_shared<std::optional<int>>();
    const MetadataService::Completion done = [result](int r) { *result = r; };
    // 1 means the job was refused when it was queued, so callers comparing with 0 catch a refusal,
    // a failed write and a write that did not end alike.
    if (MetadataService::QueueMetadataWrite(path, PacketWithLabel(label), {}, {}, done, -1, 0) != 0) return 1;
    Flush();
    return DrainUntil([&] { return result->has_value(); }) ? **result : 2;
  }
  static struct stat Status(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status;
  }
  // Copies in progress (or left behind) in the folder.
  std::vector<std::string> Copies() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(mDir.Native("")))
      if (entry.path().filename().string().find(".wf-") != std::string::npos)
        names.push_back(entry.path().filename().string());
    return names;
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
    EXPECT_FALSE(wftest::WrenfoldProbe::HasPendingMetadataWrite(path16));
    CL::BinaryData kept;
    EXPECT_FALSE(wftest::WrenfoldProbe::PendingMetadataPacket(path16, kept)) << "a written packet is not served any more";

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
  // Renaming the copy over the link's own path would have left a plain file here and the old
  // content in real.wav.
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
  // The older job ends as soon as the newer one is queued. The worker has not run a step yet, so
  // its kFailure cannot come from an attempt at writing.
  ASSERT_TRUE(first.WaitFor(1));
  EXPECT_EQ(first.mResults, std::vector<int>{kFailure});
  EXPECT_TRUE(second.mResults.empty());
  worker->RunAll();
  ASSERT_TRUE(second.WaitFor(1));
  EXPECT_EQ(second.mResults, std::vector<int>{0});
  EXPECT_EQ(first.mResults.size(), 1u);
  EXPECT_EQ(FileLabel(path), "second");
}

// A newer packet queued while a write of the path is under way: the older job is superseded, which is
// no failure of the path, and the newer packet stays what the reader answers until it is written.
TEST_F(MetadataServiceTest, AWriteReplacedDuringAPassPostsNoFailureAndKeepsTheNewerPacket) {
  FailureListener listener;
  const Kiln::ImmutableString station = Kiln::StationRegistry::RegisterUniqueStation("Test.MetadataFailures");
  ASSERT_EQ(Kiln::StationUtils::AddListener(station, &listener), 0);
  struct Case {
    const char* name;
    Kiln::SInt32 closeAnswer;  // the owner's answer when the first write asks it to close
    int firstResult;
    const char* labelAfterFirstPass;
  };
  // In the first row the owner refuses to close with -5, so "first" is not written; with a newer
  // job waiting it ends as kFailure instead of being retried. In the second row the owner agrees,
  // "first" is written and ends with 0, and "second" follows in the next pass.
  const Case cases[] = {{"replaced before it was written", -5, kFailure, "<no xmp>"},
                        {"replaced while it was written", 0, 0, "first"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::to_string(&c - cases) + ".wav";
    const std::string path = mDir.Native(name);
    const UTF16String path16 = mDir.UTF16(name);
    ASSERT_TRUE(wftest::WriteWav(path));
    auto worker = UseManualWorker();
    listener.mFailures.clear();
    Completions first, second;
    HookOwner owner;
    bool asked = false;
    // Runs in the middle of the first pass, when the worker asks for the file, and queues the
    // newer packet there. The flag keeps the second write from queueing again and lets it through
    // with 0.
    owner.mOnClose = [&]() -> Kiln::SInt32 {
      if (asked) return 0;
      asked = true;
      EXPECT_EQ(MetadataService::QueueMetadataWrite(path16, PacketWithLabel("second"), {}, {}, second.Make(), -1, 0,
                                                    station),
                0);
      return c.closeAnswer;
    };
    CL::FileManager::RegisterOpenFile(&owner, path16, 0, 1);
    ASSERT_EQ(MetadataService::QueueMetadataWrite(path16, PacketWithLabel("first"), {}, {}, first.Make(), -1, 0, station),
              0);
    worker->RunPending();  // the first pass only
    ASSERT_TRUE(first.WaitFor(1));
    EXPECT_EQ(first.mResults, std::vector<int>{c.firstResult});
    EXPECT_EQ(FileLabel(path), c.labelAfterFirstPass);
    CL::BinaryData read;
    ASSERT_EQ(MetadataService::ReadMetadataFromPath(path16, false, read, nullptr, nullptr), 0);
    EXPECT_EQ(LabelOf(read), "second") << "the newer packet is still what the path holds";
    worker->RunAll();
    ASSERT_TRUE(second.WaitFor(1));
    EXPECT_EQ(second.mResults, std::vector<int>{0});
    EXPECT_EQ(FileLabel(path), "second");
    DrainUntil([] { return Kiln::MainThreadQueue::PendingCount() == 0; });
    EXPECT_TRUE(listener.mFailures.empty()) << "a replaced write is no failure";
    // Each row gets a manual executor of its own, so the worker is ended before the executors are
    // reset. The owner is unregistered before it goes out of scope.
    CL::FileManager::UnregisterOpenFile(&owner);
    MetadataService::Shutdown();
    wftest::WrenfoldProbe::SetSharedExecutors(nullptr, nullptr);
  }
  // Replaced in the queue, before any pass.
  listener.mFailures.clear();
  Completions older;
  ASSERT_TRUE(wftest::WritePng(mDir.Native("queued.png")));
  ASSERT_EQ(MetadataService::QueueMetadataWrite(mDir.UTF16("queued.png"), PacketWithLabel("a"), {}, {}, older.Make(), -1,
                                                0, station),
            0);
  ASSERT_EQ(MetadataService::QueueMetadataWrite(mDir.UTF16("queued.png"), PacketWithLabel("b"), {}, {}, {}, -1, 0, station),
            0);
  Flush();
  // The shared worker runs this part, so "a" may be written before "b" arrives. Either way its
  // completion comes, and its result is left unchecked; what counts is that no failure is posted.
  ASSERT_TRUE(older.WaitFor(1));
  DrainUntil([] { return Kiln::MainThreadQueue::PendingCount() == 0; });
  EXPECT_TRUE(listener.mFailures.empty());
  Kiln::StationUtils::RemoveListener(station, &listener);
  Kiln::StationRegistry::DisposeStation(station);
}

TEST_F(MetadataServiceTest, WriteWaitsForTheLastFileUse) {
  const std::string path = mDir.Native("held.wav");
  ASSERT_TRUE(wftest::WriteWav(path));
  const UTF16String path16 = mDir.UTF16("held.wav");
  // Uses are counted: two Begin calls need two End calls before the path is free. Both Flush calls
  // below return with the job still held.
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
  // The extra End leaves the count at 0; had it gone below, a later Begin would not have held the
  // path.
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
  // Holds the path for at least 300 microseconds at a time and compares bytes and modification
  // time at both ends of the hold. The 200 microseconds between holds give the writer its chance.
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
  // All twenty completions come, though jobs overtaken by a newer one end without being written.
  // Nothing replaces v19, so the last result has to be 0.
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
  // The stamp is the time seen at the read, two minutes back. Moving the file to five seconds back
  // makes it differ, and the write is refused with kChanged rather than overwriting the other
  // program's work.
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
  // Just the stale row passes a stamp; 0 turns the check for outside changes off. The garbled
  // packet ends after 15 bytes, in the middle of a tag, and cannot be parsed.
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
    EXPECT_FALSE(wftest::WrenfoldProbe::HasPendingMetadataWrite(mDir.UTF16(cases[i].name))) << "queued again for a retry";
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
  // Retry delays pass on this clock, so the test moves it forward instead of waiting; the manual
  // worker then runs the tries that have come due.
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
  // The RunAll above was the first try, so the loop makes kMaxUnlimitedTries - 1 more. With a
  // limit of 3, say, the job is found pending after tries 1 and 2, and the second turn of the loop
  // uses up the last try.
  for (int tries = 1; tries < MetadataService::kMaxUnlimitedTries; ++tries) {
    EXPECT_TRUE(wftest::WrenfoldProbe::HasPendingMetadataWrite(path16)) << "gave up after " << tries;
    clock.AdvanceMillis(MetadataService::kRetryDelayMilliseconds);
    worker->RunAll();
  }
  ASSERT_TRUE(done.WaitFor(1));
  EXPECT_EQ(done.mResults, std::vector<int>{kFailure});
  // Giving up takes the job off the queue but not the packet from the reader: the edit can still
  // be read although the file did not get it.
  EXPECT_FALSE(wftest::WrenfoldProbe::HasPendingMetadataWrite(path16));
  ASSERT_TRUE(DrainUntil([&] { return !listener.mFailures.empty(); }));
  EXPECT_EQ(listener.mFailures[0], std::make_pair(path16, kFailure));
  CL::BinaryData kept;
  ASSERT_TRUE(wftest::WrenfoldProbe::PendingMetadataPacket(path16, kept));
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
  // held.png has a user throughout, so its job cannot be written, while free.png goes through: a
  // waiting job does not block other paths.
  MetadataService::BeginFileUse(mDir.UTF16("held.png"));
  Completions freeDone, heldDone;
  ASSERT_EQ(MetadataService::QueueMetadataWrite(mDir.UTF16("held.png"), PacketWithLabel("h"), {}, {}, heldDone.Make(), -1, 0), 0);
  Flush();  // the held job now waits for its retry
  ASSERT_TRUE(wftest::WrenfoldProbe::HasPendingMetadataWrite(mDir.UTF16("held.png")));
  ASSERT_EQ(MetadataService::QueueMetadataWrite(mDir.UTF16("free.png"), PacketWithLabel("f"), {}, {}, freeDone.Make(), -1, 0), 0);
  ASSERT_TRUE(freeDone.WaitFor(1));
  ASSERT_TRUE(heldDone.mResults.empty());
  // Shutdown calls the held job's completion with kFailure, so its caller is not left waiting for
  // an answer.
  MetadataService::Shutdown();  // the final pass finds the held job still waiting
  ASSERT_TRUE(heldDone.WaitFor(1));
  EXPECT_EQ(freeDone.mResults, std::vector<int>{0});
  EXPECT_EQ(heldDone.mResults, std::vector<int>{kFailure});
  EXPECT_EQ(FileLabel(free), "f");
  EXPECT_EQ(FileLabel(held), "<no xmp>");
  MetadataService::EndFileUse(mDir.UTF16("held.png"));
}

// ---- Where the bytes go --------------------------------------------------------------------------

// A packet that fits the space of the file's packet is written where it lies: the file keeps its
// inode, its other names and its other writers.
TEST_F(MetadataServiceTest, AnEditThatFitsIsWrittenInPlace) {
  const std::string path = mDir.Native("rec.wav");
  ASSERT_TRUE(wftest::WriteWav(path));
  const UTF16String path16 = mDir.UTF16("rec.wav");
  // The first write puts a padded packet into the file. That goes through a copy, so inode and
  // size are taken only afterwards.
  ASSERT_EQ(Write(path16, "first"), 0);
  const std::vector<short> samples = wftest::ReadWavSamples(path);
  const struct stat before = Status(path);
  const std::string link = mDir.Native("rec-link.wav");
  ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
  // A descriptor follows the inode, not the name. Had the second write replaced the file, the four
  // bytes appended below would have gone into the old inode and been missing from the path.
  const int recorder = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);  // still writing the file
  ASSERT_GE(recorder, 0);

  EXPECT_EQ(Write(path16, "second"), 0);
  EXPECT_EQ(Status(path).st_ino, before.st_ino);
  EXPECT_EQ(Status(path).st_size, before.st_size);
  EXPECT_EQ(FileLabel(link), "second") << "the other name sees the new XMP";
  EXPECT_EQ(wftest::ExifToolTag(path, "XMP-xmp:Label"), "second");
  EXPECT_EQ(wftest::ReadWavSamples(path), samples);
  ASSERT_EQ(::write(recorder, "TAIL", 4), 4);
  ::close(recorder);
  EXPECT_TRUE(mDir.ReadText("rec.wav").ends_with("TAIL")) << "the recorder's bytes reach the path";
  EXPECT_TRUE(Copies().empty());
}

// A packet that does not fit needs a copy, which a file with other names or another writer must not
// get: the edit waits, queued and answered by the reader, and the host hears why.
TEST_F(MetadataServiceTest, AnEditThatDoesNotFitWaitsWhileTheFileIsShared) {
  zepcore::utility::ScopedFakeClock clock;
  FailureListener listener;
  const Kiln::ImmutableString station = Kiln::StationRegistry::RegisterUniqueStation("Test.MetadataFailures");
  ASSERT_EQ(Kiln::StationUtils::AddListener(station, &listener), 0);
  for (const bool linked : {true, false}) {
    SCOPED_TRACE(linked ? "another name" : "another writer");
    const std::string name = linked ? "linked.wav" : "written.wav";
    const std::string path = mDir.Native(name);
    const UTF16String path16 = mDir.UTF16(name);
    ASSERT_TRUE(wftest::WriteWav(path));
    // Leaves a packet in the file, so that the long label is a matter of too little room: 8192
    // bytes do not go into the padding.
    ASSERT_EQ(Write(path16, "first"), 0);
    const std::string link = mDir.Native("other-name.wav");
    int writer = -1;
    if (linked)
      ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    else
      ASSERT_GE(writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC), 0);
    const std::string before = mDir.ReadText(name);

    MetadataService::Shutdown();  // the next worker is the test's
    auto worker = UseManualWorker();
    listener.mFailures.clear();
    Completions done;
    ASSERT_EQ(MetadataService::QueueMetadataWrite(path16, PacketWithLabel(kLongLabel), {}, {}, done.Make(), -1, 0,
                                                  station),
              0);
    worker->RunAll();
    ASSERT_TRUE(DrainUntil([&] { return !listener.mFailures.empty(); }));
    EXPECT_EQ(listener.mFailures, (std::vector<std::pair<UTF16String, int32_t>>{{path16, kShared}}));
    EXPECT_TRUE(done.mResults.empty()) << "kept for another try";
    EXPECT_TRUE(wftest::WrenfoldProbe::HasPendingMetadataWrite(path16));
    EXPECT_EQ(mDir.ReadText(name), before) << "the file is left alone";
    CL::BinaryData read;
    ASSERT_EQ(MetadataService::ReadMetadataFromPath(path16, false, read, nullptr, nullptr), 0);
    EXPECT_EQ(LabelOf(read), kLongLabel);

    // Once the file is its own again, the next try writes it.
    if (linked)
      ASSERT_EQ(::unlink(link.c_str()), 0);
    else
      ::close(writer);
    clock.AdvanceMillis(MetadataService::kRetryDelayMilliseconds);
    worker->RunAll();
    ASSERT_TRUE(done.WaitFor(1));
    EXPECT_EQ(done.mResults, std::vector<int>{0});
    EXPECT_EQ(listener.mFailures.size(), 1u) << "reported once";
    EXPECT_EQ(FileLabel(path), kLongLabel);
    MetadataService::Shutdown();
    wftest::WrenfoldProbe::SetSharedExecutors(nullptr, nullptr);
  }
  Kiln::StationUtils::RemoveListener(station, &listener);
  Kiln::StationRegistry::DisposeStation(station);
}

TEST_F(MetadataServiceTest, ACopyKeepsOwnerGroupAndModeAndFitsTheLongestNames) {
  // Linux allows 255 bytes in a name, so five are left here. A copy named by adding a longer
  // marker to the file's own name could not be created, and the write would fail.
  const std::string name = std::string(246, 'n') + ".wav";  // 250 bytes
  const std::string path = mDir.Native(name);
  ASSERT_TRUE(wftest::WriteWav(path));
  // Only root may give a file away to other ids, so without it the owner checks are left out and
  // the test ends as skipped after its other checks have run.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 4321, 8765), 0);
  }
  // 0604 is a mode that a newly created file does not get from the usual umask, so finding it on
  // the copy means it was carried over.
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  const UTF16String path16 = mDir.UTF16(name);
  for (const std::string& label : {std::string("first"), kLongLabel}) {  // no packet yet, then one too large
    SCOPED_TRACE(label.size());
    const ino_t inode = Status(path).st_ino;
    ASSERT_EQ(Write(path16, label), 0);
    EXPECT_NE(Status(path).st_ino, inode) << "written through a copy";
    EXPECT_EQ(FileLabel(path), label);
    EXPECT_EQ(Status(path).st_mode & 07777, 0604u);
    if (root) {
      EXPECT_EQ(Status(path).st_uid, 4321u);
      EXPECT_EQ(Status(path).st_gid, 8765u);
    }
  }
  EXPECT_TRUE(Copies().empty());
  if (!root) GTEST_SKIP() << "owner and group are kept only where the writer may give them: run as root";
}

TEST_F(MetadataServiceTest, StrayCopiesGoWithTheNextWriteToTheirFolder) {
  // Four names for the sweep: two are copies nobody holds and go, one merely contains the marker
  // after other text and stays, and one is locked like a copy in use.
  mDir.WriteText(".wf-Ab12Cd.wav", "left by a killed writer");
  mDir.WriteText(".wf-Ef34Gh", "no extension");
  mDir.WriteText("take.wf-Ab12Cd.wav", "a user's file");
  mDir.WriteText(".wf-Zz99Yy.wav", "a writer at work");
  const int live = ::open(mDir.Native(".wf-Zz99Yy.wav").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  // A flock belongs to the open file description, so it also holds against another descriptor on
  // the same file within this process. Holding the lock is what marks the copy as in use.
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  ASSERT_TRUE(wftest::WritePng(mDir.Native("still.png")));
  ASSERT_EQ(Write(mDir.UTF16("still.png"), "x"), 0);
  EXPECT_FALSE(std::filesystem::exists(mDir.Native(".wf-Ab12Cd.wav")));
  EXPECT_FALSE(std::filesystem::exists(mDir.Native(".wf-Ef34Gh")));
  EXPECT_TRUE(std::filesystem::exists(mDir.Native("take.wf-Ab12Cd.wav")));
  EXPECT_TRUE(std::filesystem::exists(mDir.Native(".wf-Zz99Yy.wav"))) << "a live writer's copy stays";
  ::close(live);
}

// What a copy costs users against what an edit in place does, on a 200 MB file.
TEST_F(MetadataServiceTest, AnInPlaceEditOfALargeFileHoldsUsersBriefly) {
  auto worker = UseManualWorker();
  const std::string path = mDir.Native("long.wav");
  constexpr uint32_t kDataBytes = 200u << 20;
  {
    // By hand, with the media bytes a hole, so that making it costs nothing: header, the samples, then
    // a packet with the handlers' padding (at the end, so that the copy's packet grows in place).
    Meta meta;
    meta.SetProperty(SchemaURI(Schema::kXMP), "Label", "first");
    std::string packet;
    // 2048 bytes of padding take "second" with ease but not the 8192 bytes of kLongLabel, which
    // decides the path each timed write takes.
    meta.SerializeToBuffer(&packet, 0, 2048);
    // RIFF chunks start at even offsets; the blank makes the packet's length even so that no pad
    // byte is needed.
    if (packet.size() % 2) packet += ' ';
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    // A 16-byte format chunk: PCM, one channel, 48000 samples a second, 48000 * 2 = 96000 bytes a
    // second, 2 bytes a frame, 16 bits.
    const std::string fmt = std::string("fmt ") + u32(16) + std::string{1, 0, 1, 0} + u32(48000) + u32(96000) +
                            std::string{2, 0, 16, 0};
    const std::string pmx = "_PMX" + u32(static_cast<uint32_t>(packet.size())) + packet;
    const std::string data = "data" + u32(kDataBytes);
    // The RIFF size leaves out its own 8 bytes of header, and counts the 4 of "WAVE" and the
    // chunks, including the sample bytes that are not in the string.
    const std::string header =
        "RIFF" + u32(static_cast<uint32_t>(4 + fmt.size() + data.size() + kDataBytes + pmx.size())) + "WAVE" + fmt + data;
    mDir.WriteText("long.wav", header);
    // Growing the file leaves a hole that reads as zeros, so the samples need not be written; the
    // packet is then appended behind it.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(header.size() + kDataBytes)), 0);
    const int file = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, pmx.data(), pmx.size()), static_cast<ssize_t>(pmx.size()));
    ::close(file);
  }
  ASSERT_EQ(FileLabel(path), "first");
  const UTF16String path16 = mDir.UTF16("long.wav");
  const auto bytesWritten = [] {
    // wchar counts the bytes this process has passed to write calls, in all its threads. The
    // number starts 7 characters after the place found, the length of "wchar: "; without the entry
    // the result is 0.
    const std::string io = wftest::RunCommand("cat /proc/" + std::to_string(::getpid()) + "/io");
    const size_t at = io.find("wchar: ");
    return at == std::string::npos ? 0ull : std::stoull(io.substr(at + 7));
  };
  // The time a pass holds the path is the longest a user waits for it.
  const auto timedWrite = [&](const std::string& label, uint64_t& outBytes) {
    Completions done;
    EXPECT_EQ(MetadataService::QueueMetadataWrite(path16, PacketWithLabel(label), {}, {}, done.Make(), -1, 0), 0);
    const uint64_t bytes = bytesWritten();
    const auto start = std::chrono::steady_clock::now();
    worker->RunAll();
    const auto held = std::chrono::steady_clock::now() - start;
    outBytes = bytesWritten() - bytes;
    EXPECT_TRUE(done.WaitFor(1));
    EXPECT_EQ(done.mResults, std::vector<int>{0});
    EXPECT_EQ(FileLabel(path), label);
    return held;
  };
  const ino_t inode = Status(path).st_ino;
  uint64_t inPlaceBytes = 0, copyBytes = 0;
  const auto inPlace = timedWrite("second", inPlaceBytes);
  EXPECT_EQ(Status(path).st_ino, inode);
  const auto copy = timedWrite(kLongLabel, copyBytes);
  EXPECT_NE(Status(path).st_ino, inode);
  // Below 1 MiB for the edit in place against more than the full 209,715,200 bytes for the copy,
  // whose hole is written out as bytes.
  EXPECT_LT(inPlaceBytes, 1u << 20) << "the media bytes stay where they are";
  EXPECT_GT(copyBytes, static_cast<uint64_t>(kDataBytes));
  // What users wait for is the bytes a pass writes and syncs, checked above; the times depend on the
  // machine, so they are reported, not compared.
  RecordProperty("in_place_ms", std::to_string(std::chrono::duration<double, std::milli>(inPlace).count()));
  RecordProperty("copy_ms", std::to_string(std::chrono::duration<double, std::milli>(copy).count()));
}

// ---- The reader ---------------------------------------------------------------------------------

TEST_F(MetadataServiceTest, QueuedPacketIsAnsweredUntilTheFileChanges) {
  auto worker = UseManualWorker();
  const std::string path = mDir.Native("queued.png");
  ASSERT_TRUE(wftest::WritePng(path));
  // A minute back, so that the outside write below is sure to leave a different time from the
  // stamp.
  SetModificationTime(path, std::chrono::seconds(-60));
  const UTF16String path16 = mDir.UTF16("queued.png");
  const uint64_t stamp = MetadataService::GetMetadataModificationTime(path16);
  ASSERT_EQ(MetadataService::QueueMetadataWrite(path16, PacketWithLabel("queued"), {}, {}, {}, -1, stamp), 0);

  CL::BinaryData packet;
  // outdated starts as true and canWrite as false, the opposite of what is expected, so the checks
  // show that the call set them.
  bool canWrite = false, outdated = true;
  ASSERT_EQ(MetadataService::ReadMetadataFromPath(path16, true, packet, &canWrite, &outdated), 0);
  EXPECT_EQ(LabelOf(packet), "queued");
  EXPECT_TRUE(canWrite);
  EXPECT_FALSE(outdated);

  // Another program's write changes the file's time, so it no longer matches the stamp of the
  // queued packet. From then on the reader answers with the file's content.
  ASSERT_TRUE(wftest::ExifToolWrite(path, "XMP-xmp:Label=outside"));
  ASSERT_EQ(MetadataService::ReadMetadataFromPath(path16, false, packet, &canWrite, &outdated), 0);
  EXPECT_EQ(LabelOf(packet), "outside");
  worker->RunAll();
}

// A packet over the bound is not parsed (a large one stalls the open for seconds), and the file is
// then not writable: a write would replace what was not read.
TEST_F(MetadataServiceTest, APacketOverTheBoundIsNotReadAndReportedOnce) {
  const std::string path = mDir.Native("heavy.wav");
  ASSERT_TRUE(wftest::WriteWav(path));
  const UTF16String path16 = mDir.UTF16("heavy.wav");
  ASSERT_EQ(Write(path16, kLongLabel), 0);
  // The label alone has 8192 bytes, twice this bound, so the packet is over it; the 1048576 put
  // back later lets it through again.
  zepcore::debug::DebugDatabase::Instance().SetEntry("MaxXMPPacketBytes", "4096");
  // Puts the bound back on each way out, an ASSERT included, since the entry is shared by the
  // whole process.
  struct Restore {
    ~Restore() { zepcore::debug::DebugDatabase::Instance().SetEntry("MaxXMPPacketBytes", "1048576"); }
  } restore;
  for (int read = 0; read < 2; ++read) {
    SCOPED_TRACE(read);
    Ost::SDKErrors::ClearSDKWarningString();
    CL::BinaryData packet;
    bool canWrite = true;
    ASSERT_EQ(MetadataService::ReadMetadataFromPath(path16, true, packet, &canWrite, nullptr), 0);
    EXPECT_EQ(LabelOf(packet), "<absent>");
    EXPECT_FALSE(canWrite);
    EXPECT_FALSE(wftest::WrenfoldProbe::HasPendingMetadataWrite(path16)) << "nothing stamped";
    const UTF16String warning = Ost::SDKErrors::GetSDKWarningString();
    if (read == 0)
      EXPECT_NE(warning.find(u"heavy.wav"), UTF16String::npos) << zepcore::UTF16ToUTF8(warning);
    else
      EXPECT_TRUE(warning.empty()) << "reported once";
  }
  zepcore::debug::DebugDatabase::Instance().SetEntry("MaxXMPPacketBytes", "1048576");
  CL::BinaryData packet;
  ASSERT_EQ(MetadataService::ReadMetadataFromPath(path16, false, packet, nullptr, nullptr), 0);
  EXPECT_EQ(LabelOf(packet), kLongLabel) << "within the bound it is read";
}

TEST_F(MetadataServiceTest, StampingGivesIdentifiersAndQueuesThem) {
  auto worker = UseManualWorker();
  const std::string path = mDir.Native("fresh.png");
  ASSERT_TRUE(wftest::WritePng(path));
  const UTF16String path16 = mDir.UTF16("fresh.png");

  CL::BinaryData packet;
  bool canWrite = false, outdated = false;
  // The second argument allows stamping. Without it the file's missing identifiers are reported as
  // outdated, but nothing is created or queued.
  ASSERT_EQ(MetadataService::ReadMetadataFromPath(path16, false, packet, &canWrite, &outdated), 0);
  EXPECT_TRUE(outdated);
  EXPECT_EQ(Property(packet, Schema::kXMPMM, "DocumentID"), "<absent>");
  EXPECT_FALSE(wftest::WrenfoldProbe::HasPendingMetadataWrite(path16)) << "queued without permission to stamp";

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
  EXPECT_TRUE(wftest::WrenfoldProbe::HasPendingMetadataWrite(path16));

  worker->RunAll();
  EXPECT_FALSE(wftest::WrenfoldProbe::HasPendingMetadataWrite(path16));
  EXPECT_EQ(wftest::ExifToolTag(path, "XMP-xmpMM:DocumentID"), documentID);
  // Read back from the file: the identifiers hold and nothing more is queued.
  ASSERT_EQ(MetadataService::ReadMetadataFromPath(path16, true, packet, &canWrite, &outdated), 0);
  EXPECT_FALSE(outdated);
  EXPECT_EQ(Property(packet, Schema::kXMPMM, "DocumentID"), documentID);
  EXPECT_FALSE(wftest::WrenfoldProbe::HasPendingMetadataWrite(path16));
}

TEST_F(MetadataServiceTest, ReadOnlyAndUnreadableFilesAreNeverStamped) {
  auto worker = UseManualWorker();
  const std::string locked = mDir.Native("locked.wav");
  ASSERT_TRUE(wftest::WriteWav(locked));
  // 0444 takes away the write permission while the format stays writable, which is why canWrite is
  // true and yet nothing is queued.
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  // A PNG whose XMP does not parse: the read fails, so the XMP it holds must not be replaced.
  const std::string broken = mDir.Native("broken.png");
  ASSERT_TRUE(wftest::WritePng(broken));
  const std::string brokenXmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><broken";
  {
    // exiftool refuses to write a packet that does not parse, so the chunk goes in by hand.
    std::string png = mDir.ReadText("broken.png");
    // The five zeros after the keyword end it, leave the compression flag and method at 0, and
    // leave the language and translated keyword empty.
    std::string data = std::string("XML:com.adobe.xmp") + std::string(5, '\0') + brokenXmp;
    std::string chunk;
    const uint32_t size = static_cast<uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>((size >> shift) & 0xFF);
    std::string typed = "iTXt" + data;
    // The chunk's CRC covers type and data. It is the usual CRC-32, worked bit by bit: shift right
    // and apply the polynomial when the bit shifted out was 1. A wrong value could get the chunk
    // dropped as damaged, and the test would no longer reach the XMP parser.
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : typed) {
      crc ^= c;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    chunk += typed;
    for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>((crc >> shift) & 0xFF);
    // 8 bytes of signature and a 25-byte header chunk (4 length, 4 type, 13 data, 4 checksum) make
    // 33.
    png.insert(33, chunk);  // after the signature and the header chunk
    mDir.WriteText("broken.png", png);
  }
  const std::string brokenBefore = mDir.ReadText("broken.png");

  CL::BinaryData packet;
  bool canWrite = false, outdated = false;
  ASSERT_EQ(MetadataService::ReadMetadataFromPath(mDir.UTF16("locked.wav"), true, packet, &canWrite, &outdated), 0);
  EXPECT_TRUE(canWrite) << "can-write is the handler's answer";
  EXPECT_TRUE(outdated);
  EXPECT_FALSE(wftest::WrenfoldProbe::HasPendingMetadataWrite(mDir.UTF16("locked.wav")));

  // canWrite is still true from the call before, so false here is this call's own answer.
  ASSERT_EQ(MetadataService::ReadMetadataFromPath(mDir.UTF16("broken.png"), true, packet, &canWrite, &outdated), 0);
  EXPECT_FALSE(canWrite);
  EXPECT_EQ(Property(packet, Schema::kXMPMM, "DocumentID"), "<absent>");
  EXPECT_FALSE(wftest::WrenfoldProbe::HasPendingMetadataWrite(mDir.UTF16("broken.png")));
  worker->RunAll();
  EXPECT_EQ(mDir.ReadText("broken.png"), brokenBefore);

  // The refusal is the return value of the queueing call itself, so no pass of the worker is
  // needed.
  EXPECT_EQ(MetadataService::QueueMetadataWrite(mDir.UTF16("notes.txt"), PacketWithLabel("x"), {}, {}, {}, -1, 0),
            kFailure)
      << "a format without a handler takes no write";
}

// TZ is pinned by the test's environment (UTC) and moved here with setenv.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    const char* old = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer from getenv. mHad tells an unset
    // variable from an empty one, so that the destructor restores exactly what was there.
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
  // File times count units of 100 nanoseconds from 1601, Unix times seconds from 1970. The years
  // between are 11644473600 seconds, and a second has 10000000 units.
  return (static_cast<uint64_t>(wftest::UTCSeconds(year, month, day, hour, minute, second)) + 11644473600ULL) *
         10000000ULL;
}

TEST(MetadataDates, FileTimeToXMPDateMovesThirtySecondsEarlier) {
  struct Case {
    const char* zone;
    uint64_t fileTime;  // UTC
    const char* local;  // printed with the zone
  };
  // Rows step thirty seconds back over the start of March with and without a leap day, over a new
  // year, and over a local midnight. In the last, 18:30:05 UTC is 00:00:05 on 1 July at +05:30,
  // and thirty seconds earlier is 23:59:35 on 30 June. POSIX zones have the sign reversed:
  // IST-5:30 lies east of Greenwich.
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
  // The movie is 600 seconds old. A side-car 60 seconds old is newer and gives the time; at 1200
  // seconds old it loses, unless the second argument prefers side-cars.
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
  // Side-cars are preferred in this call and still.xmp is the newer file, so a reader that went by
  // the name alone would answer its time.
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

constexpr size_t kTornLabelSize = 4 * 1024 * 1024;

// Of different sizes, so that each write moves the chunks after the XMP.
std::string TornLabel(char c) { return std::string(c == 'A' ? kTornLabelSize : kTornLabelSize / 64, c); }

// The writer process: rewrites the file's XMP with alternating large labels until it is killed. No
// fixture: it would leave a temporary folder behind.
// Disabled: it runs only as the child process that KilledWriterLeavesOldOrNewFile starts and kills.
TEST(MetadataServiceWriter, DISABLED_TornWriteChild) {
  const std::optional<UTF16String> path16 = WriterChildTarget();
  if (!path16) GTEST_SKIP() << "runs only as the writer process of KilledWriterLeavesOldOrNewFile";
  for (int i = 0;; ++i) {
    Completions done;
    // Even rounds write 4 MiB of A and odd ones 64 KiB of B (4194304 / 64 = 65536), so the file
    // grows and shrinks by turns and a label mixing both would show.
    MetadataService::QueueMetadataWrite(*path16, LabelPacket(TornLabel(i % 2 ? 'B' : 'A')), {}, {}, done.Make(), -1,
                                        0);
    done.WaitFor(1);
    if (i == 0) {
      // Tells the parent, which reads this process's stderr through a pipe, that the wait for the
      // first write is over.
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
  // readlink adds no terminating zero, so a byte is kept free for the one set below. The path is
  // needed to run this very program again as the writer.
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
      // The child hands the path over in its environment, sends stdout away and turns stderr into
      // the pipe. exec then replaces the process, so that no lock or toolkit state of the parent
      // test carries over into the writer.
      setenv(kTornPathVariable, path.c_str(), 1);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(pipeEnds[1], 2);
      close(pipeEnds[0]);
      execl(self, self, "--gtest_also_run_disabled_tests",
            "--gtest_filter=MetadataServiceWriter.DISABLED_TornWriteChild", static_cast<char*>(nullptr));
      // Reached only when exec fails. _exit skips the exit handlers copied from the parent; the
      // closed pipe ends the parent's reading, and the normal exit trips the WIFSIGNALED check.
      _exit(127);
    }
    // With its own write end open the parent would not see the end of the pipe if the writer died
    // early.
    close(pipeEnds[1]);
    // Once the first write is through, the writer does little but write: kill it at some moment of that.
    std::string said;
    char c = 0;
    while (said.find("writing\n") == std::string::npos && read(pipeEnds[0], &c, 1) == 1) said += c;
    close(pipeEnds[0]);
    // The moments run from 3 ms in round 0 to 3 + 11 * 11 = 124 ms in round 11, to catch the
    // writer at different points.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + 11 * round));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself";

    // A write in place cut short leaves its undo record, and the next write to the folder puts the
    // old packet back; a copy cut short is left for the final write below to remove.
    const std::vector<std::string> left = Copies();
    // The undo record has to be applied before the file is read, as the packet may be half written
    // until then. Without a record the file needs no repair: a copy cut short has not replaced it.
    if (std::any_of(left.begin(), left.end(), [](const std::string& n) { return n.ends_with(".undo"); }))
      Ost::XMPFileWriter::RemoveStrayCopies(mDir.Native(""));
    EXPECT_EQ(wftest::ReadWavSamples(path), samples) << "the audio was damaged";
    // Each label is one letter repeated, so comparing with the two full labels finds both a
    // mixture and a cut-off text.
    const std::string label = FileLabel(path);
    EXPECT_TRUE(label == "<no xmp>" || label == TornLabel('A') || label == TornLabel('B'))
        << "torn XMP, " << label.size() << " bytes: " << label.substr(0, 40);
  }
  // A copy the last killed writer left goes with the next write to the folder.
  EXPECT_EQ(Write(mDir.UTF16("long.wav"), "after"), 0);
  EXPECT_EQ(FileLabel(path), "after");
  EXPECT_TRUE(Copies().empty()) << Copies().front();
}

// The writer process of WritesReachTheDiskBeforeTheyCount: one write through a copy, one in place.
TEST(MetadataServiceWriter, DISABLED_SyncedWriteChild) {
  const std::optional<UTF16String> path16 = WriterChildTarget();
  if (!path16) GTEST_SKIP() << "runs only as the writer process of WritesReachTheDiskBeforeTheyCount";
  // The file starts without a packet, so the first label takes a copy; the second is shorter and
  // fits the room the first left. The order of the two cannot be changed.
  for (const char* label : {"through a copy", "in place"}) {
    Completions done;
    ASSERT_EQ(MetadataService::QueueMetadataWrite(*path16, LabelPacket(label), {}, {}, done.Make(), -1, 0), 0);
    ASSERT_TRUE(done.WaitFor(1));
    ASSERT_EQ(done.mResults, std::vector<int>{0});
  }
  MetadataService::Shutdown();
}

// The system calls of a writer, seen by strace: a copy is synced before it replaces the file, and a
// packet written in place is synced before anything reads it back.
TEST_F(MetadataServiceTest, WritesReachTheDiskBeforeTheyCount) {
  // Some systems forbid tracing, so a trial run on a harmless command decides whether the test can
  // say anything.
  if (wftest::RunCommand("strace -f -qq -o /dev/null true && echo ok") != "ok\n")
    GTEST_SKIP() << "strace cannot trace here";
  const std::string path = mDir.Native("synced.wav");
  ASSERT_TRUE(wftest::WriteWav(path));
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  // One log per thread (strace.log.<tid>), so no call is split across lines.
  const std::string log = mDir.Native("strace.log");
  // LeakSanitizer cannot run under a tracer.
  const std::string command = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" " + std::string(kTornPathVariable) + "='" +
                              path + "' strace -ff -qq -e trace=openat,fsync,fdatasync,rename,pwrite64 -o '" + log + "' '" + self +
                              "' --gtest_also_run_disabled_tests --gtest_filter=MetadataServiceWriter.DISABLED_SyncedWriteChild "
                              ">/dev/null 2>&1; echo $?";
  // The child's exit code is echoed as the only output; anything but 0 means a failed check in the
  // writer. A skipped child would exit with 0 too, so the label is checked next.
  ASSERT_EQ(wftest::RunCommand(command), "0\n");
  ASSERT_EQ(FileLabel(path), "in place");
  // Each thread's calls, blanks squeezed ("fsync(5) = 0"); the writes run on pool threads.
  std::vector<std::vector<std::string>> logs;
  for (const auto& entry : std::filesystem::directory_iterator(mDir.Native(""))) {
    if (entry.path().filename().string().rfind("strace.log.", 0) != 0) continue;
    std::istringstream text(wftest::RunCommand("cat '" + entry.path().string() + "'"));
    std::vector<std::string>& lines = logs.emplace_back();
    for (std::string line; std::getline(text, line);) {
      line.erase(std::unique(line.begin(), line.end(), [](char a, char b) { return a == ' ' && b == ' '; }), line.end());
      lines.push_back(line);
    }
  }
  // Returns the whole log of the first thread that made such a call, not the one line, because the
  // checks below depend on what that thread did before and after. An empty log means that no
  // thread made the call.
  const auto logWith = [&](const std::string& call, const std::string& text) {
    for (const auto& lines : logs)
      for (const std::string& line : lines)
        if (line.rfind(call + "(", 0) == 0 && line.find(text) != std::string::npos) return lines;
    return std::vector<std::string>();
  };
  // "call(args) = result": the result, and whether the call is the one asked for.
  const auto result = [](const std::string& line) {
    // The last " = " is taken, as arguments may contain one. "openat(...) = 7" gives 7, and a
    // failed call gives -1 without the error text behind it.
    const size_t at = line.rfind(" = ");
    return at == std::string::npos ? std::string() : line.substr(at + 3, line.find(' ', at + 3) - at - 3);
  };
  const auto isCall = [](const std::string& line, const std::string& call) { return line.rfind(call + "(", 0) == 0; };
  std::vector<std::string> lines = logWith("rename", "/.wf-");
  // The copy: the last descriptor opened on its name before the rename is synced in between.
  size_t rename = lines.size();
  std::string temp;
  for (size_t i = 0; i < lines.size(); ++i)
    if (isCall(lines[i], "rename") && lines[i].find("/.wf-") != std::string::npos && result(lines[i]) == "0") {
      rename = i;
      // The first quoted text in a rename is the source, here the copy's name; the next step cuts
      // it at the closing quote.
      temp = lines[i].substr(lines[i].find('"') + 1);
      temp = temp.substr(0, temp.find('"'));
      break;
    }
  ASSERT_LT(rename, lines.size()) << "no copy replaced the file";
  std::string fd;
  size_t opened = 0;
  // The loop does not stop at the first match: descriptors are reused, so the last open before the
  // rename is the one whose sync counts.
  for (size_t i = 0; i < rename; ++i)
    if (isCall(lines[i], "openat") && lines[i].find("\"" + temp + "\"") != std::string::npos) {
      fd = result(lines[i]);
      opened = i;
    }
  ASSERT_FALSE(fd.empty());
  bool synced = false;
  for (size_t i = opened; i < rename; ++i) synced |= lines[i] == "fsync(" + fd + ") = 0";
  EXPECT_TRUE(synced) << "the copy replaced the file unsynced";

  // In place: the packet's write is followed by a data sync of that descriptor before the file is opened again.
  lines = logWith("pwrite64", "<?xpacket begin");
  size_t write = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (isCall(lines[i], "pwrite64") && lines[i].find("<?xpacket begin") != std::string::npos) {
      write = i;
      break;
    }
  ASSERT_LT(write, lines.size()) << "nothing was written in place";
  const std::string written = lines[write].substr(lines[write].find('(') + 1);
  const std::string writeFd = written.substr(0, written.find(','));
  bool dataSynced = false;
  // The search ends at the next open of the file, since a sync after that would come too late for
  // whoever reads it back.
  for (size_t i = write + 1; i < lines.size() && !(isCall(lines[i], "openat") && lines[i].find(path) != std::string::npos); ++i)
    dataSynced |= lines[i] == "fdatasync(" + writeFd + ") = 0";
  EXPECT_TRUE(dataSynced) << "read back before it reached the disk";
}

}  // namespace
