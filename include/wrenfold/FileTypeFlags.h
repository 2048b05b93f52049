#pragma once
// The flag bits of a format a module reports: the plug-in's own are the SDK's kImpFormat_* bits; these
// two the host adds from the format record's mCanWriteToMediaFolder and mCanWriteMetaData fields.
#include <cstdint>

namespace Wrenfold {

constexpr uint32_t kFileTypeFlag_CanWriteToMediaFolder = 0x200;
constexpr uint32_t kFileTypeFlag_CanWriteMetadata = 0x400;

}  // namespace Wrenfold
