#include "tundra/SDKErrors.h"

namespace Ost {
namespace {
thread_local UTF16String tWarning;
}

void SDKErrors::SetSDKWarningString(const UTF16String& inText) { tWarning = inText; }
UTF16String SDKErrors::GetSDKWarningString() { return tWarning; }
void SDKErrors::ClearSDKWarningString() { tWarning.clear(); }

}  // namespace Ost
