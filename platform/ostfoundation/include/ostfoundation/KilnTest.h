#pragma once
// The self-test framework components hand to the test registry: test cases run a fixture's test
// function with a test context, test suites group tests, and a failed check throws TestFailure.
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "kiln/Exceptions.h"

namespace Kiln {

// One outcome per test case; mName is the path of suite names and the case name joined by '/'.
struct TestResult {
  std::string mName;
  bool mPassed = false;
  std::string mMessage;  // why it failed; empty when it passed
};

class TestContext {
 public:
  // Trace output is kept in the context (GetTrace) ...
  TestContext();
  // ... or written to the given stream.
  explicit TestContext(std::ostream& trace);
  TestContext(const TestContext&) = delete;
  TestContext& operator=(const TestContext&) = delete;

  std::ostream& TraceOut() { return *mTrace; }
  std::string GetTrace() const { return mOwnTrace.str(); }

  const std::vector<TestResult>& GetResults() const { return mResults; }
  void RecordResult(TestResult result) { mResults.push_back(std::move(result)); }

  // The suite path that names the results recorded now ("" at the top).
  const std::string& GetScope() const { return mScope; }
  void EnterScope(const std::string& name);
  void LeaveScope();

 private:
  std::ostringstream mOwnTrace;
  std::ostream* mTrace;
  std::vector<TestResult> mResults;
  std::string mScope;
  std::vector<size_t> mScopeLengths;
};

// A failed check inside a test.
class TestFailure : public Exception {
 public:
  TestFailure(std::string condition, std::string file, std::string testName);
  const std::string& GetCondition() const { return mCondition; }
  const std::string& GetFile() const { return mFile; }
  const std::string& GetTestName() const { return mTestName; }

 private:
  std::string mCondition;
  std::string mFile;
  std::string mTestName;
};

[[noreturn]] void ThrowTestFailure(const char* condition, const char* file, const char* testName);

class Test {
 public:
  explicit Test(std::string name) : mName(std::move(name)) {}
  virtual ~Test() = default;
  Test(const Test&) = delete;
  Test& operator=(const Test&) = delete;

  const std::string& GetName() const { return mName; }
  virtual void Run(TestContext& context) = 0;

 private:
  std::string mName;
};

// Runs one test: a suite records the results of its cases, a case records its own outcome.
// Failures and exceptions of a case are caught and recorded; nothing leaves this call.
void RunTest(Test& test, TestContext& context);

class TestSuite : public Test {
 public:
  explicit TestSuite(std::string name) : Test(std::move(name)) {}
  void AddTest(std::unique_ptr<Test> test);
  const std::vector<std::unique_ptr<Test>>& GetTests() const { return mTests; }
  // Runs every test it holds, in the order they were added.
  void Run(TestContext& context) override;

 private:
  std::vector<std::unique_ptr<Test>> mTests;
};

class TestCaseBase : public Test {
 public:
  using Test::Test;
};

// A case that makes a fresh fixture for each run and calls its test function.
template <class Fixture>
class TestCase : public TestCaseBase {
 public:
  using TestFunction = void (Fixture::*)(TestContext&);
  TestCase(std::string name, TestFunction function) : TestCaseBase(std::move(name)), mFunction(function) {}
  void Run(TestContext& context) override {
    Fixture fixture;
    (fixture.*mFunction)(context);
  }

 private:
  TestFunction mFunction;
};

}  // namespace Kiln
