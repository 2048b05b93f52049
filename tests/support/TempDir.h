#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it at the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "zepcore/Strings.h"

namespace wftest {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "wf") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed for " << pattern;
    mPath = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(mPath, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return mPath; }
  std::string Native(const std::string& name = {}) const { return name.empty() ? mPath.string() : (mPath / name).string(); }
  UTF16String UTF16(const std::string& name) const { return zepcore::UTF8ToUTF16(Native(name)); }

  void WriteText(const std::string& name, const std::string& text) const {
    std::ofstream(Native(name), std::ios::binary) << text;
  }
  std::string ReadText(const std::string& name) const {
    std::ifstream in(Native(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path mPath;
};

// A test in a fresh folder, with the folder's paths and files at hand.
class TempDirTest : public testing::Test {
 protected:
  explicit TempDirTest(const std::string& prefix) : mTemp(prefix) {}

  UTF16String Path(const std::string& name) const { return mTemp.UTF16(name); }
  // The folder itself for an empty name.
  std::string Native(const std::string& name = {}) const { return mTemp.Native(name); }
  void WriteText(const std::string& name, const std::string& text) const { mTemp.WriteText(name, text); }
  std::string ReadText(const std::string& name) const { return mTemp.ReadText(name); }

  TempDir mTemp;
  const std::filesystem::path& mDir = mTemp.Path();
  const std::string mRoot = mTemp.Native();
};

}  // namespace wftest
