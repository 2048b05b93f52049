// The importer factory's registry side: modules arriving from the plug-in loader (loaded or from the
// cache) and through RegisterImporterModule, the module lists, the file-type questions and the lookups
// by draw-type text, with the real sample plug-ins where a plug-in is needed.
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "FakeMediaModule.h"
#include "TestImporterControl.h"
#include "hosting/ImporterFactory.h"
#include "hosting/LocalImporterModule.h"
#include "kiln/RegistryKey.h"
#include "support/ForeignPluginModule.h"
#include "trellis/PluginLoader.h"
#include "trellis/PluginModule.h"

namespace wftest {
namespace {

using ModuleRef = Kiln::InterfaceRef<Ost::IMediaModule>;

constexpr Kiln::SInt32 kTypeMovie = 0x544D4F56;   // 'TMOV', listed by both samples
constexpr Kiln::SInt32 kTypeMovie2 = 0x544D5632;  // 'TMV2', the second sample only
constexpr Kiln::SInt32 kTypeStill = 0x5453544C;   // 'TSTL'
constexpr Kiln::SInt32 kTypeAudio = 0x54415544;   // 'TAUD'
constexpr Kiln::SInt32 kTypePlain = 0x504C414E;   // 'PLAN', a fake module's only

std::vector<Ost::IMediaModule*> Pointers(const Ost::MediaModuleList& list) {
  std::vector<Ost::IMediaModule*> pointers;
  for (const ModuleRef& module : list) pointers.push_back(module.Get());
  return pointers;
}

UTF16String Decimal(Kiln::SInt64 value) { return zepcore::utility::NumberToUTF16(value); }

class ImporterFactoryRegistry : public testing::Test {
 protected:
  void SetUp() override {
    Ost::UnregisterAllPluginModuleFactories();
    Wrenfold::GetImporterFactory(mFactory);  // a fresh factory: the last test released its own
    ASSERT_TRUE(mFactory);
    char pattern[] = "/tmp/wf_factory_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    mFolder = pattern;
  }
  void TearDown() override {
    Ost::UnregisterAllPluginModuleFactories();
    mFactory = nullptr;
    std::system(("rm -rf '" + mFolder + "'").c_str());
  }

  // The sample plug-ins through the real loader and this factory; answers the outcomes.
  std::vector<Ost::PluginLoader::Outcome> LoadSamples() {
    Ost::RegisterPluginModuleFactory(Ost::ImporterFactory::GetInterfaceID(),
                                     Kiln::InterfaceRef<Ost::IPluginModuleFactory>(mFactory));
    Ost::PluginLoader::Options options;
    options.mFolders = {WRENFOLD_SAMPLE_PLUGIN_DIR};
    options.mRegistryPath = mFolder + "/registry.sqlite3";
    std::vector<Ost::PluginLoader::Outcome> outcomes;
    for (const auto& entry : Ost::PluginLoader::LoadPlugins(options)) outcomes.push_back(entry.mOutcome);
    return outcomes;
  }
  ModuleRef ModuleTitled(const UTF16String& title) {
    Ost::MediaModuleList modules;
    mFactory->GetImporterModules(modules);
    for (const ModuleRef& module : modules)
      if (module->GetTitle() == title) return module;
    return {};
  }
  std::vector<Ost::IMediaModule*> ForPath(const UTF16String& path) {
    Ost::MediaModuleList modules{ModuleRef()};  // appended to, not cleared
    mFactory->GetModulesForPath(modules, path);
    modules.erase(modules.begin());
    return Pointers(modules);
  }

  Kiln::InterfaceRef<Ost::ImporterFactory> mFactory;
  std::string mFolder;
};

TEST_F(ImporterFactoryRegistry, LoadedAndCachedSamplesRegisterTheSameTypesInPriorityOrder) {
  using Outcome = Ost::PluginLoader::Outcome;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "loaded" : "from the cache");
    if (run == 1) {
      Ost::UnregisterAllPluginModuleFactories();
      mFactory = nullptr;
      Wrenfold::GetImporterFactory(mFactory);
    }
    EXPECT_EQ(LoadSamples(), std::vector<Outcome>(2, run == 0 ? Outcome::kLoaded : Outcome::kFromCache));
    const ModuleRef first = ModuleTitled(u"testimporter_sample"), second = ModuleTitled(u"testimporter2");
    ASSERT_TRUE(first && second);

