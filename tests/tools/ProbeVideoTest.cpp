// wrenfold-probe on video files the ffmpeg tool wrote, through the real ffmpeg plug-in: the streams
// as ffprobe reports them, and --frame writing a PNG of the frame the library serves, whose pixels
// are the frame as the ffmpeg tool decodes it.
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ProbeShell.h"

namespace {

using Section = std::map<std::string, std::string>;

// The sections of a key=value print (the probe's and ffprobe's), in order.
std::vector<Section> Sections(const std::string& text) {
  std::vector<Section> sections;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Only an opening header starts a section. "[/STREAM]" fails the test on its second character,
    // holds no '=' and is skipped, and key=value lines before the first header are dropped because
    // there is no section to put them in.
    if (line.size() > 2 && line.front() == '[' && line[1] != '/')
      sections.emplace_back();
    else if (const size_t equals = line.find('='); equals != std::string::npos && !sections.empty())
      sections.back()[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return sections;
}

class ProbeVideoTest : public wftest::ProbeShellTest {
 protected:
  ProbeVideoTest() : ProbeShellTest("wf_probe_video", WRENFOLD_FFMPEG_PLUGIN_DIR) {}

  // An ASSERT in a helper needs a void return type and leaves only the helper, so the calling test
  // still runs on after a failed ffmpeg.
  void Generate(const std::string& name, const std::string& arguments) {
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y " + arguments + " '" + Native(name) + "'"), 0) << ReadText("err.txt");
  }
  // Every frame of the file as 8-bit RGBA, one after another.
  std::vector<uint8_t> Rgba(const std::string& name) {
    // The written PNG and the source clip are both decoded with these scaler flags, which keeps
    // rounding differences small enough for the tolerance of 1 per channel.
    return ProbeShellTest::Rgba(name, "-sws_flags bicubic+accurate_rnd+full_chroma_int");
  }
};

TEST_F(ProbeVideoTest, StreamsAreAsFfprobeReportsThemAndFramePngsHoldTheFrame) {
  Generate("clip.y4m", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.4 -pix_fmt yuv420p");
  // The sine has no duration of its own, so -shortest ends it with the picture. B-frames make the
  // packet order differ from the display order.
  Generate("clip.mp4", "-f lavfi -i testsrc2=size=64x48:rate=30000/1001:duration=1 -f lavfi -i sine=sample_rate=48000 "
                       "-shortest -c:v libx264 -g 6 -bf 2 -pix_fmt yuv420p -c:a aac");
  Generate("still.png", "-f lavfi -i testsrc2=size=40x30:rate=1:duration=1 -frames:v 1 -pix_fmt rgba");
  const struct {
    const char* mName;
    double mSeconds;
    // The time is rounded down to a frame: 0.25 s * 25 = 6.25 gives 6, and 0.5 s * 29.97 = 14.985
    // gives 14, not 15. -1 stands for the last frame, for a time past the end.
    int64_t mFrame;  // the frame at that time
  } cases[] = {{"clip.y4m", 0.25, 6}, {"clip.mp4", 0.5, 14}, {"clip.mp4", 99.0, -1}, {"still.png", 3.0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mName) + " at " + std::to_string(c.mSeconds));
    ASSERT_EQ(Probe(std::string("'") + Native(c.mName) + "'"), 0) << ReadText("err.txt");
    const std::vector<Section> ours = Sections(ReadText("out.txt"));
    ASSERT_EQ(Shell("ffprobe -v error -count_packets -select_streams v:0 -show_streams '" + Native(c.mName) + "'",
                    Native("ffprobe.txt")),
              0);
    const std::vector<Section> theirs = Sections(ReadText("ffprobe.txt"));
    ASSERT_FALSE(ours.empty());
    ASSERT_EQ(theirs.size(), 1u);
    const Section& video = ours.front();
    EXPECT_EQ(video.at("codec_type"), "video");
    for (const char* key : {"width", "height"}) EXPECT_EQ(video.at(key), theirs[0].at(key)) << key;
    const int64_t frames = std::stoll(video.at("nb_frames"));
    // A still has no meaningful rate or packet count to compare, so only its size is checked
    // against ffprobe.
    if (video.at("still") == "0") {
      EXPECT_EQ(video.at("r_frame_rate"), theirs[0].at("r_frame_rate"));
      EXPECT_LE(std::abs(frames - std::stoll(theirs[0].at("nb_read_packets"))), 1);
    }

    // clip.mp4 and the others share one output name; without this a picture left by the previous
    // case could be compared instead.
    std::filesystem::remove(Native("frame.png"));
    ASSERT_EQ(Probe(std::string("'") + Native(c.mName) + "' --frame " + std::to_string(c.mSeconds) + " --output '" +
                    Native("frame.png") + "'"),
              0)
        << ReadText("err.txt");
    const std::vector<uint8_t> written = Rgba("frame.png");
    const std::vector<uint8_t> all = Rgba(c.mName);
    const size_t bytes = static_cast<size_t>(std::stoi(video.at("width")) * std::stoi(video.at("height")) * 4);
    ASSERT_EQ(written.size(), bytes);
    ASSERT_GE(all.size(), bytes);
    // Frames lie end to end, 64 * 48 * 4 = 12288 bytes each for the clips. The size check above
    // guarantees at least one frame, so the subtraction cannot wrap.
    const size_t frame = c.mFrame < 0 ? all.size() / bytes - 1 : static_cast<size_t>(c.mFrame);
    int worst = 0;
    for (size_t i = 0; i < bytes; ++i) worst = std::max(worst, std::abs(written[i] - all[frame * bytes + i]));
    EXPECT_LE(worst, 1);
  }
}

TEST_F(ProbeVideoTest, AFrameThatCannotBeReadIsNamedAndWritesNoPicture) {
  WriteText("garbage.mp4", std::string(5000, 'x'));
  EXPECT_EQ(Probe("garbage.mp4 --frame 0 --output frame.png"), 1);
  EXPECT_NE(ReadText("err.txt").find("garbage.mp4: the importer does not recognise the file's contents"), std::string::npos)
      << ReadText("err.txt");
  EXPECT_FALSE(std::filesystem::exists(Native("frame.png")));
  EXPECT_FALSE(std::filesystem::exists(Native("frame.png.part")));
  // Bad arguments exit with 2, an unreadable file with 1: a missing time, a negative time, --frame
  // without --output, the reverse, and two files for one picture.
  for (const char* arguments : {"garbage.mp4 --frame", "garbage.mp4 --frame -1 --output f.png",
                                "garbage.mp4 --frame 1", "garbage.mp4 --output f.png", "a.mp4 b.mp4 --frame 1 --output f.png"})
    EXPECT_EQ(Probe(arguments), 2) << arguments;
}

}  // namespace
