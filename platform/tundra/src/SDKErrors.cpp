/*
 * Holds both texts in thread-local strings that start empty. Getting a text copies it and leaves
 * it in place until a set or clear on the same thread.
 */
#include "tundra/SDKErrors.h"

namespace Ost {
namespace {
thread_local UTF16String tWarning;
thread_local UTF16String tError;
}

void SDKErrors::SetSDKWarningString(const UTF16String& inText) { tWarning = inText; }
UTF16String SDKErrors::GetSDKWarningString() { return tWarning; }
void SDKErrors::ClearSDKWarningString() { tWarning.clear(); }
void SDKErrors::SetSDKErrorString(const UTF16String& inText) { tError = inText; }
UTF16String SDKErrors::GetSDKErrorString() { return tError; }
void SDKErrors::ClearSDKErrorString() { tError.clear(); }

}  // namespace Ost
