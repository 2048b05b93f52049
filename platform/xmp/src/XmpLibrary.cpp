/*
 * Counts core and file-handler starts separately and drives exempi's single init and terminate
 * from their shared zero state. One mutex guards the counts and flags, and errors leave as
 * XmpError.
 */
#include "XmpLibrary.h"

#include <exempi/xmp.h>

#include <string>

#include "xmp/XmpError.h"
#include "xmp/XmpStartCounts.h"

namespace Xmp::detail {

XmpLibrary& XmpLibrary::Instance() {
  static XmpLibrary* sInstance = new XmpLibrary;
  return *sInstance;
}

void XmpLibrary::ThrowIfError(const char* operation) {
  const int error = xmp_get_error();
  // exempi's negative codes are reported as positive numbers; 0 means no error and returns
  // normally.
  if (error != 0) throw XmpError(-error, std::string(operation) + ": XMP error " + std::to_string(-error));
}

void XmpLibrary::RequireStarted(const char* operation) {
  zepcore::ScopedLock lock(mMutex, operation);
  ThrowIfNotStarted(operation);
}

XmpString::XmpString() : mString(xmp_string_new()) {}
XmpString::~XmpString() { xmp_string_free(mString); }
std::string XmpString::Text() const { return std::string(xmp_string_cstr(mString), xmp_string_len(mString)); }

// The caller must hold mMutex, because both counts are read.
void XmpLibrary::ThrowIfNotStarted(const char* operation) const {
  if (mCoreStarts == 0 && mFilesStarts == 0)
    throw XmpError(kXmpErr_Unavailable, std::string(operation) + ": the XMP library is not initialised");
}

bool XmpLibrary::Start(Part part, const char* operation) {
  zepcore::ScopedLock lock(mMutex, operation);
  // A one-shot failure: the flag is cleared when used, so the next core start runs normally.
  // File-handler starts ignore it.
  if (part == Part::kCore && mFailNextCoreStart) {
    mFailNextCoreStart = false;
    return false;
  }
  if (mCoreStarts == 0 && mFilesStarts == 0) {
    // A failed init returns or throws before the count is raised, so the next Start tries again.
    if (!xmp_init()) {
      ThrowIfError(operation);
      return false;
    }
    ++mInitCount;
    ResolveSchemas();
  }
  ++CountOf(part);
  return true;
}

void XmpLibrary::End(Part part, const char* operation) {
  zepcore::ScopedLock lock(mMutex, operation);
  uint32_t& count = CountOf(part);
  // An End without a matching Start is ignored; decrementing would wrap the unsigned count.
  if (count == 0) return;
  --count;
  // Checked after the decrement, so only the last End of either part terminates exempi.
  if (mCoreStarts == 0 && mFilesStarts == 0) {
    xmp_terminate();
    ++mTerminateCount;
  }
}

void XmpLibrary::FailNextCoreStart() {
  zepcore::ScopedLock lock(mMutex, "Xmp::XmpLibrary::FailNextCoreStart");
  mFailNextCoreStart = true;
}

uint32_t XmpLibrary::GetInitCount() {
  zepcore::ScopedLock lock(mMutex, "Xmp::XmpLibrary::GetInitCount");
  return mInitCount;
}

uint32_t XmpLibrary::GetTerminateCount() {
  zepcore::ScopedLock lock(mMutex, "Xmp::XmpLibrary::GetTerminateCount");
  return mTerminateCount;
}

bool XmpLibrary::IsStarted() {
  zepcore::ScopedLock lock(mMutex, "Xmp::XmpLibrary::IsStarted");
  return mCoreStarts != 0 || mFilesStarts != 0;
}

}  // namespace Xmp::detail

namespace Xmp {
void XmpStartCounts::FailNextMetaInitialize() { detail::XmpLibrary::Instance().FailNextCoreStart(); }
uint32_t XmpStartCounts::InitCount() { return detail::XmpLibrary::Instance().GetInitCount(); }
uint32_t XmpStartCounts::TerminateCount() { return detail::XmpLibrary::Instance().GetTerminateCount(); }
bool XmpStartCounts::IsStarted() { return detail::XmpLibrary::Instance().IsStarted(); }
}  // namespace Xmp
