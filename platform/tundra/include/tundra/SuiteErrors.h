#pragma once
// Suite-architecture error numbers: what suite registration and acquisition, and the suite
// functions themselves, answer to plug-ins.
#include <cstdint>

namespace Ost::TundraSupport {

using SuiteError = int32_t;

constexpr SuiteError kNWNoError = 0;
constexpr SuiteError kNWFailureError = static_cast<int32_t>(0x80000000u);
// A null pointer, an empty name, a zero count or size.
constexpr SuiteError kNWBadParameterError = static_cast<int32_t>(0x80000001u);
// No suite of that name is registered.
constexpr SuiteError kNWSuiteNotFoundError = static_cast<int32_t>(0x80010000u);
// Suites of that name are registered, but none of that version.
constexpr SuiteError kNWVersionNotFoundError = static_cast<int32_t>(0x80010001u);

}  // namespace Ost::TundraSupport
