/*
 * Gives plug-ins two function tables, one for SDK strings and one for pixel buffers. Each entry is
 * a thin wrapper that runs the runtime's function inside CatchAllForModule, so a C++ exception
 * does not travel through the plug-in's frames and a fallback value comes back instead.
 * RegisterMediaImporterSuites hands the tables to the suite registry as version 1.
 */
#include "media/MediaImporterSuites.h"

#include "media/ModuleCallbackGuard.h"
#include "tundra/TundraSupport.h"
#include "wrenfold/plugin/WrenfoldMediaImporter.h"

namespace Wrenfold {
namespace {

// The runtime's functions, each behind the guard: the pixel host behind kpixNew is the frame
// library's code, which may throw.
int32_t StringNew(const char* inText, uint32_t inLength, ksSDKString* outString) {
  return CatchAllForModule(kMIHostFailure, [&] { return KsSDKStringNew(inText, inLength, outString); });
}
int32_t StringGetText(const ksSDKString* inString, char* outText, uint32_t inCapacity) {
  return CatchAllForModule(kMIHostFailure, [&] { return KsSDKStringGetText(inString, outText, inCapacity); });
}
void StringDispose(const ksSDKString* inString) {
  CatchAllForModule([&] { KsSDKStringDispose(inString); });
}

int32_t PixNew(int32_t inWidth, int32_t inHeight, uint32_t inPixelFormat, KPix** outPix) {
  const int32_t result =
      CatchAllForModule(kMIHostFailure, [&] { return kpixNew(inWidth, inHeight, inPixelFormat, outPix); });
  // After an exception the out pointer may not have been written; null keeps the plug-in from
  // using or disposing a stale value.
  if (result == kMIHostFailure && outPix) *outPix = nullptr;
  return result;
}
void PixDispose(KPix* inPix) {
  CatchAllForModule([&] { kpixDispose(inPix); });
}
char* PixGetPixels(KPix* inPix) {
  // A null pointer stands for an exception here, as 0 row bytes does below, because neither
  // function has a result code.
  return CatchAllForModule(static_cast<char*>(nullptr), [&] { return kpixGetPixels(inPix); });
}
int32_t PixGetRowbytes(KPix* inPix) {
  return CatchAllForModule(0, [&] { return kpixGetRowbytes(inPix); });
}

// The entries are matched by position, so their order must follow the suite structs. The tables
// are registered by address and need static lifetime.
constexpr ksSDKStringSuite1 kSDKStringSuite1{&StringNew, &StringGetText, &StringDispose};
constexpr ksKPixSuite1 kKPixSuite1{&PixNew, &PixDispose, &PixGetPixels, &PixGetRowbytes};

}  // namespace

Ost::TundraSupport::SuiteError RegisterMediaImporterSuites() {
  const Ost::TundraSupport::SuiteError strings =
      Ost::TundraSupport::RegisterSuite(kKsSDKStringSuiteName, 1, &kSDKStringSuite1);
  const Ost::TundraSupport::SuiteError pixels = Ost::TundraSupport::RegisterSuite(kKsKPixSuiteName, 1, &kKPixSuite1);
  // Both registrations are tried even if the first fails; when both fail, the error of the strings
  // is the one answered.
  return strings != Ost::TundraSupport::kNWNoError ? strings : pixels;
}

}  // namespace Wrenfold
