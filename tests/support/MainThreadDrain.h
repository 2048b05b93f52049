#pragma once
// Delivering what background work posted to the main thread, as a host's main loop does.
#include <chrono>
#include <functional>
#include <thread>

#include "kiln/MainThreadQueue.h"
#include "kiln/StationUtils.h"
#include "support/TimeScale.h"

namespace wftest {

// Runs the main-thread queue and the station deliveries until done() or ten seconds (scaled) pass.
inline bool DrainUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(10));
  while (true) {
    Kiln::MainThreadQueue::Drain();
    Kiln::StationUtils::FlushPostedMessagesOnUIThread();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace wftest
