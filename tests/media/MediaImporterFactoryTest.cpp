// The media-importer factory and the module shims it registers with the importer factory, over the
// real test modules.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "TestMediaLibrary.h"
#include "hosting/ImporterFactory.h"
#include "media/MediaImporterFactory.h"
#include "media/MediaImporterModuleShim.h"
#include "support/ForeignPluginModule.h"
#include "support/FreshProcess.h"
#include "support/TempDir.h"
#include "trellis/PluginLoader.h"
#include "wrenfold/Wrenfold.h"

namespace wftest {
namespace {

using Wrenfold::MediaImporterFactory;
using Wrenfold::MediaImporterModule;
using ModuleRef = MediaImporterFactory::ModuleRef;

// A fresh factory of each kind for the test: both go when the test lets them go.
class MediaImporterFactoryTest : public testing::Test {
 protected:
  // Modules go into mFactory and their shims come out of mImporterFactory, so the test needs a
  // reference to each: AddModule on the one is what makes Shims() over the other non-empty.
  MediaImporterFactoryTest() {
    Wrenfold::GetImporterFactory(mImporterFactory);
    Wrenfold::GetMediaImporterFactory(mFactory);
  }

  // Starts the module before adding it, because the factory indexes extensions from the file types
  // a module declares at its start. The returned reference lets a test compare identities after
  // the temporary from MakeStartedModule is gone.
  ModuleRef Add(TestMediaLibrary& inMedia) {
    const ModuleRef module(static_cast<Ost::IPluginModule*>(inMedia.MakeStartedModule().Get()));
    mFactory->AddModule(module);
    return module;
  }
  // Keeps the set's own iteration order, so an expected vector checks both which modules are
  // candidates and how they are ranked. The pointers serve for comparison alone.
  std::vector<const void*> Candidates(const UTF8String& inExtension) {
    MediaImporterFactory::CandidateSet set;
    mFactory->FindModulesForExtension(inExtension, set);
    std::vector<const void*> identities;
    for (const ModuleRef& module : set) identities.push_back(module.Identity());
    return identities;
  }
  // Importer modules that are not media shims fail the concrete query and are left out. The order
  // of the factory's list is kept, and the tests rely on it: shims[0] belongs to the module added
  // first.
  std::vector<Kiln::InterfaceRef<Ost::MediaImporterModuleShim>> Shims() {
    Ost::MediaModuleList modules;
    mImporterFactory->GetImporterModules(modules);
    std::vector<Kiln::InterfaceRef<Ost::MediaImporterModuleShim>> shims;
    for (const auto& module : modules)
      if (auto shim = Kiln::QueryConcrete<Ost::MediaImporterModuleShim>(module)) shims.push_back(shim);
    return shims;
  }

