// The plug-in scan with a recording module factory: which files are libraries, when a module is loaded
// and when it is rebuilt from the cache, and what a failed, uncacheable or headless load leaves behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "keel/Keel.h"
#include "kiln/RegistryKey.h"
#include "trellis/PluginLoader.h"
#include "trellis/PluginModule.h"
#include "zepcore/DebugDatabase.h"
#include "zepcore/ResultCodes.h"
#include "support/TempDir.h"
#include "support/WrenfoldProbeKeel.h"

namespace {

using Ost::PluginLoader;
using Outcome = PluginLoader::Outcome;

// What the fake modules of one test do and what the factory saw.
struct Script {
  // Zero is the success answer here. The tests swap in failure codes to steer the scan, and any
  // FakeModule reads the current value at the moment it is called, not when it was made.
  Kiln::SInt32 mLoadResult = 0;
  bool mCacheable = true;
  bool mLoadThrows = false;
  Kiln::SInt32 mCacheResult = 0;
  std::vector<std::string> mCalls;  // "probe x", "create x", "load x", "cache x", "add x"
};

// Takes the part after the last slash. Without a slash the search gives npos, and npos + 1 wraps
// to 0, so the whole text comes back.
std::string FileName(const UTF16String& path) {
  const std::string text = zepcore::UTF16ToUTF8(path);
  return text.substr(text.find_last_of('/') + 1);
}

// Load leaves the module's name in the registry key and LoadFromCache expects to find it there,
// which shows that the scan hands both calls the same stored key. The module keeps a reference to
// the test's Script, so it must not outlive the fixture.
class FakeModule final : public Ost::IPluginModule {
  KILN_IMPLEMENT_UNKNOWN(Ost::IPluginModule)

 public:
  FakeModule(Script& script, std::string name) : mScript(script), mName(std::move(name)) {}
  UTF16String GetModuleType() override { return u"Fake"; }
  Kiln::SInt32 Load(Kiln::RegistryKey& key, bool& outCacheable) override {
    // Recorded before the throw, so a load that breaks still appears in mCalls.
    mScript.mCalls.push_back("load " + mName);
    if (mScript.mLoadThrows) throw Kiln::Exception("the library is broken");
    key.SetStringValue(u"Name", zepcore::UTF8ToUTF16(mName));
    outCacheable = mScript.mCacheable;
    return mScript.mLoadResult;
  }
  Kiln::SInt32 LoadFromCache(Kiln::RegistryKey& key) override {
    mScript.mCalls.push_back("cache " + mName);
    UTF16String name;
    EXPECT_EQ(key.GetStringValue(u"Name", name), 0) << "the module key of the load";
    EXPECT_EQ(zepcore::UTF16ToUTF8(name), mName);
    return mScript.mCacheResult;
  }
  Kiln::InterfaceRef<Ost::IPluginModule> GetSelfRef() override { return Kiln::InterfaceRef<Ost::IPluginModule>(this); }
  const std::string& Name() const { return mName; }

 private:
  Script& mScript;
  std::string mName;
};

// Takes the libraries whose names begin with "take", without opening any library.
class FakeFactory final : public Ost::IPluginModuleFactory {
  KILN_IMPLEMENT_UNKNOWN(Ost::IPluginModuleFactory)

 public:
  explicit FakeFactory(Script& script) : mScript(script) {}
  void CreateModule(Kiln::InterfaceRef<Ost::IPluginModule>& out, const Kiln::InterfaceRef<Ost::IPlugin>& library) override {
    mScript.mCalls.push_back("create " + FileName(library->GetFullPath()));
    // No name check here, unlike in ProbeModule: the tests expect this call just for a library
    // that already has a record, when the scan rebuilds the module without probing.
    out = Kiln::MakeRef<Ost::IPluginModule, FakeModule>(mScript, FileName(library->GetFullPath()));
  }
  void ProbeModule(Kiln::InterfaceRef<Ost::IPluginModule>& out, const Kiln::InterfaceRef<Ost::IPlugin>& library,
                   const void*, Kiln::UInt32& outKind) override {
    const std::string name = FileName(library->GetFullPath());
    mScript.mCalls.push_back("probe " + name);
    // Kind 0 with an untouched out reference declines the library, which the scan then reports as
    // kNotTaken.
    outKind = 0;
    // Starting the backward search at position 0 makes this a prefix test: "take-a.so" gives 0 and
    // passes, "other.so" gives npos and is declined.
    if (name.rfind("take", 0) != 0) return;
    out = Kiln::MakeRef<Ost::IPluginModule, FakeModule>(mScript, name);
    outKind = 2;
  }
  void AddModule(const Kiln::InterfaceRef<Ost::IPluginModule>& module) override {
    // The cast holds because CreateModule and ProbeModule both make FakeModule objects and this
    // factory is the one registered during these tests.
    mScript.mCalls.push_back("add " + static_cast<FakeModule*>(module.Get())->Name());
  }

