// The capability cache and the plug-in's formats with the real test plug-in: what Load writes and
// enumerates, what LoadFromCache rebuilds without the library, the headless rule, and damaged entries.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hosting/ImporterFactory.h"
#include "hosting/plugin/LocalImporterModuleTestFixture.h"
#include "keel/Keel.h"
#include "kiln/RegistryKey.h"
#include "support/TempDir.h"
#include "support/WrenfoldProbeKeel.h"
#include "trellis/PluginLoader.h"
#include "trellis/PluginModule.h"

namespace wftest {
namespace {

// In the cached text this type is written as the decimal number 1414352726, which is what the text
// tests below compare with.
constexpr uint32_t kTypeMovie = 0x544D4F56;  // 'TMOV'
constexpr uint32_t kTypeStill = 0x5453544C;  // 'TSTL'

// The record is zeroed first, so the bounded name copy stays terminated and the bytes after the
// extensions read as empty. The extensions come as a std::string because they hold zero bytes
// between them: callers pass the length, as in std::string("lng\0", 4), or the list would end at
// its first zero.
ksIndFormatRecord MakeFormat(uint32_t fileType, int32_t flags, const char* name, std::string extensions) {
  ksIndFormatRecord record;
  std::memset(&record, 0, sizeof record);
  record.mFileType = static_cast<int32_t>(fileType);
  record.mFlags = flags;
  std::strncpy(record.mFormatName, name, sizeof record.mFormatName - 1);
  std::memcpy(record.mExtensions, extensions.data(), std::min(extensions.size(), sizeof record.mExtensions));
  return record;
}

// At most 256 units of the name are copied. The zeros from memset end a shorter name.
ksSubTypeEntry MakeSubType(uint32_t code, const UTF16String& name) {
  ksSubTypeEntry entry;
  std::memset(&entry, 0, sizeof entry);
  entry.mSubType = code;
  std::copy_n(name.begin(), std::min<size_t>(name.size(), 256), entry.mName);
  return entry;
}

std::vector<Ost::FileDesc> FormatsOf(Ost::LocalImporterModule& module) {
  std::vector<Ost::FileDesc> formats;
  module.GetSupportedFileTypes(formats);
  return formats;
}

// Gives each test a store of its own in a new temporary folder. Some tests call TearDown() and
// SetUp() in the middle to go on with an empty store and a newly prepared plug-in, so both must
// work more than once per test and must leave nothing behind for the next round.
class CapabilityCache : public LocalImporterModuleFixture {
 protected:
  void SetUp() override {
    LocalImporterModuleFixture::SetUp();
    // mkdtemp writes the chosen name into this array, so it has to be a writable copy and not a
    // pointer to the literal.
    char pattern[] = "/tmp/wf_capcache_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    mFolder = pattern;
    mKey = Kiln::RegistryKey::Open(u"Test/" + zepcore::UTF8ToUTF16(testing::UnitTest::GetInstance()->current_test_info()->name()),
                                   mFolder + "/registry.sqlite3");
  }
  // The application info is shared by the whole process, so it is put back here for tests that
  // changed it. The key is dropped before the folder holding its database is deleted.
  void TearDown() override {
    LocalImporterModuleFixture::TearDown();
    WrenfoldProbe::ResetApplicationInfo();
    mKey = Kiln::RegistryKey();
    std::system(("rm -rf '" + mFolder + "'").c_str());
  }

  std::vector<UTF16String> Names() const {
    std::vector<UTF16String> names;
    mKey.GetValueNames(names);
    return names;
  }
  Kiln::UInt32 Number(const UTF16String& name) const {
    // Starts from a value no test expects, so a read that fails without writing cannot pass for a
    // stored 0.
    Kiln::UInt32 value = 0xDEADBEEF;
    EXPECT_EQ(mKey.GetUInt32Value(name, value), 0) << zepcore::UTF16ToUTF8(name);
    return value;
  }
  // A module over the plain test plug-in, ready to be loaded.
  void Attach() { AttachModule("testimporter"); }
  // A fresh module over the same library that only reads the cache.
  Kiln::InterfaceRef<Ost::LocalImporterModule> CachedModule(Kiln::SInt32 expected = 0) {
    // The module gets its plug-in object before the cache is read, because a later call through
    // the module may still have to start the plug-in. A result other than the expected one is
    // reported, and the module is returned all the same.
    Kiln::InterfaceRef<Ost::LocalImporterModule> module(new Ost::LocalImporterModule());
    module->SetPlugin(Ost::PluginImpl::Create(zepcore::UTF8ToUTF16(mPath)));
    EXPECT_EQ(module->LoadFromCache(mKey), expected);
    return module;
  }

