/*
 * Wraps a private, read-only copy of the caller's bytes and compares two such copies by content.
 */
#include "calder/BinaryData.h"

#include <cstddef>
#include <cstring>

#include "kiln/Exceptions.h"
#include "zepcore/Contract.h"

namespace CL {

BinaryData::BinaryData(const void* inData, uint64_t inSize) {
  if (!ZEP_INPUT_CONTRACT((inData == NULL) || (inSize > 0)))
    throw Kiln::Exception("CL::BinaryData: data without a size");
  // Null data allocates no block, whatever inSize says.
  if (!inData) return;
  const auto* bytes = static_cast<const uint8_t*>(inData);
  mBlock = std::make_shared<const std::vector<uint8_t>>(bytes, bytes + inSize);
}

bool operator==(const BinaryData& a, const BinaryData& b) {
  if (a.GetSize() != b.GetSize()) return false;
  // A shared block or two empty objects settle equality without reading bytes.
  if (a.mBlock == b.mBlock || a.GetSize() == 0) return true;
  return std::memcmp(a.GetData(), b.GetData(), static_cast<size_t>(a.GetSize())) == 0;
}

}  // namespace CL
