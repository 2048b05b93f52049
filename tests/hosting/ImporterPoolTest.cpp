// The importer pool over weak-capable media that remove themselves when they go.
#include "hosting/ImporterPool.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "support/FakeMediaInfo.h"
#include "support/TimeScale.h"
#include "support/WrenfoldProbeHosting.h"

namespace {

using wftest::FakeMediaInfo;
using wftest::Prefs;
using MediaRef = Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>;
using Map = Ost::ImporterPool::MetadataMap;

class ImporterPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { Wrenfold::GetImporterPool(mPool); }

  MediaRef Find(const UTF16String& path, CL::BinaryData& prefs, Map& map, bool& flag) {
    return mPool->Find(path, prefs, map, flag);
  }
  MediaRef Find(const UTF16String& path, CL::BinaryData prefs) {
    Map map;
    bool flag = false;
    return mPool->Find(path, prefs, map, flag);
  }

  Kiln::InterfaceRef<Ost::ImporterPool> mPool;
};

// The pool matches by preferences only; the metadata map it holds is handed back, not compared, so a
// caller whose map differs still gets the pooled importer.
TEST_F(ImporterPoolTest, MatchesByPreferencesAndHandsBackTheEntrysMapAndFlag) {
  MediaRef media = FakeMediaInfo::Make(u"/m/a.mov");
  mPool->Add(media, Prefs("rewritten"), Prefs("asked"), Map{{u"k", u"pooled"}}, true);

  struct Case {
    const char* prefs;  // null: empty
    bool hits;
    const char* prefsAfter;
  };
  const Case cases[] = {
      {"rewritten", true, "rewritten"},
      {"asked", true, "rewritten"},  // the requested ones become the rewritten ones
      {"other", false, "other"},
      {nullptr, false, nullptr},  // empty never matches through the requested preferences
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefs ? c.prefs : "(empty)");
    CL::BinaryData prefs = c.prefs ? Prefs(c.prefs) : CL::BinaryData();
    Map map{{u"k", u"caller's"}};
    bool flag = false;
    MediaRef found = Find(u"/m/a.mov", prefs, map, flag);
    EXPECT_EQ(found.Get(), c.hits ? media.Get() : nullptr);
    EXPECT_TRUE(prefs == (c.prefsAfter ? Prefs(c.prefsAfter) : CL::BinaryData()));
    EXPECT_EQ(map.at(u"k"), c.hits ? u"pooled" : u"caller's");
    EXPECT_EQ(flag, c.hits);
  }
  // Keys are compared code unit by code unit.
  EXPECT_FALSE(Find(u"/m/A.mov", Prefs("rewritten")));
}

TEST_F(ImporterPoolTest, EmptyPreferencesMatchOnlyEmpty) {
  MediaRef media = FakeMediaInfo::Make(u"/m/e.mov");
  mPool->Add(media, CL::BinaryData(), CL::BinaryData(), Map{}, false);
  EXPECT_EQ(Find(u"/m/e.mov", CL::BinaryData()).Get(), media.Get());
  EXPECT_FALSE(Find(u"/m/e.mov", Prefs("x")));
}

// An open with empty preferences whose pooled importer was asked for with empty preferences too, but
// rewrote them: empty does not match through the requested preferences, only empty rewritten ones.
TEST_F(ImporterPoolTest, EmptyPreferencesDoNotMatchThroughEmptyRequestedOnes) {
  MediaRef rewritten = FakeMediaInfo::Make(u"/m/r.mov");
  mPool->Add(rewritten, Prefs("rewritten"), CL::BinaryData(), Map{{u"k", u"pooled"}}, true);
  CL::BinaryData prefs;
  Map map{{u"k", u"caller's"}};
  bool flag = false;
  EXPECT_FALSE(Find(u"/m/r.mov", prefs, map, flag));
  EXPECT_TRUE(prefs.IsEmpty());
  EXPECT_EQ(map.at(u"k"), u"caller's");
  EXPECT_FALSE(flag);

  MediaRef empty = FakeMediaInfo::Make(u"/m/r.mov");
  mPool->Add(empty, CL::BinaryData(), Prefs("asked"), Map{}, false);
  EXPECT_EQ(Find(u"/m/r.mov", prefs, map, flag).Get(), empty.Get());
  EXPECT_TRUE(prefs.IsEmpty());
}

TEST_F(ImporterPoolTest, SameKeyTwiceFindsEachByItsPreferences) {
  MediaRef first = FakeMediaInfo::Make(u"/m/b.mov");
  MediaRef second = FakeMediaInfo::Make(u"/m/b.mov");
  mPool->Add(first, Prefs("one"), Prefs("one"), Map{}, false);
  mPool->Add(second, Prefs("two"), Prefs("two"), Map{}, false);
  EXPECT_EQ(Find(u"/m/b.mov", Prefs("two")).Get(), second.Get());
  EXPECT_EQ(Find(u"/m/b.mov", Prefs("one")).Get(), first.Get());
}

