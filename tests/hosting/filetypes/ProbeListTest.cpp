// wrenfold-probe --list as a user runs it: over copies of the sample plug-ins with a capability cache
// of its own. The second run prints the same and loads no plug-in; a changed plug-in, a damaged entry
// and a damaged store each mean loading again.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kiln/RegistryKey.h"
#include "trellis/PluginLoader.h"
#include "support/TempDir.h"

namespace {

// What one run of wrenfold-probe left behind, filled by Probe(). mStatus is the exit code, and
// stays -1 when the shell did not end by itself, so a comparison with 0 or 2 then fails instead of
// passing by chance.
struct ProbeRun {
  int mStatus = -1;
  std::string mOut;
  std::string mErr;

  // Searches standard error only, where the loading messages are looked for. The listing itself is
  // on standard output and is compared through mOut.
  bool Says(const std::string& text) const { return mErr.find(text) != std::string::npos; }
  size_t Count(const std::string& text) const {
    size_t count = 0;
    // Goes on one character after the last hit, not after its end, so overlapping hits count too:
    // "aa" in "aaa" gives 2.
    for (size_t at = mErr.find(text); at != std::string::npos; at = mErr.find(text, at + 1)) ++count;
    return count;
  }
};

// Runs the built probe program as a separate process. Nothing is shared with the test process but
// the files in the temporary folder, so whatever a second run knows of the first must have come
// from the store.
class ProbeList : public wftest::TempDirTest {
 protected:
  // Relative to the temporary folder, as ReadText() takes it; mRegistry is the same file as a full
  // path for the shell and for system calls. SetUp makes no store: tests that damage, lock or
  // compare it run the probe once before.
  static constexpr const char* kRegistry = "cache/registry.sqlite3";

  ProbeList() : TempDirTest("wf_probe") {}

  void SetUp() override {
    ASSERT_EQ(std::system(("mkdir -p '" + mPlugins + "' && cp '" WRENFOLD_SAMPLE_PLUGIN_DIR "'/*.so '" + mPlugins + "'").c_str()), 0);
  }

  // The arguments are pasted in without quotes and the shell splits them at spaces, so an argument
  // that holds a space needs its own quotes. Both output files have fixed names and are
  // overwritten by the next call, which rules out two calls at the same time in one test.
  ProbeRun Probe(const std::string& arguments) {
    const std::string out = Native("out.txt"), err = Native("err.txt");
    // The variables are set through env for this one process and leave the test's own environment
    // alone. Input comes from /dev/null, so the program can never wait for a terminal.
    const std::string command = "env WRENFOLD_PLUGIN_PATH='" + mPlugins + "' WRENFOLD_REGISTRY_PATH='" + mRegistry +
                                "' '" WRENFOLD_PROBE_PATH "' " + arguments + " >'" + out + "' 2>'" + err + "' </dev/null";
    ProbeRun run;
    const int status = std::system(command.c_str());
    // std::system answers a wait status, not an exit code: exit code 2 arrives as 512 on Linux.
    // WEXITSTATUS means something only after WIFEXITED, hence the -1 otherwise.
    run.mStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.mOut = ReadText("out.txt");
    run.mErr = ReadText("err.txt");
    return run;
  }
  // Must give the path exactly as the program prints it, because the tests search for it inside
  // the messages. The same string also leads to the plug-in's keys in the store.
  std::string Library(const char* name) const { return mPlugins + "/" + name + ".so"; }

