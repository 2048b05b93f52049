#pragma once
// Hooks for tests of the XMP start-up.
#include <cstdint>

namespace Xmp::Testing {

// The next TXMPMeta::Initialize answers false without starting anything.
void FailNextMetaInitialize();

// How often xmp_init and xmp_terminate ran in this process, and whether exempi is started now.
uint32_t GetExempiInitCount();
uint32_t GetExempiTerminateCount();
bool IsExempiInitialized();

}  // namespace Xmp::Testing
