#pragma once
// The polyphase Kaiser-windowed-sinc kernel behind both resamplers, and the conversion state that
// runs it over channel-planar audio.
#include <cstdint>
#include <memory>
#include <vector>

#include "sonnet/AudioBuffer.h"

namespace SN::detail {

// A filter recipe; edges are fractions of the lower of the two Nyquist frequencies.
struct ResampleRecipe {
  double attenuationDb;
  double passEdge;
  double stopEdge;
};
inline constexpr ResampleRecipe kShortRecipe{70.0, 0.80, 1.0};
inline constexpr ResampleRecipe kLongRecipe{130.0, 0.91, 1.0};

// Output frame k lies at input position k * step / den (a reduced fraction).
struct RateRatio {
  uint64_t step = 1;
  uint64_t den = 1;
};
// From ticks per frame; step 0 when either rate is zero.
RateRatio MakeRateRatio(int64_t inSourceTicksPerFrame, int64_t inTargetTicksPerFrame);

// Ratios up to 1:256 either way (8 kHz to 2 MHz and back); beyond that the kernel grows without
// bound.
inline bool IsRatioSupported(const RateRatio& r) {
  return r.step != 0 && r.step / r.den < 256 && r.den / r.step < 256;
}

// Half the tap count: taps span input frames floor(x) - half + 1 ... floor(x) + half for position x.
int KernelHalfLength(const RateRatio& inRatio, const ResampleRecipe& inRecipe);
// Whether the ratio's phases are held as exact rows (else rows on a fine grid are interpolated).
bool KernelHasExactPhases(const RateRatio& inRatio, const ResampleRecipe& inRecipe);

struct ResampleKernel {
  RateRatio ratio;
  int half = 0;
  int taps = 0;     // 2 * half, a multiple of 8
  bool exact = true;
  int fineRows = 0;  // rows per input frame on the fine grid
  std::vector<float> storage;
  const float* rows = nullptr;  // 32-byte aligned, one row of `taps` floats per phase
  const float* Row(uint64_t inIndex) const { return rows + inIndex * static_cast<uint64_t>(taps); }
};
// Shared between converters of the same ratio and recipe.
std::shared_ptr<const ResampleKernel> GetResampleKernel(const RateRatio& inRatio, const ResampleRecipe& inRecipe);

class ResampleState {
 public:
  void Setup(std::shared_ptr<const ResampleKernel> inKernel, uint32_t inChannels);
  bool IsSetUp() const { return mKernel != nullptr; }
  const ResampleKernel& Kernel() const { return *mKernel; }
  void SetOutputPosition(int64_t inOutputFrame);
  int64_t InputNeeded(int64_t inOutputFrames) const;
  int64_t Process(const AudioBuffer& inInput, AudioBuffer& ioOutput, int64_t inInputFrames, int64_t inOutputFrames);

 private:
  std::shared_ptr<const ResampleKernel> mKernel;
  uint32_t mChannels = 0;
  std::vector<float> mHistory[AudioBuffer::kMaxChannels];
  int64_t mHistoryBase = 0;  // stream index of mHistory[c][0]
  int64_t mHistoryFill = 0;
  int64_t mPos = 0;     // floor of the next output's input position
  uint64_t mPhase = 0;  // its remainder, in 1/den
};

}  // namespace SN::detail