  const std::string mPlugins = Native("plugins");
  const std::string mRegistry = Native(kRegistry);
};

TEST_F(ProbeList, TheSecondRunPrintsTheSameFromTheCacheWithoutLoadingPlugins) {
  const ProbeRun first = Probe("--list --verbose");
  ASSERT_EQ(first.mStatus, 0) << first.mErr;
  for (const char* name : {"testimporter2", "testimporter_sample"}) {
    // The words in brackets matter: a load that could not be stored is announced as "(not cached"
    // instead, as the test with the read-only store expects.
    EXPECT_TRUE(first.Says("Trellis: loaded " + Library(name) + " (cached for the next run)")) << first.mErr;
  }
  // Both modules with their priorities, the overlapping movie type and the extensions of each.
  for (const char* text : {"testimporter_sample\n", "  priority:     100\n", "testimporter2\n", "  priority:     50\n",
                           "    TMOV  Test Movie (*.tmv,*.TMW)\n", "      extensions: .TMV .TMW\n",
                           "    TMOV  Test Movie (second importer) (*.tmv)\n", "      extensions: .TM2 .TMV\n",
                           "      sub-type:   RAW   Raw frames\n", "  capabilities: copy, calculate-sizes, trim\n"}) {
    EXPECT_NE(first.mOut.find(text), std::string::npos) << text << "\n" << first.mOut;
  }

  const ProbeRun second = Probe("--list --verbose");
  ASSERT_EQ(second.mStatus, 0) << second.mErr;
  // Comparing the whole output means that whatever the listing prints, its order included, has to
  // survive the way through the store.
  EXPECT_EQ(second.mOut, first.mOut);
  // Covers more than the two names below: SetUp copies each sample library, and a load of any of
  // them would show here.
  EXPECT_FALSE(second.Says("Trellis: loaded")) << second.mErr;
  for (const char* name : {"testimporter2", "testimporter_sample"})
    EXPECT_TRUE(second.Says("Trellis: from cache " + Library(name) + " (library not loaded)")) << second.mErr;

  const ProbeRun json = Probe("--list --json");
  ASSERT_EQ(json.mStatus, 0) << json.mErr;
  // The order of the two options makes no difference to the output.
  EXPECT_EQ(Probe("--json --list").mOut, json.mOut);
  // A code is given as text and as a number made of its four characters, the first one highest:
  // 'R', 'L', 'E' and the space are 0x52, 0x4C, 0x45 and 0x20, so 0x524C4520, which is 1380730144.
  // The trailing space belongs to both forms.
  for (const char* text : {"\"title\": \"testimporter_sample\"", "\"priority\": 100", "\"priority\": 50",
                           "\"drawType\": \"WFT2\"", "\"extensions\": [\".TMV\", \".TMW\"]",
                           "{\"code\": \"RLE \", \"codeValue\": 1380730144, \"name\": \"Run-length frames\"}"}) {
    EXPECT_NE(json.mOut.find(text), std::string::npos) << text << "\n" << json.mOut;
  }
  // Without --verbose a good run says nothing on standard error.
  EXPECT_TRUE(json.mErr.empty()) << json.mErr;
}

TEST_F(ProbeList, MediaImporterModulesAreListedBesideImporterPlugins) {
  // Added to the copies from SetUp, so both kinds of module are listed in one run.
  ASSERT_EQ(std::system(("cp '" WRENFOLD_TESTMEDIA_PLUGIN_PATH "' '" + mPlugins + "/testmedia.so'").c_str()), 0);
  const ProbeRun run = Probe("--list");
  ASSERT_EQ(run.mStatus, 0) << run.mErr;
  // The path line is checked in two pieces, its label and its end, because the temporary folder
  // between them differs from run to run.
  for (const char* text : {"testimporter_sample\n  kind:         importer\n",
                           "testmedia\n  kind:         media importer\n  path:         ",
                           "/testmedia.so\n  priority:     10\n", "    0xFFFF0000  Test Media\n      extensions: .tmv\n",
                           "  Test Media Wide\n      extensions: .tmw\n      flags:      0xC (audio only, audio and video)\n"}) {
    EXPECT_NE(run.mOut.find(text), std::string::npos) << text << "\n" << run.mOut;
  }
  const ProbeRun json = Probe("--list --json");
  ASSERT_EQ(json.mStatus, 0) << json.mErr;
  // The type value is printed unsigned: 4294901761 is 0xFFFF0001, one above the 0xFFFF0000 of the
  // first type in the text listing. Taken as a signed number it would come out as -65535.
  for (const char* text : {"\"title\": \"testmedia\", \"matchName\": \"testmedia\", \"kind\": \"media importer\"",
                           "\"kind\": \"importer\"", "\"fileTypeValue\": 4294901761, \"description\": \"Test Media Wide\""}) {
    EXPECT_NE(json.mOut.find(text), std::string::npos) << text << "\n" << json.mOut;
  }
}

TEST_F(ProbeList, AChangedPluginADamagedEntryAndADamagedStoreAreLoadedAgain) {
  // The listing of this run is the measure for the later ones: however a plug-in's data was
  // obtained afterwards, standard output must not differ.
  const ProbeRun first = Probe("--list");
  ASSERT_EQ(first.mStatus, 0) << first.mErr;

  // A newer modification time: that plug-in only is loaded again.
  const timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
  // Sets access and modification time to 2000000000 seconds after the epoch, in the year 2033,
  // which cannot equal the time the fresh copy got. The content stays the same, so the time alone
  // has to cause the new load.
  ASSERT_EQ(utimensat(AT_FDCWD, Library("testimporter2").c_str(), later, 0), 0);
  ProbeRun run = Probe("--list --verbose");
  EXPECT_TRUE(run.Says("Trellis: loaded " + Library("testimporter2"))) << run.mErr;
  EXPECT_TRUE(run.Says("Trellis: from cache " + Library("testimporter_sample"))) << run.mErr;
  EXPECT_EQ(run.mOut, first.mOut);

  // A description count far beyond the stored pieces.
  {
    // The block ends the life of the key before the next probe process opens the same store.
    Kiln::RegistryKey key =
        Kiln::RegistryKey::Open(Ost::PluginLoader::GetModuleKeyPath(Library("testimporter_sample")), mRegistry);
    // If the key were not backed by the file, the damage would not reach the store and the next
    // run would find a good entry.
    ASSERT_TRUE(key.IsPersistent());
    ASSERT_EQ(key.SetUInt32Value(u"ImpHasDescription", 4000), 0);
  }
  run = Probe("--list --verbose");
  EXPECT_TRUE(run.Says("Trellis: cache of " + Library("testimporter_sample") + " not usable")) << run.mErr;
  EXPECT_TRUE(run.Says("Trellis: loaded " + Library("testimporter_sample"))) << run.mErr;
  EXPECT_EQ(run.mOut, first.mOut);
  // Nothing was touched since the last run, so a load here would mean that the damaged entry had
  // not been replaced.
  run = Probe("--list --verbose");
  EXPECT_FALSE(run.Says("Trellis: loaded")) << "the entry was written anew: " << run.mErr;

  // A store that is no database: every plug-in is loaded, nothing fails, the file is left as it is.
  std::ofstream(mRegistry, std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
  ::unlink((mRegistry + "-wal").c_str());
  ::unlink((mRegistry + "-shm").c_str());
  // The two SQLite side files were removed as well; otherwise pages of the earlier database could
  // still be found beside the overwritten file.
  run = Probe("--list --verbose");
  EXPECT_EQ(run.mStatus, 0) << run.mErr;
  // The "is" sets this message apart from the one about a single entry, which reads "cache of ...
  // not usable". There are at least two plug-ins, so a message for each of them would count 2 or
  // more.
  EXPECT_EQ(run.Count("is not usable"), 1u) << "told once, not per plug-in: " << run.mErr;
  EXPECT_FALSE(run.Says("(cached for the next run)")) << run.mErr;
  EXPECT_TRUE(run.Says("Trellis: loaded " + Library("testimporter_sample"))) << run.mErr;
  EXPECT_TRUE(run.Says("Trellis: loaded " + Library("testimporter2"))) << run.mErr;
  EXPECT_EQ(run.mOut, first.mOut);
  EXPECT_EQ(ReadText(kRegistry), std::string(4096, 'x'));
}

// A store without write permission (root held to it too) still serves the cache; a plug-in loaded
// meanwhile is not said to be cached, and the file stays as it was.
TEST_F(ProbeList, AReadOnlyStoreIsReadAndNothingIsSaidToBeCachedInIt) {
  const ProbeRun first = Probe("--list");
  ASSERT_EQ(first.mStatus, 0) << first.mErr;
  ASSERT_EQ(chmod(mRegistry.c_str(), 0444), 0);
  // Taken after the first run has filled the store, and compared at the end, after one run from
  // the cache and one that had something new to store.
  const std::string stored = ReadText(kRegistry);

  ProbeRun run = Probe("--list --verbose");
  EXPECT_EQ(run.mOut, first.mOut);
  for (const char* name : {"testimporter2", "testimporter_sample"})
    EXPECT_TRUE(run.Says("Trellis: from cache " + Library(name))) << run.mErr;
  EXPECT_TRUE(run.Says("capability cache " + mRegistry + ", not written this run")) << run.mErr;

  const timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Library("testimporter2").c_str(), later, 0), 0);
  run = Probe("--list --verbose");
  EXPECT_EQ(run.mOut, first.mOut);
  EXPECT_TRUE(run.Says("Trellis: loaded " + Library("testimporter2") + " (not cached")) << run.mErr;
  // Searched without the opening bracket, so the phrase is caught in whatever wording surrounds
  // it.
  EXPECT_FALSE(run.Says("cached for the next run")) << run.mErr;
  EXPECT_TRUE(run.Says("Trellis: from cache " + Library("testimporter_sample"))) << run.mErr;
  // Compared with == inside EXPECT_TRUE because EXPECT_EQ would print two binary files on a
  // failure.
  EXPECT_TRUE(ReadText(kRegistry) == stored) << "the store file was changed";
}

