// The purgeable vector cache and the media manager's budget: what an entry holds after each
// operation, the least-recently-used purge, and readers, writers and purges meeting on many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "calder/MediaVector.h"

namespace {

constexpr Kiln::UInt32 kBlockWords = 256;
constexpr Kiln::UInt64 kBlockBytes = kBlockWords * 4;

std::atomic<int> sLiveBlocks{0};

// The samples of one block: every word is the key the block was made for.
struct Samples {
  explicit Samples(Kiln::UInt32 inKey) : mWords(kBlockWords, inKey) { ++sLiveBlocks; }
  ~Samples() { --sLiveBlocks; }
  std::vector<Kiln::UInt32> mWords;
};

// The item: the hook, when set, runs inside a copy before the samples are read.
struct Block {
  Block() = default;
  explicit Block(Kiln::UInt32 inKey, Kiln::UInt32 inPriority = 3)
      : mSamples(std::make_shared<const Samples>(inKey)), mPriority(inPriority) {}
  Block(const Block&) = default;
  Block& operator=(const Block& inOther) {
    if (sCopyHook) sCopyHook();
    mSamples = inOther.mSamples;
    mPriority = inOther.mPriority;
    return *this;
  }
  Kiln::UInt64 GetMediaBytes() const { return mSamples ? kBlockBytes : 0; }
  Kiln::UInt32 GetMediaPriority() const { return mPriority; }
  bool Holds(Kiln::UInt32 inKey) const {
    if (!mSamples) return false;
    for (Kiln::UInt32 word : mSamples->mWords)
      if (word != inKey) return false;
    return true;
  }