  std::string mFolder;
  Kiln::RegistryKey mKey;
};

TEST_F(CapabilityCache, StartAnswersDecideCacheableAndTheSerializationCount) {
  Attach();
  Control().SetAnswer(kImpSel_Startup, kImpResult_StartupCacheable);
  // A stored count other than zero tells adding from starting over: 7 becomes 8 for a cacheable
  // start, where a module that ignored the store would write 1.
  ASSERT_EQ(mKey.SetUInt32Value(u"ImpSerializationCount", 7), 0);
  bool cacheable = false;
  EXPECT_EQ(mModule->Load(mKey, cacheable), 0);
  EXPECT_TRUE(cacheable);
  EXPECT_EQ(mModule->GetSerializationCount(), 8u);
  EXPECT_EQ(Number(u"ImpSerializationCount"), 8u);

  // The same module asked again: its plug-in is started, selector 0 is not sent again and answers 0.
  EXPECT_EQ(mModule->Load(mKey, cacheable), 0);
  EXPECT_FALSE(cacheable);
  EXPECT_EQ(mModule->GetSerializationCount(), 8u) << "0 leaves the count";
  EXPECT_EQ(Number(u"ImpSerializationCount"), 8u);

  // A module whose plug-in answers 0 writes its own, never counted, serialization.
  TearDown();
  // The new folder holds no earlier count, so the 0 read at the end was written by this Load and
  // is not left from the 8 above.
  SetUp();
  Attach();
  EXPECT_EQ(mModule->Load(mKey, cacheable), 0);
  EXPECT_FALSE(cacheable);
  EXPECT_FALSE(mModule->IsCacheable());
  EXPECT_EQ(Number(u"ImpSerializationCount"), 0u);
}

TEST_F(CapabilityCache, ARefusedStartWritesOnlyTheDrawTypeAndMarksTheModule) {
  Attach();
  Control().SetAnswer(kImpSel_Startup, 12);
  // Starts as true so that the check below shows Load itself clearing it.
  bool cacheable = true;
  // A refused start is not an error code: Load gives a success value without a result. Callers
  // have to ask HasLoadFailed() to tell it from a module that can be used.
  EXPECT_EQ(mModule->Load(mKey, cacheable), zepcore::kResult_SuccessNoResult);
  EXPECT_FALSE(cacheable);
  EXPECT_TRUE(mModule->HasLoadFailed());
  // Comparing the whole list of names shows that no capability, count or description was written
  // beside the draw type.
  EXPECT_EQ(Names(), std::vector<UTF16String>{u"ImpDrawType"});

  // A missing draw type leaves Load by the exception and writes nothing.
  TearDown();
  SetUp();
  AttachModule("testimporter_noimpt");
  EXPECT_THROW(mModule->Load(mKey, cacheable), Ost::ImporterPluginFailure);
  EXPECT_TRUE(Names().empty());
}

TEST_F(CapabilityCache, LoadFromCacheRebuildsTheModuleWithoutThePlugin) {
  Attach();
  ksImportInfoRecord caps{};
  // Nearly every flag is set, so one that is not carried through the store shows as a 0.
  // Keep-loaded stays 0 and the priority is negative to cover the opposite cases.
  caps.mCanSave = caps.mCanResize = caps.mCanDoContinuousTime = caps.mNoFile = caps.mAddToMenu = 1;
  caps.mHasSetup = caps.mCanSetupOnDblClick = caps.mCanAsync = caps.mCanTrim = caps.mCanCopy = 1;
  caps.mCanValidatePrefs = caps.mCanSupplyInfoName = caps.mCanSupplyPeaks = 1;
  caps.mCanDelete = 3;  // any non-zero value is a flag that is set
  caps.mPriority = -42;
  caps.mKeepLoaded = 0;
  Control().SetCapabilities(&caps);
  Control().SetAcceleratorName(u"Wrenfold.CacheTest");
  Control().SetAnswer(kImpSel_Startup, kImpResult_StartupCacheable);
  bool cacheable = false;
  ASSERT_EQ(mModule->Load(mKey, cacheable), 0);
  EXPECT_EQ(Number(u"ImpCanDelete"), 3u) << "written as the plug-in set it";
  EXPECT_EQ(Number(u"ImpKeepLoaded"), 0u);
  // The priority is stored as the bits of an unsigned number: -42 is written as 4294967254 and has
  // to come back from the cache as -42.
  EXPECT_EQ(Number(u"ImpPriority"), static_cast<Kiln::UInt32>(-42));
  EXPECT_EQ(Number(u"ImpHasDescription"), 0u) << "the plug-in lists no format";
  UTF16String handler;
  EXPECT_EQ(mKey.GetStringValue(u"ImpAcceleratorHandler", handler), 0);
  EXPECT_EQ(handler, u"Wrenfold.CacheTest");
  // Load has registered the handler already. Emptying the database and the call log here means
  // that a handler found later was registered by the cached module, and that a logged call was
  // made by it.
  Ost::MediaAcceleratorDatabase::UnregisterAllAcceleratorHandlers();
  Control().ClearCallLog();

  auto cached = CachedModule();
  EXPECT_TRUE(CallLog().empty()) << "the plug-in is not called";
  EXPECT_EQ(cached->GetDrawType(), mModule->GetDrawType());
  EXPECT_EQ(cached->GetPriority(), -42);
  // The store began without a count and the one cacheable start raised it to 1. Reading the cache
  // does not count again.
  EXPECT_EQ(cached->GetSerializationCount(), 1u);
  EXPECT_EQ(cached->GetAcceleratorHandlerName(), u"Wrenfold.CacheTest");
  EXPECT_TRUE(Ost::MediaAcceleratorDatabase::FindAcceleratorHandler(u"Wrenfold.CacheTest"));
  EXPECT_TRUE(cached->CanDelete());
  EXPECT_TRUE(cached->IsNoFile());
  EXPECT_FALSE(cached->CanSupplyInfoName()) << "no cache value: only the plug-in's start sets it";
  EXPECT_FALSE(cached->CanSupplyPeaks());

  // The record as the plug-in will see it: the cached flags as 0 or 1, add-to-menu not read, the draw
  // type with its bytes reversed.
  ksImportInfoRecord expected = mModule->GetImportInfo();
  // The record filled by the plug-in's start is turned into the one expected from the cache, field
  // by field, so that the two can be compared as bytes.
  expected.mDrawType = __builtin_bswap32(expected.mDrawType);
  expected.mCanDelete = 1;
  expected.mAddToMenu = expected.mCanSupplyInfoName = expected.mCanSupplyPeaks = 0;
  const ksImportInfoRecord record = cached->GetImportInfo();
  // This pointer leads to a text held by each module itself, so it differs between two equal
  // records. It is taken over before the comparison of bytes; the text was compared above.
  expected.mAcceleratorHandlerName = record.mAcceleratorHandlerName;
  EXPECT_EQ(std::memcmp(&expected, &record, sizeof expected), 0);

  // Its first call starts the plug-in with that record.
  cached->CallImportModule(kImpSel_GetInfo, 0, 0);
  ksImportInfoRecord start{};
  Control().GetLastStartRecord(&start);
  const uint32_t startDrawType = start.mDrawType;
  EXPECT_EQ(startDrawType, __builtin_bswap32(static_cast<uint32_t>(mModule->GetDrawType())));
  // This was false while the module knew only the cache. The start has now replaced the cached
  // record with what the plug-in filled in.
  EXPECT_TRUE(cached->CanSupplyPeaks());
}

TEST_F(CapabilityCache, TheCachedDrawTypeReachesThePluginReversed) {
  Attach();
  bool cacheable = false;
  ASSERT_EQ(mModule->Load(mKey, cacheable), 0);
  // A full Load comes first and only the draw type is changed, because LoadFromCache refuses an
  // entry in which one of the flags is absent.
  ASSERT_EQ(mKey.SetUInt32Value(u"ImpDrawType", 0x04030201), 0);  // bytes 1, 2, 3, 4, lowest first
  auto cached = CachedModule();
  EXPECT_EQ(cached->GetDrawType(), 0x04030201);
  const uint32_t recordDrawType = cached->GetImportInfo().mDrawType;
  EXPECT_EQ(recordDrawType, 0x01020304u);
}

// The importer's preference reading asks a started module for its plug-in info again: selector 0 is
// not sent again, so the record it filled must stay, in the module and in what a later Load writes.
TEST_F(CapabilityCache, AStartedModuleAskedForItsInfoAgainKeepsItsCapabilities) {
  Attach();
  ksImportInfoRecord caps{};
  caps.mPriority = 77;
  caps.mCanTrim = caps.mCanCopy = caps.mHasSetup = caps.mKeepLoaded = 1;
  Control().SetCapabilities(&caps);
  Control().SetAnswer(kImpSel_Startup, kImpResult_StartupCacheable);
  bool cacheable = false;
  ASSERT_EQ(mModule->Load(mKey, cacheable), 0);
  // The log is emptied after the one real start, so the count of start selectors at the end of the
  // test must be 0.
  Control().ClearCallLog();

  EXPECT_EQ(mModule->LoadPluginInfo(), 0);
  EXPECT_EQ(mModule->GetPriority(), 77);
  EXPECT_TRUE(mModule->CanTrim());
  EXPECT_TRUE(mModule->CanCopy());
  EXPECT_TRUE(mModule->HasSetup());
  // The draw type must still be in the plug-in's own byte order: asking again neither clears nor
  // reverses it.
  EXPECT_EQ(static_cast<uint32_t>(mModule->GetDrawType()), TESTIMPORTER_DRAW_TYPE);

  // This Load writes every value again from the record the module has kept. Had LoadPluginInfo()
  // cleared the record, the flags would now be stored as 0 and the next run would read a plug-in
  // that can do nothing.
  ASSERT_EQ(mModule->Load(mKey, cacheable), 0);
  for (const char16_t* name : {u"ImpCanTrim", u"ImpCanCopy", u"ImpHasSetup", u"ImpKeepLoaded"})
    EXPECT_EQ(Number(name), 1u) << zepcore::UTF16ToUTF8(name);
  EXPECT_EQ(Number(u"ImpPriority"), 77u);
  const Log log = CallLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), kImpSel_Startup), 0);
}

