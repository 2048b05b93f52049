#pragma once
// Media types of the media-foundation library: the kinds of stream, audio sample types and the pixel
// aspect ratio an importer settles on.
#include <cstdint>

#include "zepcore/Guid.h"
#include "zepmediatypes/PixelRatio.h"

namespace CL {

// The kinds of stream a medium has.
inline const zepcore::utility::Guid kMediaType_Video{std::string_view("{B7E4F1C2-5A3D-4E8B-9C61-0F2D7A8E4B13}")};
inline const zepcore::utility::Guid kMediaType_Audio{std::string_view("{3C9A6D15-8E27-4B40-A5F3-61D0B2C7E98A}")};

// Sample formats of audio; 3 is what an importer reports when it says nothing else.
enum AudioSampleType : std::uint32_t {
  kAudioSampleType_Unknown = 0,
  kAudioSampleType_Int8 = 1,
  kAudioSampleType_Int16 = 3,
  kAudioSampleType_Int24 = 4,
  kAudioSampleType_Int32 = 5,
  kAudioSampleType_Float32 = 6,
  kAudioSampleType_Float64 = 7,
};

// Channels of a channel layout (AudioChannelType): 0 mono 1, 1 stereo 2, 2 5.1 6, 3 16, 4 4, 5 8; any
// other 0.
std::uint32_t GetChannelCountForChannelType(std::int32_t inChannelType);

// The ratio a stream reports for the ratio its importer chose. Ratios are passed on as they are.
zepmediatypes::PixelAspectRatio CorrectedPixelAspectRatio(const zepmediatypes::PixelAspectRatio& inRatio);

}  // namespace CL
