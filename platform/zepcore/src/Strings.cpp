/*
 * Converts text between UTF-8 and UTF-16, and holds ASCII case helpers, number parsing and
 * formatting, and Base64. UTF8ToUTF16 does not reject input: a byte it cannot decode becomes an
 * escape unit that UTF16ToUTF8 turns back into that byte, so byte strings survive the round trip.
 * Integer parsing for both text widths shares ReadDigits, which scans and checks the range, while
 * its callers supply the limits and apply the sign. Nothing here depends on the locale or keeps
 * state between calls.
 */
#include "zepcore/Strings.h"

#include <charconv>
#include <limits>

namespace zepcore {
namespace {
constexpr char32_t kReplacement = 0xFFFD;
// A byte of no valid UTF-8 sequence (0x80..0xFF) travels as the lone surrogate U+DC00 + byte, which
// no valid text holds, and becomes the same byte again: file names need not be UTF-8.
constexpr char32_t kEscapedBytes = 0xDC00;

// 0x80 becomes U+DC80 and 0xFF becomes U+DCFF; callers pass no byte below 0x80.
char16_t EscapedByte(unsigned char inByte) { return static_cast<char16_t>(kEscapedBytes + inByte); }

void AppendUTF16(UTF16String& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // Leaves 20 bits, ten for each half of the pair: U+1F600 becomes 0xF600, giving D83D and DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Surrogates are not checked for and would be encoded in three bytes; UTF16ToUTF8 replaces or
// unescapes them before it calls this.
void AppendUTF8(UTF8String& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}
}  // namespace

UTF16String UTF8ToUTF16(std::string_view utf8) {
  UTF16String out;
  out.reserve(utf8.size());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(utf8[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    size_t len;
    char32_t cp;
    char32_t minimum;
    // The lead byte sets the length and the smallest code point that needs it. C0, C1 and F5 to FF
    // cannot start valid UTF-8, so they are escaped below, as are stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2, cp = b0 & 0x1F, minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3, cp = b0 & 0x0F, minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4, cp = b0 & 0x07, minimum = 0x10000;
    } else {
      out.push_back(EscapedByte(b0));
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      const auto b = static_cast<unsigned char>(utf8[i + k]);
      if ((b & 0xC0) != 0x80) break;
      cp = (cp << 6) | (b & 0x3F);
    }
    // A broken sequence keeps its lead byte; the bytes after it are read again, each on its own.
    if (k < len || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // Overlong forms end here too, such as E0 80 80, which decodes to 0 where three bytes need
      // at least 0x800. So do encoded surrogates, which keeps the escape units unambiguous: ED B2
      // 80 would otherwise become U+DC80 and come back as the single byte 80.
      out.push_back(EscapedByte(b0));
      ++i;
      continue;
    }
    AppendUTF16(out, cp);
    i += len;
  }
  return out;
}

UTF8String UTF16ToUTF8(std::u16string_view utf16) {
  UTF8String out;
  out.reserve(utf16.size());
  const size_t n = utf16.size();
  for (size_t i = 0; i < n; ++i) {
    char32_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < n && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The low half is consumed here,
        // so it cannot be mistaken for an escaped byte.
        c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
        ++i;
      } else {
        c = kReplacement;
      }
    } else if (c >= kEscapedBytes + 0x80 && c <= kEscapedBytes + 0xFF) {
      // Written raw, not through AppendUTF8, so the output may be invalid UTF-8, just as the bytes
      // it stands for were.
      out.push_back(static_cast<char>(c - kEscapedBytes));
      continue;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUTF8(out, c);
  }
  return out;
}

namespace utility {

char16_t ToLowerASCII(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
char16_t ToUpperASCII(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

namespace {
char ToLowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char ToUpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

template <typename Str, typename View, typename Fn>
Str Transform(View s, Fn fn) {
  Str out(s);
  for (auto& c : out) c = fn(c);
  return out;
}
}  // namespace

UTF16String ToLowerCase(std::u16string_view s) { return Transform<UTF16String>(s, ToLowerASCII); }
UTF16String ToUpperCase(std::u16string_view s) { return Transform<UTF16String>(s, ToUpperASCII); }
UTF8String ToLowerCase(std::string_view s) { return Transform<UTF8String>(s, ToLowerChar); }
UTF8String ToUpperCase(std::string_view s) { return Transform<UTF8String>(s, ToUpperChar); }

// Folding is to lower case, ASCII only: enough for the keys and extensions it is used on.
UTF16String FoldCase(std::u16string_view s) { return ToLowerCase(s); }

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToLowerASCII(a[i]) != ToLowerASCII(b[i])) return false;
  }
  return true;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToLowerChar(a[i]) != ToLowerChar(b[i])) return false;
  }
  return true;
}

// Maps the fullwidth digits U+FF10 to U+FF19 to ASCII, so U+FF15 becomes 5, and leaves other
// characters alone. ReadDigits accepts ASCII digits only.
void ToNumericCase(UTF16String& inOutText) {
  for (auto& c : inOutText) {
    if (c >= 0xFF10 && c <= 0xFF19) c = static_cast<char16_t>(u'0' + (c - 0xFF10));
  }
}

