/*
 * Wraps the shared resampling kernels in two kinds of converter. The streaming one is set up by
 * Initialize and runs forward; the specialized one is complete once constructed and can also be
 * moved to any output frame. Both leave the filtering, the input history and the position to
 * ResampleState, and take their kernel from GetResampleKernel, which shares it between converters
 * of the same ratio and recipe.
 */
#include "sonnet/AudioResampler.h"

#include "ResampleKernel.h"

namespace SN {
namespace {

using detail::RateRatio;
using detail::ResampleRecipe;
using detail::ResampleState;

constexpr Kiln::SInt32 kResult_BadArgument = zepcore::kResult_Failure;

class StreamingResampler final : public IAudioResampler {
  KILN_IMPLEMENT_UNKNOWN(IAudioResampler)

 public:
  explicit StreamingResampler(const ResampleRecipe& inRecipe) : mRecipe(inRecipe) {}

  Kiln::SInt32 Initialize(const zepmediatypes::FrameRate& inSourceRate, const zepmediatypes::FrameRate& inTargetRate,
                          Kiln::UInt32 inChannels, bool) override {
    const RateRatio ratio = detail::MakeRateRatio(inSourceRate.GetTicksPerFrame(), inTargetRate.GetTicksPerFrame());
    // A converter can be initialized only once: a second call fails and leaves the running state
    // untouched.
    if (mState.IsSetUp() || !detail::IsRatioSupported(ratio) || inChannels == 0 || inChannels > AudioBuffer::kMaxChannels)
      return kResult_BadArgument;
    // This may build the kernel or wait for another caller's build of it, so Initialize can block
    // for a long time. Process does no such work.
    mState.Setup(detail::GetResampleKernel(ratio, mRecipe), inChannels);
    return 0;
  }
  Kiln::SInt64 GetInputFramesNeeded(Kiln::SInt64 inOutputFrames) override {
    return mState.IsSetUp() ? mState.InputNeeded(inOutputFrames) : 0;
  }
  Kiln::SInt64 Process(const AudioBuffer& inInput, AudioBuffer& ioOutput, Kiln::SInt64 inInputFrames,
                       Kiln::SInt64 inOutputFrames) override {
    if (!mState.IsSetUp()) {
      // Without a setup the caller gets silence, provided the output can hold the request, and a
      // count of 0 produced frames.
      if (inOutputFrames > 0 && ioOutput.GetNumFrames() >= inOutputFrames) ioOutput.Zero();
      return 0;
    }
    // The result counts the real output frames; if the input runs short, the rest of the request
    // is filled with zeros.
    return mState.Process(inInput, ioOutput, inInputFrames, inOutputFrames);
  }

 private:
  ResampleRecipe mRecipe;
  ResampleState mState;
};

class SpecializedResampler final : public IAudioResamplerSpecialized {
  KILN_IMPLEMENT_UNKNOWN(IAudioResamplerSpecialized)

 public:
  // The ratio must have passed SpecializedFits, as CreateSpecializedResampler ensures.
  SpecializedResampler(const RateRatio& inRatio, Kiln::UInt32 inChannels) {
    mState.Setup(detail::GetResampleKernel(inRatio, detail::kLongRecipe), inChannels);
    const auto& k = mState.Kernel();
    // The first tap of output k is input floor(k * step / den) - half + 1; a whole number of steps
    // keeps the early start an exact count of output frames.
    const int64_t steps = (k.half - 1 + static_cast<int64_t>(inRatio.step) - 1) / static_cast<int64_t>(inRatio.step);
    // For example, step 2, den 1 and half 64 need 63 earlier input frames: steps is (63 + 1) / 2 =
    // 32, the latency 64 input frames and the preroll 32 output frames.
    mLatency = steps * static_cast<int64_t>(inRatio.step);
    mPreroll = steps * static_cast<int64_t>(inRatio.den);
  }

  // Replaces the history with silence, and the next input must then start at frame
  // floor(inOutputFrame * step / den). To get the same samples as an unbroken stream, start
  // GetPrerollFrames earlier and discard that many outputs.
  void SetOutputPosition(Kiln::SInt64 inOutputFrame) override { mState.SetOutputPosition(inOutputFrame); }
  Kiln::SInt64 GetLatency() override { return mLatency; }
  Kiln::SInt64 GetPrerollFrames() override { return mPreroll; }
  // Counts only the input still missing, beyond what the history already holds.
  Kiln::SInt64 GetInputFramesNeeded(Kiln::SInt64 inOutputFrames) override { return mState.InputNeeded(inOutputFrames); }
  Kiln::SInt64 Process(const AudioBuffer& inInput, AudioBuffer& ioOutput, Kiln::SInt64 inInputFrames,
                       Kiln::SInt64 inOutputFrames) override {
    return mState.Process(inInput, ioOutput, inInputFrames, inOutputFrames);
  }

 private:
  ResampleState mState;
  int64_t mLatency = 0;
  int64_t mPreroll = 0;
};

// Seeking needs the exact phase rows: interpolated rows would give another block at another start.
bool SpecializedFits(const RateRatio& r) {
  // Equal rates are turned down as well, since there is nothing to convert.
  return r.step != r.den && detail::IsRatioSupported(r) && detail::KernelHasExactPhases(r, detail::kLongRecipe);
}

}  // namespace

Kiln::InterfaceRef<IAudioResampler> AudioResamplerFactory::CreateAudioResampler(zepmediatypes::RenderQuality inQuality) {
  switch (inQuality) {
    case zepmediatypes::kRenderQuality_Draft:
    case zepmediatypes::kRenderQuality_Low:
      return Kiln::MakeRef<IAudioResampler, StreamingResampler>(detail::kShortRecipe);
    case zepmediatypes::kRenderQuality_High:
    case zepmediatypes::kRenderQuality_Best:
    case zepmediatypes::kRenderQuality_Max:
      return Kiln::MakeRef<IAudioResampler, StreamingResampler>(detail::kLongRecipe);
  }
  // A quality value outside the cases above yields an empty reference.
  return {};
}

bool AudioResamplerFactory::IsSpecializedResamplerAvailable(const zepmediatypes::FrameRate& inSourceRate,
                                                            const zepmediatypes::FrameRate& inTargetRate) {
  // The same test guards CreateSpecializedResampler, so for a valid channel count the two agree.
  return SpecializedFits(detail::MakeRateRatio(inSourceRate.GetTicksPerFrame(), inTargetRate.GetTicksPerFrame()));
}

Kiln::InterfaceRef<IAudioResamplerSpecialized> AudioResamplerFactory::CreateSpecializedResampler(
    const zepmediatypes::FrameRate& inSourceRate, const zepmediatypes::FrameRate& inTargetRate,
    Kiln::UInt32 inChannels) {
  const RateRatio ratio = detail::MakeRateRatio(inSourceRate.GetTicksPerFrame(), inTargetRate.GetTicksPerFrame());
  if (!SpecializedFits(ratio) || inChannels == 0 || inChannels > AudioBuffer::kMaxChannels) return {};
  return Kiln::MakeRef<IAudioResamplerSpecialized, SpecializedResampler>(ratio, inChannels);
}

}  // namespace SN
