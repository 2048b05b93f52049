#pragma once
#include <cstdint>

#include "zepcore/Guid.h"
#include "zepcore/ResultCodes.h"
#include "zepcore/Strings.h"

namespace Kiln {
using SInt8 = int8_t;
using UInt8 = uint8_t;
using SInt16 = int16_t;
using UInt16 = uint16_t;
using SInt32 = int32_t;
using UInt32 = uint32_t;
using SInt64 = int64_t;
using UInt64 = uint64_t;
using Guid = zepcore::utility::Guid;

using zepcore::ResultFailed;
using zepcore::ResultSucceeded;
}  // namespace Kiln
