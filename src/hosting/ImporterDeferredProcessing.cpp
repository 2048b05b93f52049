#include "hosting/ImporterDeferredProcessing.h"

#include <atomic>
#include <cstdint>

#include "hosting/ManualResetEvent.h"

namespace Ost::ImporterDeferredProcessing {
namespace {

struct Gate {
  Wrenfold::ManualResetEvent mRunGate;  // open: processing may run
  Wrenfold::ManualResetEvent mIdle;     // open: no request is running
  std::atomic<uint32_t> mShutdown{0};
};

// Never destroyed: a worker finishing during process exit must still find it.
Gate& TheGate() {
  static Gate* sGate = new Gate();
  return *sGate;
}

}  // namespace

void Startup() {
  Gate& gate = TheGate();
  gate.mRunGate.Set();
  gate.mIdle.Set();
}

void Pause(bool pause) {
  if (pause)
    TheGate().mRunGate.Reset();
  else
    TheGate().mRunGate.Set();
}

void Shutdown() {
  Gate& gate = TheGate();
  gate.mShutdown.store(1, std::memory_order_release);
  gate.mRunGate.Set();
  gate.mIdle.Wait(-1);
}

void BlockWhilePaused() { TheGate().mRunGate.Wait(-1); }

bool IsShutdown() { return TheGate().mShutdown.load(std::memory_order_acquire) != 0; }

void BeginRequest() { TheGate().mIdle.Reset(); }

void EndRequest() { TheGate().mIdle.Set(); }

}  // namespace Ost::ImporterDeferredProcessing
