#include "zepmediatypes/PixelRatio.h"

#include <charconv>
#include <string>

namespace zepmediatypes {

double PixelAspectRatio::ToDouble() const {
  if (mDenominator == 0) return 0.0;
  return static_cast<double>(mNumerator) / static_cast<double>(mDenominator);
}

UTF16String PixelAspectRatio::GetDisplayString() const {
  if (mNumerator == 0 || mDenominator == 0) return u"Unknown";
  // to_chars, not printf: the host's locale must not turn the point into a comma.
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, ToDouble(), std::chars_format::fixed, 4).ptr;
  std::string text(buffer, end);
  // Keep one decimal at least: "1.0", not "1." or "1".
  while (text.size() > 2 && text.back() == '0' && text[text.size() - 2] != '.') text.pop_back();
  return UTF16String(text.begin(), text.end());
}

}  // namespace zepmediatypes
