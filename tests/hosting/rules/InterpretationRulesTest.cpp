#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hosting/InterpretationRules.h"
#include "kiln/DirectoryRegistry.h"
#include "zepcore/DebugDatabase.h"

namespace Ost {
void PrintTo(const InterpretationRules::Rule& r, std::ostream* os) {
  *os << "{" << r.mWidth << ", " << r.mHeight << ", " << r.mNumerator << ", " << r.mDenominator << "}";
}
}  // namespace Ost

namespace {

using Ost::InterpretationRules;
using Rule = InterpretationRules::Rule;
namespace fs = std::filesystem;

// Points the rules folder at a fresh temporary folder for each test.
class InterpretationRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "rules-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    mDir = pattern;
    Settings().SetEntry(Kiln::DirectoryRegistry::kLocalizedPluginsSetting, mDir.string());
  }
  void TearDown() override {
    Settings().ClearEntry(Kiln::DirectoryRegistry::kLocalizedPluginsSetting);
    fs::remove_all(mDir);
  }
  static zepcore::debug::DebugDatabase& Settings() { return zepcore::debug::DebugDatabase::Instance(); }

  void WriteRules(const std::string& text) const {
    std::ofstream(mDir / "Interpretation Rules.txt", std::ios::binary) << text;
  }
  static std::vector<Rule> Parse(const std::string& text) {
    InterpretationRules rules;  // the folder holds no file yet
    EXPECT_TRUE(rules.GetRules().empty());
    rules.ParseRules(text.c_str());
    return rules.GetRules();
  }

  fs::path mDir;
};

TEST_F(InterpretationRulesTest, OneLineEach) {
  struct Case {
    const char* mLine;
    std::vector<Rule> mRules;
  };
  const Case kCases[] = {
      {"720, 480 = 10/11", {{720, 480, 10, 11}}},
      {"720,480=10/11/\"NTSC\"", {{720, 480, 10, 11}}},  // the second format reads it
      {"720, 480 text before = 10/11/\"NTSC DV\"", {{720, 480, 10, 11}}},
      {"720 480 = 10/11", {}},  // a blank instead of the comma
      {"1440, 1080 = 4/3", {{1440, 1080, 4, 3}}},
      {"640, 480 = 0.9/1", {{640, 480, 58981, 65534}}},
      {"640, 480 = 131072/100000", {{640, 480, 32768, 25000}}},
      {"640, 480 = 1.5/1.5", {{640, 480, 1, 1}}},
      {"640, 480 = 1.5/1", {{640, 480, 65535, 43690}}},
      {"640, 480 = 5/0", {{640, 480, 5, 1}}},
      {"640, 480 = 10/1", {{640, 480, 10, 1}}},
      {"640, 480 = 12/1", {}},
      {"640, 480 = 1/20", {}},
      {"640, 480 = 0/1", {}},
      {"640, 480 = 4/-3", {}},
      {"640, 480 = -4/3", {}},
      {"640, 480 = 4/nan", {}},
      {"640, 480 = nan/3", {}},
      {"640, 480 = inf/inf", {}},
      {"640, 480 = 1e12/1e11", {}},
      {"640, 480 = 5000000000/4000000000", {}},
      {"4294967296, 480 = 4/3", {}},
      {"-720, 480 = 4/3", {}},
      {"640, 480 = 4", {}},
      {"# 720, 480 = 10/11", {}},
      {"   \t# 720, 480 = 10/11", {}},
      {"", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mLine);
    EXPECT_EQ(Parse(c.mLine), c.mRules);
  }
}

TEST_F(InterpretationRulesTest, NoConversionRunsIntoTheNextLine) {
  // The name of the first line never closes; the second line is a rule of its own.
  EXPECT_EQ(Parse("720, 480 = 10/11/\"NTSC\n640, 480 = 4/3/\"Other\"\n"),
            (std::vector<Rule>{{720, 480, 10, 11}, {640, 480, 4, 3}}));
  // A first line without '=' must not borrow the next line's ratio.
  EXPECT_EQ(Parse("720, 480\n640, 480 = 4/3\n"), (std::vector<Rule>{{640, 480, 4, 3}}));
}

TEST_F(InterpretationRulesTest, LineEndsGiveTheSameRules) {
  const std::vector<std::string> kLines = {
      "# frame sizes", "720, 480 = 10/11/\"NTSC\"", "", "  1440,1080 = 4/3", "720, 576 = 59/54/\"PAL\"",
  };
  const std::vector<Rule> kExpected = {{720, 480, 10, 11}, {1440, 1080, 4, 3}, {720, 576, 59, 54}};
  for (const char* end : {"\n", "\r\n", "\r"}) {
    std::string text;
    for (const std::string& line : kLines) text += line + end;
    WriteRules(text);
    InterpretationRules rules;
    EXPECT_EQ(rules.GetRules(), kExpected) << "line end " << (end[0] == '\r' ? end[1] ? "CR LF" : "CR" : "LF");
  }
  // Mixed line ends and no line end at all after the last line.
  WriteRules("720, 480 = 10/11\n1440,1080 = 4/3\r\n720, 576 = 59/54");
  InterpretationRules mixed;
  EXPECT_EQ(mixed.GetRules(), kExpected);
}

