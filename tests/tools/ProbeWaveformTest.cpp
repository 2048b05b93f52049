// wrenfold-probe --waveform on a tone the ffmpeg tool writes, opened through the real sndfile
// plug-in: the PNG's lanes, read back through the ffmpeg tool, reach in every column the tone's peaks.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "support/ProbeShell.h"

namespace {

class ProbeWaveformTest : public wftest::ProbeShellTest {
 protected:
  ProbeWaveformTest() : ProbeShellTest("wf_probe_wave", WRENFOLD_SNDFILE_PLUGIN_DIR) {}
};

// The row of a value in a lane of inRows rows starting at inTop: full scale at the lane's edges.
int RowOf(double inValue, int inTop, int inRows) {
  return inTop + static_cast<int>(std::lround((1.0 - inValue) / 2.0 * (inRows - 1)));
}

// The names of the files under the folder whose names end in the suffix.
std::vector<std::string> FilesEndingIn(const std::string& inFolder, const std::string& inSuffix) {
  std::vector<std::string> names;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(inFolder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() >= inSuffix.size() && name.compare(name.size() - inSuffix.size(), inSuffix.size(), inSuffix) == 0)
      names.push_back(it->path().string());
  }
  return names;
}

// In every column of both lanes the painted rows run from the tone's peak to its trough.
void ExpectPeaksInEveryColumn(const std::vector<uint8_t>& pixels, int width, int height);

TEST_F(ProbeWaveformTest, EveryColumnOfATonesPictureReachesItsPeaks) {
  // 10 s of stereo at 48 kHz: 0.5 at 440 Hz on the left, 0.25 at 660 Hz on the right.
  ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i 'aevalsrc=0.5*sin(2*PI*440*t)|0.25*sin(2*PI*660*t):s=48000:d=10' "
                  "-c:a pcm_s16le '" + Native("tone.wav") + "'"),
            0)
      << ReadText("err.txt");
  const int width = 500, height = 200;
  // The second run opens the file from the importer state the first left in the media cache.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    const int status = Probe("'" + Native("tone.wav") + "' --waveform '" + Native("tone.png") + "' --width " +
                             std::to_string(width) + " --height " + std::to_string(height));
    ASSERT_EQ(status, 0) << ReadText("err.txt");
    EXPECT_FALSE(std::filesystem::exists(Native("tone.png.part")));
    ExpectPeaksInEveryColumn(Rgba("tone.png"), width, height);
    // A WAV is read where it is: no conformed copy of it enters the media cache.
    EXPECT_EQ(FilesEndingIn(Native("cache"), ".cfa"), std::vector<std::string>{});
  }
}

void ExpectPeaksInEveryColumn(const std::vector<uint8_t>& pixels, int width, int height) {
  ASSERT_EQ(pixels.size(), size_t(width) * height * 4);

  const double amplitudes[] = {0.5, 0.25};
  int wrong = 0;
  for (int lane = 0; lane < 2; ++lane) {
    const int top = lane * height / 2, rows = height / 2;
    const int high = RowOf(amplitudes[lane], top, rows), low = RowOf(-amplitudes[lane], top, rows);
    for (int x = 0; x < width; ++x) {
      // The painted rows of the column in the lane: the waveform's colour.
      int first = -1, last = -1;
      for (int y = top; y < top + rows; ++y) {
        const uint8_t* pixel = &pixels[(size_t(y) * width + x) * 4];
        if (pixel[0] == 90 && pixel[1] == 200 && pixel[2] == 120) {
          if (first < 0) first = y;
          last = y;
        }
      }
      if (std::abs(first - high) <= 1 && std::abs(last - low) <= 1) continue;
      if (++wrong <= 5)
        ADD_FAILURE() << "lane " << lane << " column " << x << ": rows " << first << " to " << last << ", want " << high
                      << " to " << low;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(ProbeWaveformTest, ASizeOutOfRangeIsAUsageError) {
  for (const char* size : {"--width 0", "--height 16385", "--width x"}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(Probe(std::string("'") + Native("tone.wav") + "' --waveform '" + Native("w.png") + "' " + size), 2);
    EXPECT_FALSE(std::filesystem::exists(Native("w.png")));
  }
}

}  // namespace