 private:
  Script& mScript;
};

const Kiln::Guid kFakeType{std::string_view("{11111111-2222-3333-4444-555555555555}")};

// Gives each test an empty plug-in folder, its own registry store and a FakeFactory as the sole
// registered factory. A test sets mScript, writes files, scans, and then compares the outcomes
// with the recorded calls.
class PluginLoaderTest : public wftest::TempDirTest {
 protected:
  PluginLoaderTest() : TempDirTest("wf_loader") {}

  void SetUp() override {
    ASSERT_EQ(mkdir(mFolder.c_str(), 0700), 0);
    // Factories are registered for the whole process, so any left by another test would be offered
    // these files too and would change the outcomes.
    Ost::UnregisterAllPluginModuleFactories();
    Ost::RegisterPluginModuleFactory(kFakeType, Kiln::MakeRef<Ost::IPluginModuleFactory, FakeFactory>(mScript));
    mOptions.mFolders = {mFolder};
    mOptions.mRegistryPath = Native("registry.sqlite3");
    // The callback captures the fixture, which is fine as long as mOptions is used by nothing that
    // outlives the test.
    mOptions.mLog = [this](const UTF8String& line) { mLog.push_back(line); };
  }
  void TearDown() override {
    // The registered factory refers to mScript, a member of this fixture, so it has to go before
    // the fixture is destroyed. The application info is process-wide as well and is put back for
    // the next test.
    Ost::UnregisterAllPluginModuleFactories();
    wftest::WrenfoldProbe::ResetApplicationInfo();
  }

  // Opening the stream truncates an existing file, so writing a name again replaces its content
  // and also moves its modification time. Tests that care about the time call SetTime afterwards.
  void WriteFile(const std::string& name, const std::string& content = "not really a library") {
    std::ofstream(mFolder + "/" + name, std::ios::binary) << content;
  }
  // Sets a file's modification time to a second of our choosing.
  void SetTime(const std::string& name, time_t seconds) {
    // The first entry is the access time and the second the modification time, both with zero
    // nanoseconds, so two calls with the same second give identical times.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (mFolder + "/" + name).c_str(), times, 0), 0);
  }
  // Clears the recorded calls first, so mCalls describes the latest scan alone, while mLog keeps
  // growing. The map is keyed by file name, so a library reported twice would collapse into one
  // entry here; the repeated calls in mCalls would reveal it.
  std::map<std::string, Outcome> Scan() {
    mScript.mCalls.clear();
    std::map<std::string, Outcome> outcomes;
    for (const PluginLoader::Entry& entry : PluginLoader::LoadPlugins(mOptions))
      outcomes[entry.mPath.substr(entry.mPath.find_last_of('/') + 1)] = entry.mOutcome;
    return outcomes;
  }