// A module rebuilt from the cache starts its plug-in on its first call while other threads read its
// capabilities: each reader sees the cached record or the plug-in's, whole.
TEST_F(CapabilityCache, ACachedModuleStartedWhileOthersReadPublishesItsRecordWhole) {
  Attach();
  // The two records differ in every field the readers check. A mixed record, such as priority 20
  // with mCanTrim still 1, therefore fits neither isBefore nor isAfter.
  ksImportInfoRecord before{};
  before.mPriority = 10;
  before.mCanTrim = before.mHasSetup = 1;
  Control().SetCapabilities(&before);
  Control().SetAcceleratorName(u"Wrenfold.Before");
  Control().SetAnswer(kImpSel_Startup, kImpResult_StartupCacheable);
  bool cacheable = false;
  // The store has to be written before the plug-in is given its second set of answers. After that
  // the cache still holds priority 10, while the plug-in will fill in 20 when it is started.
  ASSERT_EQ(mModule->Load(mKey, cacheable), 0);
  ksImportInfoRecord after{};
  after.mPriority = 20;
  after.mCanCopy = after.mCanSupplyPeaks = 1;
  Control().SetCapabilities(&after);
  Control().SetAcceleratorName(u"Wrenfold.After");

  const auto isBefore = [](const ksImportInfoRecord& r) {
    return r.mPriority == 10 && r.mCanTrim == 1 && r.mHasSetup == 1 && r.mCanCopy == 0 && r.mCanSupplyPeaks == 0;
  };
  const auto isAfter = [](const ksImportInfoRecord& r) {
    return r.mPriority == 20 && r.mCanTrim == 0 && r.mHasSetup == 0 && r.mCanCopy == 1 && r.mCanSupplyPeaks == 1;
  };
  constexpr int kReaders = 4;
  // A module starts its plug-in once, so each round needs a new module from the cache to make the
  // change of records happen again.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    Ost::MediaAcceleratorDatabase::UnregisterAllAcceleratorHandlers();
    auto cached = CachedModule();
    std::atomic<int> reading{0};
    std::atomic<bool> started{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
      readers.emplace_back([&] {
        bool first = true;
        // The body runs at least once and goes on until the start has returned, so the reads span
        // the moment at which the new record is published.
        do {
          const ksImportInfoRecord record = cached->GetImportInfo();
          const UTF16String name = cached->GetAcceleratorHandlerName();
          // The record and the name come from two calls, and the start may fall between them. An
          // old record with a new name is therefore allowed, and each value is checked by itself.
          if (!isBefore(record) && !isAfter(record)) ++torn;
          if (name != u"Wrenfold.Before" && name != u"Wrenfold.After") ++torn;
          const Kiln::SInt32 priority = cached->GetPriority();
          if (priority != 10 && priority != 20) ++torn;
          cached->CanTrim();
          cached->GetDrawType();
          // Each reader counts itself once, after a full pass. The main thread waits for all four,
          // so the plug-in is not started before every reader is at work.
          if (first) ++reading;
          first = false;
        } while (!started.load());
      });
    }
    while (reading.load() < kReaders) std::this_thread::yield();
    // The first call into the module starts the plug-in. The readers are told to stop only after
    // it has returned.
    cached->CallImportModule(kImpSel_GetIndFormat, 0, 0);
    started = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_TRUE(isAfter(cached->GetImportInfo()));
    EXPECT_EQ(cached->GetAcceleratorHandlerName(), u"Wrenfold.After");
  }
}

