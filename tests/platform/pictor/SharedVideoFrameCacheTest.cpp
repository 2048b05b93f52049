#include "pictor/SharedVideoFrameCache.h"

#include <atomic>
#include <thread>

#include "FrameTestUtil.h"

namespace PT::test {
namespace {

using namespace zepmediatypes;
using Cache = SharedVideoFrameCache;

// Frames of 16 x 16 BGRA 8-bit: 4096 pixel bytes, rows of 64 bytes.
constexpr Kiln::UInt64 kFrameBytes = 16 * 16 * 4;

// Every pixel byte of the frame is the tag.
FrameRef TaggedFrame(unsigned char tag) {
  FrameRef f = MakeFrame(kPixelFormat_BGRA_4444_8u, 16, 16);
  std::memset(PixelsOf(f), tag, kFrameBytes);
  return f;
}
int TagOf(const FrameRef& f) { return f ? static_cast<unsigned char>(PixelsOf(f)[0]) : -1; }

class SharedVideoFrameCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    mBudget = Cache::GetByteBudget();
    Cache::ExpireAllFramesFromCache();
    Cache::ResetCounters();
    for (Kiln::Guid& k : mKeys) k = Kiln::Guid::CreateUnique();
  }
  void TearDown() override {
    Cache::ExpireAllFramesFromCache();
    Cache::SetByteBudget(mBudget);
  }
  std::vector<int> Tags() {
    std::vector<int> tags;
    for (const Kiln::Guid& k : mKeys) tags.push_back(TagOf(Cache::RetrieveFromCache(k)));
    return tags;
  }

  Kiln::UInt64 mBudget = 0;
  Kiln::Guid mKeys[5];
};

TEST_F(SharedVideoFrameCacheTest, DefaultBudgetIsTheSetting) {
  EXPECT_EQ(mBudget, Kiln::UInt64(1024) << 20);  // the tests run without FRAME_CACHE_BUDGET_MB
}

TEST_F(SharedVideoFrameCacheTest, InsertReplacesAndExpireDrops) {
  EXPECT_FALSE(Cache::RetrieveFromCache(mKeys[0]));
  ASSERT_GE(Cache::InsertIntoCache(TaggedFrame(1), mKeys[0], 10), 0);
  ASSERT_GE(Cache::InsertIntoCache(TaggedFrame(2), mKeys[0], 10), 0);
  ASSERT_GE(Cache::InsertIntoCache(TaggedFrame(3), mKeys[1], 10), 0);
  EXPECT_EQ(TagOf(Cache::RetrieveFromCache(mKeys[0])), 2);
  Cache::Counters c = Cache::GetCounters();
  EXPECT_EQ(c.mFrames, 2u);
  EXPECT_EQ(c.mBytes, 2 * kFrameBytes);
  EXPECT_EQ(c.mHits, 1u);
  EXPECT_EQ(c.mMisses, 1u);

  Cache::ExpireFromCache(mKeys[0]);
  EXPECT_FALSE(Cache::RetrieveFromCache(mKeys[0]));
  EXPECT_EQ(TagOf(Cache::RetrieveFromCache(mKeys[1])), 3);
  Cache::ExpireFromCache(mKeys[4]);  // never there
  Cache::ExpireAllFramesFromCache();
  EXPECT_EQ(Tags(), (std::vector<int>{-1, -1, -1, -1, -1}));
  c = Cache::GetCounters();
  EXPECT_EQ(c.mFrames, 0u);
  EXPECT_EQ(c.mBytes, 0u);
  EXPECT_EQ(c.mEvictions, 0u);
  EXPECT_LT(Cache::InsertIntoCache(FrameRef(), mKeys[0], 10), 0);
}

// Budget of three frames; a fourth evicts: lowest priority first, then least recently used, pinned
// frames never.
TEST_F(SharedVideoFrameCacheTest, EvictsByPriorityThenAgeAndKeepsPinned) {
  Cache::SetByteBudget(3 * kFrameBytes);
  const struct {
    const char* mName;
    int mPriorities[3];
    int mTouch;  // retrieved after the inserts, -1 none
    int mPin;    // pinned, -1 none
    std::vector<int> mLeft;  // tags of keys 0-3 after key 3 is inserted
    bool mUnpinFirst = false;  // the pin goes again before key 3 comes
  } cases[] = {
      {"oldest goes", {10, 10, 10}, -1, -1, {-1, 1, 2, 3}},
      {"a use makes it young", {10, 10, 10}, 0, -1, {0, -1, 2, 3}},
      {"low priority goes first", {10, 5, 10}, -1, -1, {0, -1, 2, 3}},
      {"pinned stays", {10, 10, 10}, -1, 0, {0, -1, 2, 3}},
      {"unpinned, back in line by its age", {10, 10, 10}, -1, 0, {-1, 1, 2, 3}, true},
      {"unpinned, back in line by its priority", {10, 10, 5}, -1, 2, {0, 1, -1, 3}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mName);
    Cache::ExpireAllFramesFromCache();
    for (int i = 0; i < 3; ++i) ASSERT_GE(Cache::InsertIntoCache(TaggedFrame(i), mKeys[i], c.mPriorities[i]), 0);
    if (c.mTouch >= 0) Cache::RetrieveFromCache(mKeys[c.mTouch]);
    if (c.mPin >= 0) Cache::RegisterDependencyOnFrame(mKeys[c.mPin]);
    if (c.mPin >= 0 && c.mUnpinFirst) Cache::UnregisterDependencyOnFrame(mKeys[c.mPin]);
    ASSERT_GE(Cache::InsertIntoCache(TaggedFrame(3), mKeys[3], 10), 0);
    std::vector<int> tags = Tags();
    tags.pop_back();
    EXPECT_EQ(tags, c.mLeft);
    if (c.mPin >= 0 && !c.mUnpinFirst) Cache::UnregisterDependencyOnFrame(mKeys[c.mPin]);
  }
  EXPECT_EQ(Cache::GetCounters().mEvictions, 6u);
}

