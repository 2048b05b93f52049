#pragma once
// 128-bit identifiers with the field layout of a Windows GUID.
#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "zepcore/Strings.h"

namespace zepcore::utility {

// Byte-for-byte the Windows GUID record: little-endian 32, 16, 16 bits, then 8 bytes.
struct GUIDRecord {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUIDRecord) == 16);

class Guid {
 public:
  constexpr Guid() : mData{} {}
  explicit Guid(const GUIDRecord& record);
  // Reads 8-4-4-4-12 hex digits, braces optional, either letter case. Bad text gives the null Guid
  // and sets *ok to false when ok is given.
  explicit Guid(std::string_view text, bool* ok = nullptr);
  explicit Guid(std::u16string_view text, bool* ok = nullptr);

  static Guid CreateUnique();
  static Guid FromBytes(const uint8_t bytes[16]);  // bytes in GUIDRecord order

  // Upper-case text; with braces "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
  UTF8String AsString(bool withBraces = true) const;
  UTF16String AsUTF16String(bool withBraces = true) const;
  GUIDRecord GetGUID() const;
  const std::array<uint8_t, 16>& Bytes() const { return mData; }  // GUIDRecord order
  bool IsNull() const;

  friend bool operator==(const Guid& a, const Guid& b) { return a.mData == b.mData; }
  friend bool operator!=(const Guid& a, const Guid& b) { return !(a == b); }
  friend bool operator<(const Guid& a, const Guid& b) { return a.mData < b.mData; }

 private:
  std::array<uint8_t, 16> mData;  // GUIDRecord order (Data1..Data3 little-endian)
};

inline const Guid kNullGuid{};

}  // namespace zepcore::utility

template <>
struct std::hash<zepcore::utility::Guid> {
  size_t operator()(const zepcore::utility::Guid& g) const noexcept;
};
