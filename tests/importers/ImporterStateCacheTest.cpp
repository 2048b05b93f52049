// The importer-state cache over a real media cache folder and its real database: what a save leaves,
// what a load gives back, and every state it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/AudioImporterStream.h"
#include "hosting/ImporterInstance.h"
#include "importers/ImporterStateCache.h"
#include "keel/Keel.h"
#include "kiln/ClassFactory.h"
#include "ostfoundation/MediaAcceleratorDatabase.h"
#include "support/TempDir.h"
#include "video/VideoImporterStream.h"
#include "zepcore/DebugDatabase.h"
#include "support/WrenfoldProbeKeel.h"

namespace wftest {
namespace {

namespace fs = std::filesystem;
using Ost::FileImporterState;
using Ost::ImporterStateCache;
using zepcore::utility::Guid;

// Written into each state and passed to each load, where the two must match. It must not be zero,
// because the cache does not apply to a module without a count.
constexpr Kiln::UInt32 kSerializationCount = 7;

// The title gives each instance content of its own, so instances that were lost or swapped would
// show when saved and loaded states are compared.
Kiln::InterfaceRef<Ost::IImporterInstance> Instance(const UTF16String& title) {
  Kiln::InterfaceRef<Ost::ImporterInstance> instance(Ost::ImporterInstance::CreateInstance());
  instance->SetTitle(title);
  return Kiln::InterfaceRef<Ost::IImporterInstance>(instance);
}

class ImporterStateCacheTest : public testing::Test {
 protected:
  // The cache folder is looked up through this debug entry, so it has to point at the temporary
  // folder before the first save or load; otherwise the tests would work on another cache folder.
  void SetUp() override {
    zepcore::debug::DebugDatabase::Instance().SetEntry("MEDIA_CACHE_DIR", mCacheDir.Native());
    Ost::MediaAcceleratorDatabase::RegisterDatabaseClass();
    wftest::WrenfoldProbe::ResetApplicationInfo();
  }
  void TearDown() override {
    // The reset here matters to the next test too: its mHash is computed while the fixture is
    // constructed, before SetUp runs, and the hash depends on the application info.
    wftest::WrenfoldProbe::ResetApplicationInfo();
    zepcore::debug::DebugDatabase::Instance().ClearEntry("MEDIA_CACHE_DIR");
  }

  // An opened state of two files, without streams: what the cache checks is the shape.
  FileImporterState Opened() const {
    FileImporterState state;
    state.mVersion = FileImporterState::kVersion;
    state.mSerializationCount = kSerializationCount;
    state.mMediaState = mContent;
    state.mMembers.mOrigReel = u"Reel 1";
    state.mMediaFiles = {u"/media/one.mov", u"/media/two.mov"};
    // There must be as many stream groups as instances, here two of each; a state where the two
    // differ is refused on loading.
    state.mStreamGroups = {{}, {}};
    state.mInstances = {Instance(u"one"), Instance(u"two")};
    return state;
  }
  // A failed open carries only its result and the identity of the file it was made for: no media
  // files, stream groups or instances.
  FileImporterState Failed(Kiln::SInt32 result) const {
    FileImporterState state;
    state.mVersion = FileImporterState::kVersion;
    state.mSerializationCount = kSerializationCount;
    state.mMediaState = mContent;
    state.mOpenResult = result;
    return state;
  }

  std::optional<FileImporterState> Load(const Guid& content) {
    return mCache.Load(mMedia, mHash, content, kSerializationCount);
  }
  fs::path StateFile() const { return zepcore::UTF16ToUTF8(ImporterStateCache::StatePath(mMedia, mHash)); }
  // Asks the database directly, past the cache, so that a test can tell a missing record from a
  // missing state file. An empty path means there is no record.
  UTF16String Registered(const Guid& content) const {
    const Kiln::InterfaceRef<Ost::IMediaAcceleratorDatabase> database(
        Kiln::CreateClassInstanceRef(Ost::kMediaAcceleratorDatabaseClassID));
    UTF16String path;
    if (database->FindCacheFile(mHash, content, 0, UTF16String(ImporterStateCache::kKind), path) < 0) return {};
    return path;
  }