TEST_F(CapabilityCache, AHeadlessVideoEditingRunWritesNothingAndStillReads) {
  Attach();
  bool cacheable = false;
  ASSERT_EQ(mModule->Load(mKey, cacheable), 0);
  const std::vector<UTF16String> written = Names();
  ASSERT_FALSE(written.empty());

  Keel::ApplicationInfo info = Keel::GetApplicationInfo();
  info.mType = Keel::kApplicationType_VideoEditing;
  info.mIsHeadless = true;
  WrenfoldProbe::SetApplicationInfo(info);
  // The values written by the first Load are removed, so the empty list of names below means that
  // nothing was written under the new application info.
  ASSERT_EQ(mKey.DeleteAllValues(), 0);
  // A new module is needed: one already started does not send selector 0 again, and its Load would
  // give cacheable as false.
  MakeModule("testimporter");
  Control().SetAnswer(kImpSel_Startup, kImpResult_StartupCacheable);
  EXPECT_EQ(mModule->Load(mKey, cacheable), 0);
  // The answer tells what the plug-in allows, not whether a value reached the store, so it is true
  // although no value was written.
  EXPECT_TRUE(cacheable);
  EXPECT_TRUE(Names().empty());
  // Uses the writer without Load to show that the rule lies in the writer. Its result is 0 when it
  // writes nothing as well, so callers get no error from a run that may not write.
  const auto writeHandler = [&] {
    Ost::CapabilityCacheWriter writer(mKey);
    writer.WriteAcceleratorHandler(u"x");
    writer.WriteDrawType(1);
    return writer.Result();
  };
  EXPECT_EQ(writeHandler(), 0);
  EXPECT_TRUE(Names().empty());

  // Another application type, or the same one with a user interface, writes.
  info.mType = Keel::kApplicationType_Compositing;
  WrenfoldProbe::SetApplicationInfo(info);
  EXPECT_EQ(writeHandler(), 0);
  EXPECT_EQ(Names(), (std::vector<UTF16String>{u"ImpAcceleratorHandler", u"ImpDrawType"}));
  // The names are cleared because the next check counts them, and the two from the call before
  // would satisfy it.
  ASSERT_EQ(mKey.DeleteAllValues(), 0);
  info.mType = Keel::kApplicationType_VideoEditing;
  info.mIsHeadless = false;
  WrenfoldProbe::SetApplicationInfo(info);
  EXPECT_EQ(writeHandler(), 0);
  EXPECT_EQ(Names().size(), 2u);

  // What a run with a user interface wrote, a headless run reads.
  WrenfoldProbe::ResetApplicationInfo();
  ASSERT_EQ(mModule->Load(mKey, cacheable), 0);
  info.mType = Keel::kApplicationType_VideoEditing;
  WrenfoldProbe::SetApplicationInfo(info);
  EXPECT_EQ(CachedModule()->GetDrawType(), mModule->GetDrawType());
}

TEST_F(CapabilityCache, ADescriptionOf2500BytesIsStoredInThreePiecesAndReadBackWhole) {
  Attach();
  // One format, then sub-types until its cached text is exactly 1250 code units.
  const ksIndFormatRecord format = MakeFormat(kTypeMovie, 0x8, "Long", std::string("lng\0", 4));
  // This is what the module should make of the format: the extension is added to the description
  // as it was given and goes into the pattern in upper case.
  Ost::FileDesc desc{kTypeMovie, u"Long (*.lng)", u"*.LNG", 0x8, {}};
  std::vector<ksSubTypeEntry> entries;
  // Each sub-type adds its name and 6 units: "1000" and two line feeds. The text starts at 45
  // units. Five names of 200 bring it to 1075, which leaves 175, and a last name of 169 gives
  // exactly 1250. When fewer than 8 units are left, the last name is shortened instead, one unit a
  // pass, until another entry fits.
  for (;;) {
    UTF16String text;
    Ost::CapabilityCacheWriter::AppendFileType(desc, text);
    if (text.size() == 1250) break;
    ASSERT_LT(text.size(), 1250u);
    const size_t missing = 1250 - text.size();
    if (missing > 250) {
      desc.mSubTypes.push_back({1000, UTF16String(200, u'n')});
    } else if (missing < 8) {
      desc.mSubTypes.back().mName.pop_back();  // makes room for one more
    } else {
      desc.mSubTypes.push_back({1000, UTF16String(missing - 6, u'm')});
    }
  }
  // The plug-in's answers are made from the same description, so what it lists and what the test
  // expects cannot drift apart.
  for (const Ost::FileDescSubType& subType : desc.mSubTypes) entries.push_back(MakeSubType(subType.mCode, subType.mName));
  Control().SetFormats(&format, 1);
  Control().SetSubTypes(kTypeMovie, entries.data(), static_cast<int32_t>(entries.size()), 0);

  bool cacheable = false;
  ASSERT_EQ(mModule->Load(mKey, cacheable), 0);
  ASSERT_EQ(FormatsOf(*mModule), std::vector<Ost::FileDesc>{desc});
  EXPECT_EQ(Number(u"ImpHasDescription"), 3u);
  std::vector<Kiln::UInt8> joined;
  for (const char16_t* name : {u"ImpDesc0", u"ImpDesc1", u"ImpDesc2"}) {
    std::vector<Kiln::UInt8> piece;
    ASSERT_EQ(mKey.GetBinaryValue(name, piece), 0);
    joined.insert(joined.end(), piece.begin(), piece.end());
    // Index 7 is the digit after "ImpDesc". 1250 units of two bytes are 2500 bytes: two full
    // pieces of 1024 and a last one of 452.
    EXPECT_EQ(piece.size(), name[7] == u'2' ? 452u : 1024u);
  }
  std::vector<Kiln::UInt8> absent;
  EXPECT_EQ(mKey.GetBinaryValue(u"ImpDesc3", absent), Kiln::kResult_RegistryValueNotFound);
  UTF16String text;
  Ost::CapabilityCacheWriter::AppendFileType(desc, text);
  EXPECT_EQ(std::memcmp(joined.data(), text.data(), joined.size()), 0) << "the text in its in-memory byte order";

  EXPECT_EQ(FormatsOf(*CachedModule()), std::vector<Ost::FileDesc>{desc});
}

