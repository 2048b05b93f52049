/*
 * Reads the application type, name, version, headless state and one feature switch, and checks
 * them against three sources: built-in defaults, environment variables and values set through a
 * test probe. The settings are shared by the whole process and kept once read, so a changed
 * variable shows only after ResetApplicationInfo. Cases therefore set the variables, reset, then
 * read. The last test runs readers against a writer to check that one snapshot does not mix two
 * sets of values.
 */
#include "keel/Keel.h"
#include "support/WrenfoldProbeKeel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

const char* const kVariables[] = {"WRENFOLD_APP_TYPE", "WRENFOLD_APP_NAME", "WRENFOLD_APP_VERSION",
                                  "WRENFOLD_HEADLESS", "WRENFOLD_FEATURE_MULTIPLE_SEQUENCES"};

// Each test starts from an empty environment and leaves the settings as it found them.
class KeelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variables are removed before the reset, so that settings read afresh cannot pick up a
    // value left in the environment.
    for (const char* name : kVariables) unsetenv(name);
    wftest::WrenfoldProbe::ResetApplicationInfo();
  }
  void TearDown() override {
    for (const char* name : kVariables) unsetenv(name);
    // The reset also drops values set through the probe, which removing the variables alone would
    // leave in force for the next test.
    wftest::WrenfoldProbe::ResetApplicationInfo();
  }
};

TEST_F(KeelTest, Defaults) {
  EXPECT_EQ(Keel::GetApplicationType(), Keel::kApplicationType_VideoEditing);
  EXPECT_EQ(Keel::GetApplicationType(), 5);
  EXPECT_EQ(Keel::GetApplicationName(), "Wrenfold");
  EXPECT_EQ(Keel::GetApplicationVersion(), WRENFOLD_PROJECT_VERSION);
  EXPECT_FALSE(Keel::GetIsHeadless());
  // The switch can be read by conversion to bool or by a call, and both forms must agree.
  EXPECT_TRUE(Keel::Feature::MultipleSequences);
  EXPECT_TRUE(Keel::Feature::MultipleSequences());
}

struct TypeCase {
  const char* mText;
  int mType;
};

TEST_F(KeelTest, ApplicationTypeFromEnvironment) {
  // Unset or empty: the default; any text that is not a whole 32-bit integer counts as 0.
  const TypeCase cases[] = {{"1", 1}, {"2", 2}, {"5", 5}, {"3", 3}, {"-4", -4}, {"", 5}, {"abc", 0},
                            {"1x", 0}, {"99999999999", 0}, {"2147483647", 2147483647}, {" 3 ", 3}};
  // An out-of-range number is not clipped: "99999999999" gives 0, while 2147483647, the largest
  // signed 32-bit value, is kept. Blanks around the digits are accepted, so " 3 " gives 3, but
  // "1x" gives 0 and not 1.
  for (const TypeCase& c : cases) {
    setenv("WRENFOLD_APP_TYPE", c.mText, 1);
    wftest::WrenfoldProbe::ResetApplicationInfo();
    EXPECT_EQ(Keel::GetApplicationType(), c.mType) << "\"" << c.mText << "\"";
  }
}

struct FlagCase {
  const char* mText;
  bool mHeadless;
  bool mMultipleSequences;
};

TEST_F(KeelTest, FlagsFromEnvironment) {
  const FlagCase cases[] = {{"1", true, true},       {"true", true, true},  {"YES", true, true},
                            {"On", true, true},      {"0", false, false},   {"false", false, false},
                            {"no", false, false},    {"off", false, false}, {"", false, true},
                            {"maybe", false, true}};
  // Empty or unknown text falls back to the default of each setting, which is false for headless
  // and true for the feature. That is why "maybe" gives a different answer in the two columns.
  // Letter case does not matter, as "YES" and "On" show.
  for (const FlagCase& c : cases) {
    setenv("WRENFOLD_HEADLESS", c.mText, 1);
    setenv("WRENFOLD_FEATURE_MULTIPLE_SEQUENCES", c.mText, 1);
    wftest::WrenfoldProbe::ResetApplicationInfo();
    EXPECT_EQ(Keel::GetIsHeadless(), c.mHeadless) << "\"" << c.mText << "\"";
    EXPECT_EQ(static_cast<bool>(Keel::Feature::MultipleSequences), c.mMultipleSequences) << "\"" << c.mText << "\"";
  }
}