TEST_F(SharedVideoFrameCacheTest, PinsCountAndAllPinnedMeansOverBudget) {
  Cache::SetByteBudget(kFrameBytes);
  Cache::RegisterDependencyOnFrame(mKeys[0]);  // before the frame comes
  Cache::RegisterDependencyOnFrame(mKeys[0]);
  ASSERT_GE(Cache::InsertIntoCache(TaggedFrame(0), mKeys[0], 1), 0);
  ASSERT_GE(Cache::InsertIntoCache(TaggedFrame(1), mKeys[1], 99), 0);
  EXPECT_EQ(Tags(), (std::vector<int>{0, -1, -1, -1, -1}));
  Cache::UnregisterDependencyOnFrame(mKeys[0]);
  Cache::RegisterDependencyOnFrame(mKeys[1]);
  ASSERT_GE(Cache::InsertIntoCache(TaggedFrame(1), mKeys[1], 99), 0);
  EXPECT_EQ(Tags(), (std::vector<int>{0, 1, -1, -1, -1}));  // both pinned: over budget
  Cache::UnregisterDependencyOnFrame(mKeys[0]);
  Cache::UnregisterDependencyOnFrame(mKeys[0]);  // one too many: no effect
  Cache::SetByteBudget(kFrameBytes);
  EXPECT_EQ(Tags(), (std::vector<int>{-1, 1, -1, -1, -1}));
  Cache::UnregisterDependencyOnFrame(mKeys[1]);
}

// A frame of another library counts the bytes its rows span, whichever way they run.
TEST_F(SharedVideoFrameCacheTest, ForeignFramesCountTheirBytesWhicheverWayRowsRun) {
  for (int rowBytes : {64, -64}) {
    SCOPED_TRACE(rowBytes);
    ASSERT_GE(Cache::InsertIntoCache(ForeignFrame::Make(kPixelFormat_BGRA_4444_8u, 16, 16, 4, rowBytes), mKeys[0], 10), 0);
    ASSERT_GE(Cache::InsertIntoCache(TaggedFrame(1), mKeys[1], 10), 0);
    const Cache::Counters c = Cache::GetCounters();
    EXPECT_EQ(c.mBytes, 2 * kFrameBytes);
    EXPECT_EQ(c.mEvictions, 0u);
    EXPECT_EQ(TagOf(Cache::RetrieveFromCache(mKeys[1])), 1);
    Cache::ExpireAllFramesFromCache();
  }
}

// The whole frame is one tag and the key says which; eight threads insert, retrieve, make writeable
// and scribble on the copies, expire and pin over a budget that forces evictions. A cached frame that
// changed, or a frame under the wrong key, shows as a wrong tag.
TEST_F(SharedVideoFrameCacheTest, EightThreadsInsertAndRetrieve) {
  Cache::SetByteBudget(24 * kFrameBytes);
  constexpr int kKeys = 64, kThreads = 8, kRounds = 1500;
  std::vector<Kiln::Guid> keys(kKeys);
  for (Kiln::Guid& k : keys) k = Kiln::Guid::CreateUnique();
  std::atomic<int> wrong{0}, hits{0}, copies{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      unsigned seed = 12345u + t;
      auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
      for (int i = 0; i < kRounds; ++i) {
        const int k = int(next() % kKeys);
        switch (next() % 8) {
          case 0:
          case 1: Cache::InsertIntoCache(TaggedFrame(static_cast<unsigned char>(k)), keys[k], int(next() % 3)); break;
          case 2: Cache::ExpireFromCache(keys[k]); break;
          case 3:
            Cache::RegisterDependencyOnFrame(keys[k]);
            Cache::UnregisterDependencyOnFrame(keys[k]);
            break;
          default: {
            FrameRef f = Cache::RetrieveFromCache(keys[k]);
            if (!f) break;
            hits.fetch_add(1, std::memory_order_relaxed);
            if (TagOf(f) != k || PixelsOf(f)[kFrameBytes - 1] != static_cast<char>(k)) wrong.fetch_add(1);
            // The frame itself only once it has left the cache and this thread is its last holder.
            FrameRef w = MakeWriteableVideoFrame(f, kRenderQuality_Best);
            if (!w) {
              wrong.fetch_add(1);
              break;
            }
            if (w.Get() != f.Get()) copies.fetch_add(1, std::memory_order_relaxed);
            std::memset(PixelsOf(w), 0xEE, kFrameBytes);
          }
        }
      }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(hits.load(), 0);
  const Cache::Counters c = Cache::GetCounters();
  EXPECT_LE(c.mBytes, 24 * kFrameBytes);
  EXPECT_GT(c.mEvictions, 0u);
  EXPECT_EQ(c.mWriteableCopies, Kiln::UInt64(copies.load()));
  EXPECT_GT(copies.load(), hits.load() / 2);
  Cache::ExpireAllFramesFromCache();
  EXPECT_EQ(Cache::GetCounters().mBytes, 0u);
}

}  // namespace
}  // namespace PT::test
