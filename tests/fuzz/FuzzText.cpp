// UTF-8 and UTF-16 conversions and Guid text parsing on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "zepcore/Guid.h"
#include "zepcore/Strings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  UTF16String utf16 = zepcore::UTF8ToUTF16(bytes);
  UTF8String back = zepcore::UTF16ToUTF8(utf16);
  // Whatever came in, what we print converts back to the same UTF-16.
  if (zepcore::UTF8ToUTF16(back) != utf16) std::abort();

  std::u16string raw(size / 2, u'\0');
  if (!raw.empty()) std::memcpy(raw.data(), data, raw.size() * 2);
  UTF8String fromRaw = zepcore::UTF16ToUTF8(raw);
  (void)zepcore::UTF8ToUTF16(fromRaw);

  bool ok = false;
  zepcore::utility::Guid g(bytes, &ok);
  if (ok) {
    zepcore::utility::Guid again(g.AsString(true), nullptr);
    if (again != g) std::abort();
  }
  zepcore::utility::Guid g16(std::u16string_view(raw), nullptr);
  (void)g16;
  return 0;
}
