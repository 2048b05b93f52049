#include "kiln/Message.h"

namespace Kiln {

UInt32 HashMessageTypeNameToMessageID(std::string_view typeName) {
  // FNV-1a: the type names of one build are fixed, so the IDs are too.
  UInt32 h = 2166136261u;
  for (unsigned char c : typeName) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

}  // namespace Kiln
