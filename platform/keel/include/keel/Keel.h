#pragma once
// Application services: which host application runs, under what name and version, whether it has a
// user interface, and its feature switches. Read once from the environment on first use
// (WRENFOLD_APP_TYPE, WRENFOLD_APP_NAME, WRENFOLD_APP_VERSION, WRENFOLD_HEADLESS,
// WRENFOLD_FEATURE_MULTIPLE_SEQUENCES); safe to read from any thread.
#include <cstdint>

#include "zepcore/Strings.h"

namespace wftest {
class WrenfoldProbe;
}

namespace Keel {

enum ApplicationType : std::int32_t {
  kApplicationType_Compositing = 1,
  kApplicationType_VideoEditing = 5,
};

// 5 (video editing) unless configured otherwise; any other 32-bit value passes through as it is.
ApplicationType GetApplicationType();
// UTF-8; "Wrenfold" by default.
UTF8String GetApplicationName();
// UTF-8; the project's version by default.
UTF8String GetApplicationVersion();
// True when the application runs without a user interface; false by default.
bool GetIsHeadless();
// A headless run of the video-editing application, which reads the plug-in caches and never writes them.
bool IsHeadlessVideoEditing();

namespace Feature {

// A feature switch reads as a bool: `if (Keel::Feature::MultipleSequences)`, or called.
class Switch {
 public:
  explicit constexpr Switch(std::int32_t id) : mId(id) {}
  bool IsEnabled() const;
  explicit operator bool() const { return IsEnabled(); }
  bool operator()() const { return IsEnabled(); }
  constexpr std::int32_t GetId() const { return mId; }

 private:
  std::int32_t mId;
};

// Files may hold several streams that the host shows as several sequences. On by default.
inline constexpr Switch MultipleSequences{0};

}  // namespace Feature

struct ApplicationInfo {
  std::int32_t mType = kApplicationType_VideoEditing;
  UTF8String mName;
  UTF8String mVersion;
  bool mIsHeadless = false;

 private:
  friend class wftest::WrenfoldProbe;
  // For the tests' probe: replaces the four answers until the next call or reset; switches a feature;
  // drops every override and reads the environment again.
  static void Override(const ApplicationInfo& info);
  static void SetFeatureEnabled(Feature::Switch feature, bool enabled);
  static void Reset();
};

// The current answers of the four getters, taken together.
ApplicationInfo GetApplicationInfo();

}  // namespace Keel
