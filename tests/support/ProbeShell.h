#pragma once
// Runs wrenfold-probe (WRENFOLD_PROBE_PATH, set by the test's target) as a user does, in a fresh
// folder with a capability cache and a media cache of its own, and the ffmpeg tool beside it.
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace wftest {

class ProbeShellTest : public TempDirTest {
 protected:
  ProbeShellTest(const std::string& inPrefix, std::string inPluginDir)
      : TempDirTest(inPrefix), mPluginDir(std::move(inPluginDir)) {}

  // The exit status; stdout goes to inOut, stderr to err.txt.
  int Shell(const std::string& command, const std::string& out = "/dev/null") {
    const int status = std::system((command + " >'" + out + "' 2>'" + Native("err.txt") + "' </dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The probe over the plug-in folder (or another), from the folder; stdout goes to out.txt.
  int Probe(const std::string& arguments, const std::string& inPluginDir = {}) {
    return Shell("cd '" + mRoot + "' && env WRENFOLD_REGISTRY_PATH='" + Native("registry.sqlite3") +
                     "' WRENFOLD_MEDIA_CACHE_DIR='" + Native("cache") + "' '" WRENFOLD_PROBE_PATH "' --plugin-path '" +
                     (inPluginDir.empty() ? mPluginDir : inPluginDir) + "' " + arguments,
                 Native("out.txt"));
  }
  // Every frame of the picture or video as 8-bit RGBA, one after another, as the ffmpeg tool decodes
  // it with the further options; empty when it cannot.
  std::vector<uint8_t> Rgba(const std::string& name, const std::string& options = {}) {
    if (Shell("ffmpeg -nostdin -v error -y -i '" + Native(name) + "' " + options + " -f rawvideo -pix_fmt rgba '" +
              Native("ref.rgba") + "'") != 0)
      return {};
    std::ifstream in(Native("ref.rgba"), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

 private:
  const std::string mPluginDir;
};

}  // namespace wftest