    // .tmv: both, the higher priority first; .tm2: the second only; the case of the path does not matter.
    EXPECT_EQ(ForPath(u"/media/clip.tmv"), (std::vector<Ost::IMediaModule*>{first.Get(), second.Get(), second.Get()}));
    EXPECT_EQ(ForPath(u"/media/CLIP.TM2"), std::vector<Ost::IMediaModule*>{second.Get()});
    EXPECT_TRUE(ForPath(u"/media/clip.none").empty());
    EXPECT_EQ(mFactory->FindImporterModule(kTypeMovie).Get(), first.Get());
    EXPECT_EQ(mFactory->FindImporterModule(__builtin_bswap32(kTypeMovie)).Get(), first.Get()) << "reversed";
    EXPECT_EQ(mFactory->FindExtensionFromFileType(kTypeMovie2), u".TM2");
    EXPECT_EQ(mFactory->FindExtensionFromFileType(kTypeMovie), u".TMV");

    EXPECT_TRUE(mFactory->ImporterIsStill(kTypeStill));
    EXPECT_FALSE(mFactory->ImporterIsStill(kTypeMovie));
    EXPECT_TRUE(mFactory->ImporterIsStillForPath(u"/a/b.TsT"));
    EXPECT_FALSE(mFactory->ImporterIsStillForPath(u"/a/b.tmv"));
    EXPECT_FALSE(mFactory->ImporterIsStillForPath(u"/a/b.unknown"));
    // The first cross reference decides: the second sample's, loaded first, without the metadata flag.
    EXPECT_FALSE(mFactory->ImporterCanWriteMetaData(kTypeMovie));
    EXPECT_FALSE(mFactory->ImporterCanWriteMetaData(kTypeMovie2));

    Ost::MediaModuleList lists[3];
    mFactory->GetStillModules(lists[0]);
    mFactory->GetAudioOnlyModules(lists[1]);
    mFactory->GetAudioVideoModules(lists[2]);
    EXPECT_EQ(Pointers(lists[0]), std::vector<Ost::IMediaModule*>{first.Get()});
    EXPECT_EQ(Pointers(lists[1]), std::vector<Ost::IMediaModule*>{first.Get()});
    EXPECT_EQ(Pointers(lists[2]).size(), 2u) << "each module once";

    ModuleRef found;
    mFactory->FindModuleForIDString(found, Decimal(static_cast<Kiln::SInt32>(TESTIMPORTER2_DRAW_TYPE)));
    EXPECT_EQ(found.Get(), second.Get());
  }
}

TEST_F(ImporterFactoryRegistry, DrawTypeTextsFindModulesEitherWayRound) {
  const ModuleRef plain = FakeMediaModule::Make(10, {Format(kTypePlain, u"*.AU")});
  const ModuleRef noFile = FakeMediaModule::Make(5, {Format(0x53594E54, u"")}, /*noFile*/ true);
  // Fake modules answer draw type 0; the factory reads each module's own.
  mFactory->RegisterImporterModule(plain);
  mFactory->RegisterImporterModule(noFile);
  Ost::MediaModuleList modules;
  mFactory->GetImporterModules(modules);
  EXPECT_EQ(Pointers(modules), (std::vector<Ost::IMediaModule*>{plain.Get(), noFile.Get()}));
  Ost::MediaModuleList synthetic;
  mFactory->GetSyntheticImporterModules(synthetic);
  EXPECT_EQ(Pointers(synthetic), std::vector<Ost::IMediaModule*>{noFile.Get()});
  EXPECT_EQ(ForPath(u"x.au"), std::vector<Ost::IMediaModule*>{plain.Get()});

  // Plug-in modules from the loader carry real draw types.
  LoadSamples();
  const ModuleRef sample = ModuleTitled(u"testimporter_sample");
  ASSERT_TRUE(sample);
  struct Case {
    UTF16String mText;
    Ost::IMediaModule* mExpected;
  };
  const Case cases[] = {
      {Decimal(static_cast<Kiln::SInt32>(TESTIMPORTER_DRAW_TYPE)), sample.Get()},
      {Decimal(static_cast<Kiln::SInt32>(__builtin_bswap32(TESTIMPORTER_DRAW_TYPE))), sample.Get()},
      {u"  " + Decimal(static_cast<Kiln::SInt32>(TESTIMPORTER_DRAW_TYPE)) + u"tail", sample.Get()},
      // Not a draw type: the best module of the file type of that number.
      {Decimal(kTypePlain), plain.Get()},
      // "abc" reads as 0: the first module of draw type 0.
      {u"abc", plain.Get()},
      {u"99999999999", plain.Get()},
      {Decimal(0x12345678), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zepcore::UTF16ToUTF8(c.mText));
    ModuleRef found = FakeMediaModule::Make(0, {});
    mFactory->FindModuleForIDString(found, c.mText);
    EXPECT_EQ(found.Get(), c.mExpected);
  }

  // Synthetic: a no-file module of that draw type (no reversal), else the type's first module.
  EXPECT_TRUE(mFactory->ImporterIsSynthetic(u"0"));
  EXPECT_FALSE(mFactory->ImporterIsSynthetic(Decimal(static_cast<Kiln::SInt32>(TESTIMPORTER_DRAW_TYPE))));
  EXPECT_TRUE(mFactory->ImporterIsSynthetic(Decimal(0x53594E54)));
  EXPECT_FALSE(mFactory->ImporterIsSynthetic(Decimal(kTypeAudio)));
}

