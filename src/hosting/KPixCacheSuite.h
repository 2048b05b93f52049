#pragma once
// The KPix cache suite: plug-ins keep decoded frames in the host's caches and find them again. The
// importer is named by its callback instance ID; nothing is thrown back into a plug-in (an exception
// answers kKsSuiteErr_HostException).
#include <cstdint>

#include "tundra/SuiteErrors.h"
#include "wrenfold/plugin/WrenfoldImporter.h"
#include "zepmediatypes/ColorProfile.h"

namespace Ost::KPixCacheSuite {

using TundraSupport::SuiteError;

SuiteError AddFrameToCache1(int32_t inImporterID, int32_t inStreamIndex, KPix** inPix, uint32_t inFrame);
SuiteError GetFrameFromCache1(int32_t inImporterID, int32_t inStreamIndex, uint32_t inFrame, int32_t inCount,
                              const ksKPixCacheFormat* inFormats, KPix** outPix);
SuiteError AddFrameToCache(int32_t inImporterID, int32_t inStreamIndex, KPix** inPix, uint32_t inFrame,
                           const void* inPrivateData, int32_t inPrivateDataSize);
SuiteError GetFrameFromCache(int32_t inImporterID, int32_t inStreamIndex, uint32_t inFrame, int32_t inCount,
                             const ksKPixCacheFormat* inFormats, KPix** outPix, const void* inPrivateData,
                             int32_t inPrivateDataSize);
SuiteError AddRawFrameToCache(int32_t inImporterID, KPix** inPix, int32_t inKey);
SuiteError GetRawFrameFromCache(int32_t inImporterID, int32_t inKey, KPix** outPix);
SuiteError AddNamedFrameToCache(const char* inName, KPix** inPix);
SuiteError GetNamedFrameFromCache(const char* inName, KPix** outPix);
SuiteError RegisterDependencyOnFrame(const char* inName);
SuiteError UnregisterDependencyOnFrame(const char* inName);
SuiteError ExpireNamedFrame(const char* inName);
SuiteError ExpireAllFrames();
SuiteError AddFrameToCacheWithColorProfile(int32_t inImporterID, int32_t inStreamIndex, KPix** inPix, uint32_t inFrame,
                                           const void* inPrivateData, int32_t inPrivateDataSize,
                                           const ksSDKString* inProfileName, const void* inProfileData,
                                           int32_t inProfileDataSize);
SuiteError GetFrameFromCacheWithColorProfile(int32_t inImporterID, int32_t inStreamIndex, uint32_t inFrame,
                                             int32_t inCount, const ksKPixCacheFormat* inFormats, KPix** outPix,
                                             const void* inPrivateData, int32_t inPrivateDataSize,
                                             const ksSDKString* inProfileName, const void* inProfileData,
                                             int32_t inProfileDataSize);

// A profile of the name the handle holds and a copy of the data; data without a name is dropped.
zepmediatypes::ColorProfile MakeColorProfile(const ksSDKString* inName, const void* inData, int32_t inSize);

}  // namespace Ost::KPixCacheSuite

namespace Ost {
// Version 1, then versions 2 to 5 with the second table; answers version 5's registration.
TundraSupport::SuiteError RegisterKPixCacheSuite();
}  // namespace Ost