  Script mScript;
  // The base class is constructed before the members, so Native can already be used in this
  // initializer.
  const std::string mFolder = Native("plugins");
  PluginLoader::Options mOptions;
  std::vector<std::string> mLog;
};

using Calls = std::vector<std::string>;

TEST_F(PluginLoaderTest, OnlyRegularSharedObjectsAreOfferedAndEachOnce) {
  WriteFile("take-a.so");
  WriteFile("other.so");
  WriteFile("notes.txt");
  WriteFile("take-b.so.1");
  // A bare suffix with no name before it does not count as a library.
  WriteFile(".so");
  ASSERT_EQ(mkdir((mFolder + "/take-dir.so").c_str(), 0700), 0);
  // The link points at a real library in the same folder, yet the expected outcomes leave it out:
  // links are not followed.
  ASSERT_EQ(symlink((mFolder + "/take-a.so").c_str(), (mFolder + "/take-link.so").c_str()), 0);
  // The same folder is given twice around a relative one, so a scan that did not drop the repeat
  // would probe take-a.so a second time.
  mOptions.mFolders = {mFolder, "relative/plugins", mFolder};

  const auto outcomes = Scan();
  EXPECT_EQ(outcomes, (std::map<std::string, Outcome>{{"other.so", Outcome::kNotTaken}, {"take-a.so", Outcome::kLoaded}}));
  // take-a.so was written first but other.so is probed first, so the files are visited in name
  // order and not in order of creation or directory listing.
  EXPECT_EQ(mScript.mCalls, (Calls{"probe other.so", "probe take-a.so", "load take-a.so", "add take-a.so"}));
  EXPECT_NE(std::find(mLog.begin(), mLog.end(), "Trellis: plug-in folder ignored, not an absolute path: relative/plugins"),
            mLog.end());
}

TEST_F(PluginLoaderTest, AnUnchangedLibraryComesFromTheCacheAndAChangedOneIsLoadedAgain) {
  WriteFile("take-a.so");
  // A fixed time lets the later step differ by exactly one second, whatever the clock says while
  // the test runs.
  SetTime("take-a.so", 1000000);
  EXPECT_EQ(Scan().at("take-a.so"), Outcome::kLoaded);

  EXPECT_EQ(Scan().at("take-a.so"), Outcome::kFromCache);
  // A library with a valid record goes through CreateModule and LoadFromCache, and is still handed
  // to AddModule.
  EXPECT_EQ(mScript.mCalls, (Calls{"create take-a.so", "cache take-a.so", "add take-a.so"})) << "no probe, no load";

  SetTime("take-a.so", 1000001);
  EXPECT_EQ(Scan().at("take-a.so"), Outcome::kLoaded);
  EXPECT_EQ(mScript.mCalls, (Calls{"probe take-a.so", "load take-a.so", "add take-a.so"}));
  // The reload replaced the record with the new time, so the cache is good again.
  EXPECT_EQ(Scan().at("take-a.so"), Outcome::kFromCache);

  // The content grows from 20 to 28 bytes while the time is set back to 1000001, so size alone has
  // to give the change away.
  WriteFile("take-a.so", "a longer library than before");  // same second, other size
  SetTime("take-a.so", 1000001);
  EXPECT_EQ(Scan().at("take-a.so"), Outcome::kLoaded);
}

TEST_F(PluginLoaderTest, UncacheableFailedAndUnusableCachesMeanLoadingAgain) {
  WriteFile("take-a.so");
  mScript.mCacheable = false;
  EXPECT_EQ(Scan().at("take-a.so"), Outcome::kLoaded);
  EXPECT_EQ(Scan().at("take-a.so"), Outcome::kLoaded) << "an uncacheable module is never taken from the cache";

  mScript.mCacheable = true;
  // Stores the record that the next scan tries to use.
  EXPECT_EQ(Scan().at("take-a.so"), Outcome::kLoaded);
  mScript.mCacheResult = zepcore::kResult_Failure;
  EXPECT_EQ(Scan().at("take-a.so"), Outcome::kLoaded);
  // When the cache is refused, the same scan falls back to the full path. The module made by
  // CreateModule is given up and a new one comes from the probe.
  EXPECT_EQ(mScript.mCalls,
            (Calls{"create take-a.so", "cache take-a.so", "probe take-a.so", "load take-a.so", "add take-a.so"}));
  mScript.mCacheResult = 0;

  // A failed load adds nothing and clears the record: the next scan loads again.
  mScript.mLoadResult = zepcore::kResult_Failure;
  // The fallback load above stored a fresh record. Changing the time makes it stale, so this scan
  // reaches Load instead of the cache.
  SetTime("take-a.so", 5);
  EXPECT_EQ(Scan().at("take-a.so"), Outcome::kFailed);
  EXPECT_EQ(mScript.mCalls, (Calls{"probe take-a.so", "load take-a.so"}));
  mScript.mLoadResult = 0;
  mScript.mLoadThrows = true;
  // Called directly because Scan drops mMessage. The exception does not leave LoadPlugins: its
  // text becomes the message of the entry.
  const auto entries = PluginLoader::LoadPlugins(mOptions);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].mOutcome, Outcome::kFailed);
  EXPECT_EQ(entries[0].mMessage, "the library is broken");
}

