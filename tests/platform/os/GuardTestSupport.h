#pragma once
// Helpers of the crash-guard tests.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <utility>

#include <pthread.h>

namespace wftest {

// Whether the signal had a handler when the process started, before any guard: a sanitizer's.
bool HadHandlerAtStart(int sig);

// The child must die of the signal, or, when a sanitizer handles it, through the sanitizer's
// report: the guard hands unguarded faults to whatever was there before it.
inline void ExpectDiesOfSignal(const std::function<void()>& fn, int sig) {
  if (HadHandlerAtStart(sig)) {
    EXPECT_DEATH(fn(), "Sanitizer");
  } else {
    EXPECT_EXIT(fn(), ::testing::KilledBySignal(sig), "");
  }
}

// Runs fn on a new thread with a small stack, so that overflowing it is quick.
template <typename Fn>
auto RunOnSmallStack(Fn fn) -> decltype(fn()) {
  using Result = decltype(fn());
  struct Job {
    Fn mFn;
    Result mResult;
  } job{std::move(fn), Result{}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        Job* j = static_cast<Job*>(p);
        j->mResult = j->mFn();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(rc, 0);
  if (rc == 0) pthread_join(thread, nullptr);
  return std::move(job.mResult);
}

}  // namespace wftest