TEST_F(CapabilityCache, FormatsReadBackFromTheCacheEqualTheEnumeratedOnes) {
  Attach();
  // The four records cover two extensions with different case, no extension, a single sub-type,
  // and a file type of 0. The second and the fourth are expected under the plug-in's file name
  // with an empty pattern, so their own names are not used.
  ksIndFormatRecord formats[] = {
      MakeFormat(kTypeMovie, 0x8, "Sample Movie", std::string("smv\0Smw\0", 8)),
      MakeFormat(kTypeStill, 0x10, "No Extensions", std::string()),
      MakeFormat(0x41554449, 0x4, "One Sub-type", std::string("aud\0", 4)),
      MakeFormat(0, 0, "Nothing here", std::string("xxx\0", 4)),
  };
  // These two fields have no place of their own in the module's description. They come out as
  // extra bits in its flags, beside the 0x8 of the record.
  formats[0].mCanWriteToMediaFolder = 1;
  formats[0].mCanWriteMetaData = 1;
  Control().SetFormats(formats, 4);
  const ksSubTypeEntry two[] = {MakeSubType(0x52415720, u"Raw"), MakeSubType(0xFFFFFFFF, u"Top \u00e9")};
  Control().SetSubTypes(kTypeMovie, two, 2, 100);  // a partial entry after two whole ones is dropped
  Control().SetSubTypes(0x41554449, two, 1, 0);    // one entry alone gives none

  bool cacheable = false;
  ASSERT_EQ(mModule->Load(mKey, cacheable), 0);
  const std::vector<Ost::FileDesc> expected = {
      {kTypeMovie, u"Sample Movie (*.smv,*.Smw)", u"*.SMV;*.SMW",
       kImpFormat_AudioVideo | Wrenfold::kFileTypeFlag_CanWriteToMediaFolder | Wrenfold::kFileTypeFlag_CanWriteMetadata,
       {{0x52415720, u"Raw"}, {0xFFFFFFFF, u"Top \u00e9"}}},
      {kTypeStill, u"testimporter", u"", kImpFormat_Still, {}},
      {0x41554449, u"One Sub-type (*.aud)", u"*.AUD", kImpFormat_AudioOnly, {}},
      {0, u"testimporter", u"", 0, {}},
  };
  EXPECT_EQ(FormatsOf(*mModule), expected);
  // Selector 14 is sent once for each of the four formats and once more to find the end. Selector
  // 54 follows the first three only: the format with file type 0 is not asked for sub-types.
  EXPECT_EQ(CallLog(), Log({0, 36, 14, 54, 14, 54, 14, 54, 14, 14}));
  EXPECT_EQ(FormatsOf(*CachedModule()), expected);
}

// A module loaded again lists its formats again: they replace its list, and the importer factory gets
// each format once, also when the module then reads them from its cache.
TEST_F(CapabilityCache, ASecondLoadReplacesTheFormatsAndRegistersNothingTwice) {
  Kiln::InterfaceRef<Ost::ImporterFactory> factory;
  Wrenfold::GetImporterFactory(factory);  // held: the registrations of every Load reach this one
  Attach();
  const ksIndFormatRecord formats[] = {MakeFormat(0x51514131, 0x8, "First", std::string("qqa\0", 4)),
                                       MakeFormat(0x51514132, 0x8, "Second", std::string("qqb\0", 4))};
  // The plug-in lists one format for the first Load and two for the second, then the same module
  // reads two from the cache. A list that was added to would end with five entries instead of two.
  Control().SetFormats(formats, 1);
  bool cacheable = false;
  ASSERT_EQ(mModule->Load(mKey, cacheable), 0);
  Control().SetFormats(formats, 2);
  ASSERT_EQ(mModule->Load(mKey, cacheable), 0);
  ASSERT_EQ(mModule->LoadFromCache(mKey), 0);
  EXPECT_EQ(FormatsOf(*mModule), (std::vector<Ost::FileDesc>{{0x51514131, u"First (*.qqa)", u"*.QQA", 0x8, {}},
                                                              {0x51514132, u"Second (*.qqb)", u"*.QQB", 0x8, {}}}));
  for (const char16_t* path : {u"/media/clip.qqa", u"/media/clip.qqb"}) {
    SCOPED_TRACE(zepcore::UTF16ToUTF8(path));
    Ost::MediaModuleList modules;
    factory->GetModulesForPath(modules, path);
    // Counts the entries that are this very module, so other modules in the list do not matter. A
    // format registered twice would give 2 here.
    EXPECT_EQ(std::count_if(modules.begin(), modules.end(),
                            [&](const auto& module) { return module.Get() == static_cast<Ost::IMediaModule*>(mModule.Get()); }),
              1);
  }
}

