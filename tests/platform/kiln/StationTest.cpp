/*
 * Exercises posting to named stations and to the main-thread queue behind them. The fixture makes
 * the test thread the main thread and registers a fresh station; tests attach recorders as
 * listeners, post messages or plain calls, and nothing runs until a drain on the main thread. A
 * drain hands each queued message to the station's listeners in turn, and its return value counts
 * queue entries, not deliveries. Negative results mean refusal and zero means success, while
 * disposing and releasing report with a bool. Recorders live on a test's stack, so a station has
 * to be gone before any later drain.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kiln/MainThreadQueue.h"
#include "kiln/StationRegistry.h"
#include "kiln/StationUtils.h"
#include "kiln/ThreadManager.h"

namespace {

using Kiln::ImmutableString;
using Kiln::MainThreadQueue;
using Kiln::StationRegistry;
using Kiln::StationUtils;

// Carries a payload, so a test can tell that a clone holds its own copy of the text and not just
// the right type.
struct TextMessage : Kiln::MessageImpl<TextMessage> {
  explicit TextMessage(std::string text) : mText(std::move(text)) {}
  std::string mText;
};

// Has no payload. It exists to be a second type, for which TextMessage::FromMessage gives null and
// Recorder notes "<other>".
struct OtherMessage : Kiln::MessageImpl<OtherMessage> {};

// Records what it receives and on which thread.
class Recorder : public Kiln::Listener {
 public:
  void ReceiveMessage(const Kiln::Message& message) override {
    // Sticky: one delivery off the main thread turns the flag false for good, so a single check
    // after the drain covers all deliveries.
    mOnMainThread = mOnMainThread && Kiln::ThreadManager::CurrentThreadIsMainThread();
    if (const TextMessage* text = TextMessage::FromMessage(message))
      mTexts.push_back(text->mText);
    else
      mTexts.push_back("<other>");
    // Runs after the text is stored, so a hook that throws or removes listeners still leaves this
    // message recorded. An unset hook is skipped.
    if (mThenRun) mThenRun();
  }
  std::vector<std::string> mTexts;
  bool mOnMainThread = true;
  std::function<void()> mThenRun;
};

class StationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the drain, since a drain on a thread that is not the main one runs nothing.
    // Calls left over in the queue then run before this test's station exists.
    Kiln::ThreadManager::SetMainThread();
    MainThreadQueue::Drain();
    mStation = StationRegistry::RegisterUniqueStation("test.Station");
  }
  void TearDown() override {
    // Disposing comes before draining: the test body's recorders are already destroyed here, and a
    // message still queued for them would otherwise be delivered to dead objects.
    StationRegistry::DisposeStation(mStation);
    MainThreadQueue::Drain();
    Kiln::ThreadManager::SetMainThread();
  }
  void Post(const std::string& text) {
    // A failed ASSERT returns from this helper alone; the calling test carries on, with the
    // failure recorded.
    ASSERT_EQ(StationUtils::PostMessageToUIThread(mStation, TextMessage(text)), 0);
  }

  ImmutableString mStation;
};

TEST_F(StationTest, MessagesArriveOnlyWhenDrainedAsClonesInPostingOrder) {
  Recorder first, second;
  ASSERT_EQ(StationUtils::AddListener(mStation, &first), 0);
  ASSERT_EQ(StationUtils::AddListener(mStation, &second), 0);
  // Adding a listener twice is no error and has no effect: a second registration would show below
  // as doubled texts in first.mTexts.
  EXPECT_EQ(StationUtils::AddListener(mStation, &first), 0);  // still once
  {
    TextMessage onStack("one");  // gone before delivery: the post keeps a clone
    StationUtils::PostMessageToUIThread(mStation, onStack, true);
  }
  StationUtils::PostMessageToUIThread(mStation, OtherMessage());
  Post("three");
  EXPECT_TRUE(first.mTexts.empty());
  // Three posts to two listeners make six deliveries, but the result is 3.
  EXPECT_EQ(StationUtils::FlushPostedMessagesOnUIThread(), 3u);
  EXPECT_EQ(first.mTexts, (std::vector<std::string>{"one", "<other>", "three"}));
  EXPECT_EQ(second.mTexts, first.mTexts);
  EXPECT_EQ(MainThreadQueue::Drain(), 0u);
}

TEST_F(StationTest, MessageIDsComeFromTheTypeNameAndClonesKeepThem) {
  EXPECT_EQ(TextMessage::GetClassMessageID(), Kiln::HashMessageTypeNameToMessageID(typeid(TextMessage).name()));
  EXPECT_NE(TextMessage::GetClassMessageID(), OtherMessage::GetClassMessageID());
  TextMessage original("payload");
  std::unique_ptr<Kiln::Message> clone = original.Clone();
  EXPECT_EQ(clone->GetMessageID(), TextMessage::GetClassMessageID());
  ASSERT_NE(TextMessage::FromMessage(*clone), nullptr);
  EXPECT_EQ(TextMessage::FromMessage(*clone)->mText, "payload");
  EXPECT_EQ(OtherMessage::FromMessage(*clone), nullptr);
}

TEST_F(StationTest, UnknownAndDisposedStationsDropMessages) {
  ImmutableString nowhere("test.Station.Nowhere");
  EXPECT_LT(StationUtils::PostMessageToUIThread(nowhere, TextMessage("x")), 0);
  // The refusal happens at posting time: nothing is queued that a later drain would have to
  // discard.
  EXPECT_EQ(MainThreadQueue::PendingCount(), 0u);

  Recorder old;
  StationUtils::AddListener(mStation, &old);
  Post("before dispose");
  EXPECT_TRUE(StationRegistry::DisposeStation(mStation));
  EXPECT_FALSE(StationRegistry::IsRegistered(mStation));
  // The same name registered again is a new station: the old post does not reach its listeners.
  ASSERT_EQ(StationRegistry::RegisterStation(mStation), 0);
  Recorder fresh;
  StationUtils::AddListener(mStation, &fresh);
  // The old post is still queued while the name is registered again with a new listener. Finding
  // the station by name alone at delivery would hand the message to fresh.
  MainThreadQueue::Drain();
  EXPECT_TRUE(old.mTexts.empty());
  EXPECT_TRUE(fresh.mTexts.empty());
  EXPECT_LT(StationUtils::AddListener(nowhere, &fresh), 0);
}

TEST_F(StationTest, RegistryNamesStationsUniquely) {
  ImmutableString a = StationRegistry::RegisterUniqueStation("test.Unique");
  ImmutableString b = StationRegistry::RegisterUniqueStation("test.Unique");
  EXPECT_NE(a, b);
  // The prefix "test.Unique" has 11 characters, so 12 takes in the dot that separates it from the
  // generated part.
  EXPECT_EQ(a.GetView().substr(0, 12), "test.Unique.");
  EXPECT_TRUE(StationRegistry::IsRegistered(a));
  EXPECT_TRUE(StationRegistry::IsRegistered(b));
  // A name taken by hand is skipped by the generator, and registering it again is refused.
  EXPECT_LT(StationRegistry::RegisterStation(a), 0);
  EXPECT_TRUE(StationRegistry::DisposeStation(a));
  EXPECT_FALSE(StationRegistry::DisposeStation(a));
  EXPECT_TRUE(StationRegistry::DisposeStation(b));
}

// A process that makes and drops stations without end keeps a bounded set of names: a released name
// is handed out again, as a new station that gets nothing posted to the old one. A name only disposed,
// or taken by hand meanwhile, is not handed out again.
TEST_F(StationTest, ReleasedUniqueNamesAreUsedAgain) {
  std::set<ImmutableString> names;
  for (int i = 0; i < 1000; ++i) {
    const ImmutableString name = StationRegistry::RegisterUniqueStation("test.Reused");
    names.insert(name);
    ASSERT_TRUE(StationRegistry::ReleaseUniqueStation(name));
  }
  // Each round releases its name before the next registration, so a thousand registrations yield
  // one name.
  EXPECT_EQ(names.size(), 1u);

  const ImmutableString first = StationRegistry::RegisterUniqueStation("test.Reused");
  Recorder old;
  StationUtils::AddListener(first, &old);
  ASSERT_EQ(StationUtils::PostMessageToUIThread(first, TextMessage("to the old station")), 0);
  ASSERT_TRUE(StationRegistry::ReleaseUniqueStation(first));
  EXPECT_FALSE(StationRegistry::ReleaseUniqueStation(first));
  const ImmutableString again = StationRegistry::RegisterUniqueStation("test.Reused");
  EXPECT_EQ(again, first);
  Recorder fresh;
  StationUtils::AddListener(again, &fresh);
  MainThreadQueue::Drain();
  EXPECT_TRUE(old.mTexts.empty());
  EXPECT_TRUE(fresh.mTexts.empty());

  // Disposing ends the station but does not give its name back to the generator, so the next
  // registration must produce a different one.
  ASSERT_TRUE(StationRegistry::DisposeStation(again));
  const ImmutableString released = StationRegistry::RegisterUniqueStation("test.Reused");
  EXPECT_NE(released, again);
  ASSERT_TRUE(StationRegistry::ReleaseUniqueStation(released));
  // The name is free for reuse when it is registered by hand, so the generator has to check that a
  // released name is still unregistered before handing it out.
  ASSERT_EQ(StationRegistry::RegisterStation(released), 0);
  const ImmutableString other = StationRegistry::RegisterUniqueStation("test.Reused");
  EXPECT_NE(other, released);
  EXPECT_TRUE(StationRegistry::DisposeStation(released));
  EXPECT_TRUE(StationRegistry::ReleaseUniqueStation(other));
}

TEST_F(StationTest, PostsFromManyThreadsAreDeliveredOnTheMainThreadInEachThreadsOrder) {
  Recorder recorder;
  StationUtils::AddListener(mStation, &recorder);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      EXPECT_FALSE(Kiln::ThreadManager::CurrentThreadIsMainThread());
      for (int i = 0; i < 100; ++i)
        StationUtils::PostMessageToUIThread(mStation, TextMessage(std::to_string(t) + ":" + std::to_string(i)));
      // Draining here runs nothing: this is not the main thread.
      EXPECT_EQ(MainThreadQueue::Drain(), 0u);
    });
  // Joining first means all 4 x 100 posts are queued, which makes the exact count of 400 below
  // valid.
  for (auto& t : threads) t.join();
  EXPECT_EQ(MainThreadQueue::Drain(), 400u);
  EXPECT_TRUE(recorder.mOnMainThread);
  std::vector<int> next(4, 0);
  for (const std::string& text : recorder.mTexts) {
    // A text such as "2:57" splits into thread 2 and number "57", which must equal next[2].
    // Threads may interleave freely; each one's own numbers must rise without gaps. The fixed
    // offsets need single-digit thread numbers.
    int t = text[0] - '0';
    EXPECT_EQ(text.substr(2), std::to_string(next[t]++));
  }
}

TEST_F(StationTest, CallsAndMessagesShareOneQueueAndLaterPostsWaitForTheNextDrain) {
  Recorder recorder;
  StationUtils::AddListener(mStation, &recorder);
  std::vector<std::string> order;
  Kiln::AsyncCallFromMainThread([&] {
    order.push_back("call 1");
    Kiln::AsyncCallFromMainThread([&] { order.push_back("posted during drain"); });
  });
  Post("message");
  // Setting the hook after the post is early enough, because the listener is not called before the
  // drain.
  recorder.mThenRun = [&] { order.push_back("message"); };
  Kiln::AsyncCallFromMainThread([&] { order.push_back("call 2"); });
  // Counts the two calls and the message. The call added by "call 1" is left for the second drain,
  // so a call that keeps posting cannot keep one drain going forever.
  EXPECT_EQ(MainThreadQueue::Drain(), 3u);
  EXPECT_EQ(order, (std::vector<std::string>{"call 1", "message", "call 2"}));
  EXPECT_EQ(MainThreadQueue::Drain(), 1u);
  EXPECT_EQ(order.back(), "posted during drain");
}

TEST_F(StationTest, ADrainInsideACallKeepsThePostingOrder) {
  std::vector<int> order;
  Kiln::AsyncCallFromMainThread([&] {
    order.push_back(1);
    // The expected order holds whether this inner drain runs 2 and 3 itself or leaves them to the
    // outer one. It would break if the outer drain had set some entries aside and the inner one
    // overtook them.
    MainThreadQueue::Drain();  // as a wait for pending media on the main thread does
  });
  Kiln::AsyncCallFromMainThread([&] { order.push_back(2); });
  Kiln::AsyncCallFromMainThread([&] { order.push_back(3); });
  MainThreadQueue::Drain();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(StationTest, FailuresInListenersAndCallsDoNotStopTheDrain) {
  Recorder thrower, after;
  thrower.mThenRun = [] { throw std::runtime_error("listener failed"); };
  StationUtils::AddListener(mStation, &thrower);
  StationUtils::AddListener(mStation, &after);
  Kiln::AsyncCallFromMainThread([] { throw std::runtime_error("call failed"); });
  Post("still delivered");
  // Entries that threw still count: the failed call is one and the message is the other. An
  // exception in one listener also must not keep the message from the listeners after it.
  EXPECT_EQ(MainThreadQueue::Drain(), 2u);
  EXPECT_EQ(after.mTexts, (std::vector<std::string>{"still delivered"}));
}

TEST_F(StationTest, RemovedListenersGetNothingMore) {
  Recorder remover, removed;
  StationUtils::AddListener(mStation, &remover);
  StationUtils::AddListener(mStation, &removed);
  // The first listener removes the second during a delivery: the second must not get that message.
  remover.mThenRun = [&] { StationUtils::RemoveListener(mStation, &removed); };
  Post("one");
  MainThreadQueue::Drain();
  EXPECT_EQ(remover.mTexts.size(), 1u);
  EXPECT_TRUE(removed.mTexts.empty());
  EXPECT_LT(StationUtils::RemoveListener(mStation, &removed), 0);

  // Removed after posting, before delivery.
  Post("two");
  EXPECT_EQ(StationUtils::RemoveListener(mStation, &remover), 0);
  MainThreadQueue::Drain();
  EXPECT_EQ(remover.mTexts.size(), 1u);
}

TEST_F(StationTest, RemovingFromAnotherThreadWaitsForTheDeliveryUnderWay) {
  Recorder slow;
  std::atomic<bool> inside{false};
  std::atomic<bool> finished{false};
  slow.mThenRun = [&] {
    inside = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    finished = true;
  };
  StationUtils::AddListener(mStation, &slow);
  Post("slow");
  bool finishedWhenRemoved = false;
  // The remover starts before the drain, which blocks this thread, and spins until the listener is
  // inside its hook. The removal then falls within the 100 ms sleep, and finished is true right
  // after it only if the removal waited.
  std::thread remover([&] {
    while (!inside) std::this_thread::yield();
    StationUtils::RemoveListener(mStation, &slow);
    finishedWhenRemoved = finished;
  });
  MainThreadQueue::Drain();
  remover.join();
  EXPECT_TRUE(finishedWhenRemoved);
}

TEST_F(StationTest, TheFirstThreadToDrainBecomesTheMainThread) {
  // With no main thread set, the next drain claims the role for its own thread, here the worker.
  Kiln::ThreadManager::ClearMainThread();
  EXPECT_FALSE(Kiln::ThreadManager::CurrentThreadIsMainThread());
  int ran = 0;
  Kiln::AsyncCallFromMainThread([&] { ++ran; });
  bool workerIsMain = false;
  std::thread worker([&] {
    EXPECT_EQ(MainThreadQueue::Drain(), 1u);
    workerIsMain = Kiln::ThreadManager::CurrentThreadIsMainThread();
  });
  worker.join();
  EXPECT_TRUE(workerIsMain);
  EXPECT_EQ(ran, 1);
  Kiln::AsyncCallFromMainThread([&] { ++ran; });
  // The refused drain leaves the call queued, so it is not lost: ran stays 1 until this thread
  // takes the role back and drains again.
  EXPECT_EQ(MainThreadQueue::Drain(), 0u);  // this thread is no longer the main one
  Kiln::ThreadManager::SetMainThread();
  EXPECT_EQ(MainThreadQueue::Drain(), 1u);
  EXPECT_EQ(ran, 2);
}

}  // namespace
