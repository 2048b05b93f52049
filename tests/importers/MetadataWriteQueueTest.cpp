#include "importers/MetadataWriteQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "importers/FileUseGate.h"
#include "kiln/MainThreadQueue.h"
#include "support/MainThreadDrain.h"
#include "support/MediaFiles.h"
#include "support/TempDir.h"
#include "xmp/TXMPFiles.h"
#include "xmp/TXMPMeta.h"
#include "xmp/XMPNamespaces.h"
#include "zepcore/Executor.h"

namespace {

using Meta = TXMPMeta<std::string>;
using Files = TXMPFiles<std::string>;
using Ost::FileUseGate;
using Ost::MetadataWriteQueue;
using wftest::DrainUntil;

constexpr int32_t kFailure = static_cast<int32_t>(0xA00F0001u);

CL::BinaryData LabelPacket(const std::string& label) {
  Meta meta;
  meta.SetProperty(Xmp::SchemaURI(Xmp::Schema::kXMP), "Label", label.c_str());
  std::string packet;
  meta.SerializeToBuffer(&packet);
  return CL::BinaryData(packet.data(), packet.size());
}

// The queue over a worker the test runs by hand and a gate of its own: what the service gives it.
class MetadataWriteQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Meta::Initialize());
    ASSERT_TRUE(Files::Initialize(0));
    ASSERT_TRUE(wftest::WritePng(mDir.Native("still.png")));
  }
  void TearDown() override {
    if (mQueue) mQueue->Shutdown();
    DrainUntil([] { return Kiln::MainThreadQueue::PendingCount() == 0; });
    Files::Terminate();
    Meta::Terminate();
  }

  // Queues the label for the still; the completion's result lands in mResult.
  int32_t Queue(const std::string& label) {
    return mQueue->Queue(mPath, LabelPacket(label), {}, {}, [this](int r) { mResult = r; }, -1, 0,
                         Kiln::ImmutableString(), MetadataWriteQueue::WriterStampPtr());
  }
  std::string FileLabel() const {
    Files file;
    Meta meta;
    std::string value;
    if (!file.OpenFile(mDir.Native("still.png").c_str(), kXMP_UnknownFile, kXMPFiles_OpenForRead) ||
        !file.GetXMP(&meta))
      return "<no xmp>";
    return meta.GetProperty(Xmp::SchemaURI(Xmp::Schema::kXMP), "Label", &value) ? value : "<absent>";
  }
  bool Pending() const {
    CL::BinaryData packet;
    return mQueue->PendingPacket(mPath, packet, nullptr);
  }

  wftest::TempDir mDir{"wf-write-queue"};
  const UTF16String mPath = mDir.UTF16("still.png");
  std::shared_ptr<zepcore::threads::ManualExecutor> mWorker = zepcore::threads::CreateManualExecutor();
  std::shared_ptr<FileUseGate> mGate = std::make_shared<FileUseGate>();
  std::shared_ptr<MetadataWriteQueue> mQueue = std::make_shared<MetadataWriteQueue>(mWorker, mGate);
  std::optional<int> mResult;
};

TEST_F(MetadataWriteQueueTest, WithoutAWorkerEveryWriteIsRefused) {
  mQueue = std::make_shared<MetadataWriteQueue>(nullptr, mGate);
  EXPECT_EQ(Queue("never"), kFailure);
  EXPECT_FALSE(Pending());
  bool flushed = false;
  mQueue->Flush([&] { flushed = true; });
  EXPECT_TRUE(DrainUntil([&] { return flushed; }));
}

// A write waits while the gate has users of the file or another write, and goes out as soon as the
// last user leaves: the freed file schedules a pass without the retry delay.
TEST_F(MetadataWriteQueueTest, AWriteGoesOutWhenTheGateLetsIt) {
  for (const bool byUse : {true, false}) {
    SCOPED_TRACE(byUse ? "a user of the file" : "another write");
    mResult.reset();
    if (byUse)
      mGate->Begin(mPath);
    else
      ASSERT_TRUE(mGate->ClaimForWrite(mDir.UTF16("other.png")));
    const std::string label = byUse ? "after the user" : "after the other write";
    ASSERT_EQ(Queue(label), 0);
    mWorker->RunPending();
    EXPECT_TRUE(Pending()) << "kept for another try";
    EXPECT_NE(FileLabel(), label);
    if (byUse) {
      ASSERT_TRUE(mGate->End(mPath));
      mQueue->FileFreed();
      mWorker->RunPending();  // due now: no clock moves
    } else {
      mGate->EndWrite();
      mQueue->Flush({});
      mWorker->RunPending();
    }
    ASSERT_TRUE(DrainUntil([&] { return mResult.has_value(); }));
    EXPECT_EQ(*mResult, 0);
    EXPECT_EQ(FileLabel(), label);
    EXPECT_FALSE(Pending());
    EXPECT_TRUE(mGate->ClaimForWrite(mPath)) << "the write left the gate claimed";
    mGate->EndWrite();
  }
}

// Shut-down tries a held job once and completes it with its failure; the packet stays what the queue
// answers for the path, and the queue takes no more writes.
TEST_F(MetadataWriteQueueTest, ShutdownCompletesAHeldWriteAndKeepsItsPacket) {
  mGate->Begin(mPath);
  ASSERT_EQ(Queue("held"), 0);
  mWorker->RunPending();
  mQueue->Shutdown();
  ASSERT_TRUE(DrainUntil([&] { return mResult.has_value(); }));
  EXPECT_EQ(*mResult, kFailure);
  EXPECT_TRUE(Pending());
  EXPECT_EQ(Queue("late"), kFailure);
  mGate->End(mPath);
}

// The worker's tasks hold the queue: a pass posted before the service let go of it still runs
// on a live queue.
TEST_F(MetadataWriteQueueTest, APostedPassOutlivesTheQueuesOwner) {
  ASSERT_EQ(Queue("orphan"), 0);
  mQueue.reset();
  EXPECT_EQ(mWorker->RunAll(), 1u);
  ASSERT_TRUE(DrainUntil([&] { return mResult.has_value(); }));
  EXPECT_EQ(*mResult, 0);
  EXPECT_EQ(FileLabel(), "orphan");
}

}  // namespace