TEST_F(CapabilityCache, TheEnumerationEndsForAPluginThatNeverSaysThereAreNoMore) {
  Attach();
  Control().SetAnswer(kImpSel_GetIndFormat, 0);  // every index answers 0 and fills nothing
  bool cacheable = false;
  ASSERT_EQ(mModule->Load(mKey, cacheable), 0);
  // An index that answers 0 without filling its record still gives an entry, but counts as failed.
  // The bound on failures in a row is what ends the loop, so it is also the length of the list.
  EXPECT_EQ(FormatsOf(*mModule).size(), static_cast<size_t>(Ost::LocalImporterModule::kMaxFailedFormatsInARow));

  // A plug-in that crashes on every index: one crash report per index, up to the same bound.
  TearDown();
  SetUp();
  Attach();
  Control().SetFault(kImpSel_GetIndFormat, kTestImporterFault_NullWrite);
  ASSERT_EQ(mModule->Load(mKey, cacheable), 0);
  const std::vector<Ost::FileDesc> formats = FormatsOf(*mModule);
  EXPECT_EQ(formats.size(), static_cast<size_t>(Ost::LocalImporterModule::kMaxFailedFormatsInARow));
  EXPECT_EQ(formats.front(), (Ost::FileDesc{0, u"testimporter", u"", 0, {}}));
  // Equal numbers mean that each index was tried once: the call that crashed was not repeated, and
  // the crash did not end the enumeration early.
  EXPECT_EQ(Ost::GetPluginCrashReports().size(), formats.size());

  // Sub-type answers that fail drop the sub-types only, however many formats there are.
  TearDown();
  SetUp();
  Attach();
  std::vector<ksIndFormatRecord> many;
  // The file types run from 0x41414101 to 0x4141410C, so the last entry checked below proves that
  // the enumeration reached the twelfth format.
  for (uint32_t i = 1; i <= 12; ++i) many.push_back(MakeFormat(0x41414100 + i, 0x8, "Many", std::string("m\0", 2)));
  Control().SetFormats(many.data(), static_cast<int32_t>(many.size()));
  Control().SetAnswer(kImpSel_GetSubTypes, 7);
  ASSERT_EQ(mModule->Load(mKey, cacheable), 0);
  EXPECT_EQ(FormatsOf(*mModule).size(), many.size());
  EXPECT_EQ(FormatsOf(*mModule).back(), (Ost::FileDesc{0x4141410C, u"Many (*.m)", u"*.M", 0x8, {}}));

  // A plug-in with no format at all.
  TearDown();
  SetUp();
  Attach();
  ASSERT_EQ(mModule->Load(mKey, cacheable), 0);
  EXPECT_TRUE(FormatsOf(*mModule).empty());
  EXPECT_EQ(Number(u"ImpHasDescription"), 0u);
  std::vector<Kiln::UInt8> piece;
  EXPECT_EQ(mKey.GetBinaryValue(u"ImpDesc0", piece), Kiln::kResult_RegistryValueNotFound);
}

TEST_F(CapabilityCache, ADamagedEntryFailsAndLeavesTheModuleEmpty) {
  Attach();
  const ksIndFormatRecord format = MakeFormat(kTypeMovie, 0x8, "Movie", std::string("mov\0", 4));
  Control().SetFormats(&format, 1);
  Control().SetAcceleratorName(u"Wrenfold.Damaged");
  bool cacheable = false;
  ASSERT_EQ(mModule->Load(mKey, cacheable), 0);
  Ost::MediaAcceleratorDatabase::UnregisterAllAcceleratorHandlers();
  std::vector<Kiln::UInt8> text;
  // The piece as it was stored is kept for the damage that adds a second one. It holds 46 units,
  // or 92 bytes, far less than the 1024 a piece has when another follows it.
  ASSERT_EQ(mKey.GetBinaryValue(u"ImpDesc0", text), 0);

  struct Damage {
    const char* mWhat;
    std::function<void(Kiln::RegistryKey&)> mDo;
  };
  // Each entry damages one thing in an otherwise sound cache. The last one removes a different
  // flag from the first, so a reader that stops checking early is noticed as well.
  const Damage damages[] = {
      {"a flag is missing", [](Kiln::RegistryKey& k) { k.DeleteValue(u"ImpNoFile"); }},
      {"the priority is text", [](Kiln::RegistryKey& k) { k.SetStringValue(u"ImpPriority", u"10"); }},
      {"more pieces than stored", [](Kiln::RegistryKey& k) { k.SetUInt32Value(u"ImpHasDescription", 2); }},
      {"a count far beyond any text", [](Kiln::RegistryKey& k) { k.SetUInt32Value(u"ImpHasDescription", 0xFFFFFFFF); }},
      {"a short piece before the last",
       [&](Kiln::RegistryKey& k) {
         k.SetUInt32Value(u"ImpHasDescription", 2);
         k.SetBinaryValue(u"ImpDesc1", text.data(), text.size());
       }},
      {"an empty piece", [](Kiln::RegistryKey& k) { k.SetBinaryValue(u"ImpDesc0", nullptr, 0); }},
      {"the last flag is missing", [](Kiln::RegistryKey& k) { k.DeleteValue(u"ImpCanValidatePrefs"); }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.mWhat);
    ASSERT_EQ(mModule->Load(mKey, cacheable), 0);  // a sound entry again
    Ost::MediaAcceleratorDatabase::UnregisterAllAcceleratorHandlers();
    damage.mDo(mKey);
    // A new module, because mModule holds the formats from its own Load. What is found in this one
    // can only come from the damaged entry.
    Kiln::InterfaceRef<Ost::LocalImporterModule> module(new Ost::LocalImporterModule());
    module->SetPlugin(Ost::PluginImpl::Create(zepcore::UTF8ToUTF16(mPath)));
    EXPECT_LT(module->LoadFromCache(mKey), 0);
    EXPECT_TRUE(FormatsOf(*module).empty()) << "nothing is registered from a damaged entry";
    EXPECT_EQ(module->GetDrawType(), 0);
    // The handler's name itself is intact in each of these cases. It must not be registered, so
    // the reader has to accept the whole entry before it changes anything outside itself.
    EXPECT_FALSE(Ost::MediaAcceleratorDatabase::FindAcceleratorHandler(u"Wrenfold.Damaged"));
  }
  // Without a handler name the cache is still sound.
  ASSERT_EQ(mModule->Load(mKey, cacheable), 0);
  // The handler name is the one optional value here: without it LoadFromCache still answers 0 and
  // the format is there.
  mKey.DeleteValue(u"ImpAcceleratorHandler");
  EXPECT_EQ(FormatsOf(*CachedModule()).size(), 1u);
}

