#pragma once
// UTF-16 and UTF-8 strings of the core library. UTF-16 is char16_t everywhere: wchar_t is 32-bit here.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using UTF16String = std::u16string;
using UTF8String = std::string;

namespace zepcore {

// Conversions keep embedded NULs and surrogate pairs, and never throw. They are lossless for any
// bytes: a byte of no valid UTF-8 sequence (0x80..0xFF) becomes the lone surrogate U+DC00 + byte, and
// such a surrogate (U+DC80..U+DCFF) becomes that byte again; any other lone surrogate becomes U+FFFD.
UTF16String UTF8ToUTF16(std::string_view utf8);
UTF8String UTF16ToUTF8(std::u16string_view utf16);

// The system multi-byte code page is UTF-8 on this platform.
inline UTF16String CodePageToUTF16(std::string_view text) { return UTF8ToUTF16(text); }
inline UTF8String UTF16ToCodePage(std::u16string_view text) { return UTF16ToUTF8(text); }

namespace utility {
// ASCII-only case helpers: letters outside A-Z/a-z are left as they are.
char16_t ToLowerASCII(char16_t c);
char16_t ToUpperASCII(char16_t c);
UTF16String ToLowerCase(std::u16string_view s);
UTF16String ToUpperCase(std::u16string_view s);
UTF8String ToLowerCase(std::string_view s);
UTF8String ToUpperCase(std::string_view s);
// Case folding for comparisons.
UTF16String FoldCase(std::u16string_view s);
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// Normalises digits for numbered file names: full-width digits become ASCII digits, all else stays.
void ToNumericCase(UTF16String& inOutText);

// Decimal text; libstdc++ has no char16_t streams, so these stand in for them.
UTF16String NumberToUTF16(int64_t value);
UTF16String UnsignedToUTF16(uint64_t value);
// Reads like a stream extraction: leading blanks, an optional sign ('+' only for unsigned), then as
// many decimal digits as follow. False when no digit is found or the value does not fit; then
// outValue is 0. *outConsumed (when given) is the index just after the last digit read.
bool ParseUTF16Integer(std::u16string_view text, int64_t& outValue, size_t* outConsumed = nullptr);
bool ParseUTF16Unsigned(std::u16string_view text, uint64_t& outValue, size_t* outConsumed = nullptr);
bool ParseUTF8Integer(std::string_view text, int64_t& outValue, size_t* outConsumed = nullptr);
// Number text independent of the locale. style 1: fixed with `precision` decimals; any other style:
// shortest form with `precision` significant digits (0 = as many as needed). flags is reserved.
// A text longer than maxLength characters gives an empty string (a too-small buffer fails).
UTF16String NumberToString(double value, int32_t style, int32_t precision, uint32_t flags, size_t maxLength);

// Reversible bytes <-> text: standard base64 with padding. Decoding rejects any other text.
UTF8String EncodeBinaryDataToUTF8String(const void* data, size_t size);
inline UTF8String EncodeBinaryDataToUTF8String(const std::vector<uint8_t>& data) {
  return EncodeBinaryDataToUTF8String(data.data(), data.size());
}
bool DecodeBinaryDataFromUTF8String(std::string_view text, std::vector<uint8_t>& outData);
}  // namespace utility
}  // namespace zepcore
