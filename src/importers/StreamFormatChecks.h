#pragma once
// The checks a stream's format passes before the host believes it: once on the plug-in's file
// information, and again on a stream restored from a saved importer state, which may be damaged.
#include "kiln/Types.h"
#include "wrenfold/plugin/WrenfoldImporter.h"
#include "zepmediatypes/FrameRate.h"

namespace Ost {

class AudioImporterStream;
class VideoImporterStream;

// A sample rate the tick clock holds: finite, positive, and as a whole number of ticks per sample
// still the stated rate to the nearest sample per second (the rate a host shows can be given back).
bool IsHeldAudioRate(double inSamplesPerSecond);
// The stated rate, to the nearest whole sample per second, that the held rate was made from.
double StatedAudioRate(const zepmediatypes::FrameRate& inRate);

// 0 when the frame size can be taken, else 0xA0070065.
Kiln::SInt32 CheckFrameSize(Kiln::SInt32 inWidth, Kiln::SInt32 inHeight);
// 0 when the audio of the file information can be taken, else 0xA0070076: the rate, and the length
// where the audio stream's length comes from it.
Kiln::SInt32 CheckAudioInfo(const ksFileInfoRecord& inRecord);

// The same checks on streams read back from a saved state, with the types and counts a fresh read
// can give.
bool IsUsableRestoredStream(AudioImporterStream& inStream);
bool IsUsableRestoredStream(VideoImporterStream& inStream);

}  // namespace Ost