// The log says a library is cached for the next run only when its record reaches a store file.
TEST_F(PluginLoaderTest, TheLogSaysCachedOnlyWhenTheStoreFileKeepsTheRecord) {
  WriteFile("take-a.so");
  struct Case {
    const char* mWhat;
    UTF8String mStore;
    bool mCacheable;
    bool mHeadless;
    const char* mSaid;
  };
  // The store paths differ, so a record kept by one case cannot turn a later case's load into a
  // cache hit. A relative path is what puts the store in memory.
  const Case cases[] = {
      {"a store file", mRoot + "/one.sqlite3", true, false, " (cached for the next run)"},
      {"not cacheable", mRoot + "/two.sqlite3", false, false, " (not cacheable)"},
      {"a store in memory", "relative/registry.sqlite3", true, false,
       " (not cached: the registry store is not written this run)"},
      {"a headless run", mRoot + "/three.sqlite3", true, true, " (not cached: the registry store is not written this run)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mWhat);
    mOptions.mRegistryPath = c.mStore;
    mScript.mCacheable = c.mCacheable;
    // In later rounds this reads what the previous round set, so both fields that matter are
    // assigned again below.
    Keel::ApplicationInfo info = Keel::GetApplicationInfo();
    info.mType = Keel::kApplicationType_VideoEditing;
    info.mIsHeadless = c.mHeadless;
    wftest::WrenfoldProbe::SetApplicationInfo(info);
    mLog.clear();
    EXPECT_EQ(Scan().at("take-a.so"), Outcome::kLoaded);
    // Compares the complete log, so a scan that loads one library must write exactly this one
    // line.
    EXPECT_EQ(mLog, std::vector<std::string>{"Trellis: loaded " + mFolder + "/take-a.so" + c.mSaid});
  }
}

// A module whose plug-in did not start answers kResult_SuccessNoResult; its factory is still told and
// leaves it out, and the scan reports it failed.
TEST_F(PluginLoaderTest, AModuleWhosePluginDidNotStartIsReportedFailed) {
  WriteFile("take-a.so");
  mScript.mLoadResult = zepcore::kResult_SuccessNoResult;
  const auto entries = PluginLoader::LoadPlugins(mOptions);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].mOutcome, Outcome::kFailed);
  // The code is not zero and not a plain failure either. After kResult_Failure AddModule is not
  // called at all, while here the call list below still ends with "add".
  EXPECT_EQ(entries[0].mResult, zepcore::kResult_SuccessNoResult);
  EXPECT_EQ(entries[0].mMessage, "its plug-in did not start (load answered 0x20070000)");
  EXPECT_EQ(mScript.mCalls, (Calls{"probe take-a.so", "load take-a.so", "add take-a.so"}));
  EXPECT_EQ(Scan().at("take-a.so"), Outcome::kFailed) << "not cached: loaded again";
}

TEST_F(PluginLoaderTest, AHeadlessVideoEditingRunWritesNoRecord) {
  WriteFile("take-a.so");
  Keel::ApplicationInfo info = Keel::GetApplicationInfo();
  info.mType = Keel::kApplicationType_VideoEditing;
  info.mIsHeadless = true;
  wftest::WrenfoldProbe::SetApplicationInfo(info);
  EXPECT_EQ(Scan().at("take-a.so"), Outcome::kLoaded);
  // The second scan of an unchanged file loads again, which shows that the first one stored
  // nothing.
  EXPECT_EQ(Scan().at("take-a.so"), Outcome::kLoaded);
  // Seeded with a dummy name, so an empty list afterwards proves that GetValueNames cleared it and
  // did not simply leave it alone.
  std::vector<UTF16String> names{u"x"};
  Kiln::RegistryKey::Open(PluginLoader::GetRecordKeyPath(mFolder + "/take-a.so"), mOptions.mRegistryPath)
      .GetValueNames(names);
  EXPECT_TRUE(names.empty());

  // A record written before is still read.
  wftest::WrenfoldProbe::ResetApplicationInfo();
  // With the default application info the record is written, but this scan still has to load
  // because the headless scans left none. The next one, headless again, may use it.
  EXPECT_EQ(Scan().at("take-a.so"), Outcome::kLoaded);
  wftest::WrenfoldProbe::SetApplicationInfo(info);
  EXPECT_EQ(Scan().at("take-a.so"), Outcome::kFromCache);
}

TEST_F(PluginLoaderTest, FoldersOfTheSettingAreAbsoluteOnly) {
  auto& settings = zepcore::debug::DebugDatabase::Instance();
  // The setting is split at colons. "relative", the empty parts and "./two" are dropped, and
  // "/three/" keeps its trailing slash.
  settings.SetEntry("PLUGIN_PATH", "relative::/one:./two:/three/:");
  EXPECT_EQ(PluginLoader::GetPluginFolders(), (std::vector<UTF8String>{"/one", "/three/"}));
  settings.SetEntry("PLUGIN_PATH", mFolder);
  WriteFile("take-a.so");
  // With no folders in the options, LoadPlugins takes them from the setting.
  mOptions.mFolders.clear();
  EXPECT_EQ(Scan().at("take-a.so"), Outcome::kLoaded);
  // The database is one shared instance, so the entry would otherwise leak into later tests.
  settings.ClearEntry("PLUGIN_PATH");
}

}  // namespace
