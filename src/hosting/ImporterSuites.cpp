/*
 * Implements three tables of C functions that plug-ins call back into the host. A call that names
 * an importer by callback instance ID checks its arguments first, then turns the ID into a
 * reference and forwards the work to that object's interface or to ImporterSuiteCalls. The body of
 * each suite function runs inside Guarded, so an exception becomes an error code chosen by the
 * suite. NotifyFilePath takes no ID: it copies the path and posts the delivery to an executor. The
 * Register functions at the end publish the tables under their suite names and versions.
 */
#include "hosting/ImporterSuites.h"

#include <cstring>
#include <optional>

#include "harrow/Backend.h"
#include "harrow/PluginDependencyRegistry.h"
#include "importers/ImporterSuiteCalls.h"
#include "ost/IDeferredProcessing.h"
#include "trellis/CallbackInstanceID.h"
#include "tundra/TundraSupport.h"
#include "zepcore/Executor.h"
#include "zepcore/Strings.h"

namespace Ost {
namespace {

using TundraSupport::kNWBadParameterError;
using TundraSupport::kNWFailureError;
using TundraSupport::kNWNoError;
using TundraSupport::SuiteError;

// Runs the body and turns anything it throws into the suite's answer for a failed host.
template <class Body>
SuiteError Guarded(SuiteError inOnException, Body&& inBody) {
  try {
    return inBody();
  } catch (...) {
    return inOnException;
  }
}

// The dependency registry of the object of the ID; empty for an unknown ID or another object.
Kiln::InterfaceRef<HW::IPluginDependencyRegistry> RegistryOf(int32_t inID) {
  return Kiln::InterfaceRef<HW::IPluginDependencyRegistry>(GetRefFromCallbackInstanceID(inID));
}

// Throws when the back end or its service is missing, so the caller must catch; here that is the
// task posted by NotifyFilePath.
void DeliverFilePath(const UTF16String& inPath) {
  const Kiln::InterfaceRef<HW::IBackend> backend = HW::GetBackend();
  if (!backend) throw Kiln::NullInterfaceException();
  const Kiln::InterfaceRef<HW::IFileNotificationService> service = backend->GetFileNotificationService();
  if (!service) throw Kiln::NullInterfaceException();
  service->NotifyFilePath(inPath);
}

// The tables are filled by position, so the functions must stand in the order of the suite
// struct's fields. They are static because registration hands out their addresses.
const ksDeferredProcessingSuite1 kDeferredProcessingSuite = {&DeferredProcessingSuite::QueueDeferredProcessing,
                                                             &DeferredProcessingSuite::SetIsPending};
const ksFileRegistrationSuite1 kFileRegistrationSuite = {&FileRegistrationSuite::SetDependency,
                                                         &FileRegistrationSuite::GetDependency,
                                                         &FileRegistrationSuite::DeleteDependency};
const ksImporterFileManagerSuite2 kImporterFileManagerSuite = {&ImporterFileManagerSuite::SetStreamFileCount,
                                                               &ImporterFileManagerSuite::NotifyFilePath};

}  // namespace

namespace DeferredProcessingSuite {

SuiteError QueueDeferredProcessing(int32_t inImporterID, uint32_t inIndex, uint32_t inSecond) {
  return Guarded(kKsSuiteErr_HostException, [&] {
    if (inImporterID == 0) return kNWBadParameterError;
    const Kiln::InterfaceRef<IDeferredProcessing> target(GetRefFromCallbackInstanceID(inImporterID));
    // The reference is empty for an unknown ID or an object without this interface. The request is
    // then dropped and still answers kNWNoError; only ID 0 is a bad parameter.
    if (target) target->QueueDeferredProcessing(inIndex, inSecond);
    return kNWNoError;
  });
}

SuiteError SetIsPending(int32_t inImporterID, uint8_t inPending) {
  return Guarded(kKsSuiteErr_HostException, [&] {
    if (inImporterID == 0) return kNWBadParameterError;
    // Any nonzero byte counts as pending. No result comes back from this call, so the plug-in gets
    // kNWNoError unless something throws.
    ImporterSuiteCalls::SetIsPending(GetRefFromCallbackInstanceID(inImporterID), inPending != 0);
    return kNWNoError;
  });
}

}  // namespace DeferredProcessingSuite

namespace FileRegistrationSuite {

SuiteError SetDependency(int32_t inImporterID, const char* inName, const char* inPath) {
  return Guarded(kNWFailureError, [&] {
    if (inImporterID == 0 || !inName || !inPath) return kNWBadParameterError;
    const Kiln::InterfaceRef<HW::IPluginDependencyRegistry> registry = RegistryOf(inImporterID);
    // A nonzero ID that leads to no registry is a failure, not a bad parameter, unlike ID 0 or a
    // null string above.
    if (!registry) return kNWFailureError;
    registry->SetDependency(zepcore::CodePageToUTF16(inName), zepcore::CodePageToUTF16(inPath));
    return kNWNoError;
  });
}

SuiteError GetDependency(int32_t inImporterID, const char* inName, char* outBuffer, uint32_t inBufferSize) {
  return Guarded(kNWFailureError, [&] {
    if (inImporterID == 0 || !inName || !outBuffer || inBufferSize == 0) return kNWBadParameterError;
    const Kiln::InterfaceRef<HW::IPluginDependencyRegistry> registry = RegistryOf(inImporterID);
    if (!registry) return kNWFailureError;
    const UTF16String path = registry->GetDependency(zepcore::CodePageToUTF16(inName));
    const UTF8String text = zepcore::UTF16ToCodePage(path);
    // The size is checked after conversion, in code page bytes plus the terminator: a text of 11
    // bytes needs a buffer of 12, and 11 is refused. Nothing is cut short, and the copy below
    // includes the terminator.
    if (path.empty() || text.size() + 1 > inBufferSize) return kNWFailureError;
    std::memcpy(outBuffer, text.c_str(), text.size() + 1);
    return kNWNoError;
  });
}

SuiteError DeleteDependency(int32_t inImporterID, const char* inName) {
  return Guarded(kNWFailureError, [&] {
    if (inImporterID == 0 || !inName) return kNWBadParameterError;
    const Kiln::InterfaceRef<HW::IPluginDependencyRegistry> registry = RegistryOf(inImporterID);
    if (!registry) return kNWFailureError;
    registry->DeleteDependency(zepcore::CodePageToUTF16(inName));
    return kNWNoError;
  });
}

}  // namespace FileRegistrationSuite

namespace ImporterFileManagerSuite {

SuiteError SetStreamFileCount(int32_t inImporterID, int32_t inStreamIndex, int32_t inFileCount) {
  return Guarded(kKsSuiteErr_HostException, [&] {
    if (inImporterID == 0) return kNWBadParameterError;
    const std::optional<Kiln::SInt32> answer =
        ImporterSuiteCalls::SetStreamFileCount(GetRefFromCallbackInstanceID(inImporterID), inStreamIndex, inFileCount);
    // No value means a bad parameter, while a negative value means the importer refused the count.
    // Zero and above are success.
    if (!answer) return kNWBadParameterError;
    return *answer < 0 ? kNWFailureError : kNWNoError;
  });
}

SuiteError NotifyFilePath(const ksUTF16Char* inPath) {
  return Guarded(kKsSuiteErr_HostException, [&] {
    if (!inPath) return kNWBadParameterError;
    // Copied now because the task runs later, when the plug-in may have freed or reused its
    // string.
    UTF16String path(reinterpret_cast<const char16_t*>(inPath));
    // Guarded covers only the posting. The task runs outside it and needs its own catch, and
    // kNWNoError tells the plug-in that the path was queued, not that it was delivered.
    zepcore::threads::CreateIOBoundExecutor()->Post(
        [path = std::move(path)] {
          try {
            DeliverFilePath(path);
          } catch (...) {
            // No back end or no service: the path is dropped.
          }
        },
        0);
    return kNWNoError;
  });
}

}  // namespace ImporterFileManagerSuite

SuiteError RegisterDeferredProcessingSuite() {
  return TundraSupport::RegisterSuite(kKsDeferredProcessingSuiteName, 1, &kDeferredProcessingSuite);
}

SuiteError RegisterFileRegistrationSuite() {
  return TundraSupport::RegisterSuite(kKsFileRegistrationSuiteName, 1, &kFileRegistrationSuite);
}

SuiteError RegisterImporterFileManagerSuite() {
  // The version must agree with the table's struct type: this suite is registered as 2 with
  // ksImporterFileManagerSuite2, the other two as 1.
  return TundraSupport::RegisterSuite(kKsImporterFileManagerSuiteName, 2, &kImporterFileManagerSuite);
}

}  // namespace Ost
