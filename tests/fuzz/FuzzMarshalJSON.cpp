// The marshal library's JSON parser on arbitrary UTF-16 text (importer-state files are read back from
// disk); whatever it accepts prints to a text that parses to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zepmarshal/Marshal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UTF16String text(size / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
  zepmarshal::Variant value;
  try {
    value = zepmarshal::JSONParse(text);
  } catch (const zepmarshal::JSONError&) {
    return 0;
  }
  const UTF16String printed = zepmarshal::GetJSONString(value);
  if (zepmarshal::GetJSONString(zepmarshal::JSONParse(printed)) != printed) std::abort();
  return 0;
}
