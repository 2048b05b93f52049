/*
 * Turns result codes into text: the listed ones by their constant's name, others as 0x and eight
 * hex digits.
 */
#include "zepcore/ResultCodes.h"

#include <cstdio>

namespace zepcore {

std::string ResultToHexString(Result r) {
  char buffer[16];
  // Going through uint32_t prints the 32-bit pattern of a code, so -1 would give 0xFFFFFFFF.
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(static_cast<uint32_t>(r)));
  return buffer;
}

std::string ResultToString(Result r) {
  switch (r) {
    case kResult_Success: return "kResult_Success";
    case kResult_SuccessNoResult: return "kResult_SuccessNoResult";
    case kResult_Failure: return "kResult_Failure";
    case kResult_OutOfMemory: return "kResult_OutOfMemory";
    case kResult_Cancelled: return "kResult_Cancelled";
    case kResult_InterfaceNotFound: return "kResult_InterfaceNotFound";
    default: return ResultToHexString(r);
  }
}

}  // namespace zepcore
