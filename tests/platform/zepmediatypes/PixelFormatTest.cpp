/*
 * Checks pixel formats, which are pairs of a four-character code and property bits, and the
 * functions that choose among them. The first tests fix the ordering that lets a format be a map
 * key, and the colour model and sizes derived from a format. The table tests then cover the two
 * selection functions. One picks from a single list by depth and properties; the other matches a
 * list of wanted formats against the available ones, with colour model ranking above depth.
 */
#include "zepmediatypes/PixelFormat.h"

#include <gtest/gtest.h>

#include <map>

namespace zepmediatypes {
namespace {

constexpr PixelFormat kBGRA8 = kPixelFormat_BGRA_4444_8u, kBGRA16 = kPixelFormat_BGRA_4444_16u,
                      kBGRA32 = kPixelFormat_BGRA_4444_32f, kVUYA8 = kPixelFormat_VUYA_4444_8u,
                      kVUYA32 = kPixelFormat_VUYA_4444_32f;
constexpr PixelFormat kCustom{FourCC("XRAW"), kPixelFormatProperties_Default | kPixelFormatProperty_Custom};
constexpr PixelFormat kVUYA8_709{FourCC("VUYA"), kPixelFormatProperty_BT709};

TEST(PixelFormatTest, FormatsOrderByCodeThenPropertiesUnsigned) {
  // The entries are given in reverse of the expected order. Compared as signed numbers, 0x80000000
  // and 0xFFFFFFFF would be negative and the order would come out as 3, 2, 1.
  std::map<PixelFormat, int> byFormat{{{0x80000000u, 1}, 3}, {{1, 0xFFFFFFFFu}, 2}, {{1, 2}, 1}};
  std::vector<int> order;
  for (const auto& [f, n] : byFormat) order.push_back(n);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_NE(kVUYA8, kVUYA8_709);
  EXPECT_NE(kPixelFormat_Any, kPixelFormat_Invalid);
}

TEST(PixelFormatTest, TraitsOfTheKnownFormats) {
  struct Case {
    PixelFormat mFormat;
    ColorModel mModel;
    // Bytes cover all four channels: 16 bits each gives 4 * 16 / 8 = 8 bytes. Custom and sentinel
    // formats report 0 for both, so a caller has to check before sizing a buffer with them.
    int mBits, mBytes;
  } cases[] = {
      {kBGRA8, ColorModel::kRGB, 8, 4},       {kBGRA16, ColorModel::kRGB, 16, 8},
      {kBGRA32, ColorModel::kRGB, 32, 16},    {kVUYA8, ColorModel::kYUV, 8, 4},
      {kVUYA32, ColorModel::kYUV, 32, 16},    {kVUYA8_709, ColorModel::kYUV, 8, 4},
      {kCustom, ColorModel::kUnknown, 0, 0},  {kPixelFormat_Any, ColorModel::kUnknown, 0, 0},
      {kPixelFormat_Invalid, ColorModel::kUnknown, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mFormat.mFourCC);
    const PixelFormatTraits t = GetPixelFormatTraits(c.mFormat);
    EXPECT_EQ(t.mModel, c.mModel);
    EXPECT_EQ(t.mBitsPerChannel, c.mBits);
    EXPECT_EQ(t.mBytesPerPixel, c.mBytes);
  }
  EXPECT_TRUE(UsesBT709(kVUYA8_709));
  EXPECT_FALSE(UsesBT709(kVUYA8));  // the default properties mean BT.601
}

// Depth decides here and colour model does not: at draft quality kVUYA8 and kBGRA8 tie at 8 bits,
// and kVUYA8 wins because it is listed first.
TEST(PixelFormatTest, NearestSourceFormatFollowsQualityAndProperties) {
  struct Case {
    const char* mName;
    std::vector<PixelFormat> mList;
    // The properties filter the list before depth is compared. A custom format passes only if the
    // custom bit is requested, and a BT.601 format is dropped for a BT.709 request even when it is
    // listed first. If nothing passes, the answer is kPixelFormat_Invalid.
    std::uint32_t mProperties;
    RenderQuality mQuality;
    PixelFormat mExpected;
  } cases[] = {
      {"high takes the deepest", {kBGRA8, kVUYA32, kBGRA16}, kPixelFormatProperties_Default, kRenderQuality_Best, kVUYA32},
      {"low takes the shallowest", {kBGRA32, kVUYA8, kBGRA8}, kPixelFormatProperties_Default, kRenderQuality_Draft, kVUYA8},
      {"ties keep the list order", {kBGRA8, kVUYA8}, kPixelFormatProperties_Default, kRenderQuality_Best, kBGRA8},
      {"custom only when asked", {kCustom, kBGRA8}, kPixelFormatProperties_Default, kRenderQuality_Best, kBGRA8},
      {"asked custom", {kBGRA8, kCustom}, kPixelFormatProperties_Default | kPixelFormatProperty_Custom, kRenderQuality_Best, kCustom},
      {"matrix must agree", {PixelFormat{FourCC("VUYF"), kPixelFormatProperty_BT601}, kVUYA8_709}, kPixelFormatProperty_BT709, kRenderQuality_Best, kVUYA8_709},
      {"invalid properties agree with nothing", {kBGRA8}, kPixelFormatProperties_Invalid, kRenderQuality_Best, kPixelFormat_Invalid},
      {"empty list", {}, kPixelFormatProperties_Default, kRenderQuality_Best, kPixelFormat_Invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    EXPECT_EQ(SelectNearestSourcePixelFormat(c.mList, c.mProperties, c.mQuality), c.mExpected);
  }
}

// Model outranks depth: for a wanted kVUYA8, even at draft quality, kVUYA32 beats kBGRA8, although
// the latter has the same 8 bits. Quality only settles the direction within a model: a wanted
// 16-bit format goes to 32 bits at high quality and to 8 at low.
TEST(PixelFormatTest, NearestFormatRanksModelThenDepth) {
  struct Case {
    const char* mName;
    std::vector<PixelFormat> mWanted, mAvailable;
    RenderQuality mQuality;
    // When set, no substitute is accepted, so a wanted kBGRA16 with only kBGRA8 available finds
    // nothing. Finding nothing gives kPixelFormat_Any here, unlike the kPixelFormat_Invalid of the
    // source selection.
    bool mExact;
    PixelFormat mExpected;
  } cases[] = {
      {"exact match", {kVUYA8}, {kBGRA8, kVUYA8}, kRenderQuality_Draft, false, kVUYA8},
      {"same model over same depth", {kVUYA8}, {kBGRA8, kVUYA32}, kRenderQuality_Draft, false, kVUYA32},
      {"deeper at high quality", {kBGRA16}, {kBGRA8, kBGRA32}, kRenderQuality_High, false, kBGRA32},
      {"shallower at low quality", {kBGRA16}, {kBGRA32, kBGRA8}, kRenderQuality_Low, false, kBGRA8},
      {"other model when nothing else", {kBGRA32}, {kVUYA8, kVUYA32}, kRenderQuality_High, false, kVUYA32},
      {"later wanted format", {kCustom, kBGRA8}, {kBGRA8}, kRenderQuality_High, false, kBGRA8},
      {"custom only itself", {kCustom}, {kBGRA8}, kRenderQuality_High, false, kPixelFormat_Any},
      {"exact only", {kBGRA16}, {kBGRA8}, kRenderQuality_High, true, kPixelFormat_Any},
      {"nothing available", {kBGRA8}, {}, kRenderQuality_High, false, kPixelFormat_Any},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    EXPECT_EQ(SelectNearestPixelFormat(c.mWanted, kPixelFormat_Any, c.mAvailable, c.mQuality, c.mExact), c.mExpected);
  }
}

}  // namespace
}  // namespace zepmediatypes
