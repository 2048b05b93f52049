// What an importer module answers from its plug-in's start: capabilities, the draw type read by
// LoadPluginInfo, the accelerator handler and its reattach call.
#include <cstring>

#include <gtest/gtest.h>

#include "LocalImporterModuleTestFixture.h"
#include "hosting/FileDesc.h"

namespace wftest {
namespace {

using ImporterModuleCapabilities = LocalImporterModuleFixture;

// Each capability on its own, so that a field read from the wrong offset shows.
TEST_F(ImporterModuleCapabilities, EachAnswerReadsItsOwnField) {
  // Pairs a field of the plug-in's start record with the module method that should answer from it.
  struct Case {
    const char* mName;
    int32_t ksImportInfoRecord::*mField;
    bool (*mAnswer)(Ost::LocalImporterModule&);
  };
  const Case cases[] = {
      {"CanSave", &ksImportInfoRecord::mCanSave, [](Ost::LocalImporterModule& m) { return m.CanSave(); }},
      {"CanDelete", &ksImportInfoRecord::mCanDelete, [](Ost::LocalImporterModule& m) { return m.CanDelete(); }},
      {"CanDoContinuousTime", &ksImportInfoRecord::mCanDoContinuousTime, [](Ost::LocalImporterModule& m) { return m.CanDoContinuousTime(); }},
      {"IsNoFile", &ksImportInfoRecord::mNoFile, [](Ost::LocalImporterModule& m) { return m.IsNoFile(); }},
      {"HasSetup", &ksImportInfoRecord::mHasSetup, [](Ost::LocalImporterModule& m) { return m.HasSetup(); }},
      {"CanSetupOnDblClick", &ksImportInfoRecord::mCanSetupOnDblClick, [](Ost::LocalImporterModule& m) { return m.CanSetupOnDblClick(); }},
      {"CanCreate", &ksImportInfoRecord::mCanCreate, [](Ost::LocalImporterModule& m) { return m.CanCreate(); }},
      {"CanCalcSizes", &ksImportInfoRecord::mCanCalcSizes, [](Ost::LocalImporterModule& m) { return m.CanCalcSizes(); }},
      {"CanTrim", &ksImportInfoRecord::mCanTrim, [](Ost::LocalImporterModule& m) { return m.CanTrim(); }},
      {"AvoidAudioConform", &ksImportInfoRecord::mAvoidAudioConform, [](Ost::LocalImporterModule& m) { return m.AvoidAudioConform(); }},
      {"CanCopy", &ksImportInfoRecord::mCanCopy, [](Ost::LocalImporterModule& m) { return m.CanCopy(); }},
      {"CanSupplyInfoName", &ksImportInfoRecord::mCanSupplyInfoName, [](Ost::LocalImporterModule& m) { return m.CanSupplyInfoName(); }},
      {"CanValidatePrefs", &ksImportInfoRecord::mCanValidatePrefs, [](Ost::LocalImporterModule& m) { return m.CanValidatePrefs(); }},
      {"CanSupplyPeaks", &ksImportInfoRecord::mCanSupplyPeaks, [](Ost::LocalImporterModule& m) { return m.CanSupplyPeaks(); }},
  };
  // Sets one field per round and asks all fourteen methods, so a method that reads a neighbour's
  // field fails in two rounds: its own and the neighbour's.
  for (const Case& set : cases) {
    SCOPED_TRACE(set.mName);
    AttachModule("testimporter");
    alignas(8) ksImportInfoRecord capabilities{};  // every 32-bit field on a 4-byte boundary
    capabilities.*set.mField = 2;  // any value but 0 is true
    Control().SetCapabilities(&capabilities);
    // Any selector call would do: the module starts the plug-in before passing on the first one,
    // and the start is when the capabilities are read. They must therefore be set before this
    // line.
    mModule->CallImportModule(kImpSel_GetIndFormat, 0, 0);
    // The rows are compared by address, so true is expected just for the row whose field was set.
    for (const Case& asked : cases)
      EXPECT_EQ(asked.mAnswer(*mModule), &asked == &set) << asked.mName;
    // The next round needs a new start of the plug-in, because the answers come from the start
    // record.
    TearDown();
  }
}

// Sets a few fields and asks through both interfaces of the same module, which must give the same
// answers.
TEST_F(ImporterModuleCapabilities, PriorityAndBothInterfacesAgree) {
  AttachModule("testimporter");
  ksImportInfoRecord capabilities{};
  capabilities.mPriority = -7;
  capabilities.mNoFile = 1;
  capabilities.mCanValidatePrefs = 1;
  Control().SetCapabilities(&capabilities);
  mModule->CallImportModule(kImpSel_GetIndFormat, 0, 0);

  Kiln::InterfaceRef<Ost::IMediaModule> media(mModule);
  Kiln::InterfaceRef<Ost::IImporterModulePrivate> importer(mModule);
  EXPECT_EQ(media->GetPriority(), -7);
  EXPECT_TRUE(media->CheckPriority(-7));
  // The check is for the same priority and not for a minimum: -6 and 0 are both higher than -7 and
  // both fail.
  EXPECT_FALSE(media->CheckPriority(-6));
  EXPECT_FALSE(media->CheckPriority(0));
  EXPECT_TRUE(media->IsNoFile());
  EXPECT_TRUE(importer->IsNoFile());
  EXPECT_TRUE(media->CanValidatePrefs());
  EXPECT_TRUE(importer->CanValidatePrefs());
  EXPECT_EQ(importer->GetReservedValue(), -1);
}

TEST(ImporterModuleSelectors, StaticSelectorsAreExactlyTheListedOnes) {
  Kiln::InterfaceRef<Ost::LocalImporterModule> module(new Ost::LocalImporterModule());
  const std::vector<int32_t> expected = {0, 1, 14, 28, 36, 38, 41, 50, 54, 57};
  std::vector<int32_t> found;
  // Starts at -1 and runs well past the highest expected selector, so that values outside the list
  // are tried too. The loop collects in rising order, which lets the two lists be compared
  // directly.
  for (int32_t selector = -1; selector < 100; ++selector)
    if (module->SelectorIsStatic(selector)) found.push_back(selector);
  EXPECT_EQ(found, expected);
}

TEST(ImporterModuleFormats, NewModuleHasNoFormatsAndListsNothing) {
  Kiln::InterfaceRef<Ost::LocalImporterModule> module(new Ost::LocalImporterModule());
  // Begins with one entry, so that a call which cleared the list would show even though the module
  // has nothing to add.
  std::vector<Ost::FileDesc> formats(1);
  std::vector<UTF16String> instanceStrings;
  module->GetSupportedFileTypes(formats);
  module->GetSupportedInstanceStrings(instanceStrings);
  EXPECT_EQ(formats.size(), 1u) << "appends, never clears";
  EXPECT_TRUE(instanceStrings.empty());
  EXPECT_EQ(module->GetDrawType(), 0);
  EXPECT_FALSE(module->HasLoadFailed());
  EXPECT_TRUE(module->GetAcceleratorHandlerName().empty());
}

using ImporterModuleLoadPluginInfo = LocalImporterModuleFixture;

TEST_F(ImporterModuleLoadPluginInfo, ReadsTheDrawTypeAndStartsWithTheDefaults) {
  for (const char* variant : {"testimporter", "testimporter_impt6"}) {
    SCOPED_TRACE(variant);
    AttachModule(variant);
    EXPECT_EQ(mModule->LoadPluginInfo(), 0);
    EXPECT_EQ(static_cast<uint32_t>(mModule->GetDrawType()), TESTIMPORTER_DRAW_TYPE);
    // The plug-in was started and asked once more, and nothing else; in particular it was not shut
    // down.
    EXPECT_EQ(CallLog(), Log({0, 36}));

    ksImportInfoRecord start{};
    // Fetches the record as the plug-in received it, to check what the host fills in before the
    // start: the draw type, the keep-loaded flag and a buffer for the handler's name.
    Control().GetLastStartRecord(&start);
    // Packed fields are copied out before the checks bind references to them.
    const uint32_t drawType = start.mDrawType;
    const int32_t keepLoaded = start.mKeepLoaded;
    const ksUTF16Char* nameBuffer = start.mAcceleratorHandlerName;
    EXPECT_EQ(drawType, TESTIMPORTER_DRAW_TYPE);
    EXPECT_EQ(keepLoaded, 1);
    EXPECT_NE(nameBuffer, nullptr);
    // Everything else starts cleared.
    start.mDrawType = 0, start.mKeepLoaded = 0, start.mAcceleratorHandlerName = nullptr;
    const ksImportInfoRecord zero{};
    // With the three prepared fields set back to zero, the whole record is compared byte by byte,
    // so any other field the host had filled in would show.
    EXPECT_EQ(std::memcmp(&start, &zero, sizeof start), 0);
    TearDown();
  }
}

TEST_F(ImporterModuleLoadPluginInfo, MissingLibraryOrDrawTypeThrowsWithoutCallingThePlugin) {
  for (const char* variant : {"testimporter_noimpt", "testimporter_impt5"}) {
    SCOPED_TRACE(variant);
    AttachModule(variant);
    // Caught by hand rather than with EXPECT_THROW, because the message is checked as well.
    try {
      mModule->LoadPluginInfo();
      ADD_FAILURE() << "no exception";
    } catch (const Ost::ImporterPluginFailure& failure) {
      EXPECT_STREQ(failure.what(), "Ost::PluginEntry failed!");
    }
    // The failure has to be found before the first call, so not even the start selector may be in
    // the log.
    EXPECT_TRUE(CallLog().empty());
    TearDown();
  }
  MakeModule("no-such-plugin");
  EXPECT_THROW(mModule->LoadPluginInfo(), Ost::ImporterPluginFailure);

  Kiln::InterfaceRef<Ost::LocalImporterModule> bare(new Ost::LocalImporterModule());
  // A module that was never given a plug-in fails with a different exception, which tells this
  // mistake apart from a library that can't be loaded.
  EXPECT_THROW(bare->LoadPluginInfo(), Kiln::NullInterfaceException);
}

TEST_F(ImporterModuleLoadPluginInfo, PluginWithoutVersion7IsShutDownAgain) {
  AttachModule("testimporter_noversion");
  EXPECT_EQ(mModule->LoadPluginInfo(), zepcore::kResult_Unsupported);
  // The final 1 is the shutdown. A plug-in that was started and then turned down must not be left
  // running.
  EXPECT_EQ(CallLog(), Log({0, 36, 28, 1}));
  TearDown();

  // A cacheable start skips the version test.
  AttachModule("testimporter_noversion");
  // The answer has to be in place before LoadPluginInfo, which makes the start call.
  Control().SetAnswer(kImpSel_Startup, kImpResult_StartupCacheable);
  EXPECT_EQ(mModule->LoadPluginInfo(), kImpResult_StartupCacheable);
  // The same calls as above but without the closing 1: the plug-in is accepted and stays started.
  EXPECT_EQ(CallLog(), Log({0, 36, 28}));
  TearDown();

  AttachModule("testimporter");
  Control().SetAnswer(kImpSel_Startup, 12);
  // An error from the start is handed back unchanged, and no further selector follows the 0.
  EXPECT_EQ(mModule->LoadPluginInfo(), 12);
  EXPECT_EQ(CallLog(), Log({0}));
}

using ImporterModuleAccelerator = LocalImporterModuleFixture;

TEST_F(ImporterModuleAccelerator, NamedHandlerIsRegisteredAndReattachesThroughThePlugin) {
  AttachModule("testimporter");
  // The name is delivered during the start, so it must be set before the first selector call.
  Control().SetAcceleratorName(u"Wrenfold.TestAccelerator");
  mModule->CallImportModule(kImpSel_GetIndFormat, 0, 0);
  EXPECT_EQ(mModule->GetAcceleratorHandlerName(), u"Wrenfold.TestAccelerator");

  Kiln::InterfaceRef<Ost::IMediaAcceleratorCopy> handler(
      Ost::MediaAcceleratorDatabase::FindAcceleratorHandler(u"Wrenfold.TestAccelerator"));
  ASSERT_TRUE(handler);
  // The handler found under the name is the module itself seen through another interface, not a
  // separate object.
  EXPECT_EQ(handler.Identity(), mModule.Identity());

  EXPECT_EQ(handler->ReattachAccelerator(u"/media/old/clip.mov", u"/media/new/clip.mov"), 0);
  ksUTF16Char oldPath[kTestImporterPathCapacity], newPath[kTestImporterPathCapacity];
  Control().GetReattachPaths(oldPath, newPath);
  EXPECT_EQ(UTF16String(oldPath), u"/media/old/clip.mov");
  EXPECT_EQ(UTF16String(newPath), u"/media/new/clip.mov");
  // The second value starts at -1 so that the 0 expected below must really have been written.
  intptr_t p1 = 0, p2 = -1;
  ASSERT_TRUE(Control().GetLastParams(kImpSel_ReattachAccelerator, &p1, &p2));
  EXPECT_EQ(p2, 0);

  // The plug-in's number comes back as a result code.
  Control().SetAnswer(kImpSel_ReattachAccelerator, kImpErr_NotMyFormat);
  EXPECT_EQ(handler->ReattachAccelerator(u"/a", u"/b"), zepcore::kResult_NotMyFormat);
  // After the start come the format call, 14, and one 50 for each of the two reattach calls, the
  // failed one included.
  EXPECT_EQ(CallLog(), Log({0, 36, 14, 50, 50}));
}

}  // namespace
}  // namespace wftest
