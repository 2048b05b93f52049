/*
 * Checks the counted interface reference against small test objects. FooBar implements two
 * interfaces on one object, so converting between references goes through QueryInterface and may
 * change the address, while equality compares the object's KilnUnknown identity instead. A query
 * that is not answered leaves an empty reference, and using that throws. FooBar's constructor and
 * destructor keep a live count, which the fixture resets before each test and expects to be zero
 * afterwards, so a missed release shows up as a leak.
 */
#include <gtest/gtest.h>

#include "kiln/KilnUnknown.h"

namespace {

using Kiln::InterfaceRef;

class IFoo : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{1B2C3D4E-0001-4000-8000-000000000001}")
  virtual int Foo() = 0;
};

class IBar : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{1B2C3D4E-0002-4000-8000-000000000002}")
  virtual int Bar() = 0;
};

class IBaz : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{1B2C3D4E-0003-4000-8000-000000000003}")
};

int sLive = 0;

class FooBar : public IFoo, public IBar {
  // The listed interfaces are the ones QueryInterface answers; the order matters, as the first one
  // supplies the identity.
  KILN_IMPLEMENT_UNKNOWN(IFoo, IBar)
 public:
  FooBar() { ++sLive; }
  ~FooBar() override { --sLive; }
  int Foo() override { return 1; }
  int Bar() override { return 2; }
};

// Answers IFoo only, not the KilnUnknown identity.
class NoIdentity : public IFoo {
 public:
  Kiln::UInt32 AddRef() override { return ++mCount; }
  Kiln::UInt32 Release() override {
    Kiln::UInt32 left = --mCount;
    if (left == 0) delete this;
    return left;
  }
  Kiln::SInt32 QueryInterface(const Kiln::Guid& id, void** out) override {
    *out = nullptr;
    if (id != IFoo::GetInterfaceID()) return zepcore::kResult_InterfaceNotFound;
    *out = static_cast<IFoo*>(this);
    // The pointer handed out carries its own count, which the caller has to release.
    AddRef();
    return 0;
  }
  int Foo() override { return 3; }

 private:
  // Starts at zero: the first reference made from the raw pointer adds the count that keeps the
  // object alive.
  Kiln::UInt32 mCount = 0;
};

class InterfaceRefTest : public ::testing::Test {
 protected:
  void SetUp() override { sLive = 0; }
  void TearDown() override { EXPECT_EQ(sLive, 0) << "an object leaked"; }
};

TEST_F(InterfaceRefTest, ConstructionFromAnotherReferenceQueriesTheInterface) {
  InterfaceRef<IFoo> foo = Kiln::MakeRef<IFoo, FooBar>();
  InterfaceRef<IBar> bar(foo);
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->Bar(), 2);
  // The two bases lie at different addresses in FooBar, so the expected pointer is found by
  // casting down to the object and up again to IBar.
  EXPECT_EQ(static_cast<void*>(static_cast<IBar*>(static_cast<FooBar*>(foo.Get()))), bar.Get());

  InterfaceRef<IBaz> baz(foo);
  EXPECT_FALSE(baz);
  InterfaceRef<IBar> fromEmpty{InterfaceRef<IFoo>()};
  EXPECT_TRUE(fromEmpty.IsEmpty());

  InterfaceRef<Kiln::KilnUnknown> unknown(bar);
  InterfaceRef<IFoo> back(unknown);
  EXPECT_EQ(back.Get(), foo.Get());
}

TEST_F(InterfaceRefTest, EqualityComparesIdentitiesAcrossInterfaces) {
  InterfaceRef<IFoo> foo = Kiln::MakeRef<IFoo, FooBar>();
  InterfaceRef<IBar> bar(foo);
  InterfaceRef<IFoo> other = Kiln::MakeRef<IFoo, FooBar>();
  // The raw addresses differ, so a plain pointer comparison would call these two references
  // unequal.
  ASSERT_NE(static_cast<void*>(foo.Get()), static_cast<void*>(bar.Get()));
  EXPECT_TRUE(foo == bar);
  EXPECT_TRUE(bar == foo);
  EXPECT_FALSE(foo == other);
  EXPECT_TRUE(foo != other);
  EXPECT_TRUE(InterfaceRef<IFoo>() == InterfaceRef<IBar>());
  EXPECT_FALSE(foo == InterfaceRef<IBar>());
  EXPECT_TRUE(InterfaceRef<IFoo>() == nullptr);
  EXPECT_FALSE(foo == nullptr);
}

