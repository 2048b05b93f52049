#pragma once
// What the still-sequence rate detection reads of an opened still: its raw timecode, when the file
// importer opened it.
#include "harrow/MediaInfo.h"

namespace Ost {

// False when the medium is not a file importer's; else its raw timecode (all 0 without one).
bool ReadStillRawTimecode(const Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& inMedia, Kiln::SInt32& outHours,
                          Kiln::SInt32& outMinutes, Kiln::SInt32& outSeconds, Kiln::SInt32& outFrames);

}  // namespace Ost
