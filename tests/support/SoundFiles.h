#pragma once
// Sound files written with libsndfile for the tests that open them.
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace wftest {

// A sound of every channel its own tone and a little noise; sample f of channel c peaks at amplitude.
inline bool WriteSound(const std::string& path, int format, int channels, int rate, sf_count_t frames,
                       double amplitude = 0.9) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* sound = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!sound) return false;
  std::vector<float> samples(static_cast<size_t>(frames) * static_cast<size_t>(channels));
  uint32_t noise = 12345;
  for (sf_count_t f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) {
      noise = noise * 1103515245u + 12345u;
      const double tone = std::sin(2.0 * M_PI * 220.0 * (c + 1) * static_cast<double>(f) / rate);
      samples[static_cast<size_t>(f) * channels + c] =
          static_cast<float>(amplitude * (0.95 * tone + 0.05 * ((noise >> 16) / 32768.0 - 1.0)));
    }
  const bool written = sf_writef_float(sound, samples.data(), frames) == frames;
  return sf_close(sound) == 0 && written;
}

}  // namespace wftest
