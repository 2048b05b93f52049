/*
 * Looks settings up in three places in turn: entries set in the process, environment variables,
 * then a settings file. The getters share Find, which gives nothing only when all three lack the
 * key, so a setting present with empty text counts as set and the default is not used. The mutex
 * covers the entry map alone; the environment and file are read without it.
 */
#include "zepcore/DebugDatabase.h"

#include <cstdlib>
#include <fstream>
#include <optional>

#include "zepcore/ScopedLock.h"

namespace zepcore::debug {
namespace {
constexpr std::string_view kEnvironmentPrefix = "WRENFOLD_";
constexpr const char* kSettingsFileVariable = "WRENFOLD_SETTINGS_FILE";

// Dropping '\r' keeps Windows line ends out of the values. The result views the caller's text and
// must not outlive it.
std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<UTF8String> FromEnvironment(std::string_view key) {
  UTF8String name(kEnvironmentPrefix);
  name.append(key);
  if (const char* value = std::getenv(name.c_str())) return UTF8String(value);
  // Key "LogLevel" is tried as WRENFOLD_LogLevel, then as WRENFOLD_LOGLEVEL; a key already in
  // upper case is looked up once.
  const UTF8String upper = utility::ToUpperCase(name);
  if (upper != name) {
    if (const char* value = std::getenv(upper.c_str())) return UTF8String(value);
  }
  return std::nullopt;
}

std::optional<UTF8String> FromSettingsFile(std::string_view key) {
  const char* path = std::getenv(kSettingsFileVariable);
  if (!path || !*path) return std::nullopt;
  // A file that cannot be opened makes the first getline fail, so it counts as having no keys.
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    const std::string_view text = Trim(line);
    if (text.empty() || text.front() == '#') continue;
    // Only the first '=' splits, so "path = a=b" gives key "path" and value "a=b".
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    if (Trim(text.substr(0, equals)) == key) return UTF8String(Trim(text.substr(equals + 1)));
  }
  return std::nullopt;
}
}  // namespace

DebugDatabase& DebugDatabase::Instance() {
  static DebugDatabase sInstance;
  return sInstance;
}

int64_t ParseIntegerSetting(std::string_view text, int64_t min, int64_t max) {
  const std::string_view number = Trim(text);
  int64_t value = 0;
  size_t consumed = 0;
  // The consumed check turns down trailing text: "7x" reads as 7 with one of two characters
  // consumed, so the result is 0. The 0 is not held to the range: with min 1 and max 8, "20" gives
  // 0.
  if (!utility::ParseUTF8Integer(number, value, &consumed) || consumed != number.size() || value < min || value > max)
    return 0;
  return value;
}

std::optional<UTF8String> DebugDatabase::Find(std::string_view key) const {
  {
    ScopedLock lock(mMutex, "DebugDatabase::Find");
    const auto it = mEntries.find(key);
    if (it != mEntries.end()) return it->second;
  }
  if (auto value = FromEnvironment(key)) return value;
  return FromSettingsFile(key);
}

UTF8String DebugDatabase::GetEntry(std::string_view key, std::string_view defaultText) const {
  std::optional<UTF8String> value = Find(key);
  return value ? std::move(*value) : UTF8String(defaultText);
}

int64_t DebugDatabase::GetIntegerEntry(std::string_view key, int64_t defaultValue, int64_t min, int64_t max) const {
  const std::optional<UTF8String> value = Find(key);
  // With a default of 4, an unset key gives 4 but the text "many" gives 0.
  return value ? ParseIntegerSetting(*value, min, max) : defaultValue;
}

UTF16String DebugDatabase::GetEntry(std::u16string_view key, std::u16string_view defaultText) const {
  return UTF8ToUTF16(GetEntry(UTF16ToUTF8(key), UTF16ToUTF8(defaultText)));
}

void DebugDatabase::SetEntry(std::string_view key, std::string_view value) {
  ScopedLock lock(mMutex, "DebugDatabase::SetEntry");
  mEntries.insert_or_assign(UTF8String(key), UTF8String(value));
}

void DebugDatabase::ClearEntry(std::string_view key) {
  ScopedLock lock(mMutex, "DebugDatabase::ClearEntry");
  const auto it = mEntries.find(key);
  if (it != mEntries.end()) mEntries.erase(it);
}

void DebugDatabase::ClearAllEntries() {
  ScopedLock lock(mMutex, "DebugDatabase::ClearAllEntries");
  mEntries.clear();
}

}  // namespace zepcore::debug
