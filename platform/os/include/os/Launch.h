#pragma once
// Starting another application: posix_spawn with an argument vector, never a shell, so no argument is
// ever read as a command. The child is reaped in the background.
#include <functional>
#include <string>
#include <vector>

namespace wftest {
class WrenfoldProbe;
}

namespace wfos {

// Starts the program at an absolute path with the arguments after argv[0] (which is the program
// itself). 0 when it started, else the errno of the failure.
int LaunchApplication(const std::string& inProgram, const std::vector<std::string>& inArguments);

// The executable file of a program: an absolute path as it is, a bare name looked up in PATH; empty
// when there is none.
std::string FindExecutable(const std::string& inProgram);

// What LaunchApplication spawns with: the function receives what posix_spawn would.
class LaunchSpawner {
 public:
  using Spawner = std::function<int(const std::string& inProgram, const std::vector<std::string>& inArgv)>;
  LaunchSpawner() = delete;

 private:
  friend class wftest::WrenfoldProbe;
  // Replaces the spawning (empty restores it).
  static void Set(Spawner inSpawner);
};

}  // namespace wfos
