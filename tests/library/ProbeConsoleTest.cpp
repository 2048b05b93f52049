/*
 * Runs the wrenfold-probe program in a child process with a --console argument and checks its
 * output and its exit status. Each run gets a new temporary folder for its registry file, so no
 * result depends on an earlier run.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct ProbeRun {
  // The wait status from pclose, 0 for an exit with code 0; it stays -1 if the folder or the pipe
  // could not be made.
  int mStatus;
  std::string mOut;
};

// wrenfold-probe over the sample plug-ins with a capability cache of its own.
ProbeRun Probe(const std::string& arguments) {
  char pattern[] = "/tmp/wf_console_XXXXXX";
  if (!mkdtemp(pattern)) return {-1, ""};
  const std::string folder = pattern;
  // The arguments go to the shell as they are, so a caller quotes a command that contains a blank.
  // Standard error is dropped to keep mOut to the answer alone.
  const std::string command = "env WRENFOLD_REGISTRY_PATH='" + folder + "/registry.sqlite3' '" WRENFOLD_PROBE_PATH
                              "' --plugin-path '" WRENFOLD_SAMPLE_PLUGIN_DIR "' " + arguments + " 2>/dev/null";
  ProbeRun run{-1, ""};
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.mOut.append(buffer, n);
    // Waits for the child to end, so the folder is not removed under a running probe.
    run.mStatus = pclose(pipe);
  }
  std::system(("rm -rf '" + folder + "'").c_str());
  return run;
}

TEST(ProbeConsoleTest, DumpImporterListPrintsOneExtensionPerLine) {
  const ProbeRun run = Probe("--console 'Ost.DumpImporterList x'");
  EXPECT_EQ(run.mStatus, 0);
  EXPECT_EQ(run.mOut,
            "\r\n------------------------\r\nHalvard Importer List\r\n------------------------\r\n"
            "\r\ntestimporter2\r\nPriority = 50\r\nExtensions: \r\nTMV\r\nTM2;\r\nTMV\r\n\r\n"
            "\r\ntestimporter_sample\r\nPriority = 100\r\nExtensions: \r\nTMV;\r\nTMW\r\nTAU\r\nTST\r\n\r\n\r\n");
}

TEST(ProbeConsoleTest, FullListingAndPauseConformationAndUnknownCommand) {
  const ProbeRun full = Probe("--console Ost.DumpImporterList");
  EXPECT_EQ(full.mStatus, 0);
  EXPECT_NE(full.mOut.find("\r\ntestimporter_sample\r\nPriority = 100\r\n"
                           "Description 1: Test Movie (*.tmv,*.TMW)\r\nExtensions: TMV; TMW \r\n"),
            std::string::npos)
      << full.mOut;

  const ProbeRun pause = Probe("--console 'Ost.PauseConformation true'");
  EXPECT_EQ(pause.mStatus, 0);
  EXPECT_EQ(pause.mOut, "Pausing audio conformation\n");

  const ProbeRun unknown = Probe("--console 'Ost.NoSuchCommand'");
  // An unknown command shows only in the exit status; nothing reaches standard output.
  EXPECT_NE(unknown.mStatus, 0);
  EXPECT_EQ(unknown.mOut, "");
}

}  // namespace