  Kiln::InterfaceRef<Ost::ImporterFactory> mImporterFactory;
  Kiln::InterfaceRef<MediaImporterFactory> mFactory;
};

TEST_F(MediaImporterFactoryTest, CandidatesComeByPriorityInAnyLetterCaseOnePerPriority) {
  TestMediaLibrary a("testmedia"), b("testmedia_b"), c("testmedia_c");
  a.Control().SetPriority(5);  // b's priority too: b, added after a, is never a candidate
  const ModuleRef first = Add(a), second = Add(b), third = Add(c);  // "tmv" at 5, "TMV" at 5, "tmv" at 2

  // The set runs from the lower priority to the higher, so c at 2 comes before a at 5. Extensions
  // declared as "tmv" and "TMV" meet under one key, which is why a and b compete for the single
  // place at priority 5.
  for (const char* extension : {"tmv", "TMV", "tMv"})
    EXPECT_EQ(Candidates(extension), (std::vector<const void*>{third.Identity(), first.Identity()})) << extension;
  // Of the three modules only a declares "tmw". The extension is compared whole, without its dot:
  // ".tmv" finds nothing although "tmv" has two candidates.
  EXPECT_EQ(Candidates("tmw"), (std::vector<const void*>{first.Identity()}));
  EXPECT_TRUE(Candidates("xyz").empty());
  EXPECT_TRUE(Candidates(".tmv").empty());

  std::vector<ModuleRef> all;
  mFactory->GetAllModules(all);
  ASSERT_EQ(all.size(), 3u);
  // The full list keeps the order of adding and is not thinned by priority, so b stands second
  // here even though no extension leads to it.
  EXPECT_EQ(all[1].Identity(), second.Identity());
  // 2 against 5 is less, 5 against 5 is not, so an ordered set under this comparison takes a and b
  // for the same key. A null reference has no priority to compare and throws.
  EXPECT_TRUE(MediaImporterFactory::LessByPriority(third, first));
  EXPECT_FALSE(MediaImporterFactory::LessByPriority(first, second));
  EXPECT_THROW(MediaImporterFactory::LessByPriority(first, ModuleRef()), Kiln::NullInterfaceException);
}

TEST_F(MediaImporterFactoryTest, TheDefaultPairIsIndexedUnderStarAndAModuleNotStartedListsNothing) {
  TestMediaLibrary a("testmedia"), b("testmedia_b");
  // Has to be set before Add, which starts the module: the declared file types are taken at the
  // start.
  a.Control().SetModuleText("");
  const ModuleRef star = Add(a);
  // MakeModule leaves b unstarted, so it has no file types yet when the factory comes to index it.
  const ModuleRef idle(static_cast<Ost::IPluginModule*>(b.MakeModule().Get()));
  mFactory->AddModule(idle);

  // The star is a key like the others and no wildcard: the module is found under "*" itself, while
  // a lookup of "TMV" returns neither it nor the idle b.
  EXPECT_EQ(Candidates("*"), (std::vector<const void*>{star.Identity()}));
  EXPECT_TRUE(Candidates("TMV").empty());
  std::vector<ModuleRef> all;
  mFactory->GetAllModules(all);
  EXPECT_EQ(all.size(), 2u);
  // Asserted rather than expected, because the next lines index the second shim.
  ASSERT_EQ(Shims().size(), 2u) << "a module not started is kept and gets its shim";
  std::vector<Ost::FileDesc> types;
  Shims()[1]->GetSupportedFileTypes(types);
  EXPECT_TRUE(types.empty());
}

TEST_F(MediaImporterFactoryTest, AForeignModuleIsIgnored) {
  // Neither a module of another class nor a null reference makes AddModule throw; both are dropped
  // before they reach the module list or get a shim.
  mFactory->AddModule(ForeignPluginModule::Make());
  mFactory->AddModule(ModuleRef());
  std::vector<ModuleRef> all;
  mFactory->GetAllModules(all);
  EXPECT_TRUE(all.empty());
  EXPECT_TRUE(Shims().empty());
}

// The importer factory registered the types of the first call; a later call must name the same ones.
TEST_F(MediaImporterFactoryTest, EachModuleGetsOneShimWhoseFileTypesStayAsRegistered) {
  TestMediaLibrary a("testmedia"), c("testmedia_c");
  Add(a);
  Add(c);
  // Fetched once and held, so that the later checks compare numbers and pointers of the same two
  // objects.
  const std::vector<Kiln::InterfaceRef<Ost::MediaImporterModuleShim>> shims = Shims();
  ASSERT_EQ(shims.size(), 2u);

  std::vector<Ost::FileDesc> first, again, third;
  shims[0]->GetSupportedFileTypes(first);
  shims[0]->GetSupportedFileTypes(again);
  shims[1]->GetSupportedFileTypes(third);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(again, first);
  // Each pair the module declares becomes one file type: the extension "tmv" turns into the
  // pattern "*.tmv" and the pair's second text into the description.
  EXPECT_EQ(first[0].mExtensionPatterns, u"*.tmv");
  EXPECT_EQ(first[0].mDescription, u"Test Media");
  EXPECT_EQ(first[1].mExtensionPatterns, u"*.tmw");
  EXPECT_EQ(first[1].mDescription, u"Test Media Wide");
  EXPECT_EQ(third[0].mDescription, u"Test Media C");
  // Numbers run through the process: consecutive here, whatever came before.
  EXPECT_EQ(first[0].mFileType & 0xFFFF0000u, 0xFFFF0000u);
  // The upper 16 bits are all ones, so the numbers differ in the lower half and are negative once
  // cast to SInt32 for a lookup. With n for the module's first type, its second is n + 1 and the
  // next module's only type is n + 2.
  EXPECT_EQ(first[1].mFileType, first[0].mFileType + 1);
  EXPECT_EQ(third[0].mFileType, first[1].mFileType + 1);
  for (const Ost::FileDesc& type : {first[0], first[1], third[0]}) {
    EXPECT_EQ(type.mFlags, 0x0Cu);
    EXPECT_TRUE(type.mSubTypes.empty());
    EXPECT_EQ(mImporterFactory->FindImporterModule(static_cast<Kiln::SInt32>(type.mFileType)).Get() != nullptr, true);
  }
  // Looks up the number from the second call. It must lead to the very shim that gave it out,
  // which would fail if a shim numbered its types anew on each call.
  EXPECT_EQ(Kiln::QueryConcrete<Ost::MediaImporterModuleShim>(
                mImporterFactory->FindImporterModule(static_cast<Kiln::SInt32>(again[1].mFileType)))
                .Get(),
            shims[0].Get());

  // Draw types are numbered per shim, not per file type: the first module has two file types, yet
  // the next shim's number is only one higher.
  EXPECT_EQ(shims[1]->GetDrawType(), shims[0]->GetDrawType() + 1);
  EXPECT_EQ(shims[0]->GetPriority(), 10);
  EXPECT_TRUE(shims[0]->CheckPriority(10));
  EXPECT_FALSE(shims[0]->CheckPriority(2));
  EXPECT_EQ(shims[0]->GetTitle(), u"testmedia");
  EXPECT_FALSE(shims[0]->HasSetup() || shims[0]->CanValidatePrefs() || shims[0]->IsNoFile());

  Ost::MediaModuleList forPath;
  // Both modules declare "tmv" in lower case; the path's upper-case extension still finds the two
  // of them.
  mImporterFactory->GetModulesForPath(forPath, u"/media/clip.TMV");
  ASSERT_EQ(forPath.size(), 2u);

  // A shim without a module behind it can answer its draw type, and takes the next number for it,
  // but the title has to come from the module and throws.
  auto bare = Kiln::MakeRef<Ost::MediaImporterModuleShim, Ost::MediaImporterModuleShim>();
  EXPECT_THROW(bare->GetTitle(), Kiln::NullInterfaceException);
  EXPECT_EQ(bare->GetDrawType(), shims[1]->GetDrawType() + 1);
}

// The real loader over a plug-in folder: the module library is taken (kind 2), started once and
// added; a library without the entry is not (kind 0); the last shut-down lets the module go.
TEST(MediaImporterLoadTest, TheLoaderTakesTheModuleOfAPluginFolderAndShutDownLetsItGo) {
  // Initialize and Shutdown work on state of the whole process, and the start and shut-down counts
  // below are exact, so nothing else may have used the library in the same process.
  InFreshProcess([] {
    TempDir folder("wf-media");
    const std::filesystem::path plugins = folder.Path() / "plugins";
    std::filesystem::create_directory(plugins);
    // The libraries are copied so that the scanned folder holds exactly these two and the list of
    // outcomes is known.
    std::filesystem::copy_file(TestPluginPath("testmedia"), plugins / "testmedia.so");
    std::filesystem::copy_file(TestPluginPath("testmedia_noentry"), plugins / "testmedia_noentry.so");
    ASSERT_EQ(Wrenfold::Initialize(), 0);

    Kiln::InterfaceRef<MediaImporterFactory> factory;
    Wrenfold::GetMediaImporterFactory(factory);
    for (const char* name : {"testmedia", "testmedia_noentry"}) {
      ModuleRef module;
      // Preset to a value that neither expected answer uses, so a probe that leaves the kind
      // unwritten fails the check.
      Kiln::UInt32 kind = 99;
      // Probing hands out a module without adding it to the factory: after the loader's run the
      // factory holds one module, not two. The probed reference ends with each pass of the loop.
      factory->ProbeModule(module, Ost::PluginImpl::Create(zepcore::UTF8ToUTF16((plugins / name).string() + ".so")),
                           nullptr, kind);
      EXPECT_EQ(kind, std::string(name) == "testmedia" ? 2u : 0u) << name;
      EXPECT_EQ(static_cast<bool>(module), kind == 2) << name;
    }

    Ost::PluginLoader::Options options;
    options.mFolders = {plugins.string()};
    options.mRegistryPath = folder.Native("registry.sqlite3");
    std::map<std::string, Ost::PluginLoader::Outcome> outcomes;
    // Keyed by the bare file name, since the folder's path is different for each temporary
    // directory.
    for (const Ost::PluginLoader::Entry& entry : Ost::PluginLoader::LoadPlugins(options))
      outcomes[std::filesystem::path(entry.mPath).filename().string()] = entry.mOutcome;
    EXPECT_EQ(outcomes["testmedia.so"], Ost::PluginLoader::Outcome::kLoaded);
    EXPECT_EQ(outcomes["testmedia_noentry.so"], Ost::PluginLoader::Outcome::kNotTaken);

    TestMediaControls control((plugins / "testmedia.so").string());
    ASSERT_TRUE(control.IsAttached());
    EXPECT_EQ(control.GetCallCount(kMISel_Startup), 1u);
    std::vector<ModuleRef> modules;
    factory->GetAllModules(modules);
    ASSERT_EQ(modules.size(), 1u);
    MediaImporterFactory::CandidateSet candidates;
    // The test module declares "tmw"; finding it here shows that the loader started the module
    // before adding it, as an unstarted one would not be indexed.
    factory->FindModulesForExtension("TMW", candidates);
    EXPECT_EQ(candidates.size(), 1u);

    // Every reference the test holds goes first: the list, the candidates and the factory itself.
    // One left over would keep the module alive past Shutdown. The count of 0 just after shows
    // that the library still holds the module, so the step to 1 is Shutdown's doing.
    modules.clear();
    candidates.clear();
    factory.Reset();
    EXPECT_EQ(control.GetCallCount(kMISel_Shutdown), 0u);
    ASSERT_EQ(Wrenfold::Shutdown(), 0);
    EXPECT_EQ(control.GetCallCount(kMISel_Shutdown), 1u);
    EXPECT_EQ(control.GetCallCount(kMISel_Startup), 1u);
  });
}

}  // namespace
}  // namespace wftest
