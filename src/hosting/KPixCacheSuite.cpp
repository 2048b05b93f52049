/*
 * Translates the C-style calls of plug-ins into operations on two kinds of host cache. Stream and
 * raw frames go through ImporterSuiteCalls to the importer behind a callback ID, while named
 * frames go by GUID to PT::SharedVideoFrameCache, which needs no importer. An entry point checks
 * its arguments, turns KPix handles into frame interfaces or back, and reduces the cache's answer
 * to a suite error, all inside Guarded. The simpler stream-frame calls forward to the color
 * profile variants with the missing arguments null. Plug-ins reach these functions through two
 * constant tables, which RegisterKPixCacheSuite publishes by version.
 */
#include "hosting/KPixCacheSuite.h"

#include <cstring>

#include "calder/BinaryData.h"
#include "harrow/FrameFormat.h"
#include "importers/ImporterSuiteCalls.h"
#include "pictor/KPix.h"
#include "pictor/PixelFormats.h"
#include "pictor/SharedVideoFrameCache.h"
#include "trellis/CallbackInstanceID.h"
#include "tundra/SDKString.h"
#include "tundra/TundraSupport.h"
#include "zepcore/Guid.h"

namespace Ost::KPixCacheSuite {
namespace {

using FrameRef = Kiln::InterfaceRef<CL::IVideoFrame>;
using AccessRef = Kiln::InterfaceRef<PT::IVideoFrameMemoryAccess>;

template <class Body>
SuiteError Guarded(Body&& inBody) {
  // The whole body has to run inside this try, including interface conversions and allocations;
  // references held by the body are released while the stack unwinds, before the error is
  // returned.
  try {
    return inBody();
  } catch (...) {
    return kKsSuiteErr_HostException;
  }
}

// A negative size describes no data; a pointer with size 0 is refused as the data block refuses it.
bool MakePrivateData(const void* inData, int32_t inSize, CL::BinaryData& outData) {
  // Null data succeeds whatever the size and leaves outData as the caller made it. So null with
  // size 5 is accepted as no private data, while a real pointer with size 0 or -1 is refused.
  if (!inData) return true;
  if (inSize <= 0) return false;
  outData = CL::BinaryData(inData, static_cast<uint64_t>(inSize));
  return true;
}

// The frame name; the null GUID names nothing.
bool ParseName(const char* inName, zepcore::utility::Guid& outGuid) {
  // This test must come first, because building a string_view from a null pointer is undefined.
  if (!inName) return false;
  outGuid = zepcore::utility::Guid(std::string_view(inName));
  return outGuid != zepcore::utility::kNullGuid;
}

// The shared cache's operation on the named frame.
SuiteError OnNamedFrame(const char* inName, void (*inOperation)(const Kiln::Guid&)) {
  // The operation returns nothing, so kKsSuiteErr_None says only that the name was usable and
  // nothing was thrown, not that the cache held such a frame.
  return Guarded([&] {
    zepcore::utility::Guid name;
    if (!ParseName(inName, name)) return kKsSuiteErr_BadParameter;
    inOperation(name);
    return kKsSuiteErr_None;
  });
}

// A KPix handle is a pointer to a pointer, so both levels are tested before the second is used. An
// empty result is the one sign of failure, which callers report as kKsSuiteErr_BadParameter.
Kiln::InterfaceRef<Kiln::KilnUnknown> MappingOf(KPix** inPix) {
  if (!inPix || !*inPix) return {};
  return PT::GetKPixHandFrameMapping(*inPix);
}

// Only the pixel format, width and height come from the plug-in's entry; the other fields are the
// same for every lookup.
HW::FrameFormat FormatOf(const ksKPixCacheFormat& inEntry) {
  HW::FrameFormat format;
  // A zero pixel format in the entry is a wildcard and must not go through the SDK conversion.
  format.mPixelFormat = inEntry.mPixelFormat == 0 ? zepmediatypes::kPixelFormat_Any
                                                   : PT::SDKToHWPixelFormat(inEntry.mPixelFormat);
  format.mFrameRect = HW::FrameRect{0, 0, inEntry.mWidth, inEntry.mHeight};
  format.mPixelAspectRatio = zepmediatypes::kPixelAspectRatio_Any;
  format.mFieldType = static_cast<zepmediatypes::FieldType>(4);
  format.mRenderQuality = zepmediatypes::kRenderQuality_Draft;
  return format;
}

}  // namespace

zepmediatypes::ColorProfile MakeColorProfile(const ksSDKString* inName, const void* inData, int32_t inSize) {
  UTF8String name;
  if (!inName || !SDKString::Find(*inName, name) || name.empty()) return {};
  std::vector<std::uint8_t> data;
  // Unlike private data, profile data with a bad size is no error: the profile keeps its name and
  // has empty data. The bytes are copied, so the profile does not depend on the plug-in's buffer
  // after the call.
  if (inData && inSize >= 1) {
    const auto* bytes = static_cast<const std::uint8_t*>(inData);
    data.assign(bytes, bytes + inSize);
  }
  return zepmediatypes::ColorProfile(std::move(name), std::move(data));
}

SuiteError AddFrameToCacheWithColorProfile(int32_t inImporterID, int32_t inStreamIndex, KPix** inPix, uint32_t inFrame,
                                           const void* inPrivateData, int32_t inPrivateDataSize,
                                           const ksSDKString* inProfileName, const void* inProfileData,
                                           int32_t inProfileDataSize) {
  return Guarded([&] {
    const Kiln::InterfaceRef<Kiln::KilnUnknown> mapping = MappingOf(inPix);
    if (!mapping) return kKsSuiteErr_BadParameter;
    const Kiln::InterfaceRef<Kiln::KilnUnknown> importer = GetRefFromCallbackInstanceID(inImporterID);
    if (!importer) return kKsSuiteErr_BadParameter;
    // The frame is obtained through the mapping's memory access interface; an empty result means
    // the KPix cannot be cached as a video frame.
    const FrameRef frame{AccessRef(mapping)};
    if (!frame) return kKsSuiteErr_BadParameter;
    CL::BinaryData privateData;
    // Refused private data answers the same code as a thrown exception, not the
    // kKsSuiteErr_BadParameter of the neighbouring checks.
    if (!MakePrivateData(inPrivateData, inPrivateDataSize, privateData)) return kKsSuiteErr_HostException;
    // The stream index is sign-extended, so -1 becomes the largest 64-bit value, and a frame
    // number above 2147483647 turns negative. GetFrameFromCacheWithColorProfile converts both in
    // the same way; the two must stay alike or stored frames would not be found again.
    const std::optional<Kiln::SInt32> answer = ImporterSuiteCalls::AddFrameToCache(
        importer, frame, static_cast<Kiln::UInt64>(static_cast<Kiln::SInt64>(inStreamIndex)),
        static_cast<Kiln::SInt32>(inFrame), privateData, MakeColorProfile(inProfileName, inProfileData, inProfileDataSize));
    // No answer at all is reported as a bad parameter, apart from a negative answer, which is a
    // failure of the cache call itself.
    if (!answer) return kKsSuiteErr_BadParameter;
    return *answer < 0 ? kKsSuiteErr_Failure : kKsSuiteErr_None;
  });
}

// Tries the formats in the order given and returns the first hit, so callers should list the
// preferred format first. With three entries and a hit on the second, the third is never asked
// for.
SuiteError GetFrameFromCacheWithColorProfile(int32_t inImporterID, int32_t inStreamIndex, uint32_t inFrame,
                                             int32_t inCount, const ksKPixCacheFormat* inFormats, KPix** outPix,
                                             const void* inPrivateData, int32_t inPrivateDataSize,
                                             const ksSDKString* inProfileName, const void* inProfileData,
                                             int32_t inProfileDataSize) {
  return Guarded([&] {
    if (!outPix || inCount < 1 || !inFormats) return kKsSuiteErr_BadParameter;
    const Kiln::InterfaceRef<Kiln::KilnUnknown> importer = GetRefFromCallbackInstanceID(inImporterID);
    if (!importer) return kKsSuiteErr_BadParameter;
    CL::BinaryData privateData;
    if (!MakePrivateData(inPrivateData, inPrivateDataSize, privateData)) return kKsSuiteErr_HostException;
    const zepmediatypes::ColorProfile profile = MakeColorProfile(inProfileName, inProfileData, inProfileDataSize);
    for (int32_t i = 0; i < inCount; ++i) {
      // A fresh reference for each format keeps anything left by a failed attempt from passing as
      // the next one's hit.
      FrameRef frame;
      const std::optional<Kiln::SInt32> answer = ImporterSuiteCalls::GetFrameFromCache(
          importer, frame, static_cast<Kiln::UInt64>(static_cast<Kiln::SInt64>(inStreamIndex)),
          static_cast<Kiln::SInt32>(inFrame), FormatOf(inFormats[i]), privateData, profile);
      // A missing answer ends the search at once, whereas a negative one only moves on to the next
      // format.
      if (!answer) return kKsSuiteErr_BadParameter;
      // A successful answer without a frame counts as a miss.
      if (*answer >= 0 && frame) {
        *outPix = PT::NewKPixFromVideoFrame(frame);
        // Once a frame is found the search is over: if no KPix can be made for it, *outPix is null
        // and later formats are not tried.
        return *outPix ? kKsSuiteErr_None : kKsSuiteErr_Failure;
      }
    }
    // After a complete miss *outPix has not been written, so the caller must go by the error code.
    return kKsSuiteErr_Failure;
  });
}

// Stores with empty private data and an empty profile, which is also what GetFrameFromCache1 asks
// with.
SuiteError AddFrameToCache1(int32_t inImporterID, int32_t inStreamIndex, KPix** inPix, uint32_t inFrame) {
  return AddFrameToCacheWithColorProfile(inImporterID, inStreamIndex, inPix, inFrame, nullptr, 0, nullptr, nullptr, 0);
}

SuiteError GetFrameFromCache1(int32_t inImporterID, int32_t inStreamIndex, uint32_t inFrame, int32_t inCount,
                              const ksKPixCacheFormat* inFormats, KPix** outPix) {
  return GetFrameFromCacheWithColorProfile(inImporterID, inStreamIndex, inFrame, inCount, inFormats, outPix, nullptr,
                                           0, nullptr, nullptr, 0);
}

SuiteError AddFrameToCache(int32_t inImporterID, int32_t inStreamIndex, KPix** inPix, uint32_t inFrame,
                           const void* inPrivateData, int32_t inPrivateDataSize) {
  return AddFrameToCacheWithColorProfile(inImporterID, inStreamIndex, inPix, inFrame, inPrivateData,
                                         inPrivateDataSize, nullptr, nullptr, 0);
}

SuiteError GetFrameFromCache(int32_t inImporterID, int32_t inStreamIndex, uint32_t inFrame, int32_t inCount,
                             const ksKPixCacheFormat* inFormats, KPix** outPix, const void* inPrivateData,
                             int32_t inPrivateDataSize) {
  return GetFrameFromCacheWithColorProfile(inImporterID, inStreamIndex, inFrame, inCount, inFormats, outPix,
                                           inPrivateData, inPrivateDataSize, nullptr, nullptr, 0);
}

// A raw frame is stored as its memory access interface under a single integer key, without stream
// index, frame number, private data or profile.
SuiteError AddRawFrameToCache(int32_t inImporterID, KPix** inPix, int32_t inKey) {
  return Guarded([&] {
    const Kiln::InterfaceRef<Kiln::KilnUnknown> mapping = MappingOf(inPix);
    if (!mapping) return kKsSuiteErr_BadParameter;
    const Kiln::InterfaceRef<Kiln::KilnUnknown> importer = GetRefFromCallbackInstanceID(inImporterID);
    if (!importer) return kKsSuiteErr_BadParameter;
    const std::optional<Kiln::SInt32> answer = ImporterSuiteCalls::AddRawFrameToCache(importer, AccessRef(mapping), inKey);
    if (!answer) return kKsSuiteErr_BadParameter;
    return *answer < 0 ? kKsSuiteErr_Failure : kKsSuiteErr_None;
  });
}

SuiteError GetRawFrameFromCache(int32_t inImporterID, int32_t inKey, KPix** outPix) {
  return Guarded([&] {
    if (!outPix) return kKsSuiteErr_BadParameter;
    const Kiln::InterfaceRef<Kiln::KilnUnknown> importer = GetRefFromCallbackInstanceID(inImporterID);
    if (!importer) return kKsSuiteErr_BadParameter;
    AccessRef frame;
    const std::optional<Kiln::SInt32> answer = ImporterSuiteCalls::GetRawFrameFromCache(importer, frame, inKey);
    if (!answer) return kKsSuiteErr_BadParameter;
    // Returns before *outPix is written, so the caller's value stays as it was.
    if (*answer < 0) return kKsSuiteErr_Failure;
    *outPix = PT::NewKPixFromVideoMemoryAccess(frame);
    return kKsSuiteErr_None;
  });
}

SuiteError AddNamedFrameToCache(const char* inName, KPix** inPix) {
  return Guarded([&] {
    zepcore::utility::Guid name;
    const Kiln::InterfaceRef<Kiln::KilnUnknown> mapping = MappingOf(inPix);
    if (!mapping || !ParseName(inName, name)) return kKsSuiteErr_BadParameter;
    const FrameRef frame(mapping);
    if (!frame) return kKsSuiteErr_BadParameter;
    PT::SharedVideoFrameCache::InsertIntoCache(frame, name, 10);
    return kKsSuiteErr_None;
  });
}

SuiteError GetNamedFrameFromCache(const char* inName, KPix** outPix) {
  return Guarded([&] {
    zepcore::utility::Guid name;
    if (!outPix || !ParseName(inName, name)) return kKsSuiteErr_BadParameter;
    const FrameRef frame = PT::SharedVideoFrameCache::RetrieveFromCache(name);
    *outPix = frame ? PT::NewKPixFromVideoFrame(frame) : nullptr;
    // A miss is no error here: the call succeeds with *outPix null, so callers must test the
    // pointer. GetFrameFromCache instead answers kKsSuiteErr_Failure.
    return kKsSuiteErr_None;
  });
}

SuiteError RegisterDependencyOnFrame(const char* inName) { return OnNamedFrame(inName, &PT::SharedVideoFrameCache::RegisterDependencyOnFrame); }

SuiteError UnregisterDependencyOnFrame(const char* inName) { return OnNamedFrame(inName, &PT::SharedVideoFrameCache::UnregisterDependencyOnFrame); }

SuiteError ExpireNamedFrame(const char* inName) { return OnNamedFrame(inName, &PT::SharedVideoFrameCache::ExpireFromCache); }

SuiteError ExpireAllFrames() {
  return Guarded([&] {
    PT::SharedVideoFrameCache::ExpireAllFramesFromCache();
    return kKsSuiteErr_None;
  });
}

}  // namespace Ost::KPixCacheSuite

