/*
 * Exercises a process-wide table that maps a Guid to a create function, a class name, an ID name
 * and an optional categories function. The tests register an ID, create through it and ask the
 * object for its number, which tells which registration was used. The table outlives a test, so
 * those that register IDs also unregister them before they end. The last test replaces one entry
 * on one thread while three others create objects.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kiln/ClassFactory.h"

namespace {

using Kiln::ClassFactory;
using Kiln::InterfaceRef;
using Kiln::KilnUnknown;

class IMade : public KilnUnknown {
 public:
  KILN_INTERFACE_ID("{3D4E5F60-0001-4000-8000-000000000001}")
  virtual int Maker() = 0;
};

template <int N>
class Made : public IMade {
  KILN_IMPLEMENT_UNKNOWN(IMade)
 public:
  int Maker() override { return N; }
};

// Each N yields a separate plain function, so its address can be registered and later recognised
// by the number its object returns.
template <int N>
InterfaceRef<KilnUnknown> Create() {
  return InterfaceRef<KilnUnknown>(Kiln::MakeRef<IMade, Made<N>>());
}

const Kiln::Guid kFirstID{std::string_view("{3D4E5F60-1000-4000-8000-000000000001}")};
const Kiln::Guid kSecondID{std::string_view("{3D4E5F60-1000-4000-8000-000000000002}")};
const Kiln::Guid kNestedID{std::string_view("{3D4E5F60-1000-4000-8000-000000000003}")};
const Kiln::Guid kMissingID{std::string_view("{3D4E5F60-1000-4000-8000-0000000000FF}")};

// Answers -1 when no IMade comes back. No registered N is negative, so a missing class cannot be
// mistaken for a wrong one.
int MakerOf(const Kiln::Guid& id) {
  InterfaceRef<IMade> made(Kiln::CreateClassInstanceRef(id));
  return made ? made->Maker() : -1;
}

Kiln::SInt32 TwoCategories(Kiln::ClassCategories& out) {
  out = {kFirstID, kSecondID};
  return 0;
}

TEST(ClassFactoryTest, CreatesRegisteredClassesAndNothingElse) {
  ASSERT_EQ(ClassFactory::RegisterKilnClass(kFirstID, "kFirstID", "test::First", &Create<1>, &KilnGetClassCategories), 0);
  EXPECT_TRUE(ClassFactory::IsRegistered(kFirstID));
  EXPECT_EQ(ClassFactory::GetClassName(kFirstID), "test::First");
  EXPECT_EQ(ClassFactory::GetIDNameText(kFirstID), "kFirstID");
  EXPECT_EQ(MakerOf(kFirstID), 1);

  // Every create makes a new object.
  InterfaceRef<KilnUnknown> a = Kiln::CreateClassInstanceRef(kFirstID);
  InterfaceRef<KilnUnknown> b = Kiln::CreateClassInstanceRef(kFirstID);
  // Both references are still held, so a reused address cannot make two objects look like one.
  EXPECT_FALSE(a == b);

  EXPECT_TRUE(Kiln::CreateClassInstanceRef(kMissingID).IsEmpty());
  EXPECT_FALSE(ClassFactory::IsRegistered(kMissingID));
  // A null create function is refused and leaves no entry behind, whereas a null categories
  // function is accepted in the tests below.
  EXPECT_EQ(ClassFactory::RegisterKilnClass(kMissingID, "k", "c", nullptr, nullptr), zepcore::kResult_Failure);
  EXPECT_FALSE(ClassFactory::IsRegistered(kMissingID));
  EXPECT_TRUE(ClassFactory::UnregisterKilnClass(kFirstID));
}

TEST(ClassFactoryTest, RegisteringAgainReplacesAndUnregisteringRemoves) {
  ASSERT_EQ(ClassFactory::RegisterKilnClass(kSecondID, "kSecondID", "test::Old", &Create<1>, nullptr), 0);
  // The whole entry is replaced: the number goes from 1 to 2, the name changes, and categories now
  // come from TwoCategories where there was no function before.
  ASSERT_EQ(ClassFactory::RegisterKilnClass(kSecondID, "kSecondID", "test::New", &Create<2>, &TwoCategories), 0);
  EXPECT_EQ(MakerOf(kSecondID), 2);
  EXPECT_EQ(ClassFactory::GetClassName(kSecondID), "test::New");
  Kiln::ClassCategories categories;
  EXPECT_EQ(ClassFactory::GetClassCategories(kSecondID, categories), 0);
  EXPECT_EQ(categories.size(), 2u);

  EXPECT_TRUE(ClassFactory::UnregisterKilnClass(kSecondID));
  EXPECT_FALSE(ClassFactory::UnregisterKilnClass(kSecondID));  // once only: there was one entry
  EXPECT_EQ(MakerOf(kSecondID), -1);
  EXPECT_EQ(ClassFactory::GetClassName(kSecondID), "");
  EXPECT_LT(ClassFactory::GetClassCategories(kSecondID, categories), 0);
  // A failed lookup also empties the output, so the two IDs from the earlier call cannot pass for
  // an answer.
  EXPECT_TRUE(categories.empty());
}

TEST(ClassFactoryTest, DefaultCategoriesAreNone) {
  // Begins with one ID so that an empty result proves the function cleared it.
  Kiln::ClassCategories categories{kFirstID};
  EXPECT_EQ(KilnGetClassCategories(categories), 0);
  EXPECT_TRUE(categories.empty());
}

// A create function that makes another class, as singletons reaching other singletons do.
InterfaceRef<KilnUnknown> CreateNested() { return Kiln::CreateClassInstanceRef(kFirstID); }

TEST(ClassFactoryTest, IsSafeFromManyThreadsAndFromInsideCreateFunctions) {
  ClassFactory::RegisterKilnClass(kFirstID, "kFirstID", "test::First", &Create<1>, nullptr);
  ClassFactory::RegisterKilnClass(kNestedID, "kNestedID", "test::Nested", &CreateNested, nullptr);
  // CreateNested looks up kFirstID while the outer create is still running, so the 1 comes from
  // Create<1>. A factory that held a non-recursive lock during the create call would get stuck
  // here.
  EXPECT_EQ(MakerOf(kNestedID), 1);

  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (t == 0) {
          ClassFactory::RegisterKilnClass(kSecondID, "kSecondID", "test::Flip", (i & 1) ? &Create<1> : &Create<2>,
                                          nullptr);
        } else {
          int m = MakerOf(kNestedID);
          if (m != 1) ++bad;
          int s = MakerOf(kSecondID);
          // Until the first thread has registered kSecondID, -1 is a valid answer; afterwards the
          // object may be 1 or 2, depending on which replacement was last.
          if (s != -1 && s != 1 && s != 2) ++bad;
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, 0);
  // Unregistering waits for the joins, since a reader that lost kFirstID or kNestedID would get -1
  // and count it as bad.
  ClassFactory::UnregisterKilnClass(kFirstID);
  ClassFactory::UnregisterKilnClass(kSecondID);
  ClassFactory::UnregisterKilnClass(kNestedID);
}

}  // namespace
