#pragma once
// Bounded back-off for compare-exchange loops: 1, 2, 4, 8 and 16 processor pauses, then a 1 ms sleep,
// then the same again.
#include <chrono>
#include <thread>

#include "kiln/Types.h"

namespace Kiln {

inline void ProcessorPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  asm volatile("yield");
#endif
}

class Backoff {
 public:
  static constexpr UInt32 kMaxPauses = 16;

  // Call after a failed exchange, then read the value again.
  void Pause() {
    if (mValue <= kMaxPauses) {
      for (UInt32 i = 0; i < mValue; ++i) ProcessorPause();
      mValue *= 2;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      mValue = 1;
    }
  }
  // What the next Pause does: that many pauses, or a sleep when above kMaxPauses.
  UInt32 NextValue() const { return mValue; }
  bool NextIsSleep() const { return mValue > kMaxPauses; }

 private:
  UInt32 mValue = 1;
};

}  // namespace Kiln
