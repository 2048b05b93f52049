// SDK strings between host and plug-in: only handles the table made name a text.
#include <gtest/gtest.h>

#include <cstring>

#include "tundra/SDKString.h"

namespace {

namespace SDKString = Ost::SDKString;

TEST(SDKString, TextsGoBothWaysAndFreedOrMadeUpHandlesNameNone) {
  ksSDKString handle{};
  ASSERT_TRUE(SDKString::Allocate(std::string("Rec. 709\0x", 10), handle));
  UTF8String text;
  EXPECT_TRUE(SDKString::Find(handle, text));
  EXPECT_EQ(text, std::string("Rec. 709\0x", 10));  // bytes, not a C text

  // A plug-in's handle reads the same on the host's side, and the host frees it.
  ksSDKString fromPlugin{};
  ASSERT_EQ(KsSDKStringNew("sRGB", 4, &fromPlugin), kImpErr_None);
  ksSDKString copy = fromPlugin;
  EXPECT_TRUE(SDKString::FindAndDeallocate(fromPlugin, text));
  EXPECT_EQ(text, "sRGB");
  EXPECT_EQ(fromPlugin.mOpaque[0], 0);  // cleared
  EXPECT_FALSE(SDKString::Find(copy, text));
  SDKString::Deallocate(copy);  // twice is harmless

  // All zero, made up, or a real number with a wrong check word: no text.
  ksSDKString none{};
  EXPECT_FALSE(SDKString::Find(none, text));
  ksSDKString forged = handle;
  forged.mOpaque[15] ^= 0x40;
  EXPECT_FALSE(SDKString::Find(forged, text));
  EXPECT_EQ(KsSDKStringGetText(nullptr, nullptr, 0), -1);

  // The text is copied no further than the buffer goes.
  char buffer[4] = {'-', '-', '-', '-'};
  EXPECT_EQ(KsSDKStringGetText(&handle, buffer, 3), 10);
  EXPECT_EQ(std::string(buffer, 4), "Rec-");
  SDKString::Deallocate(handle);
  EXPECT_FALSE(SDKString::Find(handle, text));

  ksSDKString empty{};
  ASSERT_TRUE(SDKString::Allocate("", empty));
  EXPECT_TRUE(SDKString::Find(empty, text));
  EXPECT_TRUE(text.empty());
  SDKString::Deallocate(empty);
}

}  // namespace
