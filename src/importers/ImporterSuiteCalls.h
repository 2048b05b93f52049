#pragma once
// What the plug-in suites of the hosting ask of an importer named by a callback instance ID, for
// the hosting, which does not see the importer classes.
#include <optional>

#include "calder/BinaryData.h"
#include "harrow/FrameFormat.h"
#include "kiln/KilnUnknown.h"
#include "pictor/VideoFrame.h"
#include "zepmediatypes/ColorProfile.h"

namespace Ost::ImporterSuiteCalls {

// False when the object is no importer.
bool SetIsPending(const Kiln::InterfaceRef<Kiln::KilnUnknown>& inObject, bool inPending);
// The importer's answer; none when the object is no importer.
std::optional<Kiln::SInt32> SetStreamFileCount(const Kiln::InterfaceRef<Kiln::KilnUnknown>& inObject,
                                               Kiln::SInt32 inStreamIndex, Kiln::SInt32 inCount);

// The importer's frame caches; none when the object is no importer.
std::optional<Kiln::SInt32> AddFrameToCache(const Kiln::InterfaceRef<Kiln::KilnUnknown>& inObject,
                                            Kiln::InterfaceRef<CL::IVideoFrame> inFrame, Kiln::UInt64 inStreamIndex,
                                            Kiln::SInt32 inFrameNumber, const CL::BinaryData& inPrivateData,
                                            const zepmediatypes::ColorProfile& inColorProfile);
std::optional<Kiln::SInt32> GetFrameFromCache(const Kiln::InterfaceRef<Kiln::KilnUnknown>& inObject,
                                              Kiln::InterfaceRef<CL::IVideoFrame>& outFrame, Kiln::UInt64 inStreamIndex,
                                              Kiln::SInt32 inFrameNumber, const HW::FrameFormat& inFormat,
                                              const CL::BinaryData& inPrivateData,
                                              const zepmediatypes::ColorProfile& inColorProfile);
std::optional<Kiln::SInt32> AddRawFrameToCache(const Kiln::InterfaceRef<Kiln::KilnUnknown>& inObject,
                                               Kiln::InterfaceRef<PT::IVideoFrameMemoryAccess> inFrame,
                                               Kiln::SInt32 inKey);
std::optional<Kiln::SInt32> GetRawFrameFromCache(const Kiln::InterfaceRef<Kiln::KilnUnknown>& inObject,
                                                 Kiln::InterfaceRef<PT::IVideoFrameMemoryAccess>& outFrame,
                                                 Kiln::SInt32 inKey);

}  // namespace Ost::ImporterSuiteCalls