TEST_F(ImporterFactoryRegistry, ModulesThatCannotServeAreNotAdded) {
  EXPECT_THROW(mFactory->RegisterImporterModule(ModuleRef()), Kiln::NullInterfaceException);

  // A plug-in module whose start was refused is kept by the loader but not listed.
  Kiln::InterfaceRef<Ost::LocalImporterModule> refused(new Ost::LocalImporterModule());
  refused->SetPlugin(Ost::PluginImpl::Create(zepcore::UTF8ToUTF16(WRENFOLD_TEST_PLUGIN_DIR_DEFAULT "/testimporter_noversion.so")));
  Kiln::RegistryKey key = Kiln::RegistryKey::Open(u"Test/refused", mFolder + "/registry.sqlite3");
  bool cacheable = true;
  EXPECT_EQ(refused->Load(key, cacheable), zepcore::kResult_SuccessNoResult);
  mFactory->AddModule(Kiln::InterfaceRef<Ost::IPluginModule>(static_cast<Ost::IPluginModule*>(refused.Get())));

  // A plug-in module of another kind is not an importer module.
  mFactory->AddModule(ForeignPluginModule::Make());
  Ost::MediaModuleList modules;
  mFactory->GetImporterModules(modules);
  EXPECT_TRUE(modules.empty());

  // A library without the importer entry point is not taken.
  Kiln::InterfaceRef<Ost::IPluginModule> module;
  Kiln::UInt32 kind = 7;
  mFactory->ProbeModule(module, Ost::PluginImpl::Create(zepcore::UTF8ToUTF16(WRENFOLD_TEST_PLUGIN_DIR_DEFAULT "/testimporter_noentry.so")),
                        nullptr, kind);
  EXPECT_EQ(kind, 0u);
  EXPECT_FALSE(module);
}

TEST_F(ImporterFactoryRegistry, PatternListsBecomeOneExtensionEach) {
  const ModuleRef module = FakeMediaModule::Make(1, {Format(kTypeAudio, u"*.ABC;*.abd")});
  mFactory->AddExtensions(kTypeAudio, u"*.ABC;*.abd");
  mFactory->AddExtensions(kTypeAudio, u"");
  mFactory->AddCrossReference(kTypeAudio, 3, 0x10, module);
  EXPECT_EQ(mFactory->FindExtensionFromFileType(kTypeAudio), u".ABC");
  EXPECT_EQ(ForPath(u"x.ABD"), std::vector<Ost::IMediaModule*>{module.Get()});
  EXPECT_TRUE(mFactory->ImporterIsStillForPath(u"x.abd"));
  EXPECT_EQ(mFactory->FindImporterModule(kTypeAudio).Get(), module.Get());
}

}  // namespace
}  // namespace wftest
