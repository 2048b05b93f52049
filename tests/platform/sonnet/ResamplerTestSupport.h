/*
 * Generates test signals and runs a complete signal through a resampler in one step.
 * ConvertInOneCall asks the resampler how much input it needs, lets Fill lay out that many frames,
 * calls Process and copies the output into plain vectors. The resampler must be initialized before
 * it is passed in, with as many channels as the input has.
 */
#pragma once
// Signals and whole-stream conversions shared by the resampler tests.
#include <cmath>
#include <cstdint>
#include <vector>

#include "sonnet/AudioBuffer.h"
#include "sonnet/AudioResampler.h"
#include "zepmediatypes/FrameRate.h"

namespace sntest {

// Integer division gives ticks per frame, so the rate is exact only when hz divides the ticks per
// second. hz must not be zero.
inline zepmediatypes::FrameRate Rate(int64_t hz) {
  return zepmediatypes::FrameRate::Create(zepmediatypes::kTicksPerSecond / hz);
}

// A buffer of `frames` frames holding the given channel signals.
inline void Fill(SN::AudioBuffer& b, const std::vector<std::vector<float>>& channels, int64_t first, int64_t frames) {
  b.Init(static_cast<uint32_t>(channels.size()), frames);
  for (size_t c = 0; c < channels.size(); ++c)
    for (int64_t i = 0; i < frames; ++i) {
      // Positions outside the signal read as silence. With first 0, five frames and a signal of
      // three samples, the last two frames become 0.
      const int64_t at = first + i;
      b.GetChannel(static_cast<uint32_t>(c))[i] =
          at >= 0 && at < static_cast<int64_t>(channels[c].size()) ? channels[c][static_cast<size_t>(at)] : 0.0f;
    }
}

inline std::vector<float> Sine(double hz, double rate, int64_t frames, double amplitude = 0.9, double phase = 0.0) {
  std::vector<float> v(static_cast<size_t>(frames));
  for (int64_t i = 0; i < frames; ++i)
    v[static_cast<size_t>(i)] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * i / rate + phase));
  return v;
}

// A deterministic noise signal.
inline std::vector<float> Noise(int64_t frames, uint32_t seed) {
  std::vector<float> v(static_cast<size_t>(frames));
  // Unsigned arithmetic wraps by definition, so the same seed gives the same signal on each run.
  uint32_t s = seed * 2654435761u + 1;
  for (auto& x : v) {
    s = s * 1664525u + 1013904223u;
    // Reading the state as signed and dividing by 2^31 gives -1 to 1, and the factor halves that
    // to -0.5 to 0.5.
    x = static_cast<float>(static_cast<int32_t>(s) / 2147483648.0 * 0.5);
  }
  return v;
}

// One Process call for `outFrames` frames of the whole stream.
template <class Resampler>
std::vector<std::vector<float>> ConvertInOneCall(Resampler& r, const std::vector<std::vector<float>>& input,
                                                 int64_t outFrames) {
  // The need can exceed the length of the signal. Fill then pads with zeros, which lets the filter
  // run past the end.
  const int64_t need = r.GetInputFramesNeeded(outFrames);
  SN::AudioBuffer in(16, true), out(16, true);
  Fill(in, input, 0, need);
  out.Init(static_cast<uint32_t>(input.size()), outFrames);
  r.Process(in, out, need, outFrames);
  std::vector<std::vector<float>> result(input.size());
  for (size_t c = 0; c < input.size(); ++c)
    result[c].assign(out.GetChannel(static_cast<uint32_t>(c)), out.GetChannel(static_cast<uint32_t>(c)) + outFrames);
  return result;
}

}  // namespace sntest
