#pragma once
// The texts of the analysis that the importers show: numbers, channel counts and the plug-in's own
// lines.
#include <cstddef>
#include <vector>

#include "kiln/Types.h"

namespace Ost {

// "Mono", "Stereo", or the count followed by " channels".
UTF16String GetAudioChannelTypeString(Kiln::UInt32 inChannelCount);
// Fixed with a precision: that many decimals. Otherwise as a stream writes it, with no decimals when
// fixed. The same text in every locale.
UTF16String FormatNumber(double inValue, bool inFixed, Kiln::UInt8 inPrecision);
// The lines of a plug-in's 8-bit text: split at line feeds up to the first zero byte or the buffer's
// end, carriage returns at a line's end dropped, other control bytes shown as blanks.
std::vector<UTF16String> SplitAnalysisText(const char* inText, size_t inSize);

}  // namespace Ost
