#pragma once
// SDK texts the host frees when the call that filled them is over, whatever happened in it.
#include <initializer_list>
#include <vector>

#include "tundra/SDKString.h"

namespace Wrenfold {

struct ScopedSDKStrings {
  explicit ScopedSDKStrings(std::initializer_list<ksSDKString*> inStrings) : mStrings(inStrings) {}
  ~ScopedSDKStrings() {
    for (ksSDKString* text : mStrings) Ost::SDKString::Deallocate(*text);
  }
  ScopedSDKStrings(const ScopedSDKStrings&) = delete;
  ScopedSDKStrings& operator=(const ScopedSDKStrings&) = delete;
  std::vector<ksSDKString*> mStrings;
};

}  // namespace Wrenfold
