#pragma once
// The host's side of the SDK strings (ksSDKString) that plug-ins and the host hand each other.
#include <wrenfold/plugin/WrenfoldImporter.h>

#include "zepcore/Strings.h"

namespace Ost::SDKString {

// A new handle naming a copy of the text; false (and an all-zero handle) when memory runs out.
bool Allocate(const UTF8String& inText, ksSDKString& outString);
// The text a handle names; false for one that names none (all zero, freed, or never made).
bool Find(const ksSDKString& inString, UTF8String& outText);
// Frees the text and clears the handle; a handle that names none is only cleared.
void Deallocate(ksSDKString& ioString);
// Find, then Deallocate.
bool FindAndDeallocate(ksSDKString& ioString, UTF8String& outText);

}  // namespace Ost::SDKString
