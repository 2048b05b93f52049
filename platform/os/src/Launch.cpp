/*
 * Looks up programs and starts them with posix_spawn, passing this process's environment on.
 * LaunchApplication puts the program path in front of the arguments and hands the vector to the
 * replacement spawner if one is set, else to Spawn. It does not search PATH itself, so a bare name
 * has to go through FindExecutable first.
 */
#include "os/Launch.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

extern char** environ;

namespace wfos {
namespace {

std::mutex sSpawnerMutex;
LaunchSpawner::Spawner sSpawner;  // guarded by sSpawnerMutex

bool IsExecutableFile(const std::string& inPath) {
  struct stat st;
  return ::stat(inPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(inPath.c_str(), X_OK) == 0;
}

int Spawn(const std::string& inProgram, const std::vector<std::string>& inArgv) {
  // The pointers borrow the strings of inArgv, which outlive the call; posix_spawn finds the end
  // of the vector by the closing null.
  std::vector<char*> argv;
  for (const std::string& argument : inArgv) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int result = ::posix_spawn(&child, inProgram.c_str(), nullptr, nullptr, argv.data(), environ);
  if (result != 0) return result;
  // The application outlives the call; its exit status is collected so that it leaves no zombie.
  std::thread([child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

}  // namespace

std::string FindExecutable(const std::string& inProgram) {
  if (inProgram.empty()) return {};
  if (inProgram.find('/') != std::string::npos)
    return inProgram.front() == '/' && IsExecutableFile(inProgram) ? inProgram : std::string();
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "";
  // For a PATH of "/usr/bin::/bin" the pieces are "/usr/bin", "" and "/bin"; after the last one
  // start is 15, past the size of 14, which ends the loop.
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string folder = list.substr(start, end - start);
    // Relative entries would make the answer depend on the working folder.
    if (!folder.empty() && folder.front() == '/' && IsExecutableFile(folder + "/" + inProgram))
      return folder + "/" + inProgram;
    start = end + 1;
  }
  return {};
}

int LaunchApplication(const std::string& inProgram, const std::vector<std::string>& inArguments) {
  if (inProgram.empty() || inProgram.front() != '/') return ENOENT;
  std::vector<std::string> argv{inProgram};
  argv.insert(argv.end(), inArguments.begin(), inArguments.end());
  // The spawner is copied under the lock and called after its release, so a slow one does not hold
  // up other launches and one that calls Set does not deadlock.
  LaunchSpawner::Spawner spawner;
  {
    std::lock_guard<std::mutex> lock(sSpawnerMutex);
    spawner = sSpawner;
  }
  return spawner ? spawner(inProgram, argv) : Spawn(inProgram, argv);
}

void LaunchSpawner::Set(Spawner inSpawner) {
  std::lock_guard<std::mutex> lock(sSpawnerMutex);
  sSpawner = std::move(inSpawner);
}

}  // namespace wfos
