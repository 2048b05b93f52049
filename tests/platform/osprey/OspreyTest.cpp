#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "osprey/Osprey.h"

namespace {

using namespace Ost::Osprey;

TEST(Osprey, StartCountNeverGoesBelowZero) {
  ASSERT_EQ(GetStartCount(), 0u);
  EXPECT_EQ(Initialize(), 0);
  EXPECT_EQ(Initialize(), 0);
  EXPECT_EQ(GetStartCount(), 2u);
  EXPECT_EQ(Shutdown(), 0);
  EXPECT_EQ(GetStartCount(), 1u);
  EXPECT_EQ(Shutdown(), 0);
  EXPECT_EQ(Shutdown(), 0);
  EXPECT_EQ(GetStartCount(), 0u);
  Initialize();
  EXPECT_EQ(GetStartCount(), 1u);
  Shutdown();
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
  EXPECT_EQ(GetStartCount(), 0u);
}

}  // namespace
