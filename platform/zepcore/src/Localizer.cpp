/*
 * Looks up text by key and fills in numbered placeholders. Resolve picks a translation from the
 * shared, mutex-guarded table, or else the default carried in the key after '='. Substitute then
 * replaces ^0 to ^9 with the arguments. The UTF-8 overload runs the same two steps in UTF-16 and
 * converts the result back.
 */
#include "zepcore/Localizer.h"

#include <map>
#include <mutex>
#include <vector>

#include "zepcore/ScopedLock.h"

namespace zepcore::config {
namespace {
constexpr std::u16string_view kKeyPrefix = u"$$$/";

std::mutex sTranslationsMutex;
std::map<UTF16String, UTF16String, std::less<>> sTranslations;  // guarded by sTranslationsMutex

UTF16String Resolve(std::u16string_view key) {
  if (key.substr(0, kKeyPrefix.size()) != kKeyPrefix) return UTF16String(key);
  const size_t equals = key.find(u'=');
  // For $$$/Menu/Open=Open file the name is $$$/Menu/Open and the default is Open file. Without
  // '=' the name is the whole key, which is also what comes back if no translation exists.
  const std::u16string_view name = key.substr(0, equals);
  {
    ScopedLock lock(sTranslationsMutex, "Localizer::Localize");
    if (!sTranslations.empty()) {
      const auto it = sTranslations.find(name);
      if (it != sTranslations.end()) return it->second;
    }
  }
  if (equals == std::u16string_view::npos) return UTF16String(key);
  return UTF16String(key.substr(equals + 1));
}

UTF16String Substitute(std::u16string_view text, const std::vector<std::u16string_view>& args) {
  if (args.empty()) return UTF16String(text);
  UTF16String out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'^' && i + 1 < text.size()) {
      const char16_t next = text[i + 1];
      if (next == u'^') {
        // Both carets are kept and passed over together, so the digit in ^^0 is not taken for a
        // placeholder.
        out.append(u"^^");
        ++i;
        continue;
      }
      if (next >= u'0' && next <= u'9' && static_cast<size_t>(next - u'0') < args.size()) {
        out.append(args[next - u'0']);
        ++i;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}
}  // namespace

UTF16String Localizer::Localize(std::u16string_view key, std::initializer_list<std::u16string_view> args) {
  return Substitute(Resolve(key), std::vector<std::u16string_view>(args));
}

UTF8String Localizer::Localize(std::string_view key, std::initializer_list<std::string_view> args) {
  std::vector<UTF16String> wide;
  wide.reserve(args.size());
  for (auto a : args) wide.push_back(UTF8ToUTF16(a));
  // The views point into wide, which must stay unchanged until Substitute is done.
  std::vector<std::u16string_view> views(wide.begin(), wide.end());
  return UTF16ToUTF8(Substitute(Resolve(UTF8ToUTF16(key)), views));
}

void Localizer::SetTranslation(std::u16string_view keyName, std::u16string_view text) {
  ScopedLock lock(sTranslationsMutex, "Localizer::SetTranslation");
  // Anything from '=' on is cut off, so a full key with its default can be passed and still
  // matches the name Resolve looks up.
  sTranslations.insert_or_assign(UTF16String(keyName.substr(0, keyName.find(u'='))), UTF16String(text));
}

void Localizer::ClearTranslations() {
  ScopedLock lock(sTranslationsMutex, "Localizer::ClearTranslations");
  sTranslations.clear();
}

}  // namespace zepcore::config
