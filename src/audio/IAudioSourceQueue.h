#pragma once
// The background queue of audio-source work (conforming, peak generation, rendering) as callers
// outside the audio sources see it.
#include <string_view>

#include "kiln/KilnUnknown.h"

namespace Ost {

// The class-factory ID of the audio source queue.
inline const zepcore::utility::Guid kAudioSourceQueueClassID{std::string_view("{906e2354-35b8-4988-82dc-5867839c6200}")};

class IAudioSourceQueue : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{FE66652C-5788-450A-8E3D-87D5B21C2B86}")

  // Clears the stop flag; true holds the worker before its next step, false lets it go on.
  virtual void Pause(bool inPause) = 0;
  // Frame a synchronous conform: AudioConformationInitStarted and ...Ended to the conformed-audio
  // station, on the user-interface thread.
  virtual void PostInitStarted() = 0;
  virtual void PostInitEnded() = 0;
  // While set, synchronous conforming aborts.
  virtual void SetAbortAll(bool inAbortAll) = 0;
  // Stops every queued source and waits until no step of the worker runs. inShutDown also ends
  // waveform work for good; otherwise the waveform queue is only cleared. Never call it from the worker.
  virtual void StopAndWait(bool inShutDown) = 0;
  virtual Kiln::InterfaceRef<IAudioSourceQueue> GetSelfRef() = 0;
};

}  // namespace Ost
