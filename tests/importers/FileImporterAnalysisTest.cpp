// A file importer's analysis lines: the base's, then the creator named by the file's XMP and its
// project, over the real test importer plug-in.
#include <sys/stat.h>

#include <algorithm>

#include "FileImporterOpsFixture.h"
#include "importers/CreatorAtom.h"
#include "xmp/XMPNamespaces.h"
#include "zepcore/DebugDatabase.h"
#include "support/WrenfoldProbeImporters.h"

namespace wftest {
namespace {

class FileImporterAnalysisTest : public FileImporterOpsFixture {
 protected:
  void SetUp() override {
    FileImporterOpsFixture::SetUp();
    // A creator application the table knows; it exists but is never started here.
    mDir.WriteText("editor", "#!/bin/false\n");
    ::chmod(mDir.Native("editor").c_str(), 0755);
    mDir.WriteText("creators.txt", ".tstproj\t\t" + mDir.Native("editor") + "\n");
    zepcore::debug::DebugDatabase::Instance().SetEntry("CREATOR_APPLICATIONS_FILE", mDir.Native("creators.txt"));
  }
  void TearDown() override {
    zepcore::debug::DebugDatabase::Instance().ClearEntry("CREATOR_APPLICATIONS_FILE");
    FileImporterOpsFixture::TearDown();
  }

  std::vector<UTF16String> Lines() {
    std::vector<UTF16String> lines;
    mFileImporter->ReadDefaultAnalysis(CL::BinaryData(), 0, 0, zepmediatypes::kFrameRate_Audio48000, lines, false,
                                       zepmediatypes::kPixelAspectRatio_Square, zepmediatypes::TimeDisplay(),
                                       zepmediatypes::TimeDisplay(), false);
    return lines;
  }
};

TEST_F(FileImporterAnalysisTest, CreatorAndProjectLinesFollowTheBaseLinesOnlyWhenTheXMPNamesACreator) {
  ASSERT_GE(OpenFile({VideoStream()}), 0);
  const std::vector<UTF16String> base = Lines();
  ASSERT_FALSE(base.empty());
  EXPECT_TRUE(std::any_of(base.begin(), base.end(),
                          [&](const UTF16String& line) { return line.find(mMedia) != UTF16String::npos; }))
      << "the base's lines carry the media path";

  TXMPMeta<std::string>& xmp = wftest::WrenfoldProbe::XMP(*mFileImporter);
  Ost::CreatorAtom(".tstproj", "", 0, 0x6F646F63).WriteToXMP(&xmp);
  xmp.SetProperty(Xmp::SchemaURI(Xmp::Schema::kXMP), "CreatorTool", "Test Editor 2.0");
  std::vector<UTF16String> expected = base;
  expected.insert(expected.end(), {u"", u"Created with: Test Editor 2.0"});
  EXPECT_EQ(Lines(), expected);

  Ost::EmbedProjectPath(&xmp, u"/projects/Übung 1.tstproj");
  expected.push_back(u"Project: /projects/Übung 1.tstproj");
  EXPECT_EQ(Lines(), expected);

  // A creator the table does not know shows nothing, project or not.
  Ost::CreatorAtom(".sh", "", 0x58585858, 0x6F646F63).WriteToXMP(&xmp);
  EXPECT_EQ(Lines(), base);
}

}  // namespace
}  // namespace wftest