  TempDir mCacheDir{"wf-state-cache"};
  const UTF16String mMedia = u"/media/clip.mov";
  // This initializer reads mMedia, and members are initialized in the order of their declaration,
  // so mMedia has to stay above it.
  const Guid mHash = ImporterStateCache::BaseHash(mMedia, CL::BinaryData(), nullptr, u"plugin");
  const Guid mContent = Guid::CreateUnique();
  ImporterStateCache mCache;
};

TEST_F(ImporterStateCacheTest, ASavedStateIsRegisteredAndLoadsBackAsItWasSaved) {
  const FileImporterState saved = Opened();
  ASSERT_TRUE(mCache.Save(mMedia, mHash, mContent, saved));
  EXPECT_EQ(StateFile().parent_path(), mCacheDir.Path());
  // The file is named after the media file's stem and the state hash, so /media/clip.mov gives
  // "clip-<hash>.ims" and clips with the same name in different folders do not collide.
  EXPECT_EQ(StateFile().filename().string(), "clip-" + zepcore::UTF16ToUTF8(mHash.AsUTF16String()) + ".ims");
  EXPECT_EQ(Registered(mContent), ImporterStateCache::StatePath(mMedia, mHash));
  // Nothing but the state file and the database is left in the folder: the temporary went.
  for (const fs::directory_entry& entry : fs::directory_iterator(mCacheDir.Path()))
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();

  const std::optional<FileImporterState> loaded = Load(mContent);
  ASSERT_TRUE(loaded);
  // Loading creates new instance objects, so the states cannot be compared by their references;
  // their JSON text is compared instead.
  EXPECT_EQ(Ost::GetStateJSON(*loaded), Ost::GetStateJSON(saved));
}

TEST_F(ImporterStateCacheTest, ASecondSaveReplacesTheFirst) {
  // The first state differs from the second in result and instance count, so anything left of it
  // would show as -5 or as an empty instance list.
  ASSERT_TRUE(mCache.Save(mMedia, mHash, mContent, Failed(-5)));
  ASSERT_TRUE(mCache.Save(mMedia, mHash, mContent, Opened()));
  const std::optional<FileImporterState> loaded = Load(mContent);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->mOpenResult, 0);
  EXPECT_EQ(loaded->mInstances.size(), 2u);
}

TEST_F(ImporterStateCacheTest, AFailedOpenLoadsOnlyForTheUnchangedFile) {
  // A failure is cached like a success, and the load hands back the stored result. It holds only
  // for the content state it was saved with; a new Guid stands for a file that has changed since,
  // perhaps to one that can be opened.
  ASSERT_TRUE(mCache.Save(mMedia, mHash, mContent, Failed(static_cast<Kiln::SInt32>(0xA0070081))));
  const std::optional<FileImporterState> same = Load(mContent);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->mOpenResult, static_cast<Kiln::SInt32>(0xA0070081));
  EXPECT_FALSE(Load(Guid::CreateUnique())) << "a changed file is opened again";
}

TEST_F(ImporterStateCacheTest, AStateFileMovedAwayIsFoundThroughItsRecord) {
  ASSERT_TRUE(mCache.Save(mMedia, mHash, mContent, Opened()));
  const fs::path moved = mCacheDir.Path() / "elsewhere.ims";
  // After the rename nothing lies at the path computed from media and hash, so the load can
  // succeed only by following the database record, which is pointed at the new place under the
  // same hash, content state and kind.
  fs::rename(StateFile(), moved);
  const Kiln::InterfaceRef<Ost::IMediaAcceleratorDatabase> database(
      Kiln::CreateClassInstanceRef(Ost::kMediaAcceleratorDatabaseClassID));
  ASSERT_GE(database->RegisterCacheFile(mHash, mContent, mMedia, 0, UTF16String(ImporterStateCache::kKind),
                                        zepcore::UTF8ToUTF16(moved.string()), false),
            0);
  EXPECT_TRUE(Load(mContent));
  fs::remove(moved);
  EXPECT_FALSE(Load(mContent)) << "neither the file nor its record's file is there";
}

// Each case spoils the saved file; the load then gives nothing and does not throw.
struct Spoiled {
  const char* name;
  // Receives the path of the state file and the state that was saved there, so a case can write
  // back a slightly altered version of it.
  std::function<void(const fs::path&, const FileImporterState&)> spoil;
};

void WriteBytes(const fs::path& inPath, const std::string& inBytes) {
  // The stream is a temporary that is closed at the end of the statement, so the bytes are in the
  // file before the following load reads it.
  std::ofstream(inPath, std::ios::binary | std::ios::trunc) << inBytes;
}