// The test plug-in scanned by the real plug-in loader, twice, as two runs of the host would: a copy of
// its library in a folder of its own, held loaded so that it can be told what to list before the scan.
class CapabilityCacheAcrossRuns : public testing::Test {
 protected:
  // Loading the same path again gives the library that is already loaded, so what is set through
  // mControl reaches the plug-in the loader uses. The handle held here also keeps those settings
  // from one scan to the next, when the loader's own modules are gone.
  void SetUp() override {
    mPath = mTemp.Native() + "/plugins/testimporter.so";
    std::filesystem::create_directories(mTemp.Native() + "/plugins");
    std::filesystem::copy_file(TestPluginPath("testimporter"), mPath);
    mLibrary = dlopen(mPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(mLibrary, nullptr) << dlerror();
    mControl = std::make_unique<TestImporterSymbols>(mPath);
    ASSERT_TRUE(mControl->IsAttached());
    mControl->Reset();
    mControl->SetAnswer(kImpSel_Startup, kImpResult_StartupCacheable);
  }
  // The factories and handlers go first, since they may still lead to modules that use the
  // library; the library is closed last. The check of mLibrary is for a SetUp that stopped early.
  void TearDown() override {
    Ost::UnregisterAllPluginModuleFactories();
    Ost::MediaAcceleratorDatabase::UnregisterAllAcceleratorHandlers();
    mControl.reset();
    if (mLibrary) dlclose(mLibrary);
  }

  struct Run {
    // Stays kNotTaken unless the scan gives exactly one entry, so an empty or doubled result fails
    // the checks of the outcome.
    Ost::PluginLoader::Outcome mOutcome = Ost::PluginLoader::Outcome::kNotTaken;
    std::vector<Ost::FileDesc> mFormats;
    std::string mLog;
  };
  // One run of the host: a fresh factory, the scan, and the formats of the module it made.
  Run Scan() {
    // The factory of the run before is dropped first, with what was registered in it. Without this
    // the second run could list modules of the first and hide a cache that does not work.
    Ost::UnregisterAllPluginModuleFactories();
    Kiln::InterfaceRef<Ost::ImporterFactory> factory;
    Wrenfold::GetImporterFactory(factory);
    Ost::RegisterPluginModuleFactory(Ost::ImporterFactory::GetInterfaceID(),
                                     Kiln::InterfaceRef<Ost::IPluginModuleFactory>(factory));
    Run run;
    Ost::PluginLoader::Options options;
    options.mFolders = {mTemp.Native() + "/plugins"};
    options.mRegistryPath = StorePath();
    // The function refers to the local run, so it may be called only until Scan returns.
    options.mLog = [&run](const UTF8String& line) { run.mLog += line + "\n"; };
    const auto entries = Ost::PluginLoader::LoadPlugins(options);
    if (entries.size() == 1) run.mOutcome = entries[0].mOutcome;
    Ost::MediaModuleList modules;
    factory->GetImporterModules(modules);
    for (const auto& module : modules) module->GetSupportedFileTypes(run.mFormats);
    return run;
  }
  std::string StorePath() const { return mTemp.Native() + "/registry.sqlite3"; }
  uintmax_t StoreBytes() const {
    uintmax_t bytes = 0;
    // SQLite in write-ahead mode keeps new data in the "-wal" file until it is moved into the
    // database, so both are added up. For a file that does not exist file_size gives the largest
    // number, not 0, which is why the error is looked at.
    for (const char* suffix : {"", "-wal"}) {
      std::error_code ignored;
      const uintmax_t size = std::filesystem::file_size(StorePath() + suffix, ignored);
      if (!ignored) bytes += size;
    }
    return bytes;
  }

  TempDir mTemp{"wf_capruns"};
  std::string mPath;
  void* mLibrary = nullptr;
  std::unique_ptr<TestImporterSymbols> mControl;
};

// Formats whose cached text LoadFromCache would refuse or cut are not cached: the plug-in is loaded on
// every run, with the same formats, and the store does not grow with them. A list that fits is cached.
TEST_F(CapabilityCacheAcrossRuns, WhatTheReaderWouldRefuseOrCutIsNotCached) {
  using Outcome = Ost::PluginLoader::Outcome;
  // More sub-types than the cached text's pieces can hold: about 4.3 MB of text.
  std::vector<ksSubTypeEntry> manySubTypes;
  // Each code has 9 digits, so an entry takes 9 + 1 + 255 + 1 = 266 units, or 532 bytes. 8000 of
  // them make 4,256,000 bytes.
  for (uint32_t i = 0; i < 8000; ++i) manySubTypes.push_back(MakeSubType(0x10000000 + i, UTF16String(255, u'a' + i % 26)));
  // A description line longer than the reader keeps: a long name and 127 extensions.
  std::string manyExtensions;
  // In the form "(*.a,*.b)" 127 extensions of one letter take 381 units and 126 commas. With the
  // blank and the brackets that is 510, so a name of two letters already passes the 511 units the
  // reader keeps of a line.
  for (int i = 0; i < 127; ++i) manyExtensions += std::string(1, static_cast<char>('a' + i % 26)) + '\0';
  manyExtensions += '\0';

  struct Case {
    const char* mWhat;
    ksIndFormatRecord mFormat;
    std::vector<ksSubTypeEntry> mSubTypes;
    bool mCached;
  };
  const Case cases[] = {
      {"sub-types beyond the pieces the reader takes", MakeFormat(kTypeMovie, 0x8, "Movie", std::string("mov\0", 4)),
       manySubTypes, false},
      {"a description longer than a cached line", MakeFormat(kTypeMovie, 0x8, std::string(255, 'N').c_str(), manyExtensions),
       {}, false},
      {"formats that fit", MakeFormat(kTypeMovie, 0x8, "Movie", std::string("mov\0", 4)),
       std::vector<ksSubTypeEntry>(manySubTypes.begin(), manySubTypes.begin() + 100), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mWhat);
    // Removes the database of the case before, so the first scan has to load the plug-in. The
    // second scan has the same plug-in settings and differs only in what the first one stored.
    std::filesystem::remove(StorePath());
    mControl->SetFormats(&c.mFormat, 1);
    mControl->SetSubTypes(kTypeMovie, c.mSubTypes.data(), static_cast<int32_t>(c.mSubTypes.size()), 0);

    const Run first = Scan();
    ASSERT_EQ(first.mOutcome, Outcome::kLoaded) << first.mLog;
    ASSERT_EQ(first.mFormats.size(), 1u);
    // Refusing to cache must not shorten the list in use: the module still has all 8000 sub-types.
    EXPECT_EQ(first.mFormats[0].mSubTypes.size(), c.mSubTypes.size());
    EXPECT_EQ(first.mLog.find("(not cacheable)") == std::string::npos, c.mCached) << first.mLog;

    const Run second = Scan();
    EXPECT_EQ(second.mOutcome, c.mCached ? Outcome::kFromCache : Outcome::kLoaded) << second.mLog;
    // An entry that is written and then turned down by the reader would also end in kLoaded. This
    // check tells that apart from an entry that was not written.
    EXPECT_EQ(second.mLog.find("not usable"), std::string::npos) << second.mLog;
    EXPECT_EQ(second.mFormats, first.mFormats);
    // The limit of 1 MiB lies well below the 4.3 MB of the refused text, and well above the
    // roughly 53 KB of the hundred sub-types that fit.
    EXPECT_LT(StoreBytes(), 1u << 20) << "the store holds the refused text";
  }
}

// A plug-in that refuses its start: the loader still offers the module, the factory leaves it out, and
// the scan says the library failed, on every run.
TEST_F(CapabilityCacheAcrossRuns, APluginWhoseStartFailsIsReportedFailedAndLeftOut) {
  // Replaces the cacheable answer from SetUp. It holds for both runs, because the library stays
  // loaded between them.
  mControl->SetAnswer(kImpSel_Startup, 12);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const Run scan = Scan();
    // The second run must say the same as the first: a failed start leaves nothing behind that a
    // later scan would take from the cache.
    EXPECT_EQ(scan.mOutcome, Ost::PluginLoader::Outcome::kFailed) << scan.mLog;
    EXPECT_NE(scan.mLog.find("its plug-in did not start"), std::string::npos) << scan.mLog;
    Kiln::InterfaceRef<Ost::ImporterFactory> factory;
    Wrenfold::GetImporterFactory(factory);
    Ost::MediaModuleList modules;
    factory->GetImporterModules(modules);
    EXPECT_TRUE(modules.empty());
  }
}

