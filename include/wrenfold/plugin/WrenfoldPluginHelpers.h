/*
 * Helpers for importer plug-ins written in C++: the text conversions between the host's UTF-16
 * (ksUTF16Char) and the file system's 8-bit names, and four-character codes.
 *
 * The conversions lose nothing: a file name that is not valid UTF-8 reaches the plug-in as UTF-16
 * and comes back to the same bytes.
 *   UTF-8 to UTF-16: every byte that is not part of a valid UTF-8 sequence (0x80 to 0xFF) becomes
 *   the lone surrogate U+DC00 + byte.
 *   UTF-16 to UTF-8: a lone surrogate U+DC80 to U+DCFF becomes that single byte again; any other
 *   lone surrogate becomes U+FFFD; surrogate pairs become their code point.
 */
#ifndef WRENFOLD_PLUGIN_WRENFOLDPLUGINHELPERS_H
#define WRENFOLD_PLUGIN_WRENFOLDPLUGINHELPERS_H

#ifndef __cplusplus
#error "WrenfoldPluginHelpers.h is for C++ plug-ins"
#endif

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wrenfold/plugin/WrenfoldImporter.h"

namespace wfplugin {

/* A file type, sub-type or draw type from its four characters, the first in the highest byte, as
 * the SDK's numbers are written ('TMOV' is 0x544D4F56). Pixel formats are in memory order instead:
 * see WF_SDK_FOURCC. */
constexpr uint32_t FourCC(const char (&inCode)[5]) {
  return static_cast<uint32_t>(static_cast<unsigned char>(inCode[0])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(inCode[1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(inCode[2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(inCode[3]));
}

namespace detail {

inline void AppendUTF8(std::string& ioOut, uint32_t inCodePoint) {
  if (inCodePoint < 0x80) {
    ioOut += static_cast<char>(inCodePoint);
  } else if (inCodePoint < 0x800) {
    ioOut += static_cast<char>(0xC0 | (inCodePoint >> 6));
    ioOut += static_cast<char>(0x80 | (inCodePoint & 0x3F));
  } else if (inCodePoint < 0x10000) {
    ioOut += static_cast<char>(0xE0 | (inCodePoint >> 12));
    ioOut += static_cast<char>(0x80 | ((inCodePoint >> 6) & 0x3F));
    ioOut += static_cast<char>(0x80 | (inCodePoint & 0x3F));
  } else {
    ioOut += static_cast<char>(0xF0 | (inCodePoint >> 18));
    ioOut += static_cast<char>(0x80 | ((inCodePoint >> 12) & 0x3F));
    ioOut += static_cast<char>(0x80 | ((inCodePoint >> 6) & 0x3F));
    ioOut += static_cast<char>(0x80 | (inCodePoint & 0x3F));
  }
}

}  // namespace detail

/* The length of the valid UTF-8 sequence at the start of inText and its code point; 0 when the
 * first byte does not start one (a stray continuation byte, an overlong form, a surrogate, a code
 * point past U+10FFFF or a sequence cut short). */
inline size_t DecodeUTF8(std::string_view inText, uint32_t& outCodePoint) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(inText[i]); };
  const unsigned char lead = byte(0);
  size_t length;
  uint32_t min;
  if (lead < 0x80) {
    outCodePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, outCodePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800, outCodePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000, outCodePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (inText.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    outCodePoint = outCodePoint << 6 | (byte(i) & 0x3F);
  }
  if (outCodePoint < min || outCodePoint > 0x10FFFF || (outCodePoint >= 0xD800 && outCodePoint < 0xE000)) return 0;
  return length;
}

/* The units of inText up to its first zero unit, or up to inCapacity units when none comes first. */
inline size_t UTF16Length(const ksUTF16Char* inText, size_t inCapacity = SIZE_MAX) {
  size_t length = 0;
  while (inText && length < inCapacity && inText[length] != 0) ++length;
  return length;
}

inline std::string UTF16ToUTF8(std::u16string_view inText) {
  std::string out;
  out.reserve(inText.size());
  for (size_t i = 0; i < inText.size(); ++i) {
    uint32_t unit = inText[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < inText.size() && inText[i + 1] >= 0xDC00 && inText[i + 1] < 0xE000) {
      detail::AppendUTF8(out, 0x10000 + ((unit - 0xD800) << 10) + (inText[++i] - 0xDC00u));
    } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
      out += static_cast<char>(unit - 0xDC00);  // a byte that was no UTF-8
    } else if (unit >= 0xD800 && unit < 0xE000) {
      detail::AppendUTF8(out, 0xFFFD);
    } else {
      detail::AppendUTF8(out, unit);
    }
  }
  return out;
}

/* A text of a plug-in record: up to its first zero unit or the end of its field. */
inline std::string UTF16ToUTF8(const ksUTF16Char* inText, size_t inCapacity = SIZE_MAX) {
  return UTF16ToUTF8(std::u16string_view(inText, UTF16Length(inText, inCapacity)));
}

inline std::u16string UTF8ToUTF16(std::string_view inText) {
  std::u16string out;
  out.reserve(inText.size());
  while (!inText.empty()) {
    uint32_t codePoint = 0;
    size_t length = DecodeUTF8(inText, codePoint);
    if (length == 0) {
      codePoint = 0xDC00 + static_cast<unsigned char>(inText[0]);
      length = 1;
    }
    if (codePoint >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(codePoint);
    }
    inText.remove_prefix(length);
  }
  return out;
}

}  // namespace wfplugin

#endif /* WRENFOLD_PLUGIN_WRENFOLDPLUGINHELPERS_H */
