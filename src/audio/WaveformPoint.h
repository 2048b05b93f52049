#pragma once
// One waveform point: a peak's maximum in the low 16 bits and its minimum in the high 16 bits, each a
// signed 16-bit sample of full scale 32767.
#include <cmath>
#include <cstdint>

namespace Ost {

// A peak value as a 16-bit sample, rounded half away from zero. Values beyond full scale are clamped
// (1.5 x 32767 does not fit 16 bits), and a value that is not a number counts as 0.
inline int16_t PeakToInt16(float inValue) {
  if (std::isnan(inValue)) return 0;
  const float clamped = inValue > 1.0f ? 1.0f : (inValue < -1.0f ? -1.0f : inValue);
  const float scaled = clamped * 32767.0f;
  return static_cast<int16_t>(scaled >= 0.0f ? scaled + 0.5f : scaled - 0.5f);
}

// The two halves of a point.
inline int16_t WaveformPointMax(uint32_t inPoint) { return static_cast<int16_t>(inPoint & 0xFFFFu); }
inline int16_t WaveformPointMin(uint32_t inPoint) { return static_cast<int16_t>(inPoint >> 16); }
inline uint32_t PackWaveformPoint(int16_t inMax, int16_t inMin) {
  return static_cast<uint32_t>(static_cast<uint16_t>(inMax)) | static_cast<uint32_t>(static_cast<uint16_t>(inMin)) << 16;
}

inline uint32_t MakeWaveformPoint(float inMax, float inMin) { return PackWaveformPoint(PeakToInt16(inMax), PeakToInt16(inMin)); }

}  // namespace Ost
