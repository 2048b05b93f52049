#pragma once
// Signed 32-bit result codes: negative fails, 0 and positive succeed.
#include <cstdint>
#include <string>

namespace zepcore {
using Result = int32_t;

constexpr Result kResult_Success = 0;
constexpr Result kResult_SuccessNoResult = 0x20070000;
constexpr Result kResult_Failure = static_cast<int32_t>(0xA00F0001u);
constexpr Result kResult_OutOfMemory = static_cast<int32_t>(0xA00F0006u);
constexpr Result kResult_Cancelled = static_cast<int32_t>(0xA00F0007u);
constexpr Result kResult_InterfaceNotFound = static_cast<int32_t>(0xA00A0001u);

constexpr bool ResultSucceeded(Result r) { return r >= 0; }
constexpr bool ResultFailed(Result r) { return r < 0; }

// "0xA00F0001": the code as eight upper-case hex digits, the form logs and reports use.
std::string ResultToHexString(Result r);
// The constant's name for the codes above ("kResult_Failure"), else the hex form.
std::string ResultToString(Result r);
}  // namespace zepcore
