#pragma once
// An opaque block of importer-private bytes that travels with media, frames and cache keys. Copies
// share one immutable buffer.
#include <cstdint>
#include <memory>
#include <vector>

namespace CL {

class BinaryData {
 public:
  // Empty: no data, size 0.
  BinaryData() = default;
  // Copies inSize bytes into a new shared block; null data gives an empty block. Data with a size of
  // 0 violates the input contract and throws Kiln::Exception.
  BinaryData(const void* inData, uint64_t inSize);

  // Null when empty.
  const void* GetData() const { return mBlock ? mBlock->data() : nullptr; }
  uint64_t GetSize() const { return mBlock ? mBlock->size() : 0; }
  bool IsEmpty() const { return GetSize() == 0; }

  // Equal when sizes and bytes are equal; two empty blocks are equal.
  friend bool operator==(const BinaryData& a, const BinaryData& b);

 private:
  std::shared_ptr<const std::vector<uint8_t>> mBlock;  // null or non-empty
};

}  // namespace CL
