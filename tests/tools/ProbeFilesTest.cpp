// wrenfold-probe FILE... as a user runs it: sound files written by libsndfile, opened through the real
// sndfile plug-in, print their rate, channels and length as the file holds them and as soxi reads
// them; --json parses; a file that cannot be opened is named with its reason and fails the run.
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/SoundFiles.h"
#include "support/TempDir.h"

namespace {

struct ProbeRun {
  int mStatus = -1;
  std::string mOut;
  std::string mErr;
};

using Section = std::map<std::string, std::string>;

// The [NAME] ... [/NAME] sections of a key=value print, in order.
std::vector<std::pair<std::string, Section>> Sections(const std::string& text) {
  std::vector<std::pair<std::string, Section>> sections;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > 2 && line.front() == '[' && line[1] != '/') {
      sections.push_back({line.substr(1, line.size() - 2), {}});
    } else if (const size_t equals = line.find('='); equals != std::string::npos && !sections.empty()) {
      sections.back().second[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return sections;
}

class ProbeFilesTest : public wftest::TempDirTest {
 protected:
  ProbeFilesTest() : TempDirTest("wf_probe_files") {}

  // The probe over the sndfile plug-in, with a capability cache and a media cache of the test's own.
  ProbeRun Probe(const std::string& arguments) {
    const std::string out = Native("out.txt"), err = Native("err.txt");
    const std::string command = "cd '" + mRoot + "' && env WRENFOLD_REGISTRY_PATH='" + Native("registry.sqlite3") +
                                "' WRENFOLD_MEDIA_CACHE_DIR='" + Native("cache") + "' '" WRENFOLD_PROBE_PATH
                                "' --plugin-path '" WRENFOLD_SNDFILE_PLUGIN_DIR "' " + arguments + " >'" + out +
                                "' 2>'" + err + "' </dev/null";
    return {Status(std::system(command.c_str())), ReadText("out.txt"), ReadText("err.txt")};
  }

  // A command's first output line; empty when it does not run.
  std::string FirstLine(const std::string& command) {
    const std::string out = Native("tool.txt");
    if (std::system((command + " >'" + out + "' 2>/dev/null").c_str()) != 0) return {};
    std::string line;
    std::ifstream(out) >> line;
    return line;
  }

  // What the JSON print holds, one line per file, through Python's own parser.
  std::string JsonDigest(const std::string& json) {
    WriteText("probe.json", json);
    const std::string out = Native("digest.txt");
    const std::string script =
        "import json,sys\n"
        "for f in json.load(open(sys.argv[1]))['files']:\n"
        "  if 'error' in f: print(f['filename'], 'error', f['error']['code'] < 0, bool(f['error']['string'])); continue\n"
        "  s = f['streams'][0]; m = f['format']\n"
        "  print(m['filename'], m['nb_streams'], s['codec_type'], s['sample_rate'], s['channels'], s['duration_ts'], "
        "s['sample_fmt'], m['duration'], m['importer'])\n";
    WriteText("digest.py", script);
    if (std::system(("python3 '" + Native("digest.py") + "' '" + Native("probe.json") + "' >'" + out + "'").c_str()) != 0)
      return "does not parse";
    return ReadText("digest.txt");
  }

  static int Status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// A mono 16-bit WAV of 100 samples whose header states the rate, whatever it is.
std::string PCMWave(uint32_t rate) {
  const auto le = [](uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
    return out;
  };
  const std::string data(200, '\0');
  const std::string body = "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(rate, 4) + le(rate * 2, 4) + le(2, 2) +
                           le(16, 2) + "data" + le(static_cast<uint32_t>(data.size()), 4) + data;
  return "RIFF" + le(static_cast<uint32_t>(body.size()), 4) + body;
}

struct Sound {
  const char* mName;
  int mFormat;
  int mChannels;
  int mRate;
  sf_count_t mFrames;
  const char* mSampleFormat;
  const char* mLayout;
};

const Sound kSounds[] = {
    {"mono16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 44100, "s16", "mono"},
    {"six24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 6, 96000, 9601, "s24", "5.1"},
    {"stereo-float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, 12345, "flt", "stereo"},
    {"stereo16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 44100, 30000, "s16", "stereo"},
    {"mono24.aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1, 22050, 2205, "s24", "mono"},
    {"stereo16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 48000, 72000, "s16", "stereo"},
    {"six24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 6, 88200, 8821, "s24", "5.1"},
};

TEST_F(ProbeFilesTest, WavAiffAndFlacShowTheirRateChannelsAndLengthAsSoxiReadsThem) {
  std::string names;
  for (const Sound& s : kSounds) {
    ASSERT_TRUE(wftest::WriteSound(Native(s.mName), s.mFormat, s.mChannels, s.mRate, s.mFrames)) << s.mName;
    names += std::string(" ") + s.mName;
  }
  const bool haveSoxi = std::system("command -v soxi >/dev/null 2>&1") == 0;
  if (!haveSoxi) std::printf("soxi is not installed: compared with what the test wrote only\n");

  const ProbeRun run = Probe(names);
  ASSERT_EQ(run.mStatus, 0) << run.mErr;
  EXPECT_EQ(run.mErr, "");
  const auto sections = Sections(run.mOut);
  ASSERT_EQ(sections.size(), 2 * std::size(kSounds)) << run.mOut;
  for (size_t i = 0; i < std::size(kSounds); ++i) {
    const Sound& s = kSounds[i];
    SCOPED_TRACE(s.mName);
    ASSERT_EQ(sections[2 * i].first, "STREAM");
    ASSERT_EQ(sections[2 * i + 1].first, "FORMAT");
    const Section& stream = sections[2 * i].second;
    const Section& format = sections[2 * i + 1].second;
    EXPECT_EQ(stream.at("index"), "0");
    EXPECT_EQ(stream.at("codec_type"), "audio");
    EXPECT_EQ(stream.at("sample_rate"), std::to_string(s.mRate));
    EXPECT_EQ(stream.at("channels"), std::to_string(s.mChannels));
    EXPECT_EQ(stream.at("channel_layout"), s.mLayout);
    EXPECT_EQ(stream.at("sample_fmt"), s.mSampleFormat);
    EXPECT_EQ(stream.at("duration_ts"), std::to_string(s.mFrames));
    EXPECT_NEAR(std::stod(stream.at("duration")), static_cast<double>(s.mFrames) / s.mRate, 1e-6);
    EXPECT_EQ(format.at("filename"), s.mName);
    EXPECT_EQ(format.at("nb_streams"), "1");
    EXPECT_EQ(format.at("importer"), "sndfile");
    EXPECT_EQ(format.at("duration"), stream.at("duration"));
    if (haveSoxi) {
      const std::string file = "'" + Native(s.mName) + "'";
      EXPECT_EQ(stream.at("sample_rate"), FirstLine("soxi -r " + file));
      EXPECT_EQ(stream.at("channels"), FirstLine("soxi -c " + file));
      EXPECT_EQ(stream.at("duration_ts"), FirstLine("soxi -s " + file));
    }
  }

  // The same in JSON; a second run reads the files' saved importer states and prints the same.
  const ProbeRun json = Probe(names + " --json");
  ASSERT_EQ(json.mStatus, 0) << json.mErr;
  std::string expected;
  for (const Sound& s : kSounds) {
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.6f", static_cast<double>(s.mFrames) / s.mRate);
    expected += std::string(s.mName) + " 1 audio " + std::to_string(s.mRate) + " " + std::to_string(s.mChannels) + " " +
                std::to_string(s.mFrames) + " " + s.mSampleFormat + " " + duration + " sndfile\n";
  }
  EXPECT_EQ(JsonDigest(json.mOut), expected);
  EXPECT_EQ(Probe(names).mOut, run.mOut);
}

TEST_F(ProbeFilesTest, AFileThatCannotBeOpenedIsNamedWithItsReasonAndFailsTheRun) {
  ASSERT_TRUE(wftest::WriteSound(Native("good.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 4800));
  ASSERT_TRUE(wftest::WriteSound(Native("three.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, 48000, 4800));
  WriteText("garbage.wav", "not a sound at all");
  WriteText("notes.xyz", "no importer takes this");
  // A rate of 0 in the header, which libsndfile does not take, and one the tick clock cannot hold.
  WriteText("no-rate.wav", PCMWave(0));
  WriteText("gigahertz.wav", PCMWave(1000000000));
  struct Case {
    const char* mName;
    const char* mReason;
  };
  const Case failures[] = {
      {"missing.wav", "No such file or directory"},
      {"garbage.wav", "does not recognise the file's contents"},
      {"notes.xyz", "no importer plug-in takes files with this extension"},
      {"three.wav", "channel count"},
      {"no-rate.wav", "the file is damaged"},
      {"gigahertz.wav", "beyond what the host holds"},
  };
  std::string names = "good.wav";
  for (const Case& c : failures) names += std::string(" ") + c.mName;

  const ProbeRun run = Probe(names);
  EXPECT_EQ(run.mStatus, 1);
  for (const Case& c : failures) {
    const std::string line = std::string("wrenfold-probe: ") + c.mName + ": ";
    const size_t at = run.mErr.find(line);
    ASSERT_NE(at, std::string::npos) << c.mName << "\n" << run.mErr;
    EXPECT_NE(run.mErr.substr(at, run.mErr.find('\n', at) - at).find(c.mReason), std::string::npos) << run.mErr;
  }
  // The file that opens is still printed, and only it.
  const auto sections = Sections(run.mOut);
  ASSERT_EQ(sections.size(), 2u) << run.mOut;
  EXPECT_EQ(sections[1].second.at("filename"), "good.wav");

  const ProbeRun json = Probe(names + " --json");
  EXPECT_EQ(json.mStatus, 1);
  EXPECT_EQ(JsonDigest(json.mOut),
            "good.wav 1 audio 48000 2 4800 s16 0.100000 sndfile\n"
            "missing.wav error True True\ngarbage.wav error True True\nnotes.xyz error True True\n"
            "three.wav error True True\nno-rate.wav error True True\ngigahertz.wav error True True\n");

  // Files do not go with the other actions.
  EXPECT_EQ(Probe("good.wav --list").mStatus, 2);
}

// 47952 and 48048 are no whole number of ticks per sample: shown as the file states them, with their
// time base, on the first open and on the one restored from the saved state.
TEST_F(ProbeFilesTest, RatesTheTickClockHoldsInexactlyShowAsTheFileStatesThem) {
  const int rates[] = {47952, 48048, 44100, 11025};
  std::string names;
  for (const int rate : rates) {
    const std::string name = std::to_string(rate) + ".wav";
    ASSERT_TRUE(wftest::WriteSound(Native(name), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, rate, rate));
    names += " " + name;
  }
  const bool haveSoxi = std::system("command -v soxi >/dev/null 2>&1") == 0;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "read" : "restored");
    const ProbeRun probe = Probe(names);
    ASSERT_EQ(probe.mStatus, 0) << probe.mErr;
    const auto sections = Sections(probe.mOut);
    ASSERT_EQ(sections.size(), 2 * std::size(rates)) << probe.mOut;
    for (size_t i = 0; i < std::size(rates); ++i) {
      const Section& stream = sections[2 * i].second;
      const std::string rate = std::to_string(rates[i]);
      EXPECT_EQ(stream.at("sample_rate"), rate);
      EXPECT_EQ(stream.at("time_base"), "1/" + rate);
      EXPECT_EQ(stream.at("duration_ts"), rate);
      if (haveSoxi) {
        EXPECT_EQ(stream.at("sample_rate"), FirstLine("soxi -r '" + Native(rate + ".wav") + "'"));
      }
    }
  }
}

// A file name of Latin-1 bytes opens; the text print keeps its bytes, the JSON document stays UTF-8
// and escapes each byte as the lone surrogate it travels as.
TEST_F(ProbeFilesTest, ANameThatIsNotUTF8OpensAndIsEscapedInJSON) {
  const std::string name = "caf\xE9\x01.wav";
  ASSERT_TRUE(wftest::WriteSound(Native(name), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 4800));
  const ProbeRun run = Probe("'" + name + "'");
  ASSERT_EQ(run.mStatus, 0) << run.mErr;
  const auto sections = Sections(run.mOut);
  ASSERT_EQ(sections.size(), 2u) << run.mOut;
  EXPECT_EQ(sections[1].second.at("filename"), "caf\xE9\\x01.wav");

  const ProbeRun json = Probe("'" + name + "' --json");
  ASSERT_EQ(json.mStatus, 0) << json.mErr;
  EXPECT_NE(json.mOut.find("\"caf\\udce9\\u0001.wav\""), std::string::npos) << json.mOut;
  WriteText("probe.json", json.mOut);
  WriteText("name.py",
            "import json,sys\n"
            "doc = json.load(open(sys.argv[1], encoding='utf-8', errors='strict'))\n"
            "name = doc['files'][0]['format']['filename']\n"
            "sys.stdout.buffer.write(name.encode('utf-8', 'surrogateescape'))\n");
  ASSERT_EQ(std::system(("python3 '" + Native("name.py") + "' '" + Native("probe.json") + "' >'" + Native("name.txt") + "'")
                            .c_str()),
            0);
  EXPECT_EQ(ReadText("name.txt"), name);
}

// An XMP chunk ("_PMX") appended to a WAV file, the RIFF size made to fit.
void AddXMP(const std::string& path, const std::string& packet) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const auto le32 = [](uint32_t value) {
    return std::string{static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                       static_cast<char>(value >> 24)};
  };
  bytes += "_PMX" + le32(static_cast<uint32_t>(packet.size())) + packet;
  if (packet.size() % 2) bytes += '\0';
  bytes.replace(4, 4, le32(static_cast<uint32_t>(bytes.size() - 8)));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(ProbeFilesTest, TheFilesXMPLoggingMetadataShowsAsTagsOfTheFormat) {
  ASSERT_TRUE(wftest::WriteSound(Native("logged.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000, 480));
  AddXMP(Native("logged.wav"),
         "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:xmpDM=\"http://ns.adobe.com/xmp/1.0/DynamicMedia/\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
         "<xmpDM:tapeName>Reel 7</xmpDM:tapeName><xmpDM:logComment>take two\n\xC3\xBC" "ber</xmpDM:logComment>"
         "<xmpDM:shotName>Wide</xmpDM:shotName><xmpDM:scene>12A</xmpDM:scene><xmpDM:good>True</xmpDM:good>"
         "<xmpDM:shotDate>2024-03-01T12:00:00Z</xmpDM:shotDate>"
         "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Tone</rdf:li></rdf:Alt></dc:title>"
         "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>");
  // The fixture is what a peer reads too.
  if (std::system("command -v exiftool >/dev/null 2>&1") == 0) {
    ASSERT_EQ(FirstLine("exiftool -s3 -XMP-xmpDM:Scene '" + Native("logged.wav") + "'"), "12A");
  }

  const ProbeRun run = Probe("logged.wav");
  ASSERT_EQ(run.mStatus, 0) << run.mErr;
  const auto sections = Sections(run.mOut);
  ASSERT_EQ(sections.size(), 2u) << run.mOut;
  const Section& format = sections[1].second;
  EXPECT_EQ(format.at("TAG:tape_name"), "Reel 7");
  // One line per value: the line break is escaped, the text stays UTF-8.
  EXPECT_EQ(format.at("TAG:log_comment"), "take two\\n\xC3\xBC" "ber");
  EXPECT_EQ(format.at("TAG:title"), "Tone");
  EXPECT_EQ(format.at("TAG:scene"), "12A");
  EXPECT_EQ(format.at("TAG:shot_name"), "Wide");
  EXPECT_EQ(format.at("TAG:shot_date"), "2024-03-01T12:00:00Z");
  EXPECT_EQ(format.at("TAG:good"), "1");
  // Audio only: the start counts samples of the stream.
  EXPECT_EQ(format.at("TAG:timecode"), "00:00:00:00000");
  EXPECT_EQ(format.count("TAG:comment"), 0u);
}

// --conform writes the file's audio into the media cache as a pair once: a second run, a new process,
// takes the pair as it is. A rate that is none, or more than one file, is a usage error.
TEST_F(ProbeFilesTest, ConformWritesThePairOnceAndALaterRunTakesIt) {
  ASSERT_TRUE(wftest::WriteSound(Native("take.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 100000));
  const auto fields = [](const std::string& out) {
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      if (const size_t equals = line.find('='); equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    return values;
  };
  const ProbeRun first = Probe("take.wav --conform 48000");
  ASSERT_EQ(first.mStatus, 0) << first.mErr;
  auto conformed = fields(first.mOut);
  EXPECT_EQ(conformed["conformed"], "1");
  const std::string cfa = conformed["cfa"], pek = conformed["pek"];
  EXPECT_EQ(cfa.rfind(Native("cache") + "/", 0), 0u) << cfa;
  // 100000 frames at 44.1 kHz are 108844 at 48 kHz: two blocks of two channels.
  EXPECT_EQ(std::filesystem::file_size(cfa), 2u * 2 * 65536 * 4);
  std::ifstream peaks(pek, std::ios::binary);
  std::vector<char> header(68);
  ASSERT_TRUE(peaks.read(header.data(), 68));
  EXPECT_EQ(header[60], 1) << "complete";
  const auto written = std::filesystem::last_write_time(cfa);

  const ProbeRun second = Probe("take.wav --conform 48000");
  ASSERT_EQ(second.mStatus, 0) << second.mErr;
  conformed = fields(second.mOut);
  EXPECT_EQ(conformed["conformed"], "0");
  EXPECT_EQ(conformed["cfa"], cfa);
  EXPECT_EQ(conformed["pek"], pek);
  EXPECT_EQ(std::filesystem::last_write_time(cfa), written);

  EXPECT_EQ(Probe("take.wav --conform fast").mStatus, 2);
  EXPECT_EQ(Probe("take.wav take.wav --conform 48000").mStatus, 2);
  const ProbeRun missing = Probe("gone.wav --conform 48000");
  EXPECT_EQ(missing.mStatus, 1);
  EXPECT_NE(missing.mErr.find("gone.wav"), std::string::npos);
}

}  // namespace
