// wrenfold-probe opening files through the media-importer road: the real ffmpeg media-importer module
// alone in the plug-in folder, or asked for with --road media, shows the streams the importer
// plug-ins show for the same files.
#include <map>
#include <regex>
#include <sstream>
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

// The key=value lines of the probe's [FORMAT] section.
std::map<std::string, std::string> FormatSection(const std::string& text) {
  std::map<std::string, std::string> fields;
  const size_t begin = text.find("[FORMAT]\n"), end = text.find("[/FORMAT]");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return fields;
  std::istringstream lines(text.substr(begin + 9, end - begin - 9));
  for (std::string line; std::getline(lines, line);)
    if (const size_t equals = line.find('='); equals != std::string::npos)
      fields[line.substr(0, equals)] = line.substr(equals + 1);
  return fields;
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
    const char* mDescription;  // the media-importer module's name for the format
  } cases[] = {
      {"clip.mp4",
       "-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -f lavfi -i sine=sample_rate=48000:duration=1 "
       "-c:v libx264 -pix_fmt yuv420p -c:a aac",
       WRENFOLD_FFMPEG_PLUGIN_DIR, "MPEG-4 Movie"},
      {"tone.wav", "-f lavfi -i sine=sample_rate=44100:duration=0.5 -ac 2", WRENFOLD_SNDFILE_PLUGIN_DIR,
       "Waveform Audio"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mName);
    const std::string file = "'" + Native(c.mName) + "'";
    ASSERT_EQ(Shell(std::string("ffmpeg -nostdin -v error -y ") + c.mGenerate + " " + file), 0) << ReadText("err.txt");

    ASSERT_EQ(Probe(file, c.mImporterDir), 0) << ReadText("err.txt");
    const std::string importer = StreamSections(ReadText("out.txt"));
    ASSERT_NE(importer.find("codec_type=audio"), std::string::npos);
    std::map<std::string, std::string> importerFormat = FormatSection(ReadText("out.txt"));
    // Asked for, and taken because no importer plug-in claims the file.
    std::map<std::string, std::string> mediaFormat;
    for (const char* road : {" --road media", ""}) {
      SCOPED_TRACE(road);
      ASSERT_EQ(Probe(file + road), 0) << ReadText("err.txt");
      EXPECT_EQ(StreamSections(ReadText("out.txt")), importer);
      const std::map<std::string, std::string> format = FormatSection(ReadText("out.txt"));
      if (mediaFormat.empty()) mediaFormat = format;
      EXPECT_EQ(format, mediaFormat);
    }
    // The file as both roads see it; the format as the module and its shim name it: the file type the
    // shim numbered for the extension, the module's description, its library.
    for (const char* key : {"filename", "nb_streams", "start_time", "duration"})
      EXPECT_EQ(mediaFormat[key], importerFormat[key]) << key;
    EXPECT_TRUE(std::regex_match(mediaFormat["format_name"], std::regex("0xFFFF[0-9A-F]{4}"))) << mediaFormat["format_name"];
    EXPECT_EQ(mediaFormat["format_long_name"], c.mDescription);
    EXPECT_EQ(mediaFormat["importer"], "ffmpeg_media");
    EXPECT_EQ(mediaFormat["importer_path"], WRENFOLD_FFMPEG_MEDIA_PLUGIN_DIR "/ffmpeg_media.so");
    EXPECT_FALSE(importerFormat["importer"].empty());
    EXPECT_NE(importerFormat["importer"], mediaFormat["importer"]);
  }
  EXPECT_EQ(Probe("'" + Native("tone.wav") + "' --road fast"), 2);
}

}  // namespace
