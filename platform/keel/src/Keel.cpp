/*
 * Keeps one process-wide copy of the application's settings, filled from environment variables and
 * handed out by value. Getters and test overrides alike build a SettingsLock, which takes the
 * mutex, loads the settings if nobody has yet, and gives access to them until it goes out of
 * scope. Later changes to the environment go unseen until Reset reads it again. The mutex is not
 * recursive, so code holding a SettingsLock must not call another function here that takes one.
 */
#include "keel/Keel.h"

#include <cstdlib>
#include <limits>
#include <mutex>
#include <string_view>

#include "zepcore/DebugDatabase.h"
#include "zepcore/Strings.h"

namespace Keel {

namespace {

// Must stay above the highest switch ID, because ReadEnvironment indexes mFeatures by ID directly.
constexpr std::int32_t kFeatureCount = 1;

struct Settings {
  ApplicationInfo mInfo;
  bool mFeatures[kFeatureCount] = {};
};

// An unset variable and an empty one both come back as an empty view. The view points into the
// environment's own storage, so text to be kept is copied into a UTF8String.
std::string_view ReadVariable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

// Empty is not given, like every variable here; any other text follows the rule of integer settings.
std::int32_t ParseInt32(std::string_view text, std::int32_t fallback) {
  // The fallback covers empty text only; malformed text is left to ParseIntegerSetting.
  if (text.empty()) return fallback;
  return static_cast<std::int32_t>(zepcore::debug::ParseIntegerSetting(text, std::numeric_limits<std::int32_t>::min(),
                                                                        std::numeric_limits<std::int32_t>::max()));
}

// Text in neither list, such as "2" or an empty value, gives the fallback.
bool ParseBool(std::string_view text, bool fallback) {
  for (const char* yes : {"1", "true", "yes", "on"}) {
    if (zepcore::utility::EqualsIgnoreCase(text, yes)) return true;
  }
  for (const char* no : {"0", "false", "no", "off"}) {
    if (zepcore::utility::EqualsIgnoreCase(text, no)) return false;
  }
  return fallback;
}

Settings ReadEnvironment() {
  Settings settings;
  settings.mInfo.mType = ParseInt32(ReadVariable("WRENFOLD_APP_TYPE"), kApplicationType_VideoEditing);
  const std::string_view name = ReadVariable("WRENFOLD_APP_NAME");
  settings.mInfo.mName = name.empty() ? UTF8String("Wrenfold") : UTF8String(name);
  const std::string_view version = ReadVariable("WRENFOLD_APP_VERSION");
  settings.mInfo.mVersion = version.empty() ? UTF8String(WRENFOLD_PROJECT_VERSION) : UTF8String(version);
  settings.mInfo.mIsHeadless = ParseBool(ReadVariable("WRENFOLD_HEADLESS"), false);
  settings.mFeatures[Feature::MultipleSequences.GetId()] =
      ParseBool(ReadVariable("WRENFOLD_FEATURE_MULTIPLE_SEQUENCES"), true);
  return settings;
}

// The settings and their mutex; the environment is read the first time either is needed.
class SettingsLock {
 public:
  explicit SettingsLock(const char* label) : mLock(Mutex()), mLabel(label) {
    // Tested with the mutex already held, since mLock is initialised before the body runs.
    if (!sLoaded) {
      sSettings = ReadEnvironment();
      // Set last, so a read that throws is tried again by the next lock.
      sLoaded = true;
    }
  }
  SettingsLock(const SettingsLock&) = delete;
  SettingsLock& operator=(const SettingsLock&) = delete;

  // Use the reference only while this lock lives.
  Settings& Get() { return sSettings; }
  const char* GetLabel() const { return mLabel; }
  void Reload() { sSettings = ReadEnvironment(); }

 private:
  static std::mutex& Mutex() {
    static std::mutex sMutex;
    return sMutex;
  }

  static inline Settings sSettings;
  static inline bool sLoaded = false;
  std::unique_lock<std::mutex> mLock;
  const char* mLabel;
};

}  // namespace

ApplicationType GetApplicationType() {
  SettingsLock lock("Keel::GetApplicationType");
  return static_cast<ApplicationType>(lock.Get().mInfo.mType);
}

UTF8String GetApplicationName() {
  SettingsLock lock("Keel::GetApplicationName");
  return lock.Get().mInfo.mName;
}

UTF8String GetApplicationVersion() {
  SettingsLock lock("Keel::GetApplicationVersion");
  return lock.Get().mInfo.mVersion;
}

bool GetIsHeadless() {
  SettingsLock lock("Keel::GetIsHeadless");
  return lock.Get().mInfo.mIsHeadless;
}

bool IsHeadlessVideoEditing() {
  SettingsLock lock("Keel::IsHeadlessVideoEditing");
  // Both fields are read under one lock, so an Override cannot fall between them.
  const ApplicationInfo& info = lock.Get().mInfo;
  return info.mType == kApplicationType_VideoEditing && info.mIsHeadless;
}

bool Feature::Switch::IsEnabled() const {
  SettingsLock lock("Keel::Feature::Switch::IsEnabled");
  // The range test comes first and guards the index: with one feature, ID 1 reads as off.
  return mId >= 0 && mId < kFeatureCount && lock.Get().mFeatures[mId];
}

ApplicationInfo GetApplicationInfo() {
  SettingsLock lock("Keel::GetApplicationInfo");
  return lock.Get().mInfo;
}

void ApplicationInfo::Override(const ApplicationInfo& info) {
  SettingsLock lock("Keel::ApplicationInfo::Override");
  // Feature switches keep their state. The lock has already loaded the environment, so no later
  // first use overwrites this.
  lock.Get().mInfo = info;
}

void ApplicationInfo::SetFeatureEnabled(Feature::Switch feature, bool enabled) {
  SettingsLock lock("Keel::ApplicationInfo::SetFeatureEnabled");
  if (feature.GetId() >= 0 && feature.GetId() < kFeatureCount) lock.Get().mFeatures[feature.GetId()] = enabled;
}

void ApplicationInfo::Reset() {
  SettingsLock lock("Keel::ApplicationInfo::Reset");
  // Replaces the whole Settings, feature switches included.
  lock.Reload();
}

}  // namespace Keel
