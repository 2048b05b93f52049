#pragma once
// Who watches the builds of the resamplers' shared kernels (the tests of their sharing do).
#include <cstdint>
#include <functional>

namespace wftest {
class WrenfoldProbe;
}

namespace SN {

enum class KernelBuildEvent : int {
  kBuilding,  // this caller builds the kernel, before it starts
  kWaiting,   // this caller waits for another's build of the same kernel
};

class KernelBuildObserver {
 public:
  // Called outside every lock of the library, on the caller's thread, with the rate ratio's terms
  // (output frame k lies at input k * step / den). Empty: none.
  using Hook = std::function<void(KernelBuildEvent inEvent, uint64_t inStep, uint64_t inDen)>;
  KernelBuildObserver() = delete;

 private:
  friend class wftest::WrenfoldProbe;
  static void Set(Hook inHook);
};

}  // namespace SN
