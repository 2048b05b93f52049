#pragma once
// Running part of a test in a process of its own, for code that keeps process-wide state for good
// (caches built once, shut-down flags that never clear), so the test sees it fresh however many
// tests ran before it in this process.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace wftest {

// In the child: runs body and ends the process, exit code 1 if anything failed. The child forwards
// no test events, so its failures are collected and printed on stderr, where the parent shows them.
template <class Body>
[[noreturn]] void RunInChildThenExit(Body& body) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
    body();
  }
  int failed = ::testing::Test::HasFailure() ? 1 : 0;
  for (int i = 0; i < results.size(); ++i) {
    const ::testing::TestPartResult& result = results.GetTestPartResult(i);
    if (result.passed()) continue;
    failed = 1;
    std::fprintf(stderr, "%s:%d: %s%s\n", result.file_name() ? result.file_name() : "?", result.line_number(),
                 result.skipped() ? "skipped: " : "", result.message());
  }
  std::fflush(nullptr);
  std::_Exit(failed);
}

// Runs body in a new start of this test program that runs only the current test (its fixture's
// SetUp runs there too): a death test in the re-executing style, which inherits nothing but the
// environment. The child's failures fail the current test. A skip inside body counts as a failure.
template <class Body>
void InFreshProcess(Body body) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunInChildThenExit(body), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace wftest
