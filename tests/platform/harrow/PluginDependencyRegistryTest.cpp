/*
 * Checks a string-keyed map held by one registry object: the second argument of SetDependencies
 * decides whether the given entries replace the stored ones or are merged into them, and reading
 * an absent name gives empty text.
 */
#include <gtest/gtest.h>

#include "harrow/PluginDependencyRegistry.h"

namespace {

// The working part alone, counted like any object.
class Registry final : public HW::Utils::PluginDependencyRegistry {
  KILN_IMPLEMENT_UNKNOWN(HW::IPluginDependencyRegistry)
};

TEST(PluginDependencyRegistryTest, KeepsWhatItIsGivenAndHandsItBack) {
  Kiln::InterfaceRef<Registry> registry(new Registry());
  EXPECT_FALSE(registry->HasDependencies());
  registry->SetDependencies({{u"a", u"/1"}, {u"b", u"/2"}}, true);
  registry->SetDependencies({{u"b", u"/3"}, {u"c", u"/4"}}, false);  // merged, the later value kept
  EXPECT_EQ(registry->GetDependency(u"b"), u"/3");
  EXPECT_EQ(registry->GetDependency(u"missing"), u"");
  registry->DeleteDependency(u"a");
  // Starts with an entry the registry was not given, so the comparison below also proves that
  // GetDependencies drops what the caller's map held.
  HW::DependencyMap out{{u"stale", u"/0"}};
  registry->GetDependencies(out);
  EXPECT_EQ(out, (HW::DependencyMap{{u"b", u"/3"}, {u"c", u"/4"}}));
  registry->SetDependencies({{u"z", u"/9"}}, true);  // replaced
  registry->GetDependencies(out);
  EXPECT_EQ(out, (HW::DependencyMap{{u"z", u"/9"}}));
  EXPECT_TRUE(registry->HasDependencies());
  registry->SetTrackingFlag(true);
  EXPECT_TRUE(registry->GetTrackingFlag());
}

}  // namespace
