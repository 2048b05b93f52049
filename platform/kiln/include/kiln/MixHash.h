#pragma once
// A 128-bit mixing hash: a 96-bit hash value followed by the unsigned 32-bit count of the bytes mixed
// in. It starts all zero; every byte, every piece boundary and the order of the pieces change it, and it
// is the same on every run and machine.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "kiln/Types.h"

namespace Kiln {

class MixHash {
 public:
  MixHash() = default;

  // Adds size to the byte count, then mixes the piece in.
  void MixInData(const void* data, size_t size);

  // An integer or enumeration as its little-endian bytes.
  template <class T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
  void MixIn(T value) {
    using I = typename std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>::type;
    using U = std::make_unsigned_t<I>;
    U v = static_cast<U>(value);
    uint8_t bytes[sizeof(U)];
    for (size_t i = 0; i < sizeof(U); ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
    MixInData(bytes, sizeof(U));
  }
  // A value's bytes as they lie in memory; types with padding are refused.
  template <class T>
  void MixInBytesOf(const T& value) {
    static_assert(std::is_trivially_copyable_v<T> &&
                      (std::has_unique_object_representations_v<T> || std::is_floating_point_v<T>),
                  "only types without padding bytes");
    MixInData(&value, sizeof(T));
  }
  void MixInText(std::string_view text) { MixInData(text.data(), text.size()); }
  // UTF-16 code units, two little-endian bytes each, as one piece.
  void MixInText(std::u16string_view text);
  // The 16 bytes in Windows GUID layout.
  void MixInGuid(const Guid& guid) { MixInData(guid.Bytes().data(), 16); }

  // The four words as they lie in memory (little-endian): hash words 0-2, then the byte count.
  std::array<uint8_t, 16> GetBytes() const;
  UInt32 GetWord(size_t index) const { return index < 3 ? mLanes[index] : mByteCount; }
  UInt32 GetByteCount() const { return mByteCount; }

  friend bool operator==(const MixHash& a, const MixHash& b) {
    return a.mLanes == b.mLanes && a.mByteCount == b.mByteCount;
  }

 private:
  void Absorb(UInt32 word, size_t& lane);
  void FinishPiece();

  std::array<UInt32, 3> mLanes{};
  UInt32 mByteCount = 0;
};

}  // namespace Kiln
