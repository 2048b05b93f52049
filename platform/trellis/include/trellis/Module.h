#pragma once
// A counted handle of a loaded shared library. Copies share the library; it is unloaded when the last
// handle goes. An empty handle stands for a library that could not be loaded.
#include <cstddef>
#include <memory>
#include <string_view>

#include "kiln/Types.h"

namespace Kiln {

class Module {
 public:
  // A block of read-only data the library exports (its resources).
  struct Resource {
    const void* mData = nullptr;
    size_t mSize = 0;
    explicit operator bool() const { return mData != nullptr; }
  };

  Module() = default;

  // dlopen of an absolute path (RTLD_NOW | RTLD_LOCAL). A relative path or a failed load gives an empty
  // handle and, when outError is given, the reason.
  static Module Open(const UTF8String& inAbsolutePath, UTF8String* outError = nullptr);

  explicit operator bool() const { return mLibrary != nullptr; }
  bool IsEmpty() const { return mLibrary == nullptr; }

  // The exported symbol, or null when the library has none by that name (or the handle is empty).
  void* GetEntryPoint(std::string_view inName) const;

  // Resource inType/inID: an empty resource when the library has none.
  Resource FindResource(std::string_view inType, SInt32 inID) const;
  size_t GetResourceSize(const Resource& inResource) const { return inResource.mSize; }
  // Gives a resource back; its data must not be used afterwards.
  void ReleaseResource(Resource& ioResource) const { ioResource = Resource{}; }

  const UTF8String& GetPath() const;
  // How many handles share this library (0 for an empty handle).
  long UseCount() const { return mLibrary.use_count(); }

 private:
  struct Library;
  std::shared_ptr<Library> mLibrary;
};

}  // namespace Kiln
