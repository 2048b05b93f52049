#pragma once
// The library's pixel formats against the plug-in SDK's four-character codes.
#include "kiln/Types.h"
#include "zepmediatypes/PixelFormat.h"

namespace PT {

// The SDK code of a format; of its properties only the matrix of a YUV format chooses a code.
// 0x66646162 ("badf" in memory order) when the SDK has none.
Kiln::UInt32 HWToSDKPixelFormat(const zepmediatypes::PixelFormat& format);
// The format of an SDK code. A code the library does not know becomes a custom format that carries
// the code, so that it maps back; 0 and "badf" give zepmediatypes::kPixelFormat_Invalid.
zepmediatypes::PixelFormat SDKToHWPixelFormat(Kiln::UInt32 sdkFormat);

// A format only a plug-in knows: the library keeps its pixels but does not convert them.
bool IsCustomHWPixelFormat(const zepmediatypes::PixelFormat& format);
// One of the formats the library converts (see zepmediatypes/PixelFormat.h).
bool IsStandardHWPixelFormat(const zepmediatypes::PixelFormat& format);

}  // namespace PT
