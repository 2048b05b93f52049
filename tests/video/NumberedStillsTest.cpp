// Numbered still file names: the next name, a generated name, counting the images on disk, and the
// integer texts they use.
#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "video/NumberedStills.h"

namespace {

using Ost::NumberedStills;

TEST(NumberedStills, IncrementFilePath) {
  struct Case {
    const char16_t* mPath;
    int mDelta;
    const char16_t* mExpected;
    bool mResult;
  };
  const Case cases[] = {
      {u"/s/img0009.tif", 1, u"/s/img0010.tif", true},
      {u"/s/img99.tif", 1, u"/s/img100.tif", true},
      {u"/s/img0010.tif", -1, u"/s/img0009.tif", true},
      {u"/s/0001.tif", 1, u"/s/0002.tif", true},
      {u"/s/a5.tif", 2, u"/s/a7.tif", true},
      {u"x12.tif", 1, u"x13.tif", true},
      {u"0001.tif", 1, u"0002.tif", true},
      {u"/s/clip.tif", 1, u"/s/clip1.tif", true},  // no digits: the number is appended
      {u"/s/img0001.tif", 0, u"/s/img0001.tif", false},
      {u"/v1.2/clip", 1, u"/v1.2/clip1", true},    // a dot in a folder is no extension
      {u"/s/img7", 1, u"/s/img8", true},
      {u"a", 1, u"", false},                          // too short to carry a number
      // A run beyond the int range counts on instead of starting again at 0.
      {u"/s/shot20240101120000.tif", 1, u"/s/shot20240101120001.tif", true},
      {u"/s/f2147483647.tif", 1, u"/s/f2147483648.tif", true},
      {u"/s/f1234567890123456789.tif", 1, u"", false},  // too long to count with
  };
  for (const Case& c : cases) {
    UTF16String out = u"junk";
    EXPECT_EQ(NumberedStills::IncrementFilePath(c.mPath, out, c.mDelta), c.mResult) << zepcore::UTF16ToUTF8(c.mPath);
    EXPECT_EQ(out, c.mExpected) << zepcore::UTF16ToUTF8(c.mPath);
  }
  EXPECT_TRUE(NumberedStills::IsIncrementalFilePath(u"/s/img0001.tif"));
  EXPECT_FALSE(NumberedStills::IsIncrementalFilePath(u"/s/clip.tif"));
  EXPECT_FALSE(NumberedStills::IsIncrementalFilePath(u"/s2/.tif"));
  EXPECT_FALSE(NumberedStills::IsIncrementalFilePath(u""));
}

TEST(NumberedStills, GenerateNumberedFileName) {
  UTF16String out;
  NumberedStills::GenerateNumberedFileName(u"/s/img.tif", 7, 250, out);
  EXPECT_EQ(out, u"/s/img007.tif");
  NumberedStills::GenerateNumberedFileName(u"/s/img.tif", 7, 0, out);
  EXPECT_EQ(out, u"/s/img7.tif");
  NumberedStills::GenerateNumberedFileName(u"/s/clip12.tga", 1, -250, out);
  EXPECT_EQ(out, u"/s/clip12001.tga");  // the path's digits stay, the sign does not count
}

TEST(NumberedStills, CountNumberedStillsFrames) {
  wftest::TempDir dir("wf-stills");
  for (const char* name : {"img0001.tif", "img0002.tif", "img0003.tif", "img0004.tif", "img0005.tif", "img0007.tif",
                           "clip.tif"})
    dir.WriteText(name, "x");
  EXPECT_EQ(NumberedStills::CountNumberedStillsFrames(dir.UTF16("img0001.tif")), 5);
  EXPECT_EQ(NumberedStills::CountNumberedStillsFrames(dir.UTF16("img0007.tif")), 1);
  EXPECT_EQ(NumberedStills::CountNumberedStillsFrames(dir.UTF16("img0006.tif")), 0);
  EXPECT_EQ(NumberedStills::CountNumberedStillsFrames(dir.UTF16("clip.tif")), 1);
}

TEST(NumberedStills, IntegerTexts) {
  EXPECT_EQ(Ost::FormatInteger(-12), u"-12");
  EXPECT_EQ(Ost::FormatInteger(0), u"0");
  EXPECT_EQ(Ost::ParseInteger(u"12x"), 12);
  EXPECT_EQ(Ost::ParseInteger(u"x"), 0);
  EXPECT_EQ(Ost::ParseInteger(u" -7"), -7);
  EXPECT_EQ(Ost::ParseInteger(u"2147483648"), 0);  // the stream fails: 0
}

}  // namespace
