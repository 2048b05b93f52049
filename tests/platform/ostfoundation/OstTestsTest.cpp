/*
 * Exercises the test registry and its runner: fixture methods that pass or throw are wrapped as
 * cases, grouped into suites, added to the registry and run against a context. The checks cover
 * result names, messages and trace output, fixture lifetime, replacing and removing by name, and
 * registry changes made during a run. The registry keeps its tests between gtest cases, so these
 * derive from a fixture that empties it afterwards.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "ostfoundation/OstTests.h"

namespace {

using Kiln::TestCase;
using Kiln::TestContext;
using Kiln::TestResult;
using Kiln::TestSuite;

int sFixturesMade = 0;
int sFixturesAlive = 0;

// Passes ends normally if it is the first call on its object. The other three leave by different
// exceptions, which the runner has to turn into failed results without stopping the run.
struct DemoFixture {
  DemoFixture() { ++sFixturesMade, ++sFixturesAlive; }
  ~DemoFixture() { --sFixturesAlive; }
  int mCalls = 0;

  void Passes(TestContext& context) {
    ++mCalls;
    context.TraceOut() << "The average search time was " << 0.25 << "\n";
    // A reused object would arrive here with mCalls at 2, so a pass proves that the fixture was
    // new.
    if (mCalls != 1) Kiln::ThrowTestFailure("fresh fixture", "DemoTests", "DemoFixture::Passes");
  }
  void Fails(TestContext&) { Kiln::ThrowTestFailure("media != NULL", "Src/DemoTests", "DemoFixture::Fails"); }
  void Throws(TestContext&) { throw std::runtime_error("boom"); }
  // An int is not a std::exception and carries no text, hence the plain "unknown exception"
  // expected for it.
  void ThrowsAnything(TestContext&) { throw 7; }
};

std::unique_ptr<Kiln::Test> Case(const char* name, void (DemoFixture::*fn)(TestContext&)) {
  return std::make_unique<TestCase<DemoFixture>>(name, fn);
}

// A suite like the importer tests: cases and a nested suite.
std::unique_ptr<Kiln::Test> MakeDemoSuite(const char* name) {
  auto suite = std::make_unique<TestSuite>(name);
  suite->AddTest(Case("Passes", &DemoFixture::Passes));
  suite->AddTest(Case("Fails", &DemoFixture::Fails));
  // The nested suite adds a level to the result names: demo/inner/Throws.
  auto inner = std::make_unique<TestSuite>("inner");
  inner->AddTest(Case("Throws", &DemoFixture::Throws));
  inner->AddTest(Case("ThrowsAnything", &DemoFixture::ThrowsAnything));
  suite->AddTest(std::move(inner));
  return suite;
}

class OstTestsRegistry : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so leftover tests cannot leak into the next case.
  void TearDown() override { Ost::OstTests::RemoveAllTests(); }
};

TEST_F(OstTestsRegistry, RunAllAnswersOneResultPerCase) {
  Ost::OstTests::AddTest(MakeDemoSuite("demo"));
  Ost::OstTests::AddTest(Case("Alone", &DemoFixture::Passes));
  // Zeroed once the cases are added, so that the count covers just the fixtures made by the run.
  sFixturesMade = 0;

  TestContext context;
  std::vector<TestResult> results = Ost::OstTests::RunAll(context);
  struct Expected {
    const char* name;
    bool passed;
    const char* message;
  };
  const Expected expected[] = {
      {"demo/Passes", true, ""},
      {"demo/Fails", false, "Src/DemoTests: DemoFixture::Fails: media != NULL"},
      {"demo/inner/Throws", false, "exception: boom"},
      {"demo/inner/ThrowsAnything", false, "unknown exception"},
      {"Alone", true, ""},
  };
  ASSERT_EQ(results.size(), std::size(expected));
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(results[i].mName, expected[i].name);
    EXPECT_EQ(results[i].mPassed, expected[i].passed);
    EXPECT_EQ(results[i].mMessage, expected[i].message);
  }
  // Five cases ran, so five fixtures were made. None alive afterwards means that those whose case
  // threw were destroyed as well.
  EXPECT_EQ(sFixturesMade, 5);
  EXPECT_EQ(sFixturesAlive, 0);
  EXPECT_EQ(context.GetTrace(), "The average search time was 0.25\nThe average search time was 0.25\n");

  // A second run gets fresh fixtures again, and its own results.
  std::ostringstream trace;
  TestContext second(trace);
  EXPECT_EQ(Ost::OstTests::RunAll(second).size(), std::size(expected));
  EXPECT_TRUE(second.GetResults()[0].mPassed);
  EXPECT_EQ(trace.str(), "The average search time was 0.25\nThe average search time was 0.25\n");
  // Running with another context leaves the first context's five results as they were.
  EXPECT_EQ(context.GetResults().size(), std::size(expected));
}

TEST_F(OstTestsRegistry, AddReplaceAndRemove) {
  using Ost::OstTests::GetTestNames;
  Ost::OstTests::AddTest(MakeDemoSuite("importer"));
  Ost::OstTests::AddTest(Case("Alone", &DemoFixture::Passes));
  // A null test is ignored: the list below still holds two names.
  Ost::OstTests::AddTest(nullptr);
  EXPECT_EQ(GetTestNames(), (std::vector<std::string>{"importer", "Alone"}));

  // A restarted component adds its suite again: it replaces the old one in place.
  auto replacement = std::make_unique<TestSuite>("importer");
  replacement->AddTest(Case("AudioRender", &DemoFixture::Passes));
  Ost::OstTests::AddTest(std::move(replacement));
  EXPECT_EQ(GetTestNames(), (std::vector<std::string>{"importer", "Alone"}));
  TestContext context;
  // One case in the new suite plus Alone gives two results. Had the old suite stayed, its four
  // cases would be here too.
  std::vector<TestResult> results = Ost::OstTests::RunAll(context);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].mName, "importer/AudioRender");

  EXPECT_TRUE(Ost::OstTests::RemoveTest("importer"));
  EXPECT_FALSE(Ost::OstTests::RemoveTest("importer"));
  EXPECT_EQ(GetTestNames(), (std::vector<std::string>{"Alone"}));
  Ost::OstTests::RemoveAllTests();
  EXPECT_TRUE(GetTestNames().empty());
  // The context has already been through a run with two results, and those must not come back in
  // this answer.
  EXPECT_TRUE(Ost::OstTests::RunAll(context).empty());
}

// A test that changes the registry while it runs: the run keeps the tests it started with alive.
struct SelfRemovingFixture {
  void Run(TestContext& context) {
    // The registry lets go of the suite whose case is executing at this moment, yet this object
    // and the context are used again below.
    Ost::OstTests::RemoveAllTests();
    Ost::OstTests::AddTest(Case("Later", &DemoFixture::Passes));
    context.TraceOut() << "still here";
  }
};

TEST_F(OstTestsRegistry, TestsMayChangeTheRegistryWhileRunning) {
  auto suite = std::make_unique<TestSuite>("volatile");
  suite->AddTest(std::make_unique<TestCase<SelfRemovingFixture>>("RemovesAll", &SelfRemovingFixture::Run));
  suite->AddTest(Case("AfterRemoval", &DemoFixture::Passes));
  Ost::OstTests::AddTest(std::move(suite));
  Ost::OstTests::AddTest(Case("Second", &DemoFixture::Passes));

  TestContext context;
  std::vector<TestResult> results = Ost::OstTests::RunAll(context);
  // RemovesAll, AfterRemoval and Second were registered when the run began. Later came in during
  // it, so it is listed afterwards but has no result here.
  ASSERT_EQ(results.size(), 3u);
  for (const TestResult& r : results) EXPECT_TRUE(r.mPassed) << r.mName << ": " << r.mMessage;
  EXPECT_EQ(Ost::OstTests::GetTestNames(), (std::vector<std::string>{"Later"}));
}

}  // namespace
