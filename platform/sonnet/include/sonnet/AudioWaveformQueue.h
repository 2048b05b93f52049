#pragma once
// The audio renderer's queue of waveform work. So far it holds no requests; only its shut-down side
// exists, which the audio source queue drives when it stops.

namespace SN {

class AudioWaveformQueue {
 public:
  // Ends waveform work for good: pending requests are dropped and IsAborted answers true from now on.
  static void Shutdown();
  // Drops the pending requests; the queue keeps working.
  static void Clear();
  // True once Shutdown ran: waveform work should stop.
  static bool IsAborted();
};

}  // namespace SN