namespace {
UTF16String Widen(const char* begin, const char* end) { return UTF16String(begin, end); }

bool IsBlank(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Shared reader of both widths: magnitude up to `limit`, sign handled by the caller.
template <typename View>
bool ReadDigits(View text, bool allowMinus, bool& outNegative, uint64_t limitPositive, uint64_t limitNegative,
                uint64_t& outMagnitude, size_t* outConsumed) {
  size_t i = 0;
  outNegative = false;
  outMagnitude = 0;
  if (outConsumed) *outConsumed = 0;
  while (i < text.size() && IsBlank(static_cast<char32_t>(text[i]))) ++i;
  if (i < text.size() && (text[i] == '+' || (allowMinus && text[i] == '-'))) {
    outNegative = text[i] == '-';
    ++i;
  }
  const uint64_t limit = outNegative ? limitNegative : limitPositive;
  const size_t firstDigit = i;
  uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tests value * 10 + digit > limit without computing it, as that could wrap. With limit
    // 9223372036854775807 and value 922337203685477580, digit 7 passes but 8 does not, since
    // (limit - 8) / 10 is 922337203685477579.
    if (value > (limit - digit) / 10) overflow = true;
    if (!overflow) value = value * 10 + digit;
  }
  // Text after the digits is no error: 12px yields 12 with 2 consumed, and a caller can compare
  // the count with the length. The count includes leading blanks and the sign, and stays 0 on
  // failure.
  if (i == firstDigit || overflow) return false;
  outMagnitude = value;
  if (outConsumed) *outConsumed = i;
  return true;
}

template <typename View>
bool ParseSigned(View text, int64_t& outValue, size_t* outConsumed) {
  bool negative;
  uint64_t magnitude;
  outValue = 0;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (!ReadDigits(text, true, negative, kMax, kMax + 1, magnitude, outConsumed)) return false;
  // Negating as unsigned makes the lowest value work: 2^63 does not fit int64_t, but 0 - 2^63
  // wraps to the bit pattern of -2^63.
  outValue = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}
}  // namespace

UTF16String NumberToUTF16(int64_t value) {
  // The longest result, -9223372036854775808, takes 20 characters. to_chars adds no terminator, so
  // r.ptr marks the end.
  char buffer[24];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return Widen(buffer, r.ptr);
}

UTF16String UnsignedToUTF16(uint64_t value) {
  char buffer[24];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return Widen(buffer, r.ptr);
}

bool ParseUTF16Integer(std::u16string_view text, int64_t& outValue, size_t* outConsumed) {
  return ParseSigned(text, outValue, outConsumed);
}

bool ParseUTF8Integer(std::string_view text, int64_t& outValue, size_t* outConsumed) {
  return ParseSigned(text, outValue, outConsumed);
}

// A minus sign is not accepted here, so -1 fails rather than wrapping to a huge value.
bool ParseUTF16Unsigned(std::u16string_view text, uint64_t& outValue, size_t* outConsumed) {
  bool negative;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  if (!ReadDigits(text, false, negative, kMax, kMax, outValue, outConsumed)) {
    outValue = 0;
    return false;
  }
  return true;
}

UTF16String NumberToString(double value, int32_t style, int32_t precision, uint32_t /*flags*/, size_t maxLength) {
  char buffer[400];  // enough for any double in fixed form with a sane precision
  if (precision < 0) precision = 0;
  if (precision > 60) precision = 60;
  std::to_chars_result r;
  // Style 1 takes precision as digits after the point, so 1.5 at 2 gives 1.50. Other styles take
  // it as significant digits, 1234.5 at 3 giving 1.23e+03, and with 0 use the shortest text that
  // reads back as the same double.
  if (style == 1) {
    r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
  } else if (precision == 0) {
    r = std::to_chars(buffer, buffer + sizeof buffer, value);
  } else {
    r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
  }
  // A result longer than maxLength comes back as an empty string, not cut, since a cut number
  // would read as another value.
  if (r.ec != std::errc{} || static_cast<size_t>(r.ptr - buffer) > maxLength) return {};
  return Widen(buffer, r.ptr);
}

namespace {
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

UTF8String EncodeBinaryDataToUTF8String(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  UTF8String out;
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(kBase64Alphabet[(v >> 18) & 63]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(kBase64Alphabet[(v >> 6) & 63]);
    out.push_back(kBase64Alphabet[v & 63]);
  }
  if (size - i == 1) {
    const uint32_t v = bytes[i] << 16;
    out.push_back(kBase64Alphabet[(v >> 18) & 63]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.append("==");
  } else if (size - i == 2) {
    // For bytes 48 69, v is 0x486900 and the indexes 18, 6 and 36 give SGk=.
    const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out.push_back(kBase64Alphabet[(v >> 18) & 63]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(kBase64Alphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

bool DecodeBinaryDataFromUTF8String(std::string_view text, std::vector<uint8_t>& outData) {
  // Stays empty on failure, as bytes are gathered in out and moved over at the end. Empty text
  // succeeds with no bytes.
  outData.clear();
  if (text.size() % 4 != 0) return false;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int padding = 0;
    // Padding counts only at the end of the last group; an = elsewhere, like a blank or line
    // break, has no Base64Value and fails the decoding.
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int d = 0;
      if (k < 4 - padding) {
        d = Base64Value(text[i + k]);
        if (d < 0) return false;
      }
      // Padding shifts in zeros, so the bytes sit at the same places in v with or without it. SGk=
      // gives 0x486900, while SGl= gives 0x486940, which the next check refuses.
      v = (v << 6) | static_cast<uint32_t>(d);
    }
    // Bits below the last byte must be zero, or two texts would decode to the same bytes.
    if ((padding == 1 && (v & 0xFF) != 0) || (padding == 2 && (v & 0xFFFF) != 0)) return false;
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (padding < 2) out.push_back(static_cast<uint8_t>(v >> 8));
    if (padding < 1) out.push_back(static_cast<uint8_t>(v));
  }
  outData = std::move(out);
  return true;
}

}  // namespace utility
}  // namespace zepcore
