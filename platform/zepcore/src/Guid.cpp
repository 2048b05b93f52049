/*
 * Parses, formats, generates and hashes 16-byte identifiers. mData holds Data1, Data2 and Data3
 * with the low byte first, then Data4 as it stands. Parsing and formatting both go through
 * kTextOrder to get between that layout and the printed order, so text that parses comes back the
 * same apart from letter case and braces. The constructors that take text turn a failed parse into
 * the null value.
 */
#include "zepcore/Guid.h"

#include <cstring>
#include <mutex>
#include <random>

#include "zepcore/ScopedLock.h"

namespace zepcore::utility {
namespace {
// Text order of the bytes: Data1..Data3 are printed most significant first, Data4 as stored.
constexpr int kTextOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr const char* kHexDigits = "0123456789ABCDEF";

int HexValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// Takes 36 characters, or 38 with braces, in either letter case. A failure part way leaves the
// bytes already written in out, which is why the callers clear it.
template <typename View>
bool ParseGuid(View text, std::array<uint8_t, 16>& out) {
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return false;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return false;
  size_t pos = 0;
  for (int i = 0; i < 16; ++i) {
    // Dashes stand before bytes 4, 6, 8 and 10, giving groups of 8, 4, 4, 4 and 12 digits. The
    // length check above keeps pos within the text: 32 digits and 4 dashes make 36.
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      if (text[pos] != '-') return false;
      ++pos;
    }
    const int hi = HexValue(text[pos]);
    const int lo = HexValue(text[pos + 1]);
    if (hi < 0 || lo < 0) return false;
    // For a text starting 00112233, the first pair 00 goes to out[3] and the fourth, 33, to
    // out[0].
    out[kTextOrder[i]] = static_cast<uint8_t>((hi << 4) | lo);
    pos += 2;
  }
  return true;
}

template <typename Str>
Str FormatGuid(const std::array<uint8_t, 16>& data, bool withBraces) {
  Str out;
  out.reserve(38);
  if (withBraces) out.push_back('{');
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    const uint8_t b = data[kTextOrder[i]];
    out.push_back(static_cast<typename Str::value_type>(kHexDigits[b >> 4]));
    out.push_back(static_cast<typename Str::value_type>(kHexDigits[b & 0xF]));
  }
  if (withBraces) out.push_back('}');
  return out;
}
}  // namespace

Guid::Guid(const GUIDRecord& record) : mData{} {
  // Shifting instead of copying the integers gives the same byte order on any machine.
  for (int i = 0; i < 4; ++i) mData[i] = static_cast<uint8_t>(record.Data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) mData[4 + i] = static_cast<uint8_t>(record.Data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) mData[6 + i] = static_cast<uint8_t>(record.Data3 >> (8 * i));
  std::memcpy(mData.data() + 8, record.Data4, 8);
}

Guid::Guid(std::string_view text, bool* ok) : mData{} {
  const bool parsed = ParseGuid(text, mData);
  if (!parsed) mData = {};
  if (ok) *ok = parsed;
}

Guid::Guid(std::u16string_view text, bool* ok) : mData{} {
  const bool parsed = ParseGuid(text, mData);
  if (!parsed) mData = {};
  if (ok) *ok = parsed;
}

Guid Guid::CreateUnique() {
  static std::mutex sMutex;
  // The engine is seeded once, on first use. Drawing from it changes its state, so concurrent
  // calls must take the lock.
  static std::mt19937_64 sEngine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  uint64_t words[2];
  {
    ScopedLock lock(sMutex, "Guid::CreateUnique");
    words[0] = sEngine();
    words[1] = sEngine();
  }
  Guid g;
  std::memcpy(g.mData.data(), words, 16);
  // Version 4 in the high nibble of Data3, RFC 4122 variant in the first byte of Data4.
  g.mData[7] = static_cast<uint8_t>((g.mData[7] & 0x0F) | 0x40);
  g.mData[8] = static_cast<uint8_t>((g.mData[8] & 0x3F) | 0x80);
  return g;
}

// The bytes are taken in mData's order, not in printed order, and no version bits are set.
Guid Guid::FromBytes(const uint8_t bytes[16]) {
  Guid g;
  std::memcpy(g.mData.data(), bytes, 16);
  return g;
}

UTF8String Guid::AsString(bool withBraces) const { return FormatGuid<UTF8String>(mData, withBraces); }
UTF16String Guid::AsUTF16String(bool withBraces) const { return FormatGuid<UTF16String>(mData, withBraces); }

GUIDRecord Guid::GetGUID() const {
  GUIDRecord r{};
  for (int i = 0; i < 4; ++i) r.Data1 |= static_cast<uint32_t>(mData[i]) << (8 * i);
  r.Data2 = static_cast<uint16_t>(mData[4] | (mData[5] << 8));
  r.Data3 = static_cast<uint16_t>(mData[6] | (mData[7] << 8));
  std::memcpy(r.Data4, mData.data() + 8, 8);
  return r;
}

bool Guid::IsNull() const {
  for (uint8_t b : mData) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace zepcore::utility

size_t std::hash<zepcore::utility::Guid>::operator()(const zepcore::utility::Guid& g) const noexcept {
  // FNV-1a over the bytes; random Guids make this well spread.
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : g.Bytes()) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return static_cast<size_t>(h);
}
