#pragma once
// Time limits of tests. A limit only guards against a hang (a test waits on an event, never on
// time); sanitizer builds run several times slower, so every limit is scaled by the factor the
// build sets (WRENFOLD_TEST_TIME_SCALE in wf_test).
#include <chrono>

#ifndef WRENFOLD_TEST_TIME_SCALE
#define WRENFOLD_TEST_TIME_SCALE 1
#endif

namespace wftest {

inline constexpr int kTimeScale = WRENFOLD_TEST_TIME_SCALE;

// The limit inLimit as this build needs it.
template <class Rep, class Period>
constexpr auto Scaled(std::chrono::duration<Rep, Period> inLimit) {
  return inLimit * kTimeScale;
}

// A limit in milliseconds for the interfaces that take one (WaitForIdle, WaitForPendingRelease).
constexpr unsigned ScaledMs(unsigned inMilliseconds) { return inMilliseconds * kTimeScale; }

}  // namespace wftest
