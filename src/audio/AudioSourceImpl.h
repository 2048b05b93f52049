#pragma once
// The base of every audio source the subsystem hands out. So far only the part the audio source
// queue needs to drop a source: cancelling its step.
#include <atomic>

#include "kiln/KilnUnknown.h"

namespace Ost {

class AudioSourceImpl : public Kiln::KilnUnknown {
 public:
  // The class identity: answers the implementation object itself.
  KILN_INTERFACE_ID("{CA1988F2-F106-4288-A4A8-799AE1809B0B}")

  // Frees what the step holds between calls.
  virtual void ReleaseStepResources() = 0;

  // Gives up the source's work. A step that is running frees its own resources, so they are freed
  // here only when no step runs.
  void CancelStep() {
    if (mBusyCount.fetch_add(1, std::memory_order_acq_rel) == 0) ReleaseStepResources();
    mBusyCount.fetch_sub(1, std::memory_order_acq_rel);
  }

 protected:
  // Threads inside the step or CancelStep.
  std::atomic<Kiln::SInt32> mBusyCount{0};
};

}  // namespace Ost
