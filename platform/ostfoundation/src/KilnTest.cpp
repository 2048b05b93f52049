/*
 * Runs tests and records one result in the context for each test that is not a suite. RunTest
 * passes a suite to its Run, which opens a scope and calls RunTest on each child, so suites nest.
 * Exceptions from other tests become failure messages and the run goes on.
 */
#include "ostfoundation/KilnTest.h"

namespace Kiln {

TestContext::TestContext() : mTrace(&mOwnTrace) {}
TestContext::TestContext(std::ostream& trace) : mTrace(&trace) {}

// The old length is saved so that LeaveScope cuts back exactly, even if a name contains '/'. In
// scope "A", entering "B" saves 1 and gives "A/B"; leaving resizes to 1.
void TestContext::EnterScope(const std::string& name) {
  mScopeLengths.push_back(mScope.size());
  if (!mScope.empty()) mScope += '/';
  mScope += name;
}

void TestContext::LeaveScope() {
  if (mScopeLengths.empty()) return;
  mScope.resize(mScopeLengths.back());
  mScopeLengths.pop_back();
}

// The base is initialized before the members, so the message is built before the strings are moved
// from.
TestFailure::TestFailure(std::string condition, std::string file, std::string testName)
    : Exception(file + ": " + testName + ": " + condition),
      mCondition(std::move(condition)),
      mFile(std::move(file)),
      mTestName(std::move(testName)) {}

void ThrowTestFailure(const char* condition, const char* file, const char* testName) {
  throw TestFailure(condition ? condition : "", file ? file : "", testName ? testName : "");
}

void RunTest(Test& test, TestContext& context) {
  if (auto* suite = dynamic_cast<TestSuite*>(&test)) {
    suite->Run(context);
    return;
  }
  TestResult result;
  result.mName = context.GetScope().empty() ? test.GetName() : context.GetScope() + "/" + test.GetName();
  try {
    test.Run(context);
    result.mPassed = true;
  } catch (const TestFailure& failure) {
    result.mMessage = failure.what();
  } catch (const std::exception& e) {
    result.mMessage = std::string("exception: ") + e.what();
  } catch (...) {
    result.mMessage = "unknown exception";
  }
  context.RecordResult(std::move(result));
}

void TestSuite::AddTest(std::unique_ptr<Test> test) {
  if (test) mTests.push_back(std::move(test));
}

void TestSuite::Run(TestContext& context) {
  context.EnterScope(GetName());
  for (const std::unique_ptr<Test>& test : mTests) RunTest(*test, context);
  context.LeaveScope();
}

}  // namespace Kiln
