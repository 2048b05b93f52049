// wrenfold-probe opening files through the media-importer road: the real ffmpeg media-importer module
// alone in the plug-in folder, or asked for with --road media, shows the streams the importer
// plug-ins show for the same files.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ProbeShell.h"

namespace {

// The [STREAM] sections of the probe's print, as text.
std::string StreamSections(const std::string& text) {
  std::string streams;
  bool inside = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line == "[STREAM]") inside = true;
    if (inside) streams += line + "\n";
    if (line == "[/STREAM]") inside = false;
    start = end + 1;
  }
  return streams;
}

class ProbeMediaRoadTest : public wftest::ProbeShellTest {
 protected:
  ProbeMediaRoadTest() : ProbeShellTest("wf_probe_media", WRENFOLD_FFMPEG_MEDIA_PLUGIN_DIR) {}
};

TEST_F(ProbeMediaRoadTest, TheMediaRoadShowsTheStreamsTheImporterRoadShows) {
  const struct {
    const char* mName;
    const char* mGenerate;
    const char* mImporterDir;  // the importer plug-in that opens it
  } cases[] = {
      {"clip.mp4",
       "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -f lavfi -i sine=sample_rate=48000:duration=1 "
       "-c:v libx264 -pix_fmt yuv420p -c:a aac",
       WRENFOLD_FFMPEG_PLUGIN_DIR},
      {"tone.wav", "-f lavfi -i sine=sample_rate=44100:duration=0.5 -ac 2", WRENFOLD_SNDFILE_PLUGIN_DIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mName);
    const std::string file = "'" + Native(c.mName) + "'";
    ASSERT_EQ(Shell(std::string("ffmpeg -nostdin -v error -y ") + c.mGenerate + " " + file), 0) << ReadText("err.txt");

    ASSERT_EQ(Probe(file, c.mImporterDir), 0) << ReadText("err.txt");
    const std::string importer = StreamSections(ReadText("out.txt"));
    ASSERT_NE(importer.find("codec_type=audio"), std::string::npos);
    // Asked for, and taken because no importer plug-in claims the file.
    for (const char* road : {" --road media", ""}) {
      SCOPED_TRACE(road);
      ASSERT_EQ(Probe(file + road), 0) << ReadText("err.txt");
      EXPECT_EQ(StreamSections(ReadText("out.txt")), importer);
    }
  }
  EXPECT_EQ(Probe("'" + Native("tone.wav") + "' --road fast"), 2);
}

}  // namespace
