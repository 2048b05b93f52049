/*
 * Checks that Osprey's start count stops at zero and balances when threads start and shut down at
 * once.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "osprey/Osprey.h"
#include "support/StartCountChecks.h"

namespace {

using namespace Ost::Osprey;

TEST(Osprey, StartCountNeverGoesBelowZero) {
  wftest::ExpectStartCountNeverGoesBelowZero(&Initialize, &Shutdown, &GetStartCount);
}

TEST(Osprey, ConcurrentStartsAndShutdownsBalance) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) {
        Initialize();
        Shutdown();
      }
    });
  for (std::thread& th : threads) th.join();
  // Eight threads made 8000 matched pairs, so nothing may remain.
  EXPECT_EQ(GetStartCount(), 0u);
}

}  // namespace