  std::shared_ptr<const Samples> mSamples;
  Kiln::UInt32 mPriority = 3;
  static inline std::function<void()> sCopyHook;
};

using BlockVector = CL::MediaVector<Block>;

Kiln::InterfaceRef<BlockVector> MakeVector(const Kiln::InterfaceRef<CL::MediaManager>& inManager, size_t inSize) {
  Kiln::InterfaceRef<BlockVector> vector = BlockVector::Create(inManager);
  EXPECT_TRUE(vector->Resize(inSize));
  return vector;
}

class MediaVectorTest : public testing::Test {
 protected:
  void TearDown() override {
    Block::sCopyHook = nullptr;
    EXPECT_EQ(sLiveBlocks.load(), 0) << "a block outlived its vector's Clear";
  }
  Kiln::InterfaceRef<CL::MediaManager> mManager{new CL::MediaManager(100 * kBlockBytes)};
};

TEST_F(MediaVectorTest, SetGetPurgeAndClearChangeOneEntryEach) {
  Kiln::InterfaceRef<BlockVector> vector = MakeVector(mManager, 3);
  Block out;
  EXPECT_FALSE(vector->Get(0, out));

  vector->Set(0, Block(0));
  vector->Set(1, Block(1, 100));
  EXPECT_EQ(mManager->GetRegisteredBytes(), 2 * kBlockBytes);
  vector->Set(0, Block(7));  // a present entry is not overwritten
  ASSERT_TRUE(vector->Get(0, out));
  EXPECT_TRUE(out.Holds(0));
  ASSERT_TRUE(vector->Get(1, out));
  EXPECT_EQ(out.GetMediaPriority(), 100u);
  EXPECT_EQ(mManager->GetRegisteredBytes(), 2 * kBlockBytes);

  vector->Purge(0);
  EXPECT_FALSE(vector->Get(0, out));
  EXPECT_TRUE(out.Holds(1)) << "a failed Get leaves the caller's item alone";
  vector->Set(0, Block(8));  // a purged entry takes an item again
  ASSERT_TRUE(vector->Get(0, out));
  EXPECT_TRUE(out.Holds(8));

  vector->Clear();
  EXPECT_FALSE(vector->Get(0, out));
  EXPECT_FALSE(vector->Get(1, out));
  EXPECT_EQ(mManager->GetRegisteredBytes(), 0u) << "Clear withdraws every entry";
  out = Block();
  EXPECT_EQ(sLiveBlocks.load(), 0) << "the copies the cache held are gone";
}

TEST_F(MediaVectorTest, ContractsGuardTheSizeAndTheKeys) {
  zepcore::contract::ScopedRecordingSink contracts;
  Kiln::InterfaceRef<BlockVector> vector = BlockVector::Create(mManager);
  EXPECT_FALSE(vector->Resize(0));
  ASSERT_TRUE(vector->Resize(2));
  EXPECT_FALSE(vector->Resize(4)) << "only an empty vector is sized";
  EXPECT_EQ(vector->GetSize(), 2u);
  Block out;
  vector->Set(2, Block(2));
  EXPECT_FALSE(vector->Get(2, out));
  vector->Purge(2);
  ASSERT_EQ(contracts.Count(), 5u);
  EXPECT_EQ(contracts.Reports()[0].mCondition, "inSize > 0");
  EXPECT_EQ(contracts.Reports()[1].mCondition, "mSize == 0");
  EXPECT_EQ(contracts.Reports()[2].mCondition, "inKey < mSize");
  EXPECT_EQ(mManager->GetRegisteredBytes(), 0u);
}

// Over the budget the entries used longest ago go first, whatever order they were set in.
TEST_F(MediaVectorTest, TheBudgetPurgesTheLeastRecentlyUsedEntries) {
  Kiln::InterfaceRef<CL::MediaManager> manager(new CL::MediaManager(2 * kBlockBytes));
  Kiln::InterfaceRef<BlockVector> vector = MakeVector(manager, 4);
  vector->Set(0, Block(0));
  vector->Set(1, Block(1));
  Block out;
  ASSERT_TRUE(vector->Get(0, out));  // 1 is now the oldest
  vector->Set(2, Block(2));
  EXPECT_TRUE(vector->Get(0, out));
  EXPECT_FALSE(vector->Get(1, out));
  EXPECT_TRUE(vector->Get(2, out));
  EXPECT_EQ(manager->GetRegisteredBytes(), 2 * kBlockBytes);
  out = Block();
  vector->Clear();
  EXPECT_EQ(manager->GetRegisteredBytes(), 0u);
}

// A reader inside Get holds purges off: the manager's purge leaves the item (and keeps counting it),
// and Clear waits for the reader before it lets the item go.
TEST_F(MediaVectorTest, AReaderInsideGetKeepsTheItemFromPurgeAndClear) {
  Kiln::InterfaceRef<BlockVector> vector = MakeVector(mManager, 1);
  vector->Set(0, Block(5));

  std::promise<void> inside, go;
  std::shared_future<void> goFuture = go.get_future().share();
  const std::thread::id readerThread{};
  std::atomic<std::thread::id> gated{readerThread};
  Block::sCopyHook = [&] {
    if (std::this_thread::get_id() != gated.load()) return;
    inside.set_value();
    goFuture.wait();
  };
  Block read;
  bool found = false;
  std::thread reader([&] {
    gated.store(std::this_thread::get_id());
    found = vector->Get(0, read);
  });
  inside.get_future().wait();

  mManager->PurgeAll();  // the manager forgets the entry and asks the vector to drop it
  EXPECT_EQ(mManager->GetRegisteredBytes(), kBlockBytes) << "a block the purge could not take stays counted";

  std::thread clearer([&] { vector->Clear(); });
  // Clear withdraws the entry before it waits for the reader.
  while (mManager->GetRegisteredBytes() != 0) std::this_thread::yield();
  go.set_value();
  reader.join();
  clearer.join();

  EXPECT_TRUE(found);
  EXPECT_TRUE(read.Holds(5)) << "the reader copied an item that was being cleared";
  Block after;
  EXPECT_FALSE(vector->Get(0, after));
}

// The manager asks for a purge after it has let go of its lock, so its request can arrive after the
// entry was cleared and set anew: the purge that empties the entry must not leave the new item's
// registration counted against the budget.
TEST_F(MediaVectorTest, ALatePurgeOfAnEntrySetAnewLeavesNothingCounted) {
  Kiln::InterfaceRef<BlockVector> vector = MakeVector(mManager, 2);
  vector->Set(0, Block(0));
  vector->Clear();
  vector->Set(0, Block(9));
  EXPECT_EQ(mManager->GetRegisteredBytes(), kBlockBytes);
  vector->Purge(0);  // the request the manager made for the first item
  Block out;
  EXPECT_FALSE(vector->Get(0, out));
  EXPECT_EQ(mManager->GetRegisteredBytes(), 0u) << "the manager counts an item the vector dropped";
  vector->Set(0, Block(4));
  EXPECT_EQ(mManager->GetRegisteredBytes(), kBlockBytes);
  vector->Clear();
  EXPECT_EQ(mManager->GetRegisteredBytes(), 0u);
}

// Eight threads set, read and clear one vector while a small budget purges all the time. Every item
// read is the one set for its key, and afterwards the manager counts exactly what the vector holds.
TEST_F(MediaVectorTest, EightThreadsSetGetPurgeAndClearUnderABudget) {
  constexpr size_t kEntries = 64;
  constexpr Kiln::UInt64 kBudgetBlocks = 8;
  Kiln::InterfaceRef<CL::MediaManager> manager(new CL::MediaManager(kBudgetBlocks * kBlockBytes));
  Kiln::InterfaceRef<BlockVector> vector = MakeVector(manager, kEntries);

  std::atomic<int> wrongItems{0};
  std::atomic<int> hits{0};
  std::promise<void> start;
  std::shared_future<void> started = start.get_future().share();
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t + 1);
      started.wait();
      for (int i = 0; i < 4000; ++i) {
        const Kiln::UInt32 key = random() % kEntries;
        const unsigned op = random() % 100;
        if (op < 45) {
          vector->Set(key, Block(key, op % 2 ? 3 : 100));
        } else if (op < 95) {
          Block out;
          if (vector->Get(key, out)) {
            ++hits;
            if (!out.Holds(key)) ++wrongItems;
          }
        } else if (op < 99) {
          vector->Purge(key);
        } else {
          vector->Clear();
        }
      }
    });
  }
  start.set_value();
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(wrongItems.load(), 0);
  EXPECT_GT(hits.load(), 0);
  manager->PurgeOverBudget();
  size_t present = 0;
  for (size_t key = 0; key < kEntries; ++key) {
    Block out;
    if (vector->Get(key, out)) ++present;
  }
  EXPECT_LE(present, kBudgetBlocks);
  EXPECT_EQ(manager->GetRegisteredBytes(), present * kBlockBytes) << "a held block escaped the budget";
  EXPECT_EQ(sLiveBlocks.load(), static_cast<int>(present));
  vector->Clear();
  EXPECT_EQ(manager->GetRegisteredBytes(), 0u);
}

}  // namespace