// Writes each UTF-16 unit as two bytes, low byte first: "{" becomes 7B 00. The result always has
// an even length, which is why a single added byte is enough for the first case.
std::string UnitsOf(const UTF16String& inText) {
  std::string bytes;
  for (const char16_t unit : inText) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

TEST_F(ImporterStateCacheTest, AStateThatCannotBeUsedIsNotLoaded) {
  const std::vector<Spoiled> cases = {
      {"an odd number of bytes", [](const fs::path& p, const FileImporterState& s) {
         WriteBytes(p, UnitsOf(Ost::GetStateJSON(s)) + "x");
       }},
      {"no JSON", [](const fs::path& p, const FileImporterState&) { WriteBytes(p, UnitsOf(u"{\"mVersion\":")); }},
      {"over the size bound", [](const fs::path& p, const FileImporterState& s) {
         // The padding is made of UTF-16 spaces, which JSON allows after the value, so the text
         // stays well formed and its size alone is at fault. The explicit length 2 keeps the zero
         // byte in the string.
         std::string bytes = UnitsOf(Ost::GetStateJSON(s));
         while (bytes.size() <= ImporterStateCache::kMaxFileSize) bytes += std::string(" \0", 2);
         WriteBytes(p, bytes);
       }},
      {"another version", [](const fs::path& p, const FileImporterState& s) {
         UTF16String text = Ost::GetStateJSON(s);
         const UTF16String version = u"\"mVersion\":5";
         const size_t at = text.find(version);
         // If the version in the text is ever no longer 5, the replacement would find nothing and
         // leave a valid file behind; this check reports that directly.
         ASSERT_NE(at, UTF16String::npos);
         text.replace(at, version.size(), u"\"mVersion\":4");
         WriteBytes(p, UnitsOf(text));
       }},
      {"another serialization count", [](const fs::path& p, FileImporterState s) {
         s.mSerializationCount = kSerializationCount + 1;
         WriteBytes(p, UnitsOf(Ost::GetStateJSON(s)));
       }},
      {"fewer stream groups than instances", [](const fs::path& p, FileImporterState s) {
         // One stream group is left against two instances, so the text parses but its shape is
         // inconsistent.
         s.mStreamGroups.pop_back();
         WriteBytes(p, UnitsOf(Ost::GetStateJSON(s)));
       }},
  };
  for (const Spoiled& c : cases) {
    const FileImporterState state = Opened();
    // Every case starts from a fresh save that is shown to load, so the refusal afterwards can
    // only come from what the case did to the file.
    ASSERT_TRUE(mCache.Save(mMedia, mHash, mContent, state)) << c.name;
    ASSERT_TRUE(Load(mContent)) << c.name;
    c.spoil(StateFile(), state);
    EXPECT_FALSE(Load(mContent)) << c.name;
  }
}

TEST_F(ImporterStateCacheTest, ASaveThatCannotWriteLeavesNoRecord) {
  // A cache folder under a plain file cannot be made.
  mCacheDir.WriteText("plain", "file");
  zepcore::debug::DebugDatabase::Instance().SetEntry("MEDIA_CACHE_DIR", mCacheDir.Native("plain/cache"));
  EXPECT_FALSE(mCache.Save(mMedia, mHash, mContent, Opened()));
  // The real folder is set again before the checks, so that they look into the usable database,
  // where a record for the failed save must not appear.
  zepcore::debug::DebugDatabase::Instance().SetEntry("MEDIA_CACHE_DIR", mCacheDir.Native());
  EXPECT_TRUE(Registered(mContent).empty());
  EXPECT_FALSE(Load(mContent));
}

// Starts from arguments that are accepted and then breaks one condition at a time, so each refusal
// has a single cause.
TEST_F(ImporterStateCacheTest, TheCacheAppliesOnlyWhenEveryConditionHolds) {
  EXPECT_TRUE(mCache.Applies(kSerializationCount, mHash, mContent));
  EXPECT_FALSE(mCache.Applies(0, mHash, mContent)) << "a module without a serialization count";
  EXPECT_FALSE(mCache.Applies(kSerializationCount, Guid(), mContent)) << "a null state hash";
  EXPECT_FALSE(mCache.Applies(kSerializationCount, mHash, Guid())) << "a null content state";

  wftest::WrenfoldProbe::SetApplicationInfo({Keel::kApplicationType_Compositing, "Other", "1", false});
  EXPECT_FALSE(mCache.Applies(kSerializationCount, mHash, mContent)) << "another application";
  // Without this reset the last check would be refused because of the application and would say
  // nothing about Disable, which acts on the one cache object it is called on.
  wftest::WrenfoldProbe::ResetApplicationInfo();

  ImporterStateCache disabled;
  disabled.Disable();
  EXPECT_FALSE(disabled.Applies(kSerializationCount, mHash, mContent));
}

TEST_F(ImporterStateCacheTest, TheHashNamesPathPreferencesPluginAndApplication) {
  // Every entry after the first changes one input of mHash: the path, the preferences or the
  // plug-in name. Comparing all pairs also catches two different changes that lead to the same
  // hash.
  const std::vector<Guid> hashes = {
      mHash,
      ImporterStateCache::BaseHash(u"/media/other.mov", CL::BinaryData(), nullptr, u"plugin"),
      ImporterStateCache::BaseHash(mMedia, CL::BinaryData("p", 1), nullptr, u"plugin"),
      ImporterStateCache::BaseHash(mMedia, CL::BinaryData(), nullptr, u"another plugin"),
  };
  for (size_t i = 0; i < hashes.size(); ++i)
    for (size_t j = i + 1; j < hashes.size(); ++j) EXPECT_NE(hashes[i], hashes[j]) << i << " " << j;
  // Equal inputs must give an equal hash, or a saved state would never be found again. The
  // application is not an argument, so it is changed through the probe to show that it counts as
  // well.
  EXPECT_EQ(ImporterStateCache::BaseHash(mMedia, CL::BinaryData(), nullptr, u"plugin"), mHash);
  wftest::WrenfoldProbe::SetApplicationInfo({Keel::kApplicationType_Compositing, "Other", "1", false});
  EXPECT_NE(ImporterStateCache::BaseHash(mMedia, CL::BinaryData(), nullptr, u"plugin"), mHash);
}

}  // namespace
}  // namespace wftest
