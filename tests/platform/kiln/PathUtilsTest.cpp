/*
 * Checks path handling in two groups. The first works on text alone: splitting into parts,
 * normalizing, validating and making names for new files, mostly through tables of input and
 * expected result. The second asks about real files in a temporary folder made for each test.
 * Paths are UTF-16 with '/' as the separator, while the length limits apply to their UTF-8 form.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kiln/PathUtils.h"

namespace {

using Kiln::PathUtils;

struct PartsCase {
  const char16_t* mPath;
  const char16_t* mExtension;
  const char16_t* mFile;
  const char16_t* mFullFile;
  const char16_t* mDirectory;
};

// The extension begins at the last dot after the last slash, so the dot in /a.b/c does not count.
// A name with its only dot in front, such as .hidden, is all extension and has an empty file part.
const PartsCase kPartsCases[] = {
    {u"/a/b.c", u".c", u"b", u"b.c", u"/a/"},
    {u"/a.b/c", u"", u"c", u"c", u"/a.b/"},
    {u"/a/b.tar.gz", u".gz", u"b.tar", u"b.tar.gz", u"/a/"},
    {u"b.c", u".c", u"b", u"b.c", u""},
    {u"/a/b/", u"", u"", u"", u"/a/b/"},
    {u"/", u"", u"", u"", u"/"},
    {u"", u"", u"", u"", u""},
    {u"/a/.hidden", u".hidden", u"", u".hidden", u"/a/"},
    {u"/a/name.", u".", u"name", u"name.", u"/a/"},
    {u"dir\\x.Y", u".Y", u"dir\\x", u"dir\\x.Y", u""},  // '\' is an ordinary character here
    {u"/M\u00fcsik/Cl\u00ecp01.MOV", u".MOV", u"Cl\u00ecp01", u"Cl\u00ecp01.MOV", u"/M\u00fcsik/"},
};

TEST(PathUtilsTest, SplitsPathsIntoParts) {
  for (const PartsCase& c : kPartsCases) {
    UTF16String path = c.mPath;
    SCOPED_TRACE(zepcore::UTF16ToUTF8(path));
    EXPECT_EQ(PathUtils::GetExtensionPart(path), c.mExtension);
    EXPECT_EQ(PathUtils::GetFilePart(path), c.mFile);
    EXPECT_EQ(PathUtils::GetFullFilePart(path), c.mFullFile);
    EXPECT_EQ(PathUtils::GetFullDirectoryPart(path), c.mDirectory);
    EXPECT_EQ(PathUtils::GetDirectoryPart(path), c.mDirectory);
    // There are no drives on this platform, but the part still belongs in the sum below, which
    // must give back the path unchanged.
    EXPECT_EQ(PathUtils::GetDrivePart(path), u"");
    // Side-car and numbered names are rebuilt from these parts.
    EXPECT_EQ(PathUtils::GetDrivePart(path) + PathUtils::GetDirectoryPart(path) + PathUtils::GetFilePart(path) +
                  PathUtils::GetExtensionPart(path),
              path);
  }
}

TEST(PathUtilsTest, SplitsPathListsAtColonsLeavingEmptyEntriesOut) {
  using List = std::vector<UTF8String>;
  // Entries are kept as written, without normalizing. The fifth list splits at six colons into
  // seven pieces, four of them empty, which leaves three.
  const std::pair<const char*, List> cases[] = {
      {"", {}},
      {":", {}},
      {"/one", {"/one"}},
      {"/one:/two/", {"/one", "/two/"}},
      {"::relative::/a b:./c:", {"relative", "/a b", "./c"}},
      {"/x:/x", {"/x", "/x"}},  // repeats are kept: the caller decides
  };
  for (const auto& [list, expected] : cases) EXPECT_EQ(PathUtils::SplitPathList(list), expected) << '"' << list << '"';
}

TEST(PathUtilsTest, NormalizesSpellingOnly) {
  // Repeated slashes and '.' segments go, but '..' stays: if a is a symbolic link, /a/../b need
  // not be /b. A lone '.' also stays, since dropping it would leave an empty path.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"/a//b", u"/a/b"},          {u"/a/./b", u"/a/b"},   {u"///a/b//", u"/a/b/"},
      {u"/Media/Clip.MOV", u"/Media/Clip.MOV"},             {u"/a/../b", u"/a/../b"},
      {u"./a", u"a"},               {u"a/.", u"a/"},        {u"/", u"/"},
      {u"//", u"/"},                {u"", u""},             {u".", u"."},
      {u"/a/.b/c.", u"/a/.b/c."},   {u"/./", u"/"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(PathUtils::ToNormalizedPath(in), out) << zepcore::UTF16ToUTF8(in);
    // Normalizing a second time must change nothing, so normalized paths can be compared as text.
    EXPECT_EQ(PathUtils::ToNormalizedPath(PathUtils::ToNormalizedPath(in)), out);
  }
}

TEST(PathUtilsTest, AddsOneTrailingSlash) {
  EXPECT_EQ(PathUtils::AddTrailingSlash(u"/a"), u"/a/");
  EXPECT_EQ(PathUtils::AddTrailingSlash(u"/a/"), u"/a/");
  EXPECT_EQ(PathUtils::AddTrailingSlash(u""), u"");  // not the root folder
}

TEST(PathUtilsTest, ValidPathsAreNonEmptyWellFormedAndWithinTheLimits) {
  // A single name may take 255 bytes and a whole path 4095, as Linux counts the closing NUL in its
  // limit of 4096. Bytes are counted in UTF-8, so 128 two-byte letters are too long although they
  // are only 128 UTF-16 units.
  const UTF16String name255(255, u'n');
  const std::pair<UTF16String, bool> cases[] = {
      {u"", false},
      {u"/a/b.c", true},
      {u"relative", true},
      {UTF16String(u"/a\0b", 4), false},
      {UTF16String(u"/a") + char16_t(0xD800) + u"b", false},
      {UTF16String(u"/a") + char16_t(0xDC00), false},
      {u"/a/\U0001F3AC.mov", true},
      {u"/" + name255, true},
      {u"/" + name255 + u"n", false},
      {u"/" + UTF16String(127, u'\u00e9'), true},   // 254 bytes in UTF-8
      {u"/" + UTF16String(128, u'\u00e9'), false},  // 256
      {UTF16String(4095, u'/'), true},
      {UTF16String(4096, u'/'), false},
  };
  for (const auto& [path, valid] : cases) EXPECT_EQ(PathUtils::IsValidPath(path), valid) << path.size();
}

class PathUtilsDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kiln-paths-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    mDir = pattern;
    std::ofstream(mDir / "file.txt") << "x";
  }
  void TearDown() override { std::filesystem::remove_all(mDir); }
  UTF16String U(const std::filesystem::path& p) { return zepcore::UTF8ToUTF16(p.string()); }
  std::filesystem::path mDir;
};

TEST(PathUtilsTest, NamesForNewFiles) {
  EXPECT_EQ(PathUtils::RemoveIllegalFileNameCharacters(u"a/b\\c:d*e?f\"g<h>i|j\tk\u007Fl m.n"), u"abcdefghijkl m.n");
  // The second character is a surrogate pair in UTF-16; filtering must not drop either half.
  EXPECT_EQ(PathUtils::RemoveIllegalFileNameCharacters(u"\u6F22\U0001F3B5"), u"\u6F22\U0001F3B5");
  // Number 0 leaves the path alone; another number goes between name and extension. In the last
  // case the dot belongs to the folder, so the number goes at the end.
  EXPECT_EQ(PathUtils::MakeUniqueFilename(u"/a/b.pek", 0), u"/a/b.pek");
  EXPECT_EQ(PathUtils::MakeUniqueFilename(u"/a/b.pek", 12), u"/a/b_12.pek");
  EXPECT_EQ(PathUtils::MakeUniqueFilename(u"/a.d/b", 2), u"/a.d/b_2");
}

TEST_F(PathUtilsDiskTest, AnswersWhatIsOnDisk) {
  EXPECT_TRUE(PathUtils::ExistsOnDisk(U(mDir / "file.txt")));
  EXPECT_FALSE(PathUtils::IsDirectory(U(mDir / "file.txt")));
  EXPECT_TRUE(PathUtils::ExistsOnDisk(U(mDir)));
  EXPECT_TRUE(PathUtils::IsDirectory(U(mDir)));
  // A trailing slash must not keep a folder from being recognized.
  EXPECT_TRUE(PathUtils::IsDirectory(PathUtils::AddTrailingSlash(U(mDir))));
  EXPECT_FALSE(PathUtils::ExistsOnDisk(U(mDir / "missing.txt")));
  EXPECT_FALSE(PathUtils::IsDirectory(U(mDir / "missing")));
  EXPECT_FALSE(PathUtils::ExistsOnDisk(u""));
  // A NUL must not cut the path down to an existing folder.
  UTF16String cut = U(mDir) + char16_t(0) + u"/nothing";
  EXPECT_FALSE(PathUtils::ExistsOnDisk(cut));
  EXPECT_FALSE(PathUtils::IsDirectory(cut));
  // Case is kept: another spelling is another file.
  EXPECT_FALSE(PathUtils::ExistsOnDisk(U(mDir / "FILE.TXT")));
}

}  // namespace