// A start whose plug-ins are all unchanged only reads the store: the file and its journal keep every
// byte.
TEST_F(ProbeList, AWarmStartLeavesTheStoreByteForByte) {
  const ProbeRun first = Probe("--list");
  ASSERT_EQ(first.mStatus, 0) << first.mErr;
  const std::string journal = std::string(kRegistry) + "-wal";
  // Both files are kept because SQLite in write-ahead mode puts new data into the -wal file first.
  // A write could leave the main file unchanged and show only there.
  const std::string stored = ReadText(kRegistry), journaled = ReadText(journal);

  const ProbeRun warm = Probe("--list --verbose");
  ASSERT_EQ(warm.mStatus, 0) << warm.mErr;
  // Fatal, because after a load the store may rightly have been written and the comparisons below
  // would say nothing.
  ASSERT_FALSE(warm.Says("Trellis: loaded")) << warm.mErr;
  EXPECT_TRUE(ReadText(kRegistry) == stored) << "the store file was written";
  EXPECT_TRUE(ReadText(journal) == journaled) << "the journal was written";
}

// Two hosts started over and over at the same time on one new store: every run succeeds with the
// store (none falls back to memory), and the store ends with every plug-in's record.
TEST_F(ProbeList, TwoProcessesStartingTogetherTwentyTimesShareTheStore) {
  constexpr int kRuns = 20;
  // Each thread writes only its own element, and its own output files, so no lock is needed. The
  // main thread reads them after the join.
  std::string outputs[2];
  std::thread hosts[2];
  for (int host = 0; host < 2; ++host) {
    hosts[host] = std::thread([&, host] {
      const std::string out = Native("out" + std::to_string(host)), err = Native("err" + std::to_string(host));
      for (int run = 0; run < kRuns; ++run) {
        // Probe() cannot be used here: it writes to one fixed pair of files, which the two threads
        // would overwrite for each other.
        const std::string command = "env WRENFOLD_PLUGIN_PATH='" + mPlugins + "' WRENFOLD_REGISTRY_PATH='" +
                                    mRegistry + "' '" WRENFOLD_PROBE_PATH "' --list >'" + out + "' 2>'" + err +
                                    "' </dev/null";
        const int status = std::system(command.c_str());
        // The run's verdict and its messages go into one text. The search for "failed" below
        // therefore also catches a message with that word from a run that ended with 0.
        outputs[host] += "run " + std::to_string(run) + ": " +
                         (WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ok" : "failed") + "\n" +
                         ReadText("err" + std::to_string(host));
        // The listing of the first run is enough, as that is the one in which both processes meet
        // a store that does not exist yet.
        if (run == 0) outputs[host] += ReadText("out" + std::to_string(host));
      }
    });
  }
  for (std::thread& host : hosts) host.join();
  for (const std::string& said : outputs) {
    EXPECT_EQ(said.find("failed"), std::string::npos) << said;
    EXPECT_EQ(said.find("not usable"), std::string::npos) << said;
    EXPECT_NE(said.find("testimporter_sample\n"), std::string::npos) << said;
  }

  for (const char* name : {"testimporter2", "testimporter_sample"}) {
    SCOPED_TRACE(name);
    // The store is read directly from the test process. A result of 0 shows that the value is
    // there; what it holds is not compared.
    UTF16String factory;
    EXPECT_EQ(Kiln::RegistryKey::Open(Ost::PluginLoader::GetRecordKeyPath(Library(name)), mRegistry)
                  .GetStringValue(u"ModuleFactory", factory),
              0);
    Kiln::UInt32 drawType = 0;
    EXPECT_EQ(Kiln::RegistryKey::Open(Ost::PluginLoader::GetModuleKeyPath(Library(name)), mRegistry)
                  .GetUInt32Value(u"ImpDrawType", drawType),
              0);
  }
}

TEST_F(ProbeList, OptionsAndErrorsFollowTheUsualRules) {
  struct Case {
    const char* mArguments;
    int mStatus;
    const char* mStdoutHas;
    const char* mStderrHas;
  };
  const Case cases[] = {
      {"--help", 0, "Usage: wrenfold-probe --list", ""},
      {"--version", 0, "wrenfold-probe " WRENFOLD_VERSION "\n", ""},
      {"", 2, "", "wrenfold-probe: no action given"},
      {"--json", 2, "", "nothing to do: give --list"},
      {"--list --frobnicate", 2, "", "wrenfold-probe: unknown option: --frobnicate"},
      {"--list --plugin-path", 2, "", "option --plugin-path needs a value"},
      {"--list --plugin-path plugins", 2, "", "plug-in folder is not an absolute path: plugins"},
      {"--list --plugin-path=/nonexistent/folder", 0, "No importer modules.", ""},
      {"--list --plugin-path=/a::/b:", 0, "No importer modules.", ""},
  };
  // A mistake in the arguments ends with 2 and a hint at --help. A plug-in folder that does not
  // exist is no mistake: the run ends with 0 and lists no modules.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mArguments);
    const ProbeRun run = Probe(c.mArguments);
    EXPECT_EQ(run.mStatus, c.mStatus);
    EXPECT_NE(run.mOut.find(c.mStdoutHas), std::string::npos) << run.mOut;
    EXPECT_NE(run.mErr.find(c.mStderrHas), std::string::npos) << run.mErr;
    if (c.mStatus == 2) {
      EXPECT_NE(run.mErr.find("Try 'wrenfold-probe --help'"), std::string::npos);
    }
  }
}

}  // namespace
