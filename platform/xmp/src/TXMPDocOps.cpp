#include "xmp/TXMPDocOps.h"

#include <mutex>

#include "zepcore/ScopedLock.h"

namespace {
struct AppNameStore {
  std::mutex mMutex;
  std::string mName;
};

AppNameStore& Store() {
  static AppNameStore* sStore = new AppNameStore;
  return *sStore;
}
}  // namespace

template <class tStringObj>
void TXMPDocOps<tStringObj>::SetAppName(const char* appName) {
  AppNameStore& store = Store();
  zepcore::ScopedLock lock(store.mMutex, "TXMPDocOps::SetAppName");
  store.mName = appName != nullptr ? appName : "";
}

template <class tStringObj>
tStringObj TXMPDocOps<tStringObj>::GetAppName() {
  AppNameStore& store = Store();
  zepcore::ScopedLock lock(store.mMutex, "TXMPDocOps::GetAppName");
  return tStringObj(store.mName);
}

template class TXMPDocOps<std::string>;
