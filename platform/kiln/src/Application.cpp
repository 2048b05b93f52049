/*
 * Holds the one Application object of the process and finds the program's path: a non-empty
 * APPLICATION_PATH setting wins, else the target of /proc/self/exe, and the result is empty when
 * that link cannot be read.
 */
#include "kiln/Application.h"

#include <filesystem>
#include <system_error>

#include "zepcore/DebugDatabase.h"

namespace Kiln {

Application& Application::Instance() {
  static Application sApplication;
  return sApplication;
}

UTF16String Application::GetApplicationPath() const {
  const UTF8String setting = zepcore::debug::DebugDatabase::Instance().GetEntry("APPLICATION_PATH", "");
  if (!setting.empty()) return zepcore::UTF8ToUTF16(setting);
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? UTF16String() : zepcore::UTF8ToUTF16(program.string());
}

}  // namespace Kiln
