/*
 * Checks how the formats of registered importers, together with the host's project types, become
 * filter texts, extension sets and type lists. The filter and extensions of an ordinary kind are
 * built on first request and kept for the process, so tests that read them run in a fresh process
 * and register their modules before asking. Filter and ExtensionsOf start from marker values,
 * which show whether a call replaced, extended or ignored what it was given. The fixture starts
 * the library as a video-editing application; tests that need another start do it themselves.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "hosting/ImportableFileTypeUtils.h"
#include "hosting/filetypes/FakeMediaModule.h"
#include "keel/Keel.h"
#include "kiln/ClassFactory.h"
#include "support/FreshProcess.h"
#include "support/WrenfoldProbeKeel.h"
#include "wrenfold/Wrenfold.h"

namespace {

using namespace std::string_literals;
using Ost::ImportableFileType;
using Ost::ImportableFileTypeUtils::GetImportableFileExtensions;
using Ost::ImportableFileTypeUtils::GetImportableFileFilter;
using Extensions = std::set<UTF16String>;

Ost::FileDesc Described(Kiln::UInt32 type, const UTF16String& description, const UTF16String& patterns,
                        Kiln::UInt32 flags) {
  Ost::FileDesc desc = wftest::Format(type, patterns, flags);
  desc.mDescription = description;
  return desc;
}

// The text "unchanged" survives only where the call leaves its output alone or appends to it; a
// kind that is built replaces it.
UTF16String Filter(ImportableFileType kind, bool allFiles = false) {
  UTF16String filter = u"unchanged";
  GetImportableFileFilter(kind, allFiles, filter);
  return filter;
}

Extensions ExtensionsOf(ImportableFileType kind) {
  Extensions extensions{u"OLD"};
  GetImportableFileExtensions(kind, extensions);
  return extensions;
}

class ImportableFileTypeUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(Keel::kApplicationType_VideoEditing); }
  void TearDown() override {
    Wrenfold::Shutdown();
    wftest::WrenfoldProbe::ResetApplicationInfo();
  }
  // The application type is set before the library starts, because the project entries on offer
  // depend on it.
  void Start(Keel::ApplicationType type) {
    wftest::WrenfoldProbe::SetApplicationInfo({type, "Probe", "1", false});
    ASSERT_EQ(Wrenfold::Initialize(), 0);
    mFactory = Kiln::InterfaceRef<Ost::IImporterFactory>(Kiln::CreateClassInstanceRef(Ost::kImporterFactoryClassID));
    ASSERT_TRUE(mFactory);
  }
  // Must come before the first request for a kind, or the formats are missing from that kind's
  // filter and extensions.
  void Register(std::vector<Ost::FileDesc> formats) {
    mFactory->RegisterImporterModule(wftest::FakeMediaModule::Make(10, std::move(formats)));
  }

  Kiln::InterfaceRef<Ost::IImporterFactory> mFactory;
};

TEST_F(ImportableFileTypeUtilsTest, NoImporterGivesEmptyCategoryEntries) {
  wftest::InFreshProcess([&] {
    // An entry is a title, a NUL, the patterns and a NUL, and one more NUL ends the filter. With
    // no patterns, three NULs follow the title.
    EXPECT_EQ(Filter(Ost::kImportableFileType_StillImages), u"Still Image Files\0\0\0"s);
    EXPECT_EQ(Filter(Ost::kImportableFileType_Movies), u"Movie Files\0*.mop;*.mopx;\0\0"s);
    EXPECT_EQ(ExtensionsOf(Ost::kImportableFileType_StillImages), Extensions{});
    // The extensions are in upper case although the filter above spells the same patterns in lower
    // case.
    EXPECT_EQ(ExtensionsOf(Ost::kImportableFileType_Movies), (Extensions{u"MOP", u"MOPX"}));
  });
}

// The pieces ABC; (from *.ABC;*.ABD) and ABC (from *.ABC) differ, so the category lists *.ABC
// twice; the set holds each extension once.
TEST_F(ImportableFileTypeUtilsTest, CategoryAndPerFormatEntriesOfAStillModule) {
  wftest::InFreshProcess([&] {
    Register({Described(1, u"Both (*.abc,*.abd)", u"*.ABC;*.ABD", 0x10), Described(2, u"One (*.abc)", u"*.ABC", 0x10),
              Described(3, u"Again (*.abd)", u"*.ABD", 0x10)});
    // The category follows the order of registration, while the entries below it are sorted by
    // description. *.ABD is listed once because the last piece of the first format and the whole
    // third format both give ABD without a semicolon.
    EXPECT_EQ(Filter(Ost::kImportableFileType_StillImages),
              u"Still Image Files\0*.ABC;*.ABD;*.ABC;\0"
              u"Again (*.abd)\0*.ABD\0"
              u"Both (*.abc,*.abd)\0*.ABC;*.ABD\0"
              u"One (*.abc)\0*.ABC\0\0"s);
    EXPECT_EQ(ExtensionsOf(Ost::kImportableFileType_StillImages), (Extensions{u"ABC", u"ABD"}));
    // Built once: a module registered later changes nothing.
    Register({Described(3, u"Late (*.lat)", u"*.LAT", 0x10)});
    EXPECT_EQ(ExtensionsOf(Ost::kImportableFileType_StillImages), (Extensions{u"ABC", u"ABD"}));
  });
}

TEST_F(ImportableFileTypeUtilsTest, AllSupportedKindsAddProjectsAndAllFiles) {
  wftest::InFreshProcess([&] {
    Register({Described(1, u"Movie (*.mv)", u"*.MV", 0x8)});
    // The category line takes in the Moraine patterns but not *.edl, which has only an entry of
    // its own. The all-files entry comes last.
    EXPECT_EQ(Filter(Ost::kImportableFileType_AllSupportedMedia),
              u"All Supported Media\0*.MV;*.mop;*.mopx;\0"
              u"Movie (*.mv)\0*.MV\0"
              u"Norwick Moraine Projects (*.mop)\0*.mop\0"
              u"Norwick Moraine Projects (*.mopx)\0*.mopx\0"
              u"CMX3600 EDLs (*.edl)\0*.edl\0"
              u"All Files (*.*)\0*.*\0\0"s);
    // This kind adds the three Kestrel entries, yet its category line stays the same as above.
    EXPECT_EQ(Filter(Ost::kImportableFileType_AllSupportedFiles),
              u"All Supported Media\0*.MV;*.mop;*.mopx;\0"
              u"Movie (*.mv)\0*.MV\0"
              u"Norwick Kestrel 6 Bins (*.klb)\0*.klb\0"
              u"Norwick Kestrel 6 Storyboards (*.ksq)\0*.ksq\0"
              u"Norwick Kestrel Pro Projects (*.ksproj)\0*.ksproj\0"
              u"Norwick Moraine Projects (*.mop)\0*.mop\0"
              u"Norwick Moraine Projects (*.mopx)\0*.mopx\0"
              u"CMX3600 EDLs (*.edl)\0*.edl\0"
              u"All Files (*.*)\0*.*\0\0"s);
    // The set covers every entry, not just the category line, so it also holds KLB, KSPROJ, KSQ
    // and EDL, and * from *.*.
    EXPECT_EQ(ExtensionsOf(Ost::kImportableFileType_AllSupportedFiles),
              (Extensions{u"*", u"EDL", u"KLB", u"KSPROJ", u"KSQ", u"MOP", u"MOPX", u"MV"}));
  });
}

TEST_F(ImportableFileTypeUtilsTest, FirstAllFilesRequestStaysForTheProcess) {
  wftest::InFreshProcess([&] {
    Register({Described(1, u"Movie (*.mv)", u"*.MV", 0x8)});
    const UTF16String first = Filter(Ost::kImportableFileType_AllSupportedMedia, true);
    // With the flag set, the all-files entry takes the place of the category at the top. The 25
    // characters are 19 of title, a NUL, 3 of pattern, a NUL and the first letter of the next
    // entry.
    EXPECT_EQ(first.substr(0, 25), u"All Supported Files\0*.*\0M"s);
    EXPECT_EQ(Filter(Ost::kImportableFileType_AllSupportedMedia, false), first);
    EXPECT_EQ(ExtensionsOf(Ost::kImportableFileType_AllSupportedMedia), (Extensions{u"*", u"EDL", u"MOP", u"MOPX", u"MV"}));
  });
}

TEST(ImportableFileTypeUtilsOtherAppTest, OtherApplicationsOfferNoHostProjects) {
  wftest::InFreshProcess([] {
    wftest::WrenfoldProbe::SetApplicationInfo({Keel::kApplicationType_Compositing, "Probe", "1", false});
    ASSERT_EQ(Wrenfold::Initialize(), 0);
    // The category still names the Moraine patterns, but the separate entries for Kestrel, Moraine
    // and EDL files are gone.
    EXPECT_EQ(Filter(Ost::kImportableFileType_AllSupportedFiles),
              u"All Supported Media\0*.mop;*.mopx;\0All Files (*.*)\0*.*\0\0"s);
    std::map<UTF16String, Ost::FilterDescriptor> sets;
    Ost::ImportableFileTypeUtils::GetFileExtensionSets(sets);
    EXPECT_TRUE(sets.empty());
    Wrenfold::Shutdown();
  });
}

// Global because the handler is registered as a plain function pointer and cannot capture
// anything.
std::vector<bool> gHandlerAllFiles;
void Handler(bool allFiles, UTF16String& ioFilter, std::set<UTF16String>& ioExtensions) {
  gHandlerAllFiles.push_back(allFiles);
  // The NULs are added as single characters, since appending a plain literal stops at its first
  // NUL.
  ioFilter += u"Converted (*.cnv)"s + u'\0' + u"*.cnv" + u'\0';
  ioExtensions.insert(u"CNV");
}

TEST_F(ImportableFileTypeUtilsTest, ProjectConverterKindAsksTheHandler) {
  wftest::InFreshProcess([&] {
    // Without a handler this kind leaves the output alone, just as the unknown kind 7 does.
    EXPECT_EQ(Filter(Ost::kImportableFileType_ProjectConverter), u"unchanged");
    EXPECT_EQ(Filter(static_cast<ImportableFileType>(7)), u"unchanged");
    Ost::ImportableFileTypeUtils::RegisterProjectConverterFileFilterHandler(&Handler);
    // The handler gets the caller's own string, so its entry is appended to the marker text
    // instead of replacing it.
    EXPECT_EQ(Filter(Ost::kImportableFileType_ProjectConverter, true), u"unchangedConverted (*.cnv)\0*.cnv\0"s);
    EXPECT_EQ(ExtensionsOf(Ost::kImportableFileType_ProjectConverter), (Extensions{u"OLD", u"CNV"}));
    // Kind 6 asks it without the all-files flag, before the host's own projects.
    const UTF16String head = u"All Supported Media\0*.mop;*.mopx;\0Converted (*.cnv)\0*.cnv\0Norwick Kestrel 6"s;
    EXPECT_EQ(Filter(Ost::kImportableFileType_AllSupportedFiles).substr(0, head.size()), head);
    // One call for each request since registration: the filter with true, the extensions with
    // false, and kind 6 with false.
    EXPECT_EQ(gHandlerAllFiles, (std::vector<bool>{true, false, false}));
    Ost::ImportableFileTypeUtils::RegisterProjectConverterFileFilterHandler(nullptr);
  });
}

TEST_F(ImportableFileTypeUtilsTest, ExtensionSetsShareDescriptionsBeforeTheParenthesis) {
  // The key is the description up to the parenthesis, blank included, so both Wave formats fall
  // under "Wave " and their extensions and types are merged.
  Register({Described(1, u"Wave (*.wav)", u"*.WAV", 0x4), Described(2, u"Wave (*.bwf)", u"*.BWF;*.WAV", 0x4),
            Described(3, u"No patterns", u"", 0x4)});
  std::map<UTF16String, Ost::FilterDescriptor> sets;
  sets[u"AAF "].mExtensions = {u"OLD"};  // replaced by the project entry
  Ost::ImportableFileTypeUtils::GetFileExtensionSets(sets);
  EXPECT_EQ(sets[u"Wave "], (Ost::FilterDescriptor{{u"BWF", u"WAV"}, {1, 2}}));
  EXPECT_EQ(sets[u"AAF "], (Ost::FilterDescriptor{{u"AAF"}, {}}));
  EXPECT_EQ(sets[u"Norwick Kestrel Pro Projects "], (Ost::FilterDescriptor{{u"KSPROJ"}, {}}));
  // Uses count because operator[] would add the missing key and upset the size checked below.
  EXPECT_EQ(sets.count(u"No patterns"), 0u);
  // Both Moraine formats share one key; the later one replaces the earlier.
  EXPECT_EQ(sets[u"Norwick Moraine Projects "], (Ost::FilterDescriptor{{u"MOPX"}, {}}));
  EXPECT_EQ(sets.size(), 8u);

  std::set<unsigned int> types{99};
  Ost::ImportableFileTypeUtils::GetImportableFileTypes(types);
  // The old 99 is gone, and type 3 is listed even though its format has no patterns.
  EXPECT_EQ(types, (std::set<unsigned int>{1, 2, 3}));
}

TEST(ImportableFileTypeUtilsProjectTest, ProjectFilesAreRecognisedByExtension) {
  using Ost::ImportableFileTypeUtils::IsKestrelProject;
  using Ost::ImportableFileTypeUtils::IsMoraineProject;
  EXPECT_TRUE(IsKestrelProject(u"/p/edit.KSPROJ"));
  EXPECT_TRUE(IsKestrelProject(u"/p/edit.ksproj"));
  // A dot is required, so a file merely named ksproj does not count. The comparison ignores case
  // and takes the whole extension, which is why mopxx fails below.
  EXPECT_FALSE(IsKestrelProject(u"/p/ksproj"));
  EXPECT_FALSE(IsKestrelProject(u""));
  EXPECT_TRUE(IsMoraineProject(u"/p/comp.MoP"));
  EXPECT_TRUE(IsMoraineProject(u"/p/comp.mopx"));
  EXPECT_FALSE(IsMoraineProject(u"/p/comp.mopxx"));
  EXPECT_FALSE(IsMoraineProject(u"/p/comp"));
  EXPECT_FALSE(IsMoraineProject(u""));
}

TEST(ImportableFileTypeUtilsNoFactoryTest, MissingFactoryThrowsAndLeavesTheKindUnbuilt) {
  wftest::InFreshProcess([] {
    ASSERT_FALSE(Kiln::CreateClassInstanceRef(Ost::kImporterFactoryClassID)) << "factory class registered before start-up";
    EXPECT_THROW(Filter(Ost::kImportableFileType_Audio), Kiln::NullInterfaceException);
    wftest::WrenfoldProbe::SetApplicationInfo({Keel::kApplicationType_VideoEditing, "Probe", "1", false});
    ASSERT_EQ(Wrenfold::Initialize(), 0);
    // The failed attempt above was not kept: the same kind is built normally once the factory
    // exists.
    EXPECT_EQ(Filter(Ost::kImportableFileType_Audio), u"Audio Files\0\0\0"s);
    Wrenfold::Shutdown();
  });
}

}  // namespace