TEST_F(InterfaceRefTest, ComparingAnObjectWithoutIdentityThrows) {
  InterfaceRef<IFoo> odd(new NoIdentity());
  InterfaceRef<IFoo> foo = Kiln::MakeRef<IFoo, FooBar>();
  // Without an identity there is nothing to compare, so the operator throws instead of answering
  // false. Both orders are tried because either side may be the one that lacks it.
  EXPECT_THROW((void)(odd == foo), Kiln::IllegalComparisonException);
  EXPECT_THROW((void)(foo == odd), Kiln::IllegalComparisonException);
}

TEST_F(InterfaceRefTest, UsingAnEmptyReferenceThrows) {
  InterfaceRef<IFoo> empty;
  EXPECT_THROW(empty->Foo(), Kiln::NullInterfaceException);
  EXPECT_THROW((void)*empty, Kiln::NullInterfaceException);
  InterfaceRef<IBaz> notAnswered(Kiln::MakeRef<IFoo, FooBar>());
  EXPECT_THROW(notAnswered.operator->(), Kiln::NullInterfaceException);
}

TEST_F(InterfaceRefTest, TheLastReferenceOnAnyInterfaceDeletesTheObject) {
  InterfaceRef<IBar> bar;
  {
    InterfaceRef<IFoo> foo = Kiln::MakeRef<IFoo, FooBar>();
    InterfaceRef<IFoo> copy = foo;
    InterfaceRef<IFoo> moved = std::move(copy);
    EXPECT_TRUE(copy.IsEmpty());
    // bar takes a count of its own, so the object survives when foo and moved go out of scope.
    bar = InterfaceRef<IBar>(moved);
    EXPECT_EQ(sLive, 1);
  }
  EXPECT_EQ(sLive, 1);
  bar = nullptr;
  EXPECT_EQ(sLive, 0);

  // Detach hands over the count, Attach takes it back without adding one.
  InterfaceRef<IFoo> foo = Kiln::MakeRef<IFoo, FooBar>();
  IFoo* raw = foo.Detach();
  EXPECT_TRUE(foo.IsEmpty());
  EXPECT_EQ(sLive, 1);
  InterfaceRef<IFoo> again = InterfaceRef<IFoo>::Attach(raw);
  // The result is the new count: 2 means that only one was held before, so Attach added none.
  EXPECT_EQ(raw->AddRef(), 2u);
  EXPECT_EQ(raw->Release(), 1u);
  again.Reset();
  EXPECT_EQ(sLive, 0);
}

TEST_F(InterfaceRefTest, QueryInterfaceAnswersListedInterfacesAndRefusesOthers) {
  InterfaceRef<IFoo> foo = Kiln::MakeRef<IFoo, FooBar>();
  // A non-null start shows that a refused query clears the pointer.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(foo->QueryInterface(IBaz::GetInterfaceID(), &out), zepcore::kResult_InterfaceNotFound);
  EXPECT_EQ(out, nullptr);
  EXPECT_LT(foo->QueryInterface(IBar::GetInterfaceID(), nullptr), 0);

  // The KilnUnknown identity is the first listed interface, whichever interface is asked.
  InterfaceRef<IBar> bar(foo);
  ASSERT_EQ(bar->QueryInterface(Kiln::KilnUnknown::GetInterfaceID(), &out), 0);
  // FooBar contains KilnUnknown twice, once through each base. Asking through IBar must still give
  // the copy under IFoo, or equality would fail across interfaces.
  EXPECT_EQ(out, static_cast<Kiln::KilnUnknown*>(foo.Get()));
  // No reference object owns the count that the query added, so it is released by hand; otherwise
  // the fixture would report a leak.
  static_cast<Kiln::KilnUnknown*>(out)->Release();
}

TEST_F(InterfaceRefTest, GetSelfRefCountsTheObject) {
  FooBar* object = new FooBar();
  InterfaceRef<IFoo> self = Kiln::GetSelfRef<IFoo>(object);
  {
    // The count lives in the object, so a second reference made from the same raw pointer shares
    // it and the object is deleted once.
    InterfaceRef<IFoo> second = Kiln::GetSelfRef<IFoo>(object);
    EXPECT_EQ(self.Get(), second.Get());
  }
  EXPECT_EQ(sLive, 1);
  self.Reset();
  EXPECT_EQ(sLive, 0);
}

}  // namespace
