#pragma once
// The start-up count of a library started and stopped in pairs, checked the same way for each.
#include <gtest/gtest.h>

#include <cstdint>

namespace wftest {

// Expects a count that starts at 0, follows start-ups and shut-downs, and never goes below zero.
inline void ExpectStartCountNeverGoesBelowZero(int32_t (*inInitialize)(), int32_t (*inShutdown)(),
                                               uint32_t (*inGetStartCount)()) {
  ASSERT_EQ(inGetStartCount(), 0u);
  EXPECT_EQ(inInitialize(), 0);
  EXPECT_EQ(inInitialize(), 0);
  EXPECT_EQ(inGetStartCount(), 2u);
  EXPECT_EQ(inShutdown(), 0);
  EXPECT_EQ(inGetStartCount(), 1u);
  EXPECT_EQ(inShutdown(), 0);
  EXPECT_EQ(inShutdown(), 0);
  EXPECT_EQ(inGetStartCount(), 0u);
  inInitialize();
  EXPECT_EQ(inGetStartCount(), 1u);
  inShutdown();
}

}  // namespace wftest
