#pragma once
// The ffmpeg tool's own decode of a file's audio, and how far a read differs from it.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "FFmpegImporterFixture.h"

namespace wftest {

// The samples of the file's first audio stream as ffmpeg decodes them, interleaved.
inline std::vector<float> ReferenceAudio(const std::string& inPath) {
  const std::string out = inPath + ".f32";
  EXPECT_TRUE(RunCommand("ffmpeg -nostdin -v error -y -i " + Quoted(inPath) + " -map 0:a:0 -f f32le -c:a pcm_f32le " +
                         Quoted(out)));
  const std::vector<uint8_t> bytes = ReadBytes(out);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// How many of inCount samples of channel inChannel, read from frame inStart on, differ from the
// reference (silence past inLength frames): to the bit, or by more than inTolerance when it is above 0.
inline int64_t SamplesDiffering(const float* inSamples, const std::vector<float>& inReference, int64_t inStart,
                                int64_t inCount, int64_t inLength, uint32_t inChannels, uint32_t inChannel,
                                float inTolerance) {
  int64_t wrong = 0;
  for (int64_t i = 0; i < inCount; ++i) {
    const int64_t at = inStart + i;
    const float expected = at < inLength ? inReference[static_cast<size_t>(at * inChannels + inChannel)] : 0.0f;
    const bool same = inTolerance > 0.0f ? std::abs(inSamples[i] - expected) <= inTolerance
                                         : std::memcmp(&inSamples[i], &expected, sizeof expected) == 0;
    if (!same) ++wrong;
  }
  return wrong;
}

}  // namespace wftest
