#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "hosting/ImporterDeferredProcessing.h"
#include "support/Blocking.h"
#include "support/FreshProcess.h"
#include "support/TimeScale.h"

namespace Gate = Ost::ImporterDeferredProcessing;
using namespace std::chrono_literals;

// The gate is process-wide and its shutdown flag is never cleared, so the cases run in one test, in
// the order of the gate's life, in a process of their own.
TEST(ImporterDeferredProcessingTest, GateLifecycle) {
  wftest::InFreshProcess([] {
    Gate::Startup();
    EXPECT_FALSE(Gate::IsShutdown());
    Gate::BlockWhilePaused();  // running: returns at once

    // Paused twice is paused once; one resume ends it.
    Gate::Pause(true);
    Gate::Pause(true);
    wftest::ExpectWaitsUntilReleased([] { Gate::BlockWhilePaused(); }, [] { Gate::Pause(false); });

    // Shutdown while paused releases every blocked thread, and waits for the running request.
    Gate::Pause(true);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
      waiters.emplace_back([&] {
        Gate::BlockWhilePaused();
        ++released;
      });
    Gate::BeginRequest();
    std::atomic<bool> requestDone{false};
    std::thread request([&] {
      std::this_thread::sleep_for(60ms);
      requestDone = true;
      Gate::EndRequest();
    });
    Gate::Shutdown();
    EXPECT_TRUE(requestDone);
    for (auto& t : waiters) t.join();
    request.join();
    EXPECT_EQ(released, 3);
    EXPECT_TRUE(Gate::IsShutdown());

    // With no request running, Shutdown returns at once; a new start keeps the flag.
    Gate::Startup();
    auto start = std::chrono::steady_clock::now();
    Gate::Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, wftest::Scaled(5s));
    Gate::Startup();
    EXPECT_TRUE(Gate::IsShutdown());
    Gate::BlockWhilePaused();
  });
}
