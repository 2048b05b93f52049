#pragma once
// Error and warning texts left for the plug-in call in progress. Each thread keeps its own, since a
// plug-in call runs on one thread.
#include "zepcore/Strings.h"

namespace Ost {

class SDKErrors {
 public:
  static void SetSDKWarningString(const UTF16String& inText);
  static UTF16String GetSDKWarningString();
  static void ClearSDKWarningString();
  static void SetSDKErrorString(const UTF16String& inText);
  static UTF16String GetSDKErrorString();
  static void ClearSDKErrorString();
};

}  // namespace Ost
