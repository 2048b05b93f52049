// The creator atom in real XMP objects, the creator-application table read from a real setting file,
// and launching through an injected spawner: no process is started here.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "importers/CreatorAtom.h"
#include "keel/Keel.h"
#include "os/Launch.h"
#include "support/TempDir.h"
#include "xmp/XMPNamespaces.h"
#include "zepcore/DebugDatabase.h"
#include "support/TimeScale.h"
#include "support/WrenfoldProbeKeel.h"
#include "support/WrenfoldProbeOs.h"

namespace wftest {
namespace {

using Meta = TXMPMeta<std::string>;
using Argv = std::vector<std::string>;

// Gives each test an initialised XMP toolkit, a recording spawner and a creator table whose rows
// all name one dummy program.
class CreatorAtomTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Meta::Initialize());
    // The spawner captures this fixture, so TearDown has to remove it before the object goes away.
    // Its return value stands for the launch result, with 0 meaning started.
    WrenfoldProbe::SetSpawner([this](const std::string& program, const Argv& argv) {
      mSpawned.push_back(argv);
      EXPECT_EQ(program, argv.at(0));
      return mSpawnAnswer;
    });
    // A program that exists but is never run: the spawner stands in for it.
    mProgram = mDir.Native("editor");
    mDir.WriteText("editor", "#!/bin/false\n");
    ::chmod(mProgram.c_str(), 0755);
    // The columns are separated by tabs: extension, application code, program, then one argument
    // per column. The first and third rows leave the code empty, the second leaves the extension
    // empty.
    mDir.WriteText("creators.txt", "# test rows\n.tstproj\t\t" + mProgram + "\t--open\t--new-window\n\tTSTA\t" +
                                       mProgram + "\n.ksproj\t\t" + mProgram + "\t--kestrel\n");
    // This setting outlives the fixture unless TearDown clears it, and would then point later
    // tests at a deleted file.
    zepcore::debug::DebugDatabase::Instance().SetEntry("CREATOR_APPLICATIONS_FILE", mDir.Native("creators.txt"));
  }
  void TearDown() override {
    zepcore::debug::DebugDatabase::Instance().ClearEntry("CREATOR_APPLICATIONS_FILE");
    WrenfoldProbe::SetSpawner(nullptr);
    WrenfoldProbe::ResetApplicationInfo();
    Meta::Terminate();
  }

  static void SetApplication(Kiln::SInt32 type, bool headless = false) {
    Keel::ApplicationInfo info = Keel::GetApplicationInfo();
    info.mType = type;
    info.mIsHeadless = headless;
    WrenfoldProbe::SetApplicationInfo(info);
  }
  // An atom as a media file may carry it, with a creator tool.
  static void WriteAtom(Meta& xmp, const char* extension, const char* flags, Kiln::UInt32 code) {
    Ost::CreatorAtom(extension, flags, code, 0x6F646F63).WriteToXMP(&xmp);
    // The tool name is set separately because writing an atom does not include it.
    xmp.SetProperty(Xmp::SchemaURI(Xmp::Schema::kXMP), "CreatorTool", "Test Editor 2.0");
  }

  TempDir mDir{"wf-creator"};
  std::string mProgram;
  // One element per launch, each holding the full argument list with the program first.
  std::vector<Argv> mSpawned;
  int mSpawnAnswer = 0;
};

TEST_F(CreatorAtomTest, EachApplicationTypeEmbedsItsOwnAtom) {
  struct Case {
    Kiln::SInt32 mType;
    std::unique_ptr<Ost::CreatorAtom> mExpected;
  };
  Case cases[] = {{1, std::make_unique<Ost::MoraineEditOriginal>()},
                  {2, std::make_unique<Ost::FennelEditOriginal>()},
                  {5, std::make_unique<Ost::KestrelEditOriginal>()}};
  for (const Case& c : cases) {
    SetApplication(c.mType);
    Meta xmp;
    Ost::EmbedCreatorAtom(&xmp);
    Ost::CreatorAtom read(nullptr, nullptr, 0, 0);
    ASSERT_TRUE(read.ReadFromXMP(&xmp)) << c.mType;
    EXPECT_EQ(read.GetExtension(), c.mExpected->GetExtension());
    // Keeps the comparison above from passing merely because both extensions are empty.
    EXPECT_FALSE(read.GetExtension().empty());
    EXPECT_EQ(read.GetInvocationFlags(), c.mExpected->GetInvocationFlags());
    EXPECT_EQ(read.GetApplicationCode(), c.mExpected->GetApplicationCode());
    EXPECT_EQ(read.GetEventCode(), c.mExpected->GetEventCode());
    EXPECT_EQ(read.GetCreatorName(), "");  // the creator tool is never written here
  }
  // No atom of its own: nothing is written.
  SetApplication(3);
  Meta xmp;
  Ost::EmbedCreatorAtom(&xmp);
  // The read fails because type 3 left the XMP object without an atom.
  EXPECT_FALSE(Ost::CreatorAtom(nullptr, nullptr, 0, 0).ReadFromXMP(&xmp));
  Ost::EmbedCreatorAtom(nullptr);
}