TEST(CachedFileTypeText, FormatsRoundTripAndDamagedTextsStayBounded) {
  const Ost::FileDesc desc{0x544D4F56, u"Movie (*.mv)", u"*.MV", 0x408, {{1, u"one"}, {4294967295u, u""}}};
  UTF16String text;
  Ost::CapabilityCacheWriter::AppendFileType(desc, text);
  // The lines are file type, description, pattern, cross-reference type, flags and number of
  // sub-types, then a code and a name for each. The flags 0x408 are written as 1032, and the empty
  // last name leaves two line feeds at the end.
  EXPECT_EQ(text, u"1414352726\nMovie (*.mv)\n*.MV\n1414352726\n1032\n2\n1\none\n4294967295\n\n");
  // Two texts in a row show that the reader finds where a format ends from its count of sub-types
  // alone, as there is no mark between formats.
  const auto parsed = Ost::CapabilityCacheReader::ParseFileTypes(text + text);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0].mDesc, desc);
  EXPECT_EQ(parsed[0].mCrossReferenceType, 0x544D4F56);
  EXPECT_EQ(parsed[1].mDesc, desc);

  // File type and flags are written as signed numbers, so 0xFFFFFFFF becomes -1, while the same
  // value as a sub-type code above is written as 4294967295. Both have to come back with the same
  // bits.
  const Ost::FileDesc negative{0x80000000u, u"", u"", 0xFFFFFFFFu, {}};
  text.clear();
  Ost::CapabilityCacheWriter::AppendFileType(negative, text);
  EXPECT_EQ(text, u"-2147483648\n\n\n-2147483648\n-1\n0\n");
  EXPECT_EQ(Ost::CapabilityCacheReader::ParseFileTypes(text).at(0).mDesc, negative);

  // A line feed inside a text would shift every later line; it is written as a blank.
  const Ost::FileDesc withBreak{7, u"Two\nlines", u"*.A", 0, {}};
  text.clear();
  Ost::CapabilityCacheWriter::AppendFileType(withBreak, text);
  const auto broken = Ost::CapabilityCacheReader::ParseFileTypes(text);
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(broken[0].mDesc.mDescription, u"Two lines");
  // With the line feed kept, each later line would move down by one and the flags would be read
  // from the line that holds the type, giving 7.
  EXPECT_EQ(broken[0].mDesc.mFlags, 0u);

  struct Case {
    const char* mWhat;
    UTF16String mText;
    std::vector<Ost::CachedFileType> mExpected;
  };
  const Case cases[] = {
      {"ends inside a format", u"5\nName\n*.N", {{{5, u"Name", u"*.N", 0, {}}, 0}}},
      {"lines that do not read as numbers", u"x5\nA\n\n99999999999\n+3\nmany\n", {{{0, u"A", u"", 3, {}}, 0}}},
      {"a count beyond the text", u"1\nA\n\n1\n0\n18446744073709551615\n7\nseven\n8",
       {{{1, u"A", u"", 0, {{7, u"seven"}, {8, u""}}}, 1}}},
      {"a count that does not fit", u"1\nA\n\n1\n0\n18446744073709551616\n7\n", {{{1, u"A", u"", 0, {}}, 1},
                                                                               {{7, u"", u"", 0, {}}, 0}}},
      {"a line longer than 511 units", u"1\n" + UTF16String(600, u'd') + u"\n*.D\n1\n0\n0\n",
       {{{1, UTF16String(511, u'd'), u"*.D", 0, {}}, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mWhat);
    EXPECT_EQ(Ost::CapabilityCacheReader::ParseFileTypes(c.mText), c.mExpected);
  }
}

}  // namespace
}  // namespace wftest
