#include "sonnet/AudioWaveformQueue.h"

#include <atomic>

namespace SN {
namespace {
// Plain atomic: safe to read during process exit.
std::atomic<bool> sAborted{false};
}  // namespace

void AudioWaveformQueue::Shutdown() { sAborted.store(true, std::memory_order_release); }

void AudioWaveformQueue::Clear() {
  // Nothing is queued yet, so there is nothing to drop.
}

bool AudioWaveformQueue::IsAborted() { return sAborted.load(std::memory_order_acquire); }

}  // namespace SN