TEST_F(CreatorAtomTest, CodesBeyondThe31BitRangeRoundTrip) {
  Meta xmp;
  // Both codes exceed 2147483647: 0x80000001 is 2147483649 and would turn negative if it passed
  // through a signed 32-bit value.
  Ost::CreatorAtom(".x", "", 0xF0E0D0C0u, 0x80000001u).WriteToXMP(&xmp);
  Ost::CreatorAtom read(nullptr, nullptr, 0, 0);
  ASSERT_TRUE(read.ReadFromXMP(&xmp));
  EXPECT_EQ(read.GetApplicationCode(), 0xF0E0D0C0u);
  EXPECT_EQ(read.GetEventCode(), 0x80000001u);
  // Empty flags are a valid value; only a missing field makes an atom unreadable, as the next test
  // shows.
  EXPECT_EQ(read.GetInvocationFlags(), "");
}

TEST_F(CreatorAtomTest, AnIncompleteAtomReadsAsAbsent) {
  const char* ns = Xmp::SchemaURI(Xmp::Schema::kCreatorAtom);
  struct Case {
    const char* mStruct;
    const char* mField;
  } missing[] = {{"windowsAtom", "extension"},
                 {"windowsAtom", "invocationFlags"},
                 {"macAtom", "applicationCode"},
                 {"macAtom", "invocationAppleEvent"}};
  for (const Case& c : missing) {
    Meta xmp;
    WriteAtom(xmp, ".tstproj", "-x", 0x54535441);
    // Starts from a complete atom and removes a single field, so a failed read can only come from
    // that field.
    xmp.DeleteStructField(ns, c.mStruct, ns, c.mField);
    Ost::CreatorAtom read(nullptr, nullptr, 0, 0);
    EXPECT_FALSE(read.ReadFromXMP(&xmp)) << c.mField;
    EXPECT_EQ(read.GetCreatorName(), "") << c.mField;
    // The creator tool is still in the XMP, but its name is not given out without a complete atom.
    EXPECT_TRUE(Ost::GetEmbeddedCreatorName(&xmp).empty()) << c.mField;
  }
  Meta xmp;
  // Flags and an event code are refused when neither an extension nor an application code goes
  // with them, whereas an application code alone can be written.
  EXPECT_THROW(Ost::CreatorAtom("", "-x", 0, 1).WriteToXMP(&xmp), Ost::CreatorAtom::invalid_creator_atom_exception);
  EXPECT_NO_THROW(Ost::CreatorAtom("", "", 0x54535441, 0).WriteToXMP(&xmp));
}

TEST_F(CreatorAtomTest, OnlyTableRowsLaunchWithTheirOwnProgramAndArguments) {
  // Quotes, blanks and a semicolon would split or change the command if the path ever went through
  // a shell.
  const UTF16String media = u"/media/My \"clip\"; rm -rf ~.mov";
  struct Case {
    const char* mWhat;
    const char* mExtension;
    const char* mFlags;
    // The value 0x54535441 used below is the bytes T, S, T, A, matching the code column of the
    // table's second row.
    Kiln::UInt32 mCode;
    // The empty first and last elements are placeholders, filled in below with the program and the
    // media path.
    Argv mArgv;  // empty: refused
  } cases[] = {
      {"by extension, the file's flags ignored", ".TSTPROJ", "--exec /bin/sh", 0, {"", "--open", "--new-window", ""}},
      {"by application code", ".unknown", "-x", 0x54535441, {"", ""}},
      {"a built-in row whose program is missing falls to the next row", ".ksproj", "", 0, {"", "--kestrel", ""}},
      {"a crafted atom", ".sh", "-c 'touch /tmp/owned'", 0x58585858, {}},
      {"an atom naming no application", "", "-x", 0, {}},
  };
  for (Case& c : cases) {
    mSpawned.clear();
    Meta xmp;
    // An atom naming no application cannot be produced by WriteAtom, whose write would throw, so
    // its empty extension field is set by hand.
    if (*c.mExtension || c.mCode)
      WriteAtom(xmp, c.mExtension, c.mFlags, c.mCode);
    else
      xmp.SetStructField(Xmp::SchemaURI(Xmp::Schema::kCreatorAtom), "windowsAtom",
                         Xmp::SchemaURI(Xmp::Schema::kCreatorAtom), "extension", "");
    const bool allowed = !c.mArgv.empty();
    EXPECT_EQ(Ost::CanInvokeEmbeddedCreator(&xmp), allowed) << c.mWhat;
    // The name is offered only when a launch is possible: the .sh atom carries the creator tool
    // too, yet gives an empty name.
    EXPECT_EQ(Ost::GetEmbeddedCreatorName(&xmp), allowed ? u"Test Editor 2.0" : u"") << c.mWhat;
    EXPECT_EQ(Ost::InvokeEmbeddedCreator(&xmp, media), allowed ? zepcore::kResult_Success : zepcore::kResult_Failure)
        << c.mWhat;
    if (allowed) {
      c.mArgv.front() = mProgram;
      c.mArgv.back() = zepcore::UTF16ToUTF8(media);  // one element, as it is
      // For .TSTPROJ this is the program, --open, --new-window and the media path. The extension
      // matches regardless of case, and nothing from the atom's own flags gets in.
      EXPECT_EQ(mSpawned, std::vector<Argv>{c.mArgv}) << c.mWhat;
    } else {
      EXPECT_TRUE(mSpawned.empty()) << c.mWhat;
    }
  }
}

