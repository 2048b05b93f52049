/*
 * Opens shared libraries with dlopen and looks up their symbols through one Library object shared
 * by the copies of a Module. Open refuses an unusable path before dlopen sees it, and otherwise
 * wraps the new handle; the lookups then go through that handle. Symbol and resource pointers lead
 * into the mapped library, so they may be used only while some handle still holds it.
 */
#include <dlfcn.h>

#include <string>

#include "trellis/Module.h"

namespace Kiln {

struct Module::Library {
  void* mHandle = nullptr;
  UTF8String mPath;

  Library(void* handle, UTF8String path) : mHandle(handle), mPath(std::move(path)) {}
  ~Library() { dlclose(mHandle); }
  // A second owner would close the same handle twice, so sharing goes through the shared_ptr
  // alone.
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
};

Module Module::Open(const UTF8String& inAbsolutePath, UTF8String* outError) {
  Module module;
  // Only absolute paths: anything else would be searched for along the library path.
  if (inAbsolutePath.empty() || inAbsolutePath.front() != '/') {
    if (outError) *outError = "not an absolute path";
    return module;
  }
  // c_str() ends at the first NUL, so dlopen would open a shorter path than the one kept in mPath.
  if (inAbsolutePath.find('\0') != UTF8String::npos) {
    if (outError) *outError = "path holds a NUL character";
    return module;
  }
  void* handle = dlopen(inAbsolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (outError) {
      const char* error = dlerror();
      *outError = error ? error : "dlopen failed";
    }
    return module;
  }
  module.mLibrary = std::make_shared<Library>(handle, inAbsolutePath);
  return module;
}

void* Module::GetEntryPoint(std::string_view inName) const {
  if (!mLibrary) return nullptr;
  // dlsym needs a zero-terminated name, which a string_view does not promise.
  const std::string name(inName);
  return dlsym(mLibrary->mHandle, name.c_str());
}

// Shared objects have no resources: a library exports resource <type> <id> as the byte array
// "WrenfoldResource_<type>_<id>" and its 32-bit length "WrenfoldResource_<type>_<id>_Size".
Module::Resource Module::FindResource(std::string_view inType, SInt32 inID) const {
  Resource resource;
  if (!mLibrary) return resource;
  const std::string name = "WrenfoldResource_" + std::string(inType) + "_" + std::to_string(inID);
  const void* data = dlsym(mLibrary->mHandle, name.c_str());
  const auto* size = static_cast<const uint32_t*>(dlsym(mLibrary->mHandle, (name + "_Size").c_str()));
  // Data without its length could not be read within bounds, so both symbols must exist.
  if (!data || !size) return resource;
  resource.mData = data;
  resource.mSize = *size;
  return resource;
}

const UTF8String& Module::GetPath() const {
  static const UTF8String sEmpty;
  return mLibrary ? mLibrary->mPath : sEmpty;
}

}  // namespace Kiln