TEST_F(ImporterPoolTest, AGoneImporterIsNotFound) {
  Kiln::WeakReference<> weak;
  {
    MediaRef media = FakeMediaInfo::Make(u"/m/c.mov");
    mPool->Add(media, Prefs("p"), Prefs("p"), Map{}, false);
    weak = Kiln::MakeWeakReference(media);
  }
  EXPECT_TRUE(weak.IsExpired());
  EXPECT_FALSE(Find(u"/m/c.mov", Prefs("p")));
  // A new importer under the key is found: nothing stale stands in front of it.
  MediaRef again = FakeMediaInfo::Make(u"/m/c.mov");
  mPool->Add(again, Prefs("p"), Prefs("p"), Map{}, false);
  EXPECT_EQ(Find(u"/m/c.mov", Prefs("p")).Get(), again.Get());
}

// A dying importer's Remove takes its own entry (or a dead one), never a live twin's under the key,
// even when the live one was added first.
TEST_F(ImporterPoolTest, RemoveKeepsALiveImportersEntry) {
  MediaRef live = FakeMediaInfo::Make(u"/m/d.mov");
  mPool->Add(live, Prefs("p"), Prefs("p"), Map{}, false);
  {
    MediaRef dying = FakeMediaInfo::Make(u"/m/d.mov");
    mPool->Add(dying, Prefs("p"), Prefs("p"), Map{}, false);
  }  // its destructor asks to be removed
  EXPECT_EQ(Find(u"/m/d.mov", Prefs("p")).Get(), live.Get());

  // A live importer that refreshes takes out its own entry, not the first.
  MediaRef refreshing = FakeMediaInfo::Make(u"/m/d.mov");
  mPool->Add(refreshing, Prefs("q"), Prefs("q"), Map{}, false);
  mPool->Remove(u"/m/d.mov", Kiln::MakeWeakReference(refreshing));
  EXPECT_FALSE(Find(u"/m/d.mov", Prefs("q")));
  EXPECT_EQ(Find(u"/m/d.mov", Prefs("p")).Get(), live.Get());
  mPool->Remove(u"/m/absent", Kiln::MakeWeakReference(live));  // changes nothing
  EXPECT_EQ(Find(u"/m/d.mov", Prefs("p")).Get(), live.Get());
}

// A live importer that refreshes while a gone one's entry still stands in front of its own (that one's
// destructor has not reached the pool yet): the asker's own entry goes, and the gone one's with it.
TEST_F(ImporterPoolTest, RemoveTakesTheAskersEntryEvenBehindAGoneOne) {
  MediaRef refreshing = FakeMediaInfo::Make(u"/m/f.mov");
  {
    MediaRef dying = FakeMediaInfo::Make(u"/m/f.mov");
    mPool->Add(dying, Prefs("p"), Prefs("p"), Map{}, false);
    mPool->Add(refreshing, Prefs("old"), Prefs("old"), Map{}, false);
    static_cast<FakeMediaInfo*>(dying.Get())->mOnDestroy = [&] {
      mPool->Remove(u"/m/f.mov", Kiln::MakeWeakReference(refreshing));
      EXPECT_EQ(wftest::WrenfoldProbe::PoolCount(*mPool, u"/m/f.mov"), 0u);
    };
  }
  EXPECT_FALSE(Find(u"/m/f.mov", Prefs("old"))) << "the refreshed importer no longer has its old preferences";
  mPool->Add(refreshing, Prefs("new"), Prefs("new"), Map{}, false);
  EXPECT_EQ(Find(u"/m/f.mov", Prefs("new")).Get(), refreshing.Get());
  EXPECT_EQ(wftest::WrenfoldProbe::PoolCount(*mPool, u"/m/f.mov"), 1u);
}

// The caller's last reference goes while Find holds one it raised and does not match: Find's own
// release then runs the destructor, whose Remove must not run inside Find's walk of the entries.
TEST_F(ImporterPoolTest, FindReleasesWhatItDropsOutsideTheLock) {
  const int before = FakeMediaInfo::sDestroyed.load();
  MediaRef passing = FakeMediaInfo::Make(u"/m/race.mov");
  MediaRef keep = FakeMediaInfo::Make(u"/m/race.mov");
  mPool->Add(passing, Prefs("other"), Prefs("other"), Map{}, false);
  mPool->Add(keep, Prefs("keep"), Prefs("keep"), Map{}, false);
  auto* fake = static_cast<FakeMediaInfo*>(passing.Get());
  fake->mOnNextQuery = [&] { passing.Reset(); };
  // Another thread must get the pool while the destructor runs; waited for with a bound, so that a
  // pool that still holds its lock fails the test instead of hanging it.
  bool poolFree = false;
  fake->mOnDestroy = [&] {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([pool = mPool, done] {
      pool->Remove(u"/m/unrelated", {});
      done->set_value();
    }).detach();
    poolFree = finished.wait_for(wftest::Scaled(std::chrono::seconds(5))) == std::future_status::ready;
  };

  EXPECT_EQ(Find(u"/m/race.mov", Prefs("keep")).Get(), keep.Get());
  EXPECT_EQ(FakeMediaInfo::sDestroyed.load() - before, 1);
  EXPECT_TRUE(poolFree);
  EXPECT_EQ(Find(u"/m/race.mov", Prefs("keep")).Get(), keep.Get());
}

}  // namespace
