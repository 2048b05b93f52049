#pragma once
// Reaching the control functions of a test plug-in on the very library the host has loaded.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace wftest {

// The environment names the plug-in folder under CTest; the build's own folder otherwise.
inline std::string TestPluginPath(const std::string& name) {
  const char* dir = std::getenv("WRENFOLD_TEST_PLUGIN_DIR");
#ifdef WRENFOLD_TEST_PLUGIN_DIR_DEFAULT
  const char* fallback = WRENFOLD_TEST_PLUGIN_DIR_DEFAULT;
#else
  const char* fallback = "WRENFOLD_TEST_PLUGIN_DIR-not-set";
#endif
  return std::string(dir ? dir : fallback) + "/" + name + ".so";
}

// Whether the process has the library loaded, without loading it.
inline bool IsInProcess(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

// Symbols of a library already in the process; never loads it (the host loads with RTLD_LOCAL).
class LoadedPluginSymbols {
 public:
  explicit LoadedPluginSymbols(const std::string& path) : mHandle(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {}
  ~LoadedPluginSymbols() {
    if (mHandle) dlclose(mHandle);
  }
  LoadedPluginSymbols(const LoadedPluginSymbols&) = delete;
  LoadedPluginSymbols& operator=(const LoadedPluginSymbols&) = delete;

  // The library is in the process and every bound function was found.
  bool IsAttached() const { return mHandle != nullptr && mBound; }

 protected:
  bool IsOpen() const { return mHandle != nullptr; }
  template <class F>
  void Bind(F& function, const char* name) {
    function = reinterpret_cast<F>(dlsym(mHandle, name));
    mBound = mBound && function != nullptr;
  }

 private:
  void* mHandle;
  bool mBound = true;
};

}  // namespace wftest