TEST_F(KeelTest, NameAndVersionFromEnvironmentAreReadOnce) {
  setenv("WRENFOLD_APP_NAME", "Kestrel Pr\xC3\xA9", 1);
  setenv("WRENFOLD_APP_VERSION", "24.1.0", 1);
  wftest::WrenfoldProbe::ResetApplicationInfo();
  EXPECT_EQ(Keel::GetApplicationName(), "Kestrel Pr\xC3\xA9");
  EXPECT_EQ(Keel::GetApplicationVersion(), "24.1.0");
  // Later changes to the environment are not seen until the settings are read again.
  setenv("WRENFOLD_APP_NAME", "Other", 1);
  // Headless was not asked for before this change, yet it stays false below: the settings are
  // loaded together, not each at its own first read.
  setenv("WRENFOLD_HEADLESS", "1", 1);
  EXPECT_EQ(Keel::GetApplicationName(), "Kestrel Pr\xC3\xA9");
  EXPECT_FALSE(Keel::GetIsHeadless());
}

TEST_F(KeelTest, OverridesHoldUntilReset) {
  wftest::WrenfoldProbe::SetApplicationInfo({Keel::kApplicationType_Compositing, "Moraine", "9.0", true});
  // The feature switch is not part of ApplicationInfo and needs its own call, but the single reset
  // below restores both.
  wftest::WrenfoldProbe::SetFeatureEnabled(Keel::Feature::MultipleSequences, false);
  EXPECT_EQ(Keel::GetApplicationType(), Keel::kApplicationType_Compositing);
  EXPECT_EQ(Keel::GetApplicationName(), "Moraine");
  EXPECT_EQ(Keel::GetApplicationVersion(), "9.0");
  EXPECT_TRUE(Keel::GetIsHeadless());
  EXPECT_FALSE(Keel::Feature::MultipleSequences);
  const Keel::ApplicationInfo info = Keel::GetApplicationInfo();
  EXPECT_EQ(info.mType, 1);
  EXPECT_EQ(info.mName, "Moraine");

  wftest::WrenfoldProbe::ResetApplicationInfo();
  EXPECT_EQ(Keel::GetApplicationType(), 5);
  EXPECT_EQ(Keel::GetApplicationName(), "Wrenfold");
  EXPECT_FALSE(Keel::GetIsHeadless());
  EXPECT_TRUE(Keel::Feature::MultipleSequences);
}

TEST_F(KeelTest, ReadersSeeWholeValuesWhileAWriterChangesThem) {
  const Keel::ApplicationInfo shortInfo{1, "A", "1", true};
  // Strings of 200 and 100 characters do not fit the inline buffer of common std::string
  // implementations, so each switch between the two values also changes where the text is stored.
  const Keel::ApplicationInfo longInfo{5, std::string(200, 'n'), std::string(100, 'v'), false};
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  // Must come before the readers start: the default name matches neither value and would be
  // counted as torn.
  wftest::WrenfoldProbe::SetApplicationInfo(shortInfo);
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        // Name and version are compared within one copy. Two separate getter calls could fall on
        // either side of a write and differ without any value being torn.
        const Keel::ApplicationInfo info = Keel::GetApplicationInfo();
        const bool isShort = info.mName == shortInfo.mName && info.mVersion == shortInfo.mVersion;
        const bool isLong = info.mName == longInfo.mName && info.mVersion == longInfo.mVersion;
        if (!isShort && !isLong) ++torn;
        const std::string name = Keel::GetApplicationName();
        if (name != shortInfo.mName && name != longInfo.mName) ++torn;
      }
    });
  }
  for (int i = 0; i < 2000; ++i) wftest::WrenfoldProbe::SetApplicationInfo(i % 2 ? shortInfo : longInfo);
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
