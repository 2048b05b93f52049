#pragma once
// The audio renderer's queue of waveform work: serial, one request at a time, so that block
// computations of the waveforms never overlap (they share scratch memory). A request that meets audio not yet available
// is queued again after a delay.
#include <cstdint>

#include "kiln/ThreadedWorkQueue.h"
#include "sonnet/AudioWaveform.h"

namespace SN {

class AudioWaveformQueue {
 public:
  // The process's waveform queue, made on first use; it runs one request at a time.
  static Kiln::InterfaceRef<Kiln::ThreadedWorkQueue> GetQueue();
  // An empty buffer: no channel vectors, nothing filled, still wanted, a new identifier.
  static Kiln::InterfaceRef<IAudioWaveformBuffer> CreateAudioWaveformBuffer();
  // Ends waveform work for good: IsAborted answers true from now on, pending requests and retries
  // are dropped (their gates open), and it returns once the running request finished.
  static void Shutdown();
  // Drops the pending requests and retries (their gates open); the queue keeps working.
  static void Clear();
  // True once Shutdown ran: waveform work should stop.
  static bool IsAborted();
  // How long a request waits before it asks again for audio that was not available.
  static constexpr uint32_t kRetryDelayMs = 100;
};

class AudioWaveformRequest {
 public:
  // A request whose run asks the generator for the points (not from the cache only). It runs again
  // after a delay while the generator answers that audio or peaks are still pending
  // (kWaveform_NoSource, kWaveform_PeaksPending, kWaveform_SamplesPending), the buffer is still
  // wanted and not full, and the queue was neither cleared nor shut down since; then it opens the
  // gate (which may be empty).
  static Kiln::InterfaceRef<Kiln::IThreadedQueueRequest> CreateAudioWaveformRequest(
      const Kiln::InterfaceRef<IAudioWaveformGenerator>& inGenerator, zepmediatypes::TickTime inStart,
      zepmediatypes::TickTime inEnd, Kiln::UInt64 inPointCount, const Kiln::InterfaceRef<IAudioWaveformBuffer>& inBuffer,
      const Kiln::InterfaceRef<IAudioWaveformWaitableGateHolder>& inGate);
};

}  // namespace SN
