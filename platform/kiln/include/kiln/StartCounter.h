#pragma once
// Counts the starts of a library that is started and stopped in pairs; never goes below zero.
#include <atomic>
#include <cstdint>

namespace Kiln {

class StartCounter {
 public:
  void Start() { mStarts.fetch_add(1, std::memory_order_acq_rel); }
  void Stop() {
    uint32_t starts = mStarts.load(std::memory_order_acquire);
    while (starts > 0 && !mStarts.compare_exchange_weak(starts, starts - 1, std::memory_order_acq_rel)) {
    }
  }
  uint32_t Count() const { return mStarts.load(std::memory_order_acquire); }

 private:
  std::atomic<uint32_t> mStarts{0};
};

}  // namespace Kiln

// Defines a library's counted start-up in the enclosing namespace: Initialize and Shutdown answer 0,
// a shut-down without a matching start-up leaves the count at 0, and GetStartCount answers the
// start-ups not yet matched. The counter is a plain atomic, safe to use during process exit.
#define KILN_IMPLEMENT_START_COUNT()                     \
  namespace {                                            \
  Kiln::StartCounter sStarts;                            \
  }                                                      \
  int32_t Initialize() {                                 \
    sStarts.Start();                                     \
    return 0;                                            \
  }                                                      \
  int32_t Shutdown() {                                   \
    sStarts.Stop();                                      \
    return 0;                                            \
  }                                                      \
  uint32_t GetStartCount() { return sStarts.Count(); }
