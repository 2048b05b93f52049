/*
 * Checks how a plug-in record made from a path loads its shared library, finds entry points and
 * resources in it, and lets it go. Creating the record loads nothing; the first request for an
 * entry point or a handle does. The record and the handles it gives out share one library, which
 * leaves the process when the last of them is gone. Several tests ask whether a library is in the
 * process, so each must release what it loaded before the next one starts.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "trellis/Plugin.h"
#include "support/LoadedPlugin.h"

namespace {

// The environment names the plug-in folder under CTest; the build's own folder otherwise.
std::string PluginDir() {
  const char* dir = std::getenv("WRENFOLD_TEST_PLUGIN_DIR");
  return dir ? dir : WRENFOLD_TEST_PLUGIN_DIR_DEFAULT;
}

std::string PluginPath(const char* name) { return PluginDir() + "/" + name + ".so"; }

UTF16String U16(const std::string& s) { return zepcore::UTF8ToUTF16(s); }

// Builds the number byte by byte, so neither alignment nor the host's byte order matters: bytes 53
// 54 46 57 give 0x57465453. The top byte is made unsigned before the shift, because as an int a
// value of 0x80 or more would not fit.
uint32_t ReadLE32(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

TEST(Plugin, LoadsOnDemandAndFindsEntryPointsAndResources) {
  const std::string path = PluginPath("testimporter");
  // Without this check a library left over from elsewhere would make the later "loads on demand"
  // checks meaningless.
  ASSERT_FALSE(wftest::IsInProcess(path));
  Kiln::InterfaceRef<Ost::IPlugin> plugin = Ost::PluginImpl::Create(U16(path));
  EXPECT_EQ(plugin->GetFullPath(), U16(path));
  EXPECT_EQ(plugin->GetTitle(), u"testimporter");
  EXPECT_EQ(plugin->GetMatchName().GetView(), "testimporter");
  EXPECT_FALSE(wftest::IsInProcess(path)) << "the record alone loads nothing";

  // Asking for an entry point loads the library.
  EXPECT_NE(plugin->GetEntryPoint(u"xImportEntry"), nullptr);
  EXPECT_EQ(plugin->GetEntryPoint(u"NoSuchEntry"), nullptr);
  EXPECT_TRUE(wftest::IsInProcess(path));

  Kiln::Module library = plugin->Load();
  ASSERT_TRUE(library);
  EXPECT_EQ(library.GetPath(), path);
  // Both ways lead to the same address, so the handle and the record refer to one loaded library.
  EXPECT_EQ(library.GetEntryPoint("xImportEntry"), plugin->GetEntryPoint(u"xImportEntry"));

  Kiln::Module::Resource impt = library.FindResource("IMPT", 1000);
  ASSERT_TRUE(impt);
  ASSERT_EQ(library.GetResourceSize(impt), 4u);
  EXPECT_EQ(ReadLE32(impt.mData), 0x57465453u);
  // Releasing also empties the resource handle passed in, as the next check shows.
  library.ReleaseResource(impt);
  EXPECT_FALSE(impt);
  EXPECT_FALSE(library.FindResource("IMPT", 1001));
  EXPECT_FALSE(library.FindResource("XXXX", 1000));
}

TEST(Plugin, ResourceKeepsItsLength) {
  // Sizes 6 and 5 are not multiples of four, so a length rounded or cut to whole 32-bit words
  // would be caught.
  for (const auto& [name, size] : {std::pair{"testimporter_impt6", 6u}, std::pair{"testimporter_impt5", 5u}}) {
    Kiln::InterfaceRef<Ost::IPlugin> plugin = Ost::PluginImpl::Create(U16(PluginPath(name)));
    Kiln::Module library = plugin->Load();
    ASSERT_TRUE(library) << name;
    Kiln::Module::Resource impt = library.FindResource("IMPT", 1000);
    ASSERT_TRUE(impt) << name;
    EXPECT_EQ(impt.mSize, size) << name;
  }
  // The temporary record dies at the end of this statement, and the handle alone keeps the library
  // usable.
  Kiln::Module bare = Ost::PluginImpl::Create(U16(PluginPath("testimporter_noimpt")))->Load();
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare.FindResource("IMPT", 1000));
}

TEST(Plugin, LibraryStaysLoadedWhileTheRecordOrAHandleLives) {
  const std::string path = PluginPath("testimporter_v7");
  // Declared outside the block so that it outlives the record.
  Kiln::Module handle;
  {
    Kiln::InterfaceRef<Ost::IPlugin> plugin = Ost::PluginImpl::Create(U16(path));
    {
      Kiln::Module first = plugin->Load();
      ASSERT_TRUE(first);
    }
    EXPECT_TRUE(wftest::IsInProcess(path)) << "released handle, record still there";
    handle = plugin->Load();
    // The first handle is already gone, so the count is one for the record and one for this
    // handle.
    EXPECT_EQ(handle.UseCount(), 2) << "record and this handle share one library";
  }
  EXPECT_TRUE(wftest::IsInProcess(path)) << "record gone, handle still out";
  // Drops the last reference, and the library must leave the process at once.
  handle = Kiln::Module();
  EXPECT_FALSE(wftest::IsInProcess(path));
}

TEST(Plugin, OnlyAbsolutePathsLoad) {
  const std::string dir = PluginDir();
  char saved[4096];
  // The working directory belongs to the whole process, so it is saved here and restored once the
  // relative paths have been tried.
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  // Both name an existing file from here; neither may be loaded or searched for.
  for (const char* relative : {"testimporter.so", "./testimporter.so"}) {
    Kiln::InterfaceRef<Ost::IPlugin> plugin = Ost::PluginImpl::Create(U16(relative));
    EXPECT_FALSE(plugin->Load()) << relative;
    EXPECT_EQ(plugin->GetEntryPoint(u"xImportEntry"), nullptr) << relative;
    EXPECT_FALSE(static_cast<Ost::PluginImpl*>(plugin.Get())->IsLoaded());
  }
  EXPECT_FALSE(wftest::IsInProcess(PluginPath("testimporter")));
  ASSERT_EQ(chdir(saved), 0);

  UTF8String error;
  EXPECT_FALSE(Kiln::Module::Open("", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(Kiln::Module::Open(dir + "/no-such-plugin.so", &error));
  // The error text was already filled by the empty path above, so looking for this file name shows
  // that it was written anew.
  EXPECT_NE(error.find("no-such-plugin"), std::string::npos) << error;
}

}  // namespace
