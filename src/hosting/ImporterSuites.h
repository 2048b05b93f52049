#pragma once
// The deferred processing, file registration and importer file manager suites: plug-ins ask for
// deferred work on an importer, mark it pending, record the files it depends on, and report how many
// files a stream keeps open and paths for the back end. The importer is named by the callback
// instance ID the host handed over. Nothing is thrown back into a plug-in: an exception answers
// kKsSuiteErr_HostException (deferred processing, importer file manager) or kNWFailureError (file
// registration).
#include <cstdint>

#include "tundra/SuiteErrors.h"
#include "wrenfold/plugin/WrenfoldImporter.h"

namespace Ost {

namespace DeferredProcessingSuite {
// 0 also for an unknown ID or an object without deferred processing.
TundraSupport::SuiteError QueueDeferredProcessing(int32_t inImporterID, uint32_t inIndex, uint32_t inSecond);
TundraSupport::SuiteError SetIsPending(int32_t inImporterID, uint8_t inPending);
}  // namespace DeferredProcessingSuite

namespace FileRegistrationSuite {
TundraSupport::SuiteError SetDependency(int32_t inImporterID, const char* inName, const char* inPath);
// kNWFailureError for a name without a path or a buffer that cannot hold it; the buffer is then
// left untouched.
TundraSupport::SuiteError GetDependency(int32_t inImporterID, const char* inName, char* outBuffer,
                                        uint32_t inBufferSize);
TundraSupport::SuiteError DeleteDependency(int32_t inImporterID, const char* inName);
}  // namespace FileRegistrationSuite

namespace ImporterFileManagerSuite {
// An unknown ID: bad parameter; a stream the importer does not have: kNWFailureError.
TundraSupport::SuiteError SetStreamFileCount(int32_t inImporterID, int32_t inStreamIndex, int32_t inFileCount);
// The path goes to the back end's file-notification service later, on an IO-bound thread.
TundraSupport::SuiteError NotifyFilePath(const ksUTF16Char* inPath);
}  // namespace ImporterFileManagerSuite

TundraSupport::SuiteError RegisterDeferredProcessingSuite();
TundraSupport::SuiteError RegisterFileRegistrationSuite();
TundraSupport::SuiteError RegisterImporterFileManagerSuite();

}  // namespace Ost
