#include "kiln/MixHash.h"

#include <vector>

namespace Kiln {
namespace {

constexpr UInt32 kC1 = 0xcc9e2d51u;
constexpr UInt32 kC2 = 0x1b873593u;

constexpr UInt32 Rotl(UInt32 x, int r) { return (x << r) | (x >> (32 - r)); }

constexpr UInt32 Avalanche(UInt32 h) {
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

UInt32 ReadLE32(const uint8_t* p) {
  return UInt32(p[0]) | (UInt32(p[1]) << 8) | (UInt32(p[2]) << 16) | (UInt32(p[3]) << 24);
}

}  // namespace

// Murmur-style lanes, each step also fed from the next lane so that the three do not drift apart.
void MixHash::Absorb(UInt32 word, size_t& lane) {
  UInt32 k = word * kC1;
  k = Rotl(k, 15) * kC2;
  UInt32& h = mLanes[lane];
  h ^= k;
  h = Rotl(h, 13) * 5 + 0xe6546b64u + mLanes[(lane + 1) % 3];
  lane = (lane + 1) % 3;
}

// Each step is a bijection of the state, so no information is lost between pieces.
void MixHash::FinishPiece() {
  UInt32& h0 = mLanes[0];
  UInt32& h1 = mLanes[1];
  UInt32& h2 = mLanes[2];
  h0 = Avalanche(h0 + h2);
  h1 = Avalanche(h1 ^ h0);
  h2 = Avalanche(h2 + h1);
  h0 ^= Rotl(h2, 7);
}

void MixHash::MixInData(const void* data, size_t size) {
  mByteCount += static_cast<UInt32>(size);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t lane = 0;
  // The piece's length first: ("AB", "C") and ("A", "BC") must differ.
  Absorb(static_cast<UInt32>(size), lane);
  Absorb(static_cast<UInt32>(static_cast<uint64_t>(size) >> 32), lane);
  size_t i = 0;
  for (; i + 4 <= size; i += 4) Absorb(ReadLE32(p + i), lane);
  if (i < size) {
    uint8_t tail[4] = {0, 0, 0, 0};
    std::memcpy(tail, p + i, size - i);
    Absorb(ReadLE32(tail), lane);
  }
  FinishPiece();
}

void MixHash::MixInText(std::u16string_view text) {
  std::vector<uint8_t> bytes(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  MixInData(bytes.data(), bytes.size());
}

std::array<uint8_t, 16> MixHash::GetBytes() const {
  std::array<uint8_t, 16> out{};
  for (size_t w = 0; w < 4; ++w) {
    UInt32 v = GetWord(w);
    for (size_t b = 0; b < 4; ++b) out[4 * w + b] = static_cast<uint8_t>(v >> (8 * b));
  }
  return out;
}

}  // namespace Kiln
