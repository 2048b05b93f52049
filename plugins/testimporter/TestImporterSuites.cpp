// The test importer's calls back into the host: host suites acquired by name and version through the
// basic suite, and the file-filter callback of the plug-in suite record, made from inside a plug-in
// call as a real plug-in makes them.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "TestImporterSuitesControl.h"

namespace {

// Runs one scripted call into the host from inside a plug-in call and keeps the outcome for the
// test. SetRequest stores the request; TestImporterRunSuiteRequest takes it when the matching
// selector arrives, lets Run make the call, and stores the result for GetResult. The mutex guards
// the request and the result but is not held while the host is being called.
std::mutex gSuitesMutex;
TestImporterSuiteRequest gRequest;
bool gRequestSet = false;
TestImporterSuiteResult gResult;

// Gives null when a link of the chain is missing; Run reports that as -100.
ksFileFilterFunc FileFilterCallbackOf(const ksImportHostRecord* host) {
  if (!host || !host->mPluginSuites) return nullptr;
  const auto* suites = static_cast<const ksPluginSuites*>(host->mPluginSuites);
  return suites->mUtilityFuncs ? suites->mUtilityFuncs->mGetFileFilter : nullptr;
}

// Calls one file-suite function on the acquired table.
int32_t CallFileSuite(const void* table, const TestImporterSuiteRequest& request, std::vector<char>& buffer,
                      int32_t& length) {
  // Two views of one table, and only the one the operation needs is read. The filter operations
  // use the version 1 layout on any version, so version 2 must begin with the same functions; the
  // extension operations need a version 2 table.
  const auto* v1 = static_cast<const ksFileSuite1*>(table);
  const auto* v2 = static_cast<const ksFileSuite2*>(table);
  char* data = buffer.empty() ? nullptr : buffer.data();
  switch (request.mOperation) {
    case kTestImporterSuiteOp_GetFileFilterLength:
      return v1->GetFileFilterLength(request.mArgument, &length);
    case kTestImporterSuiteOp_GetFileFilter:
      return v1->GetFileFilter(request.mArgument, request.mBufferSize, data);
    case kTestImporterSuiteOp_GetFileExtensionsLength:
      return v2->GetFileExtensionsLength(request.mArgument, &length);
    case kTestImporterSuiteOp_GetFileExtensions:
      return v2->GetFileExtensions(request.mArgument, request.mBufferSize, data);
    default:
      return 0;
  }
}

void Run(const TestImporterSuiteRequest& request, const ksImportHostRecord* host, TestImporterSuiteResult& result) {
  std::memset(&result, 0, sizeof result);
  result.mRan = 1;
  // Still -7 afterwards means that no length function wrote to it.
  result.mLength = -7;
  // The 'x' fill lets a test tell which bytes the host wrote.
  std::vector<char> buffer(request.mBufferSize, 'x');
  if (request.mOperation == kTestImporterSuiteOp_FileFilterCallback) {
    const ksFileFilterFunc callback = FileFilterCallbackOf(host);
    result.mCallResult = callback ? callback(static_cast<uint32_t>(request.mArgument),
                                             buffer.empty() ? nullptr : buffer.data(), request.mBufferSize)
                                  : -100;
  } else {
    const ksBasicSuite* basic = KsGetBasicSuite();
    result.mHadBasicSuite = basic != nullptr;
    if (!basic) return;
    const void* table = nullptr;
    result.mAcquireResult = basic->AcquireSuite(request.mSuiteName, request.mSuiteVersion, &table);
    result.mGotTable = table != nullptr;
    // Leaving here keeps mCallResult, mReleaseResult and mBufferSize at 0 and mLength at -7.
    if (result.mAcquireResult != kKsSuiteErr_None || !table) return;
    result.mCallResult = CallFileSuite(table, request, buffer, result.mLength);
    // Released only after the call, since the table is in use until then.
    result.mReleaseResult = basic->ReleaseSuite(request.mSuiteName, request.mSuiteVersion);
  }
  // With a buffer of 10000 the host may fill all of it, but the result keeps the first 8192 bytes.
  result.mBufferSize = static_cast<uint32_t>(std::min<size_t>(buffer.size(), kTestImporterSuiteBufferCapacity));
  if (result.mBufferSize > 0) std::memcpy(result.mBuffer, buffer.data(), result.mBufferSize);
}

}  // namespace

// Called by the entry point at every call.
void TestImporterRunSuiteRequest(int32_t selector, const ksImportHostRecord* host) {
  TestImporterSuiteRequest request;
  {
    std::lock_guard<std::mutex> lock(gSuitesMutex);
    // A call of another selector leaves the request waiting.
    if (!gRequestSet || gRequest.mSelector != selector) return;
    request = gRequest;
    // Cleared before running, so the request runs once even if the host calls the plug-in again
    // meanwhile.
    gRequestSet = false;
  }
  TestImporterSuiteResult result;
  // Runs unlocked: a nested call from the host would take gSuitesMutex again, and a std::mutex
  // locked twice by one thread can deadlock.
  Run(request, host, result);
  std::lock_guard<std::mutex> lock(gSuitesMutex);
  gResult = result;
}

WF_PLUGIN_API void TestImporterSuites_SetRequest(const TestImporterSuiteRequest* request) {
  std::lock_guard<std::mutex> lock(gSuitesMutex);
  gRequestSet = request != nullptr;
  if (request) {
    gRequest = *request;
    // Ends a name that fills the whole array, since the host reads it as a C string.
    gRequest.mSuiteName[sizeof gRequest.mSuiteName - 1] = 0;
  }
  // Puts mRan back to 0, so a test can tell that the new request has not run yet.
  std::memset(&gResult, 0, sizeof gResult);
}

WF_PLUGIN_API void TestImporterSuites_GetResult(TestImporterSuiteResult* result) {
  std::lock_guard<std::mutex> lock(gSuitesMutex);
  *result = gResult;
}
