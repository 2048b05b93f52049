#pragma once
// Process-wide debug settings: key -> text.
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <mutex>
#include <string_view>

#include "zepcore/Strings.h"

namespace zepcore::debug {

// The one reading of a setting that must be an integer: the whole text, blanks around it aside, is a
// decimal integer within [min, max]. Any other text ("", "7x", "many", one too large) counts as 0.
int64_t ParseIntegerSetting(std::string_view text, int64_t min = std::numeric_limits<int64_t>::min(),
                            int64_t max = std::numeric_limits<int64_t>::max());

class DebugDatabase {
 public:
  static DebugDatabase& Instance();

  // Looks up key K, first match wins: an entry set with SetEntry; the environment variable
  // WRENFOLD_<K> (K as given, then K upper-cased); the line "K=value" of the file named by
  // WRENFOLD_SETTINGS_FILE (lines starting with '#' are comments, blanks around K and value are
  // trimmed); else defaultText. The file is read on each call, so changes to it are seen.
  UTF8String GetEntry(std::string_view key, std::string_view defaultText) const;
  UTF16String GetEntry(std::u16string_view key, std::u16string_view defaultText) const;
  // An integer setting: defaultValue when the key is set nowhere, else its text read by
  // ParseIntegerSetting.
  int64_t GetIntegerEntry(std::string_view key, int64_t defaultValue, int64_t min = std::numeric_limits<int64_t>::min(),
                          int64_t max = std::numeric_limits<int64_t>::max()) const;

  // Overrides for tests.
  void SetEntry(std::string_view key, std::string_view value);
  void ClearEntry(std::string_view key);
  void ClearAllEntries();

 private:
  DebugDatabase() = default;
  std::optional<UTF8String> Find(std::string_view key) const;

  mutable std::mutex mMutex;
  std::map<UTF8String, UTF8String, std::less<>> mEntries;  // guarded by mMutex
};

}  // namespace zepcore::debug