namespace Ost {
namespace {

const ksKPixCacheSuite1 kKPixCacheSuite1 = {&KPixCacheSuite::AddFrameToCache1, &KPixCacheSuite::GetFrameFromCache1,
                                            &KPixCacheSuite::AddRawFrameToCache, &KPixCacheSuite::GetRawFrameFromCache};
// The entries are matched to the structure's fields by position alone. Functions of the same
// signature, such as the register, unregister and expire calls, could be swapped without a compile
// error, and plug-ins would then reach the wrong one.
const ksKPixCacheSuite2 kKPixCacheSuite2 = {
    &KPixCacheSuite::AddFrameToCache,
    &KPixCacheSuite::GetFrameFromCache,
    &KPixCacheSuite::AddRawFrameToCache,
    &KPixCacheSuite::GetRawFrameFromCache,
    &KPixCacheSuite::AddNamedFrameToCache,
    &KPixCacheSuite::GetNamedFrameFromCache,
    &KPixCacheSuite::RegisterDependencyOnFrame,
    &KPixCacheSuite::UnregisterDependencyOnFrame,
    &KPixCacheSuite::ExpireNamedFrame,
    &KPixCacheSuite::ExpireAllFrames,
    &KPixCacheSuite::AddFrameToCacheWithColorProfile,
    &KPixCacheSuite::GetFrameFromCacheWithColorProfile,
};

}  // namespace

TundraSupport::SuiteError RegisterKPixCacheSuite() {
  TundraSupport::RegisterSuite(kKsKPixCacheSuiteName, 1, &kKPixCacheSuite1);
  // Versions 2 to 5 all receive the address of the same table, so a change to it reaches plug-ins
  // of all four versions. The tables have static storage, which keeps the registered addresses
  // valid after this function returns.
  for (int32_t version = 2; version <= 4; ++version)
    TundraSupport::RegisterSuite(kKsKPixCacheSuiteName, version, &kKPixCacheSuite2);
  return TundraSupport::RegisterSuite(kKsKPixCacheSuiteName, 5, &kKPixCacheSuite2);
}

}  // namespace Ost
