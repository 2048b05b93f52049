#pragma once
// The field order of video frames, a 32-bit value.
#include <cstdint>

namespace zepmediatypes {

enum FieldType : std::int32_t {
  kFieldType_Progressive = 0,
  kFieldType_UpperFirst = 1,
  kFieldType_LowerFirst = 2,
  kFieldType_Unknown = 3,  // also "no override" where a field type overrides another
  kFieldType_Any = 4,      // a request that takes whatever order the frame has
};

}  // namespace zepmediatypes
