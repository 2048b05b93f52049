#pragma once
// Resolves localisation keys: "$$$/Area/Name=Default text".
#include <initializer_list>
#include <string_view>

#include "zepcore/Strings.h"

namespace zepcore::config {

class Localizer {
 public:
  // A "$$$/" key gives its translation when one is set, else the text after its first "=", else the
  // key itself. Any other text is not a key and comes back unchanged. Then each "^n" with n below the
  // number of arguments becomes argument n; "^^" and other "^n" stay as written.
  static UTF16String Localize(std::u16string_view key, std::initializer_list<std::u16string_view> args = {});
  static UTF8String Localize(std::string_view key, std::initializer_list<std::string_view> args = {});

  // Translations by key name (the part before "="), e.g. "$$$/zepcore/Test/Name". No tables ship;
  // this is for tests.
  static void SetTranslation(std::u16string_view keyName, std::u16string_view text);
  static void ClearTranslations();
};

}  // namespace zepcore::config