TEST_F(CreatorAtomTest, LaunchFailures) {
  Meta xmp;
  WriteAtom(xmp, ".tstproj", "", 0);
  // An empty media path: the row's arguments alone.
  EXPECT_EQ(Ost::InvokeEmbeddedCreator(&xmp, u""), zepcore::kResult_Success);
  // With no media path the list ends after the row's arguments instead of carrying an empty last
  // element.
  EXPECT_EQ(mSpawned, (std::vector<Argv>{{mProgram, "--open", "--new-window"}}));

  mSpawnAnswer = ENOEXEC;
  // Any answer other than 0 from the spawner counts as a failed launch, although the table row
  // matched.
  EXPECT_EQ(Ost::InvokeEmbeddedCreator(&xmp, u"/m.mov"), zepcore::kResult_Failure);
  mSpawnAnswer = 0;

  // A headless host launches nothing.
  mSpawned.clear();
  SetApplication(5, true);
  Ost::CreatorAtom atom(nullptr, nullptr, 0, 0);
  ASSERT_TRUE(atom.ReadFromXMP(&xmp));
  // Reading the atom works in a headless host; only the launch is refused. Launch throws, while
  // InvokeEmbeddedCreator reports the same refusal as a failure code.
  EXPECT_THROW(atom.Launch(u"/m.mov"), Ost::CreatorAtom::launch_failed_exception);
  EXPECT_EQ(Ost::InvokeEmbeddedCreator(&xmp, u"/m.mov"), zepcore::kResult_Failure);
  EXPECT_TRUE(mSpawned.empty());

  EXPECT_EQ(Ost::InvokeEmbeddedCreator(nullptr, u"/m.mov"), zepcore::kResult_Failure);
  EXPECT_FALSE(Ost::CanInvokeEmbeddedCreator(nullptr));
}

TEST_F(CreatorAtomTest, ProjectPathInBothForms) {
  Meta xmp;
  EXPECT_EQ(Ost::GetEmbeddedProjectPath(&xmp), u"");
  Ost::EmbedProjectPath(&xmp, u"/projects/Übung 1.ksproj");
  // The path comes back unchanged, including its non-ASCII letter and its blank.
  EXPECT_EQ(Ost::GetEmbeddedProjectPath(&xmp), u"/projects/Übung 1.ksproj");
  std::string type;
  const char* dm = Xmp::SchemaURI(Xmp::Schema::kDynamicMedia);
  ASSERT_TRUE(xmp.GetStructField(dm, "projectRef", dm, "type", &type));
  EXPECT_EQ(type, "movie");
  // The cast picks the overload that takes XMP, since another one takes a file path.
  EXPECT_EQ(Ost::GetEmbeddedProjectPath(static_cast<Ost::XMPMetaRef>(nullptr)), u"");
  Ost::EmbedProjectPath(nullptr, u"/p");
  // A media file that nothing opens has no project path.
  mDir.WriteText("clip.none", "x");
  EXPECT_EQ(Ost::GetEmbeddedProjectPath(mDir.UTF16("clip.none")), u"");
}

TEST(LaunchApplication, StartsTheProgramWithEachArgumentWhole) {
  const std::string shell = wfos::FindExecutable("sh");
  ASSERT_FALSE(shell.empty());
  EXPECT_EQ(shell.front(), '/');
  EXPECT_EQ(wfos::FindExecutable("no-such-program-here"), "");
  EXPECT_EQ(wfos::LaunchApplication("sh", {}), ENOENT);  // only absolute programs

  TempDir dir("wf-launch");
  const std::string out = dir.Native("out");
  // The shell gets the text as its $1: blanks, quotes and ';' stay inside the one argument.
  const std::string text = "a b; echo \"c\" > /dev/null";
  // After -c and the script, "sh" becomes $0, the text $1 and the output path $2. The script
  // quotes both, so the text is written exactly as it arrived.
  ASSERT_EQ(wfos::LaunchApplication(shell, {"-c", "printf '%s' \"$1\" > \"$2\"", "sh", text, out}), 0);
  std::string written;
  // The launch returns without waiting, so the file is polled every 10 ms, for about 5 seconds
  // times kTimeScale at most. A half-written file just leads to another round.
  for (int i = 0; i < 500 * kTimeScale && written != text; ++i) {  // the program runs on its own
    usleep(10000);
    written = dir.ReadText("out");
  }
  EXPECT_EQ(written, text);
}

}  // namespace
}  // namespace wftest
