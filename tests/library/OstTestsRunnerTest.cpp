#include <gtest/gtest.h>

#include <iostream>

#include "ostfoundation/OstTests.h"
#include "wrenfold/Wrenfold.h"

namespace {

// The self-tests need the started library; each registered case becomes one expectation here.
TEST(OstTestsRunner, EveryRegisteredTestPasses) {
  ASSERT_EQ(Wrenfold::Initialize(), 0);
  Kiln::TestContext context;
  for (const Kiln::TestResult& result : Ost::OstTests::RunAll(context))
    EXPECT_TRUE(result.mPassed) << result.mName << ": " << result.mMessage;
  if (!context.GetTrace().empty()) std::cout << context.GetTrace();
  Wrenfold::Shutdown();
}

}  // namespace
