// Sees every plug-in memory block the host frees: this definition of KsDisposePtr comes first in the
// process's symbol lookup and hands each block on to the plug-in runtime's own.
#include <dlfcn.h>

#include <mutex>
#include <set>

#include "InstanceTestFixture.h"

namespace wftest {
namespace {
std::mutex sDisposedMutex;
std::set<const void*> sDisposed;
}  // namespace

bool WasDisposed(const void* inBlock) {
  std::lock_guard<std::mutex> lock(sDisposedMutex);
  return sDisposed.count(inBlock) != 0;
}

void ClearDisposed() {
  std::lock_guard<std::mutex> lock(sDisposedMutex);
  sDisposed.clear();
}

}  // namespace wftest

extern "C" WF_PLUGIN_VISIBLE void KsDisposePtr(char* inPtr) {
  using DisposeFunc = void (*)(char*);
  static const DisposeFunc sNext = reinterpret_cast<DisposeFunc>(dlsym(RTLD_NEXT, "KsDisposePtr"));
  if (inPtr) {
    std::lock_guard<std::mutex> lock(wftest::sDisposedMutex);
    wftest::sDisposed.insert(inPtr);
  }
  sNext(inPtr);
}
