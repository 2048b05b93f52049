// SDK strings. A handle is a number and a check word; only the table decides what a handle names, so
// a plug-in may hand back any 16 bytes (never made, already freed, made up) and nothing is read for it.
#include <wrenfold/plugin/WrenfoldImporter.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "RuntimeLock.h"

namespace {

using pluginrt::ScopedLock;

constexpr uint64_t kCheckMix = 0x9E3779B97F4A7C15ull;

struct Handle {
  uint64_t mID;
  uint64_t mCheck;
};
static_assert(sizeof(Handle) == sizeof(ksSDKString));

class StringTable {
 public:
  bool Add(std::string text, ksSDKString& out) {
    ScopedLock lock(mMutex, "SDKString::New");
    const Handle handle{++mLastID, (mLastID * kCheckMix) ^ kCheckMix};
    try {
      mTexts.emplace(handle.mID, std::move(text));
    } catch (const std::bad_alloc&) {
      return false;
    }
    std::memcpy(out.mOpaque, &handle, sizeof handle);
    return true;
  }

  int32_t Copy(const ksSDKString& in, char* out, uint32_t capacity) {
    ScopedLock lock(mMutex, "SDKString::GetText");
    const std::string* text = Find(in);
    if (!text) return -1;
    if (out) std::memcpy(out, text->data(), std::min<size_t>(capacity, text->size()));
    return static_cast<int32_t>(std::min<size_t>(text->size(), INT32_MAX));
  }

  void Remove(const ksSDKString& in) {
    ScopedLock lock(mMutex, "SDKString::Dispose");
    if (Find(in)) mTexts.erase(IDOf(in));
  }

 private:
  static uint64_t IDOf(const ksSDKString& in) {
    Handle handle;
    std::memcpy(&handle, in.mOpaque, sizeof handle);
    return handle.mID;
  }
  const std::string* Find(const ksSDKString& in) {
    Handle handle;
    std::memcpy(&handle, in.mOpaque, sizeof handle);
    if (handle.mCheck != ((handle.mID * kCheckMix) ^ kCheckMix)) return nullptr;
    auto it = mTexts.find(handle.mID);
    return it == mTexts.end() ? nullptr : &it->second;
  }

  std::mutex mMutex;
  uint64_t mLastID = 0;                               // guarded by mMutex
  std::unordered_map<uint64_t, std::string> mTexts;  // guarded by mMutex
};

// Never destroyed: plug-ins may still free texts while the process shuts down.
StringTable& Table() {
  static StringTable* sTable = new StringTable;
  return *sTable;
}

}  // namespace

int32_t KsSDKStringNew(const char* inText, uint32_t inLength, ksSDKString* outString) {
  if (!outString) return kImpErr_OutOfMemory;
  std::memset(outString, 0, sizeof *outString);
  try {
    std::string text(inText && inLength > 0 ? inText : "", inText ? inLength : 0);
    return Table().Add(std::move(text), *outString) ? kImpErr_None : kImpErr_OutOfMemory;
  } catch (const std::bad_alloc&) {
    return kImpErr_OutOfMemory;
  }
}

int32_t KsSDKStringGetText(const ksSDKString* inString, char* outText, uint32_t inCapacity) {
  if (!inString) return -1;
  return Table().Copy(*inString, outText, inCapacity);
}

void KsSDKStringDispose(const ksSDKString* inString) {
  if (inString) Table().Remove(*inString);
}
