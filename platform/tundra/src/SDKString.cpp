/*
 * Wraps the SDK's C string calls, turning their result codes into bool and their text into
 * UTF8String.
 */
#include "tundra/SDKString.h"

#include <cstring>

namespace Ost::SDKString {

bool Allocate(const UTF8String& inText, ksSDKString& outString) {
  // The SDK call takes a 32-bit length, so the cast below would cut a longer text.
  if (inText.size() > UINT32_MAX) {
    std::memset(&outString, 0, sizeof outString);
    return false;
  }
  return KsSDKStringNew(inText.data(), static_cast<uint32_t>(inText.size()), &outString) == kImpErr_None;
}

bool Find(const ksSDKString& inString, UTF8String& outText) {
  // A handle's text never changes and its number is never used again, so the length holds.
  const int32_t length = KsSDKStringGetText(&inString, nullptr, 0);
  // A negative length means no text; outText is then left untouched.
  if (length < 0) return false;
  outText.assign(static_cast<size_t>(length), '\0');
  return KsSDKStringGetText(&inString, outText.data(), static_cast<uint32_t>(length)) == length;
}

void Deallocate(ksSDKString& ioString) {
  KsSDKStringDispose(&ioString);
  std::memset(&ioString, 0, sizeof ioString);
}

bool FindAndDeallocate(ksSDKString& ioString, UTF8String& outText) {
  const bool found = Find(ioString, outText);
  // Runs even when Find failed, so the handle always ends up zeroed.
  Deallocate(ioString);
  return found;
}

}  // namespace Ost::SDKString
