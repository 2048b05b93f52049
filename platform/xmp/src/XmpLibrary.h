#pragma once
// exempi has a single xmp_init/xmp_terminate pair for the core and the file handlers. The layer
// keeps its own counts of core and file-handler starts and runs xmp_init when the first start
// arrives and xmp_terminate when the last one ends, so nested and mixed starts stay balanced.
#include <cstdint>
#include <mutex>
#include <string>

#include "zepcore/ScopedLock.h"

struct _XmpString;

namespace Xmp::detail {

// An exempi string for the length of a call.
class XmpString {
 public:
  XmpString();
  ~XmpString();
  XmpString(const XmpString&) = delete;
  XmpString& operator=(const XmpString&) = delete;
  _XmpString* Get() const { return mString; }
  std::string Text() const;

 private:
  _XmpString* mString;
};

// Fills the schema table from exempi's registry; the first started xmp_init calls it.
void ResolveSchemas();

class XmpLibrary {
 public:
  enum class Part { kCore, kFiles };

  // Never destroyed: callers may terminate from static destructors.
  static XmpLibrary& Instance();

  bool Start(Part part, const char* operation);
  void End(Part part, const char* operation);

  // Runs f with exempi guaranteed to stay started meanwhile; throws when it is not started.
  template <class F>
  auto WithStarted(const char* operation, F&& f) {
    zepcore::ScopedLock lock(mMutex, operation);
    ThrowIfNotStarted(operation);
    return f();
  }

  void FailNextCoreStart();
  uint32_t GetInitCount();
  uint32_t GetTerminateCount();
  bool IsStarted();

  // Throws the pending exempi error, if any, as an XmpError.
  static void ThrowIfError(const char* operation);
  // Throws unless exempi is started now.
  void RequireStarted(const char* operation);

 private:
  void ThrowIfNotStarted(const char* operation) const;
  uint32_t& CountOf(Part part) { return part == Part::kCore ? mCoreStarts : mFilesStarts; }

  std::mutex mMutex;
  uint32_t mCoreStarts = 0;
  uint32_t mFilesStarts = 0;
  bool mFailNextCoreStart = false;
  uint32_t mInitCount = 0;
  uint32_t mTerminateCount = 0;
};

}  // namespace Xmp::detail
