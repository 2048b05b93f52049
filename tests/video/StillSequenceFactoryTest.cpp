// Still sequences from a folder: splitting numbered names, which files belong, and the numeric and
// alphabetical sequences with their answers.
#include <gtest/gtest.h>

#include "calder/StillSequence.h"
#include "support/TempDir.h"
#include "video/StillSequenceFactory.h"
#include "zepcore/Strings.h"

namespace {

using namespace Ost;
using zepcore::UTF8ToUTF16;

// Each name is split into prefix, number and suffix once its folder is dropped. The number takes
// nine digits at the most, counted from the end of the run: "1234567890.tif" leaves "1" in the
// prefix and reads 234567890. A leading zero makes the number padded. A name without digits keeps
// its stem as prefix, and its suffix comes back empty.
TEST(StillSequenceNames, ParseFileName) {
  struct Case {
    const char* name;
    bool numeric;
    const char* prefix;
    const char* suffix;
    long number, digits;
    bool padded;
  } cases[] = {
      {"img0001.tif", true, "img", ".tif", 1, 4, true},
      {"/some/folder/a123.tif", true, "a", ".tif", 123, 3, false},
      {"1234567890.tif", true, "1", ".tif", 234567890, 9, false},
      {"123.tif", true, "", ".tif", 123, 3, false},
      {"take2_final.tif", true, "take", "_final.tif", 2, 1, false},
      {"picture.tif", false, "picture", "", 0, 0, false},
      {".tif", false, "", "", 0, 0, false},
      // Full-width digits count as digits.
      {"img\xEF\xBC\x91\xEF\xBC\x92.tif", true, "img", ".tif", 12, 2, false},
      // Nine nines fit; the digits before them are prefix.
      {"x99999999999.dpx", true, "x99", ".dpx", 999999999, 9, false},
  };
  for (const auto& c : cases) {
    // The outputs start with values that differ from the expected ones in most cases, so a parser
    // that returned early without writing them would fail: "picture.tif" must turn number from -1
    // into 0.
    bool numeric = true, padded = true;
    UTF16String prefix = u"?", suffix = u"?";
    long number = -1, digits = -1;
    NumericFileNameParser::ParseFileName(UTF8ToUTF16(c.name), numeric, prefix, suffix, number, digits, padded);
    EXPECT_EQ(numeric, c.numeric) << c.name;
    EXPECT_EQ(prefix, UTF8ToUTF16(c.prefix)) << c.name;
    EXPECT_EQ(suffix, UTF8ToUTF16(c.suffix)) << c.name;
    EXPECT_EQ(number, c.number) << c.name;
    EXPECT_EQ(digits, c.digits) << c.name;
    EXPECT_EQ(padded, c.padded) << c.name;
  }
}

// Padding decides which digit counts belong. With padding to four, "img10000" is the number after
// "img9999" and belongs, but "img00002" has a zero too many and "img002" one too few. Without
// padding the digit count is not held against a name, and prefix and suffix are compared with
// case.
TEST(StillSequenceNames, MembersAndNumbers) {
  struct Case {
    const char16_t* name;
    bool zeroPadded;
    int digits;
    bool member;
  } cases[] = {
      {u"img0002.tif", true, 4, true},  {u"img10000.tif", true, 4, true}, {u"img002.tif", true, 4, false},
      {u"img00002.tif", true, 4, false}, {u"img5.tif", false, 4, true},    {u"img0005.tif", false, 4, true},
      {u"img.tif", false, 4, false},     {u"img12a.tif", false, 4, false}, {u"IMG0002.tif", true, 4, false},
      {u"img0002.TIF", true, 4, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsStillSequenceMember(c.name, u"img", u".tif", c.zeroPadded, c.digits), c.member)
        << zepcore::UTF16ToUTF8(c.name);

  // The two numbers are the lengths of prefix and suffix: cutting 3 characters in front and 4
  // behind leaves "0042". In the next call 5 + 4 exceeds the 7 characters of "img.tif", which must
  // give 0 and not a read out of range.
  EXPECT_EQ(ParseNumberBetween(u"img0042.tif", 3, 4), 42);
  EXPECT_EQ(ParseNumberBetween(u"img.tif", 5, 4), 0);
  // Past 32 bits is no number, never a wrapped one.
  EXPECT_EQ(ParseNumberBetween(u"img4294967297.tif", 3, 4), 0);
  // The largest signed 32-bit value still reads as itself, while 4294967297 above is 2^32 + 1 and
  // would have wrapped to 1.
  EXPECT_EQ(ParseNumberBetween(u"img2147483647.tif", 3, 4), 2147483647);
}

// Names that differ in case alone must answer false both ways round, or a sort using this as its
// ordering would have no consistent order to work with. By plain code units "B" would come before
// "a".
TEST(StillSequenceNames, LessNoCaseFoldsBeyondASCII) {
  EXPECT_TRUE(LessNoCase(u"a.jpg", u"B.jpg"));
  EXPECT_FALSE(LessNoCase(u"B.jpg", u"a.jpg"));
  EXPECT_FALSE(LessNoCase(u"ABC", u"abc"));
  EXPECT_FALSE(LessNoCase(u"abc", u"ABC"));
  // Ä and ä are one letter: neither sorts before the other, and both after "b".
  EXPECT_FALSE(LessNoCase(u"\u00C4", u"\u00E4"));
  EXPECT_FALSE(LessNoCase(u"\u00E4", u"\u00C4"));
  EXPECT_TRUE(LessNoCase(u"b", u"\u00C4"));
}

class StillSequenceFactoryTest : public wftest::TempDirTest {
 protected:
  StillSequenceFactoryTest() : TempDirTest("wf-seq") {}
  zepcore::filesupport::Dir Folder() const { return zepcore::filesupport::Dir(UTF8ToUTF16(mRoot)); }
  // Strips the temporary folder and its slash. Use it for frames inside the sequence: past the end
  // the generated name is empty, and substr would throw.
  UTF16String Nth(const CL::StillSequence& inSequence, int n) const {
    return inSequence.GenerateNthFileName(n).substr(mRoot.size() + 1);
  }
};

// Three of the six files belong: "img003.tif" has too few digits, and the other two differ in
// prefix or extension. The length spans the numbers and does not count files, so 3 to 10 gives 8
// frames, gaps included.
TEST_F(StillSequenceFactoryTest, NumericFromTheFolder) {
  for (const char* name : {"img0003.tif", "img0007.tif", "img0010.tif", "img003.tif", "other0001.tif", "img0005.png"})
    WriteText(name, "x");
  boost::shared_ptr<CL::StillSequence> sequence;
  // The empty list makes the factory read the folder. The name passed in supplies the pattern and
  // not the start, so the sequence begins at 3 although 7 was chosen.
  ASSERT_EQ(StillSequenceFactory::MakeNumericStillSequence(Folder(), u"img0007.tif", {}, sequence), 0);
  EXPECT_EQ(sequence->GetStillSequenceType(), CL::StillSequence::kStillSequenceType_Numeric);
  EXPECT_EQ(sequence->GetFirstNumber(), 3);
  EXPECT_EQ(sequence->GetNumberOfFrames(), 8);
  EXPECT_EQ(Nth(*sequence, 0), u"img0003.tif");
  EXPECT_EQ(Nth(*sequence, 7), u"img0010.tif");
  EXPECT_EQ(sequence->GenerateNthFileName(8), u"");
  // Paths use '/'.
  EXPECT_EQ(sequence->GenerateNthFileName(1), UTF8ToUTF16(mRoot + "/img0004.tif"));
}

// Nothing is written to the folder here, so a correct pattern still finds no members, and both
// refusals leave the pointer empty.
TEST_F(StillSequenceFactoryTest, NumericAnswers) {
  boost::shared_ptr<CL::StillSequence> sequence;
  EXPECT_EQ(StillSequenceFactory::MakeNumericStillSequence(Folder(), u"picture.tif", {}, sequence),
            kStillSequence_NotNumeric);
  EXPECT_EQ(StillSequenceFactory::MakeNumericStillSequence(Folder(), u"img0001.tif", {}, sequence),
            kStillSequence_NoMembers);
  EXPECT_FALSE(sequence);
  // A given list is taken as it is, without looking at the folder; a member past 32 bits is refused.
  ASSERT_EQ(StillSequenceFactory::MakeNumericStillSequence(Folder(), u"img5.tif",
                                                           {u"img5.tif", u"img12.tif", u"img99999999999.tif"}, sequence),
            0);
  // The two usable names give 12 - 5 + 1 = 8 frames.
  EXPECT_EQ(sequence->GetFirstNumber(), 5);
  EXPECT_EQ(sequence->GetNumberOfFrames(), 8);
  EXPECT_EQ(Nth(*sequence, 0), u"img5.tif");
  // 4294967296 is 2^32 and would wrap to 0; as the sole member it is refused, which leaves none.
  EXPECT_EQ(StillSequenceFactory::MakeNumericStillSequence(Folder(), u"img5.tif", {u"img4294967296.tif"}, sequence),
            kStillSequence_NoMembers);
}

// The chosen name gives just its extension, matched without regard to case; "x.JPG" itself is not
// in the folder. "d.jpeg" and "e" stay out, and the rest are ordered with case folded, so "B.Jpg"
// lies between "a.jpg" and "c.JPG".
TEST_F(StillSequenceFactoryTest, Alphabetical) {
  for (const char* name : {"c.JPG", "a.jpg", "d.jpeg", "e", "B.Jpg"}) WriteText(name, "x");
  boost::shared_ptr<CL::StillSequence> sequence;
  ASSERT_EQ(StillSequenceFactory::MakeAlphabeticalStillSequence(Folder(), u"x.JPG", sequence), 0);
  EXPECT_EQ(sequence->GetStillSequenceType(), CL::StillSequence::kStillSequenceType_Alphabetical);
  ASSERT_EQ(sequence->GetNumberOfFrames(), 3);
  EXPECT_EQ(Nth(*sequence, 0), u"a.jpg");
  EXPECT_EQ(Nth(*sequence, 1), u"B.Jpg");
  EXPECT_EQ(Nth(*sequence, 2), u"c.JPG");
  // A name without an extension is refused as such, even though the folder holds the equally bare
  // "e".
  EXPECT_EQ(StillSequenceFactory::MakeAlphabeticalStillSequence(Folder(), u"x", sequence), kStillSequence_NoExtension);
  EXPECT_EQ(StillSequenceFactory::MakeAlphabeticalStillSequence(Folder(), u"x.tif", sequence),
            kStillSequence_NoMembers);
}

}  // namespace
