/*
 * Cuts the hash's four 32-bit words up with shifts, so the GUID's bytes come out alike on machines
 * of either byte order.
 */
#include "importers/MixHashToGuid.h"

namespace Ost {

zepcore::utility::Guid MixHashToGuid(const Kiln::MixHash& inHash) {
  zepcore::utility::GUIDRecord record{};
  record.Data1 = inHash.GetWord(0);
  record.Data2 = static_cast<uint16_t>(inHash.GetWord(1) >> 16);
  record.Data3 = static_cast<uint16_t>(inHash.GetWord(1) & 0xFFFFu);
  for (int i = 0; i < 4; ++i) {
    // A word 0x11223344 gives the bytes 11, 22, 33, 44.
    record.Data4[i] = static_cast<uint8_t>(inHash.GetWord(2) >> (24 - 8 * i));
    record.Data4[4 + i] = static_cast<uint8_t>(inHash.GetWord(3) >> (24 - 8 * i));
  }
  return zepcore::utility::Guid(record);
}

}  // namespace Ost
