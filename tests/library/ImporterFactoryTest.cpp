/*
 * Checks how the importer factory, the importer pool and the media importer factory probe plug-in
 * libraries, list modules and answer interface queries. The singletons come from the Wrenfold
 * getters without a library start, so they live only as long as something refers to them. Tests
 * that read a singleton's count at their end therefore drop their references first; the count is
 * then -10000000, which stands for no instance.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "hosting/ImporterFactory.h"
#include "hosting/ImporterPool.h"
#include "hosting/LocalImporterModule.h"
#include "media/MediaImporterFactory.h"
#include "support/ForeignPluginModule.h"
#include "trellis/Plugin.h"

namespace {

using Wrenfold::StaticSingleton;

// The folder comes from the environment if the variable is set, otherwise from the path compiled
// in; "testimporter" then names testimporter.so in that folder.
Kiln::InterfaceRef<Ost::IPlugin> TestPlugin(const std::string& name) {
  const char* dir = std::getenv("WRENFOLD_TEST_PLUGIN_DIR");
  return Ost::PluginImpl::Create(zepcore::UTF8ToUTF16(std::string(dir ? dir : WRENFOLD_TEST_PLUGIN_DIR_DEFAULT) +
                                                      "/" + name + ".so"));
}

Kiln::InterfaceRef<Ost::ImporterFactory> GetFactory() {
  Kiln::InterfaceRef<Ost::ImporterFactory> factory;
  Wrenfold::GetImporterFactory(factory);
  return factory;
}

TEST(ImporterFactoryTest, ProbeTakesLibrariesWithTheImporterEntry) {
  Kiln::InterfaceRef<Ost::ImporterFactory> factory = GetFactory();
  Kiln::InterfaceRef<Ost::IPluginModule> module;
  // 99 is no answer the probe gives here, so a 2 or a 0 afterwards shows that it wrote the kind.
  Kiln::UInt32 kind = 99;
  factory->ProbeModule(module, TestPlugin("testimporter"), nullptr, kind);
  EXPECT_EQ(kind, 2u);
  ASSERT_TRUE(module);
  // Converting an InterfaceRef queries the object for the other interface and gives an empty
  // reference if it has none, so this checks what sort of module was made.
  EXPECT_TRUE(Kiln::InterfaceRef<Ost::LocalImporterModule>(module));

  Kiln::InterfaceRef<Ost::IPluginModule> none;
  factory->ProbeModule(none, TestPlugin("testimporter_noentry"), nullptr, kind);
  EXPECT_EQ(kind, 0u);
  EXPECT_FALSE(none);

  // The kind is set to 0 before the null plug-in makes the probe throw, so a caller that catches
  // the exception does not read an old value.
  kind = 99;
  EXPECT_THROW(factory->ProbeModule(none, nullptr, nullptr, kind), Kiln::NullInterfaceException);
  EXPECT_EQ(kind, 0u);

  // Added modules are listed in order; modules of another kind are not.
  Kiln::InterfaceRef<Ost::IPluginModule> created;
  factory->CreateModule(created, TestPlugin("testimporter_v7"));
  ASSERT_TRUE(created);
  factory->AddModule(module);
  factory->AddModule(wftest::ForeignPluginModule::Make());
  factory->AddModule(nullptr);
  factory->AddModule(created);
  Ost::MediaModuleList modules{Kiln::InterfaceRef<Ost::IMediaModule>()};  // lists append
  Kiln::InterfaceRef<Ost::IImporterFactory>(factory)->GetImporterModules(modules);
  // One empty entry was there beforehand, and of the four added modules the first and the last are
  // listed: 1 + 2 = 3. The foreign module and the null leave no entry.
  ASSERT_EQ(modules.size(), 3u);
  EXPECT_FALSE(modules[0]);
  EXPECT_TRUE(modules[1] == module);
  EXPECT_TRUE(modules[2] == created);

  // The modules go with the factory.
  module.Reset();
  created.Reset();
  modules.clear();
  // The test's own references to the modules are gone by now, so none of them outlives the factory
  // through this test.
  factory.Reset();
  EXPECT_EQ(StaticSingleton<Ost::ImporterFactory>::GetCount(), -10000000);
}

TEST(ImporterFactoryTest, AnswersItsInterfaces) {
  Kiln::InterfaceRef<Ost::ImporterFactory> factory = GetFactory();
  Kiln::InterfaceRef<Kiln::KilnUnknown> unknown(factory);
  ASSERT_TRUE(unknown);
  for (const Kiln::Guid& id : {Ost::IPluginModuleFactory::GetInterfaceID(), Ost::IImporterFactory::GetInterfaceID(),
                               Ost::ImporterFactory::GetInterfaceID()}) {
    void* answer = nullptr;
    EXPECT_EQ(factory->QueryInterface(id, &answer), 0);
    ASSERT_NE(answer, nullptr);
    // A successful QueryInterface adds a reference that no InterfaceRef owns, so it is given back
    // by hand.
    factory->Release();
  }
  EXPECT_TRUE(Kiln::InterfaceRef<Ost::IImporterFactory>(factory) == Kiln::InterfaceRef<Ost::IPluginModuleFactory>(factory));
  // While factory is held, Create hands out that same instance and makes no second one.
  EXPECT_EQ(Kiln::InterfaceRef<Ost::ImporterFactory>(Ost::ImporterFactory::Create()).Get(), factory.Get());
  // Points to itself merely to be non-null, so that the check below shows a failed query clearing
  // it.
  void* answer = &answer;
  EXPECT_EQ(factory->QueryInterface(Kiln::Guid(std::string_view("{00000000-0000-0000-0000-000000000001}")), &answer),
            zepcore::kResult_InterfaceNotFound);
  EXPECT_EQ(answer, nullptr);
}

TEST(ImporterFactoryTest, PoolAnswersItsIdentity) {
  Kiln::InterfaceRef<Ost::ImporterPool> pool;
  Wrenfold::GetImporterPool(pool);
  Kiln::InterfaceRef<Kiln::KilnUnknown> unknown(pool);
  // The way through KilnUnknown and back has to end at the same object.
  EXPECT_EQ(Kiln::InterfaceRef<Ost::ImporterPool>(unknown).Get(), pool.Get());
  EXPECT_TRUE(pool->GetSelfRef() == pool);
  EXPECT_FALSE(Kiln::InterfaceRef<Ost::IImporterFactory>(unknown));
  unknown.Reset();
  pool.Reset();
  EXPECT_EQ(StaticSingleton<Ost::ImporterPool>::GetCount(), -10000000);
}

TEST(MediaImporterFactoryTest, TakesNoImporterLibraryAndNoForeignModule) {
  Kiln::InterfaceRef<Wrenfold::MediaImporterFactory> factory;
  Wrenfold::GetMediaImporterFactory(factory);
  Kiln::InterfaceRef<Ost::IPluginModule> module;
  Kiln::UInt32 kind = 99;
  // The importer factory takes this same library as kind 2; here the answer is 0 and no module.
  factory->ProbeModule(module, TestPlugin("testimporter"), nullptr, kind);
  EXPECT_EQ(kind, 0u);
  EXPECT_FALSE(module);
  EXPECT_THROW(factory->ProbeModule(module, nullptr, nullptr, kind), Kiln::NullInterfaceException);

  factory->AddModule(wftest::ForeignPluginModule::Make());
  std::vector<Kiln::InterfaceRef<Ost::IPluginModule>> modules;
  factory->GetAllModules(modules);
  EXPECT_TRUE(modules.empty());

  Kiln::InterfaceRef<Ost::IPluginModuleFactory> asFactory(factory);
  ASSERT_TRUE(asFactory);
  EXPECT_EQ(Kiln::InterfaceRef<Wrenfold::MediaImporterFactory>(asFactory).Get(), factory.Get());
  // This is a second reference to the same factory, so it has to go as well before the count can
  // show no instance.
  asFactory.Reset();
  factory.Reset();
  EXPECT_EQ(StaticSingleton<Wrenfold::MediaImporterFactory>::GetCount(), -10000000);
}

}  // namespace
