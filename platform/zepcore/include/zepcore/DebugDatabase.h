#pragma once
// Process-wide debug settings: key -> text.
#include <map>
#include <mutex>
#include <string_view>

#include "zepcore/Strings.h"

namespace zepcore::debug {

class DebugDatabase {
 public:
  static DebugDatabase& Instance();

  // Looks up key K, first match wins: an entry set with SetEntry; the environment variable
  // WRENFOLD_<K> (K as given, then K upper-cased); the line "K=value" of the file named by
  // WRENFOLD_SETTINGS_FILE (lines starting with '#' are comments, blanks around K and value are
  // trimmed); else defaultText. The file is read on each call, so changes to it are seen.
  UTF8String GetEntry(std::string_view key, std::string_view defaultText) const;
  UTF16String GetEntry(std::u16string_view key, std::u16string_view defaultText) const;

  // Overrides for tests.
  void SetEntry(std::string_view key, std::string_view value);
  void ClearEntry(std::string_view key);
  void ClearAllEntries();

 private:
  DebugDatabase() = default;

  mutable std::mutex mMutex;
  std::map<UTF8String, UTF8String, std::less<>> mEntries;  // guarded by mMutex
};

}  // namespace zepcore::debug
