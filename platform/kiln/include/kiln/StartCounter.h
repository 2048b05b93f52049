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
