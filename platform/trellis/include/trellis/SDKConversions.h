#pragma once
// Conversions between the host's media values and the plug-in SDK's.
#include "harrow/VideoSource.h"
#include "wrenfold/plugin/WrenfoldImporter.h"
#include "zepcore/Guid.h"
#include "zepmediatypes/FieldType.h"
#include "zepmediatypes/FrameRate.h"
#include "zepmediatypes/TimeDisplay.h"

namespace Ost {

// {0, scale, sample size} with scale / sample size frames per second, in lowest terms; both 0 for the
// zero rate. A rate whose exact terms do not fit 32 bits gets the nearest fraction that does.
TDB_TimeRecord ConvertFrameRateToTDB(const zepmediatypes::FrameRate& inRate);
// The rate of scale / sample size frames per second, to the nearest tick; the zero rate when either is
// not positive. The value field is not read.
zepmediatypes::FrameRate ConvertTDBToFrameRate(const TDB_TimeRecord& inTime);

}  // namespace Ost

namespace Ost {

// The SDK numbers of the host's field types; kFieldType_Any has none and gives kImpField_Unknown.
Kiln::SInt32 HWToSDKFieldType(zepmediatypes::FieldType inFieldType);
// The host's field type of an SDK number; numbers the SDK does not define give kFieldType_Unknown.
zepmediatypes::FieldType SDKToHWFieldType(Kiln::SInt32 inSDKFieldType);
// The SDK alpha number of an alpha kind: a premultiplied alpha names its matte, black and white by
// number and any other colour as kImpAlpha_Matte. Unknown kinds give kImpAlpha_None.
Kiln::SInt32 HWToSDKAlphaType(HW::AlphaType inAlphaType, Kiln::UInt32 inMatteColor);
// Cadence codes are the same in both numberings.
Kiln::SInt32 SDKToZEPPulldownCadence(Kiln::SInt32 inSDKCadence);
// A CL::AudioSampleType; numbers the SDK does not define give 16-bit integer, the SDK's default.
Kiln::UInt32 SDKToHWAudioSampleType(Kiln::UInt32 inSDKSampleType);
// The Guid's text without braces, zero-terminated in the record.
void GuidToPluginID(const zepcore::utility::Guid& inGuid, ksPluginID& outPluginID);

// Analysis: the SDK's time format of a time display; displays without one give kImpTimeFormat_Frames.
Kiln::SInt32 TimeDisplayToSDKTimeFormat(zepmediatypes::TimeDisplay inTimeDisplay);

}  // namespace Ost
