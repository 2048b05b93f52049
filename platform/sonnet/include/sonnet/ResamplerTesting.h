#pragma once
// Hooks for tests of the resamplers' shared kernels.
#include <cstdint>
#include <functional>

namespace SN::Testing {

enum class KernelBuildEvent {
  kBuilding,  // this caller builds the kernel, before it starts
  kWaiting,   // this caller waits for another's build of the same kernel
};
// Called outside every lock of the library, on the caller's thread, with the rate ratio's terms
// (output frame k lies at input k * step / den). Empty: none.
using KernelBuildHook = std::function<void(KernelBuildEvent inEvent, uint64_t inStep, uint64_t inDen)>;
void SetKernelBuildHook(KernelBuildHook inHook);

}  // namespace SN::Testing