TEST_F(InterpretationRulesTest, LookupAnswersTheFirstRuleForTheSize) {
  WriteRules("720, 480 = 10/11\n720, 480 = 4/3\n720, 486 = 9/10\n");
  InterpretationRules rules;
  EXPECT_EQ(rules.GetRules().size(), 3u);  // the second rule for a size stays in the list
  unsigned n = 0, d = 0;
  ASSERT_TRUE(rules.LookupAspect(720, 480, n, d));
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(d, 11u);
  ASSERT_TRUE(rules.LookupAspect(720, 486, n, d));
  EXPECT_EQ(n, 9u);

  n = 77;
  d = 88;
  EXPECT_FALSE(rules.LookupAspect(480, 720, n, d));
  EXPECT_FALSE(rules.LookupAspect(720, -480, n, d));
  EXPECT_EQ(n, 77u);
  EXPECT_EQ(d, 88u);
}

TEST_F(InterpretationRulesTest, MissingEmptyOrUnreadableFileGivesNoRules) {
  unsigned n = 1, d = 1;
  {
    InterpretationRules rules;  // no file
    EXPECT_TRUE(rules.GetRules().empty());
    EXPECT_FALSE(rules.LookupAspect(720, 480, n, d));
  }
  WriteRules("");
  EXPECT_TRUE(InterpretationRules().GetRules().empty());
  fs::remove(mDir / "Interpretation Rules.txt");
  fs::create_directory(mDir / "Interpretation Rules.txt");
  EXPECT_TRUE(InterpretationRules().GetRules().empty());
  // A folder that does not exist.
  Settings().SetEntry(Kiln::DirectoryRegistry::kLocalizedPluginsSetting, (mDir / "absent").string());
  EXPECT_TRUE(InterpretationRules().GetRules().empty());
}

// Comment lines that bring a text to exactly inLength bytes (at least two more than it has).
std::string PaddedTo(std::string text, size_t inLength) {
  while (text.size() + 2 < inLength) {
    const size_t line = std::min<size_t>(inLength - text.size() - 1, 80);
    text += "#" + std::string(line - 1, '-') + "\n";
  }
  return text + std::string(inLength - text.size(), '\n');
}

// Of a file beyond 1 MiB only the whole lines within the first 1 MiB count: the line the bound cuts
// ("10/11" would read as "10/1") and everything after it are dropped.
TEST_F(InterpretationRulesTest, OnlyWholeLinesOfTheFirstMebibyteAreRead) {
  constexpr size_t kBound = 1024 * 1024;
  const std::string first = "720, 480 = 10/11\n";
  const std::string cutRule = "640, 480 = 10/1";  // its last "1\n" lies past the bound
  const std::string last = "1440, 1080 = 4/3";
  struct Case {
    const char* mName;
    std::string mText;
    std::vector<Rule> mExpected;
  };
  const Case cases[] = {
      {"exactly the bound", PaddedTo(first, kBound - last.size()) + last, {{720, 480, 10, 11}, {1440, 1080, 4, 3}}},
      {"beyond the bound", PaddedTo(first, kBound - cutRule.size()) + cutRule + "1\n" + last + "\n",
       {{720, 480, 10, 11}}},
      {"no line end within the bound", first.substr(0, 16) + std::string(kBound, ' ') + "\n" + last, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    WriteRules(c.mText);
    EXPECT_EQ(InterpretationRules().GetRules(), c.mExpected);
  }
}

TEST_F(InterpretationRulesTest, ShippedRulesLoadFromTheDefaultFolder) {
  Settings().ClearEntry(Kiln::DirectoryRegistry::kLocalizedPluginsSetting);
  ASSERT_TRUE(fs::exists(fs::path(WRENFOLD_PLUGIN_OUTPUT_DIR) / "localized" / "Interpretation Rules.txt"));
  InterpretationRules rules;
  EXPECT_EQ(rules.GetRules().size(), 8u);
  unsigned n = 0, d = 0;
  ASSERT_TRUE(rules.LookupAspect(720, 480, n, d));
  EXPECT_EQ(n * 1000 / d, 909u);
  ASSERT_TRUE(rules.LookupAspect(1440, 1080, n, d));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(d, 3u);
  EXPECT_FALSE(rules.LookupAspect(1920, 1080, n, d));
}

}  // namespace
