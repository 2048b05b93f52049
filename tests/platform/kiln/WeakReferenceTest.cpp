/*
 * Tests the weak references of Kiln objects, whose strong and weak counts sit in a broker block
 * that can outlive the object. The tests make small counted objects, take weak references to them
 * and check that a strong reference comes back only while the object is alive, also when threads
 * race with its last release. Global counters record constructions and destructions; the fixture
 * resets them before each test and expects no live object after it. A separate test at the end
 * steps through the pauses of Backoff.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kiln/Backoff.h"
#include "kiln/WeakReference.h"

namespace {

using Kiln::InterfaceRef;
using Kiln::WeakReference;

class IThing : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{2C3D4E5F-0001-4000-8000-000000000001}")
  virtual int Value() = 0;
};

// No class here implements this, so a query for it fails even on a living object.
class IOther : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{2C3D4E5F-0002-4000-8000-000000000002}")
};

// Atomic because in the racing test the last release, and with it the destructor, can run on a
// worker thread.
std::atomic<int> sLive{0};
std::atomic<int> sDestroyed{0};

class WeakThing : public IThing, public Kiln::IWeakReferenceCapable {
  KILN_IMPLEMENT_WEAK_UNKNOWN(IThing, Kiln::IWeakReferenceCapable)
 public:
  WeakThing() { ++sLive; }
  ~WeakThing() override {
    --sLive;
    ++sDestroyed;
    // During destruction weak references already see nothing.
    mSawNothingInDestructor = mSelf.GetStrongRef().IsEmpty();
    if (mReport) *mReport = mSawNothingInDestructor;
  }
  int Value() override { return 42; }

  // Stays empty unless a test sets it, and an empty reference also yields nothing, so the
  // destructor's check has meaning only after the test has pointed this at the object itself.
  WeakReference<IThing> mSelf;
  bool mSawNothingInDestructor = false;
  // Carries the destructor's finding out, since the member beside it dies with the object. The
  // target must outlive the object; null means no report.
  bool* mReport = nullptr;
};

// Has no IWeakReferenceCapable, so no weak reference can be made to it. It is not counted in sLive
// either.
class PlainThing : public IThing {
  KILN_IMPLEMENT_UNKNOWN(IThing)
 public:
  int Value() override { return 1; }
};

// Answers its own id with itself, as a class reached through QueryConcrete does.
class ConcreteThing : public IThing, public Kiln::IWeakReferenceCapable {
  KILN_IMPLEMENT_WEAK_UNKNOWN(IThing, Kiln::IWeakReferenceCapable, ConcreteThing)
 public:
  KILN_INTERFACE_ID("{2C3D4E5F-0003-4000-8000-000000000003}")
  ConcreteThing() { ++sLive; }
  ~ConcreteThing() override { --sLive; }
  int Value() override { return 7; }
};

class WeakReferenceTest : public ::testing::Test {
 protected:
  void SetUp() override { sLive = 0; sDestroyed = 0; }
  // Runs after the test body has returned and its local references are released, so a count above
  // zero means a leaked object.
  void TearDown() override { EXPECT_EQ(sLive, 0); }
};

TEST_F(WeakReferenceTest, GivesTheObjectWhileItLivesAndNothingAfterwards) {
  InterfaceRef<IThing> strong = Kiln::MakeRef<IThing, WeakThing>();
  WeakReference<IThing> weak = Kiln::MakeWeakReference<IThing>(strong);
  ASSERT_FALSE(weak.IsEmpty());
  EXPECT_FALSE(weak.IsExpired());
  {
    InterfaceRef<IThing> again = weak.GetStrongRef();
    ASSERT_TRUE(again);
    EXPECT_EQ(again.Get(), strong.Get());
    EXPECT_EQ(again->Value(), 42);
    // One count is held by strong and one by again; the inner scope then drops the second.
    EXPECT_EQ(weak.GetBroker()->GetStrongCount(), 2u);
  }
  EXPECT_EQ(weak.GetBroker()->GetStrongCount(), 1u);

  WeakReference<> copy = weak;  // the same block, seen as KilnUnknown
  EXPECT_EQ(copy.GetBroker(), weak.GetBroker());
  EXPECT_TRUE(copy.GetStrongRef() == strong);

  bool sawNothing = false;
  // The cast is valid because MakeRef above created a WeakThing. Setting mSelf does not keep the
  // object alive, as it adds only a weak count.
  static_cast<WeakThing*>(strong.Get())->mSelf = weak;
  static_cast<WeakThing*>(strong.Get())->mReport = &sawNothing;
  strong.Reset();
  EXPECT_EQ(sDestroyed, 1);
  EXPECT_TRUE(sawNothing);
  EXPECT_TRUE(weak.IsExpired());
  EXPECT_TRUE(weak.GetStrongRef().IsEmpty());
  EXPECT_TRUE(copy.GetStrongRef().IsEmpty());
  // The block outlives the object for the two weak references left.
  EXPECT_EQ(weak.GetBroker()->GetWeakCount(), 2u);
}

TEST_F(WeakReferenceTest, WeakCountsFollowCopiesAndTheObjectHoldsOne) {
  InterfaceRef<IThing> strong = Kiln::MakeRef<IThing, WeakThing>();
  WeakReference<IThing> a = Kiln::MakeWeakReference<IThing>(strong);
  Kiln::ReferenceBroker* broker = a.GetBroker();
  // One count belongs to a, the other to the object itself.
  EXPECT_EQ(broker->GetWeakCount(), 2u);
  {
    WeakReference<IThing> b = a;
    // The move hands b's count to c, so the total stays at 3: the object, a and c.
    WeakReference<IThing> c = std::move(b);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(broker->GetWeakCount(), 3u);
  }
  EXPECT_EQ(broker->GetWeakCount(), 2u);
  a.Reset();
  // The raw broker pointer holds no count. It stays valid here through the object's own weak count
  // and must not be used after strong is reset.
  EXPECT_EQ(broker->GetWeakCount(), 1u);
  // Last strong and last weak count go together here; the sanitizer build checks the block is freed.
  strong.Reset();
  EXPECT_EQ(sDestroyed, 1);
}

TEST_F(WeakReferenceTest, OnlyCapableObjectsAndAnsweredInterfacesGiveReferences) {
  InterfaceRef<IThing> plain = Kiln::MakeRef<IThing, PlainThing>();
  EXPECT_TRUE(Kiln::MakeWeakReference(plain).IsEmpty());
  EXPECT_TRUE(Kiln::MakeWeakReference(InterfaceRef<IThing>()).IsEmpty());

  InterfaceRef<IThing> strong = Kiln::MakeRef<IThing, WeakThing>();
  // Making the reference does not test for IOther; the query comes with GetStrongRef, which is
  // where it fails.
  WeakReference<IOther> other = Kiln::MakeWeakReference<IOther>(strong);
  EXPECT_FALSE(other.IsExpired());
  EXPECT_TRUE(other.GetStrongRef().IsEmpty());  // alive, but does not answer IOther
  EXPECT_EQ(other.GetBroker()->GetStrongCount(), 1u);  // the failed query left no count behind

  // Reached through its IWeakReferenceCapable part, the object still has one identity.
  InterfaceRef<Kiln::IWeakReferenceCapable> capable(strong);
  EXPECT_TRUE(capable == strong);
  EXPECT_TRUE(capable->GetWeakReference().GetStrongRef() == strong);
}

TEST_F(WeakReferenceTest, QueryConcreteReachesTheClassOnlyWhenTheObjectIsOfIt) {
  InterfaceRef<IThing> strong = Kiln::MakeRef<IThing, ConcreteThing>();
  auto* object = static_cast<ConcreteThing*>(strong.Get());
  WeakReference<IThing> weak = Kiln::MakeWeakReference<IThing>(strong);
  {
    InterfaceRef<ConcreteThing> fromRef = Kiln::QueryConcrete<ConcreteThing>(strong);
    InterfaceRef<ConcreteThing> fromPointer = Kiln::QueryConcrete<ConcreteThing>(strong.Get());
    InterfaceRef<ConcreteThing> fromWeak = Kiln::QueryConcrete<ConcreteThing>(weak);
    EXPECT_EQ(fromRef.Get(), object);
    EXPECT_EQ(fromPointer.Get(), object);
    EXPECT_EQ(fromWeak.Get(), object);
    // The four are strong and the three answers.
    EXPECT_EQ(weak.GetBroker()->GetStrongCount(), 4u) << "each answer is counted";
  }
  EXPECT_EQ(weak.GetBroker()->GetStrongCount(), 1u);

  InterfaceRef<IThing> plain = Kiln::MakeRef<IThing, PlainThing>();
  EXPECT_FALSE(Kiln::QueryConcrete<ConcreteThing>(plain)) << "another class";
  EXPECT_FALSE(Kiln::QueryConcrete<ConcreteThing>(InterfaceRef<IThing>()));
  EXPECT_FALSE(Kiln::QueryConcrete<ConcreteThing>(static_cast<IThing*>(nullptr)));

  // From here object dangles, and only weak may still be asked.
  strong.Reset();
  EXPECT_EQ(sLive, 0);
  EXPECT_FALSE(Kiln::QueryConcrete<ConcreteThing>(weak)) << "gone";
}

TEST_F(WeakReferenceTest, AnUncountedBlockRefusesStrongReferences) {
  // With a strong count of zero, a reference granted now would be the only one, and its release
  // would delete the object while fresh still points to it.
  WeakThing* fresh = new WeakThing();  // not counted yet
  WeakReference<IThing> weak(fresh->GetWeakReference());
  EXPECT_TRUE(weak.GetStrongRef().IsEmpty());
  // Takes the first count and owns the object from here on, so fresh needs no delete.
  InterfaceRef<IThing> strong(fresh);
  EXPECT_TRUE(weak.GetStrongRef() == strong);
}

TEST_F(WeakReferenceTest, RacingTheLastReleaseNeverResurrectsTheObject) {
  for (int round = 0; round < 200; ++round) {
    InterfaceRef<IThing> strong = Kiln::MakeRef<IThing, WeakThing>();
    WeakReference<IThing> weak = Kiln::MakeWeakReference<IThing>(strong);
    // Holds the workers back until all four exist, so that their loops overlap the release below.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 200; ++i) {
          // While got is held the object must stay whole, even if strong is already reset; the
          // last got to go may then destroy it.
          InterfaceRef<IThing> got = weak.GetStrongRef();
          if (got) {
            EXPECT_EQ(got->Value(), 42);
          }
        }
      });
    go = true;
    strong.Reset();
    // After the joins no worker holds a reference, so exactly one more destruction per round must
    // have been counted.
    for (auto& t : threads) t.join();
    EXPECT_EQ(sDestroyed, round + 1);
    EXPECT_TRUE(weak.GetStrongRef().IsEmpty());
  }
}

TEST(BackoffTest, PausesOneToSixteenTimesThenSleepsAndStartsAgain) {
  Kiln::Backoff backoff;
  std::vector<Kiln::UInt32> seen;
  for (int i = 0; i < 7; ++i) {
    // Asked before Pause, which moves on to the next step. Zero marks a sleep in the list.
    seen.push_back(backoff.NextIsSleep() ? 0 : backoff.NextValue());
    auto before = std::chrono::steady_clock::now();
    backoff.Pause();
    if (seen.back() == 0) {
      // Only a lower bound is checked, because the scheduler may stretch a sleep.
      EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1));
    }
  }
  EXPECT_EQ(seen, (std::vector<Kiln::UInt32>{1, 2, 4, 8, 16, 0, 1}));
}

}  // namespace
