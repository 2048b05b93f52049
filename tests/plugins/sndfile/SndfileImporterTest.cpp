// The sndfile importer through the real loader, module, instance and importer: the formats it
// registers, the media information of files libsndfile wrote, reads at any position compared with
// libsndfile's own, silence past the end, the sequential and peak reads, and quiet then reopen.
#include <fcntl.h>
#include <sys/stat.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "SndfileImporterFixture.h"
#include "audio/AudioImporterStream.h"
#include "calder/MediaTypes.h"
#include "zepcore/ResultCodes.h"

namespace wftest {
namespace {

using SndfileImporterTest = SndfileImporterFixture;

// The codes are four characters long, so WAV and OGG end in a space. The same constants serve as
// the types the module must register and as the type each Open asks for.
const Kiln::SInt32 kWav = FileType("WAV ");
const Kiln::SInt32 kAiff = FileType("AIFF");
const Kiln::SInt32 kFlac = FileType("FLAC");
const Kiln::SInt32 kOgg = FileType("OGG ");

// The descriptors of this process open on the file.
std::vector<int> DescriptorsOn(const std::string& path) {
  // Files are matched by device and inode, not by name, so a descriptor is found whatever path it
  // was opened through. A path that cannot be stat'ed gives an empty list, the same answer as a
  // file nobody has open.
  std::vector<int> found;
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) return found;
  DIR* dir = ::opendir("/proc/self/fd");
  // A failed opendir gives a null entry at once, so the loop is skipped. The descriptor opendir
  // itself uses is listed too, but it stands for a directory and cannot match a sound file.
  while (const dirent* entry = dir ? ::readdir(dir) : nullptr) {
    struct stat st {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    // The first test drops "." and "..". The stat follows the link to the open file itself, and
    // the entry's name is the descriptor number.
    if (entry->d_name[0] != '.' && ::stat(link.c_str(), &st) == 0 && st.st_dev == target.st_dev &&
        st.st_ino == target.st_ino)
      found.push_back(std::atoi(entry->d_name));
  }
  if (dir) ::closedir(dir);
  return found;
}

// A count of 0 shows that the file was closed only while the path still exists, because a missing
// file also counts 0.
int OpenDescriptorsOn(const std::string& path) { return static_cast<int>(DescriptorsOn(path).size()); }

TEST_F(SndfileImporterTest, RegistersItsFormatsWithTheirExtensions) {
  std::vector<Ost::FileDesc> formats;
  Kiln::InterfaceRef<Ost::LocalImporterModule>(mMediaModule)->GetSupportedFileTypes(formats);
  // The count has to be fatal: the loop below indexes the table by the module's own list, and a
  // fifth format would read past its four rows. The rows also fix the order in which the formats
  // come.
  ASSERT_EQ(formats.size(), 4u);
  const struct {
    Kiln::SInt32 mType;
    const char16_t* mDescription;
    const char16_t* mPatterns;
  } expected[] = {
      {kWav, u"WAV Audio (*.wav)", u"*.WAV"},
      {kAiff, u"AIFF Audio (*.aif,*.aiff)", u"*.AIF;*.AIFF"},
      {kFlac, u"FLAC Audio (*.flac)", u"*.FLAC"},
      {kOgg, u"Ogg Audio (*.ogg,*.oga)", u"*.OGG;*.OGA"},
  };
  for (size_t i = 0; i < formats.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(formats[i].mFileType, static_cast<Kiln::UInt32>(expected[i].mType));
    EXPECT_EQ(formats[i].mDescription, expected[i].mDescription);
    EXPECT_EQ(formats[i].mExtensionPatterns, expected[i].mPatterns);
    // Only the three kind bits are compared, so the module may set other flags, but a format
    // marked both audio-only and still would fail.
    EXPECT_EQ(formats[i].mFlags & (kImpFormat_AudioOnly | kImpFormat_AudioVideo | kImpFormat_Still),
              static_cast<Kiln::UInt32>(kImpFormat_AudioOnly));
    EXPECT_TRUE(formats[i].mSubTypes.empty());
  }

  // The factory routes each extension, in any case, to the module, and no other.
  for (const char16_t* path : {u"/m/a.wav", u"/m/a.AIF", u"/m/a.aiff", u"/m/a.Flac", u"/m/a.ogg", u"/m/a.oga"}) {
    // Each path gets a fresh list, so one module in it is the answer for that path alone and not a
    // sum over the earlier ones.
    Ost::MediaModuleList modules;
    mFactory->GetModulesForPath(modules, path);
    EXPECT_EQ(modules.size(), 1u) << zepcore::UTF16ToUTF8(path);
  }
  Ost::MediaModuleList none;
  mFactory->GetModulesForPath(none, u"/m/a.mp3");
  EXPECT_TRUE(none.empty());
}

TEST_F(SndfileImporterTest, MediaInformationIsTheSoundLibsndfileWrote) {
  // The channel type runs 0 for mono, 1 for stereo and 2 for six channels. The sample type follows
  // the stored width, with two rows worth noting: unsigned 8-bit WAV answers Int8, and Vorbis,
  // which stores no PCM width, answers Float32.
  struct Case {
    const char* mName;
    Kiln::SInt32 mFileType;
    int mFormat;
    int mChannels;
    int mRate;
    sf_count_t mFrames;
    Kiln::UInt32 mSampleType;  // as the stream answers it
    Kiln::UInt32 mChannelType;
  };
  const Case cases[] = {
      {"mono16.wav", kWav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000, 48000, CL::kAudioSampleType_Int16, 0},
      {"stereo24.wav", kWav, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 44100, 30001, CL::kAudioSampleType_Int24, 1},
      {"six-float.wav", kWav, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 6, 96000, 9600, CL::kAudioSampleType_Float32, 2},
      {"stereo32.wav", kWav, SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 48000, 100, CL::kAudioSampleType_Int32, 1},
      {"mono-double.wav", kWav, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, 22050, 2205, CL::kAudioSampleType_Float64, 0},
      {"mono8.wav", kWav, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000, 800, CL::kAudioSampleType_Int8, 0},
      {"stereo16.aiff", kAiff, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 44100, 44100, CL::kAudioSampleType_Int16, 1},
      {"six24.aif", kAiff, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 6, 48000, 4800, CL::kAudioSampleType_Int24, 2},
      {"mono-float.aiff", kAiff, SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 1, 32000, 3201, CL::kAudioSampleType_Float32, 0},
      {"stereo16.flac", kFlac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 48000, 72000, CL::kAudioSampleType_Int16, 1},
      {"six24.flac", kFlac, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 6, 96000, 12345, CL::kAudioSampleType_Int24, 2},
      {"mono24.flac", kFlac, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1, 44100, 4410, CL::kAudioSampleType_Int24, 0},
      {"stereo.ogg", kOgg, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100, 44100, CL::kAudioSampleType_Float32, 1},
      {"mono.oga", kOgg, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 48000, 24000, CL::kAudioSampleType_Float32, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    ASSERT_TRUE(WriteSound(Native(c.mName), c.mFormat, c.mChannels, c.mRate, c.mFrames));
    const Opened opened = Open(c.mName, c.mFileType);
    // These checks are fatal because the lines after them use stream 0, which exists only when the
    // open succeeded and found one audio stream.
    ASSERT_GE(opened.mResult, 0);
    ASSERT_EQ(opened.mImporter->GetStreamCount(CL::kMediaType_Audio), 1u);
    EXPECT_EQ(opened.mImporter->GetStreamCount(CL::kMediaType_Video), 0u);
    EXPECT_EQ(opened.mImporter->MediaFiles(), std::vector<UTF16String>{mDir.UTF16(c.mName)});
    Ost::AudioImporterStream& stream = *opened.mImporter->Audio(0);
    EXPECT_EQ(stream.GetFrameRate().GetValue(), c.mRate);
    EXPECT_EQ(stream.GetNumAudioChannels(), static_cast<Kiln::UInt32>(c.mChannels));
    EXPECT_EQ(stream.GetChannelType(), c.mChannelType);
    EXPECT_EQ(stream.GetSampleType(), c.mSampleType);
    // The duration is the frame count times the ticks of one frame, so odd lengths such as 30001
    // frames at 44100 Hz must come back to the exact frame and not rounded to a coarser unit.
    EXPECT_EQ(stream.GetDuration().GetTicks(), c.mFrames * (zepmediatypes::kTicksPerSecond / c.mRate));
    EXPECT_EQ(stream.GetAccessModes(), 0u);  // every one of these seeks
    EXPECT_FALSE(stream.RequiresSequentialReads());
  }
}

TEST_F(SndfileImporterTest, RefusesWhatItCannotDescribe) {
  // The three sounds are well formed and libsndfile writes them without complaint; they are
  // refused for their channel count alone. The text file starts with RIFF, so a check of the first
  // four bytes would let it through, and its refusal has to come from reading further.
  ASSERT_TRUE(WriteSound(Native("three.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, 48000, 480));
  ASSERT_TRUE(WriteSound(Native("four.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 4, 48000, 480));
  ASSERT_TRUE(WriteSound(Native("eight.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8, 48000, 480));
  mDir.WriteText("text.wav", "RIFF but no sound in it at all");
  const struct {
    const char* mName;
    Kiln::SInt32 mFileType;
    Kiln::SInt32 mResult;
  } cases[] = {
      {"three.wav", kWav, zepcore::kResult_BadChannelCount},
      {"four.flac", kFlac, zepcore::kResult_BadChannelCount},
      {"eight.wav", kWav, zepcore::kResult_BadChannelCount},
      {"text.wav", kWav, zepcore::kResult_NotMyFormat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mName);
    const Opened opened = Open(c.mName, c.mFileType);
    EXPECT_EQ(opened.mResult, c.mResult);
    // Open hands back an importer even when the result is a failure, and that importer must show
    // no stream, so a caller that overlooks the result finds nothing to read.
    EXPECT_EQ(opened.mImporter->GetStreamCount(CL::kMediaType_Audio), 0u);
  }
}

// A file that does not open says why, and a FIFO is refused at once instead of waited on.
TEST_F(SndfileImporterTest, OpenFailuresGiveTheirReason) {
  ASSERT_TRUE(WriteSound(Native("locked.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 480));
  ASSERT_EQ(::chmod(Native("locked.wav").c_str(), 0), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // an importer that simply opened it would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(Native("fifo.wav").c_str(), 0600), 0);
  // Linux lets a directory be opened read-only, so a successful open call alone is not enough to
  // accept a path; the folder must still end as a failed open.
  std::filesystem::create_directory(Native("folder.wav"));
  const struct {
    const char* mName;
    // Marks the row whose failure rests on permissions alone. The other rows fail for root as well
    // and are checked for every user.
    bool mRootReadsIt;
    Kiln::SInt32 mResult;
  } cases[] = {
      {"missing.wav", false, zepcore::kResult_FileOpenFailed},
      {"locked.wav", true, zepcore::kResult_FileOpenFailed},
      {"fifo.wav", false, zepcore::kResult_FileOpenFailed},
      {"folder.wav", false, zepcore::kResult_FileOpenFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mName);
    if (c.mRootReadsIt && ::geteuid() == 0) continue;  // no permission keeps root out
    const Opened opened = Open(c.mName, kWav);
    EXPECT_EQ(opened.mResult, c.mResult);
    EXPECT_EQ(opened.mImporter->GetStreamCount(CL::kMediaType_Audio), 0u);
  }
}

// Paths libsndfile's own open refuses (1024 bytes and more) and names that are not UTF-8 open and
// read as any other.
TEST_F(SndfileImporterTest, LongPathsAndNamesThatAreNotUTF8Open) {
  std::string longName;
  // Six folders of 200 letters and a slash make 1206 characters, and the file name brings that to
  // 1214 before the test folder is counted. Each part stays below the usual limit of 255 bytes for
  // one name, so only the whole path is long.
  for (int i = 0; i < 6; ++i) longName += std::string(200, static_cast<char>('a' + i)) + "/";
  std::filesystem::create_directories(Native(longName));
  longName += "deep.wav";
  ASSERT_GE(Native(longName).size(), 1200u);
  // The byte E9 would need two continuation bytes after it, and FF never occurs in UTF-8, so any
  // conversion of this name to UTF-16 and back has to keep raw bytes, or the file is not found.
  const std::string latin1 = "caf\xE9-\xFF.wav";
  for (const std::string& name : {longName, latin1}) {
    SCOPED_TRACE(name.size());
    // libsndfile writes the file at a short name; it moves to its own.
    ASSERT_TRUE(WriteSound(Native("short.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 20000));
    // Renaming rather than copying leaves no short.wav behind, so the second round writes a new
    // one and the importer can have opened only the long or odd name.
    std::filesystem::rename(Native("short.wav"), Native(name));
    const Opened opened = Open(name, kWav);
    ASSERT_GE(opened.mResult, 0);
    ASSERT_EQ(opened.mImporter->GetStreamCount(CL::kMediaType_Audio), 1u);
    EXPECT_EQ(opened.mImporter->MediaFiles().size(), 1u);
    EXPECT_EQ(opened.mImporter->Audio(0)->GetDuration().GetTicks(), 20000 * (zepmediatypes::kTicksPerSecond / 44100));
    const AudioRead read = ReadThroughInstance(opened.mImporter->GetInstance(0), kImpSel_ImportAudio, 100, 5000, 2);
    ASSERT_EQ(read.mResult, 0);
    // The reference read also goes through libsndfile, which may refuse the original name, so it
    // is given a copy with a short one. Overwriting is needed because the first round already left
    // a copy.
    std::filesystem::copy_file(Native(name), Native("copy.wav"), std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(read.mPlanes, ReadWithLibsndfile(Native("copy.wav"), 100, 5000));
  }
}

// A FLAC stream written without its length (STREAMINFO's total of 0): libsndfile answers
// SF_COUNT_MAX frames; the importer counts them.
TEST_F(SndfileImporterTest, AFileOfUnknownLengthIsMeasured) {
  constexpr sf_count_t kFrames = 30000;
  ASSERT_TRUE(WriteSound(Native("open-ended.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 48000, kFrames));
  {
    std::fstream file(Native("open-ended.flac"), std::ios::in | std::ios::out | std::ios::binary);
    // 26 bytes reach just to the end of the sample total: 4 of the marker, 4 of the metadata block
    // header and the first 18 of STREAMINFO.
    char head[26];
    ASSERT_TRUE(file.read(head, sizeof head));
    ASSERT_EQ(std::string(head, 4), "fLaC");
    // The 36-bit total of samples: the low four bits of byte 21 and bytes 22 to 25.
    head[21] = static_cast<char>(head[21] & 0xF0);
    // The mask above spared the upper half of byte 21, which holds part of the sample width.
    // Clearing it too would describe a different sound instead of one of unknown length.
    std::fill(head + 22, head + 26, '\0');
    // The seek returns to the start so the changed header replaces the old one; a file stream also
    // needs a seek between reading and writing. Leaving the scope flushes and closes the file
    // before libsndfile opens it.
    file.seekp(0);
    ASSERT_TRUE(file.write(head, sizeof head));
  }
  SF_INFO info{};
  SNDFILE* sound = sf_open(Native("open-ended.flac").c_str(), SFM_READ, &info);
  ASSERT_TRUE(sound);
  sf_close(sound);
  // Guards the premise of the test: if libsndfile found the length by itself, the checks below
  // would pass without the importer having counted anything.
  ASSERT_EQ(info.frames, SF_COUNT_MAX) << "libsndfile knows the length after all";

  const Opened opened = Open("open-ended.flac", kFlac);
  ASSERT_GE(opened.mResult, 0);
  ASSERT_EQ(opened.mImporter->GetStreamCount(CL::kMediaType_Audio), 1u);
  EXPECT_EQ(opened.mImporter->Audio(0)->GetDuration().GetTicks(), kFrames * (zepmediatypes::kTicksPerSecond / 48000));
  // 30100 frames are asked of a sound of 30000, so the last hundred test the counted length as the
  // place where silence begins. Starting at frame 0 also shows that counting did not leave the
  // decoder at the end.
  const AudioRead read = ReadThroughInstance(opened.mImporter->GetInstance(0), kImpSel_ImportAudio, 0, kFrames + 100, 2);
  ASSERT_EQ(read.mResult, 0);
  EXPECT_EQ(read.mPlanes, ReadWithLibsndfile(Native("open-ended.flac"), 0, kFrames + 100));
}

// A read libsndfile fails (its descriptor no longer reads) is a failed read, never silence.
TEST_F(SndfileImporterTest, AReadLibsndfileFailsIsAFailureNotSilence) {
  const auto instance = WriteAndOpen("broken.wav", kWav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 48000);
  ASSERT_TRUE(instance);
  // Proves that the descriptor works before it is replaced, so the later failure can come only
  // from the replacement.
  ASSERT_EQ(ReadThroughInstance(instance, kImpSel_ImportAudio, 0, 1000, 2).mResult, 0);
  // The plug-in's descriptor of the file becomes one that cannot be read from.
  const std::vector<int> descriptors = DescriptorsOn(Native("broken.wav"));
  // Exactly one is required: with a second descriptor on the file, replacing the first might leave
  // the plug-in a way to go on reading.
  ASSERT_EQ(descriptors.size(), 1u);
  const int descriptor = descriptors.front();
  const int writeOnly = ::open(Native("other").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(writeOnly, 0);
  // dup2 closes the sound file and puts the write-only file under the same number in one step. The
  // plug-in keeps a number that looks valid, but reading from it fails.
  ASSERT_EQ(::dup2(writeOnly, descriptor), descriptor);
  ::close(writeOnly);
  // Frame 20000 lies far from the first thousand, so data left in a buffer by the first read
  // cannot answer this one.
  const AudioRead read = ReadThroughInstance(instance, kImpSel_ImportAudio, 20000, 1000, 2);
  EXPECT_LT(read.mResult, 0);
}

// Random positions and lengths, forwards and back, each compared with libsndfile's read of the same
// frames; the plug-in must write every frame, so what the buffer held before never shows.
TEST_F(SndfileImporterTest, ReadsAtAnyPositionAreLibsndfilesReads) {
  const struct {
    const char* mName;
    Kiln::SInt32 mFileType;
    int mFormat;
    int mChannels;
  } files[] = {
      {"a.wav", kWav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
      {"a.aiff", kAiff, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 6},
      {"f.wav", kWav, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1},
      {"a.flac", kFlac, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2},
      {"a.ogg", kOgg, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2},
  };
  constexpr sf_count_t kFrames = 50000;
  // The fixed seed repeats the same positions on every run with one standard library, so a failure
  // can be reproduced. The generator is shared by all files, so each file gets its own positions.
  std::mt19937 random(20240517);
  for (const auto& file : files) {
    SCOPED_TRACE(file.mName);
    const auto instance = WriteAndOpen(file.mName, file.mFileType, file.mFormat, file.mChannels, 48000, kFrames);
    ASSERT_TRUE(instance);
    const size_t channels = static_cast<size_t>(file.mChannels);
    for (int i = 0; i < 12; ++i) {
      // Positions go up to the last frame and lengths up to 9000, so random reads that begin in
      // the last 9000 frames may run over the end as well.
      const int64_t position = std::uniform_int_distribution<int64_t>(0, kFrames - 1)(random);
      const uint32_t count = std::uniform_int_distribution<uint32_t>(1, 9000)(random);
      SCOPED_TRACE(testing::Message() << "frames " << position << " + " << count);
      const AudioRead read = ReadThroughInstance(instance, kImpSel_ImportAudio, position, count, channels);
      ASSERT_EQ(read.mResult, 0);
      EXPECT_EQ(read.mPlanes, ReadWithLibsndfile(Native(file.mName), position, count));
    }
    // Across the end, wholly past it, and before the start: silence where there is no sound.
    for (const auto& [position, count] : std::vector<std::pair<int64_t, uint32_t>>{
             {kFrames - 100, 65536}, {kFrames, 1000}, {kFrames + 70000, 64}, {-50, 200}}) {
      // From frame 49900, 65536 frames are 100 of sound and 65436 of silence. From frame -50, 200
      // frames are 50 of silence and then frames 0 to 149, so sound must land at its own offset in
      // the buffer.
      SCOPED_TRACE(testing::Message() << "frames " << position << " + " << count);
      const AudioRead read = ReadThroughInstance(instance, kImpSel_ImportAudio, position, count, channels);
      ASSERT_EQ(read.mResult, 0);
      EXPECT_EQ(read.mPlanes, ReadWithLibsndfile(Native(file.mName), position, count));
    }
  }
}

TEST_F(SndfileImporterTest, SequentialReadsGoOnWhereTheLastEnded) {
  constexpr sf_count_t kFrames = 10000;
  const auto instance = WriteAndOpen("s.flac", kFlac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, kFrames);
  ASSERT_TRUE(instance);
  const std::string path = Native("s.flac");

  // A random read elsewhere, then the restart and the blocks that follow it, to past the end.
  ASSERT_EQ(ReadThroughInstance(instance, kImpSel_ImportAudio, 7000, 100, 2).mResult, 0);
  // The read before this one left the decoder at frame 7100, so the first sequential block matches
  // only if the restart really went back to 0. Only the result of the reset is checked, not its
  // buffers.
  EXPECT_EQ(ReadThroughInstance(instance, kImpSel_ResetSequentialAudio, 0, 4096, 2).mResult, 0);
  // Four blocks are read. Blocks 0 and 1 are full, block 2 covers 8192 to 12287 and crosses the
  // end at 10000, and block 3 starts at 12288 with silence only, so the place must keep advancing
  // past the end.
  for (int64_t block = 0; block * 4096 < kFrames + 4096; ++block) {
    SCOPED_TRACE(block);
    // Only the first block names its position. The later ones pass the continue value, so the
    // plug-in has to remember where it stopped.
    const int64_t position = block == 0 ? 0 : kImpAudioPosition_Continue;
    const AudioRead read = ReadThroughInstance(instance, kImpSel_GetSequentialAudio, position, 4096, 2);
    ASSERT_EQ(read.mResult, 0);
    EXPECT_EQ(read.mPlanes, ReadWithLibsndfile(path, block * 4096, 4096));
  }
  // Selector 25 continues the same way.
  ASSERT_EQ(ReadThroughInstance(instance, kImpSel_ImportAudio, 0, 300, 2).mResult, 0);
  // The read of 300 frames from 0 moved the remembered place, so this one starts at 300 and not
  // where the sequential blocks ended.
  const AudioRead next = ReadThroughInstance(instance, kImpSel_ImportAudio, kImpAudioPosition_Continue, 500, 2);
  ASSERT_EQ(next.mResult, 0);
  EXPECT_EQ(next.mPlanes, ReadWithLibsndfile(path, 300, 500));
}

// Peaks as a waveform asks for them, 256 frames each, against the extremes of libsndfile's frames;
// a float file whose samples pass 1 keeps its peaks within -1 to 1.
TEST_F(SndfileImporterTest, PeaksAreTheExtremesOfTheirFrames) {
  // Peak i covers frames [start + floor(i x f), start + floor((i + 1) x f)) for f frames per peak.
  const struct {
    const char* mName;
    sf_count_t mFrames;
    int64_t mStart;
    float mPeakRate;
    uint32_t mCount;
  } cases[] = {
      {"whole 256-frame peaks, the last ones past the end", 20000, 1000, 48000.0f / 256.0f, 80},
      {"peaks of a fraction of frames across many decoded runs", 200000, 60001, 48000.0f / 300.5f, 480},
      {"peaks longer than a decoded run, the first partly before the start", 200000, -7, 48000.0f / 100000.0f, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mName);
    // The case names are descriptions, so the file is named by the row's index instead: loud0.wav
    // to loud2.wav.
    const std::string name = "loud" + std::to_string(&c - cases) + ".wav";
    const auto instance = WriteAndOpen(name, kWav, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, c.mFrames, 1.5);
    ASSERT_TRUE(instance);
    // 7 lies outside the range a peak can have, so an entry the plug-in fails to write shows up as
    // a mismatch rather than as a plausible value.
    Planes maxima(2, std::vector<float>(c.mCount, 7.0f)), minima(2, std::vector<float>(c.mCount, 7.0f));
    float* maxPointers[] = {maxima[0].data(), maxima[1].data()};
    float* minPointers[] = {minima[0].data(), minima[1].data()};
    ksPeakReadRecord record{};
    record.mStartFrame = c.mStart;
    record.mPeakRate = c.mPeakRate;
    record.mPeakCount = c.mCount;
    record.mMaxima = maxPointers;
    record.mMinima = minPointers;
    // The selector is called directly here, so the test begins and ends the unquiet period itself
    // and takes the private data for the record inside it.
    ASSERT_GE(instance->UnquietPeriodBegin(false, false, false), 0);
    record.mPrivateData = instance->GetPrivateData();
    EXPECT_EQ(instance->CallImportModule(CL::BinaryData(), kImpSel_GetPeakAudio, reinterpret_cast<intptr_t>(&record),
                                         zepcore::utility::kNullGuid, 0),
              0);
    instance->UnquietPeriodEnd();

    // Taken back from the float rate the plug-in receives, not from 300.5 itself. The float is
    // slightly off, and where i x 300.5 is a whole number, that small error can move the floor by
    // one frame.
    const double framesPerPeak = 48000.0 / static_cast<double>(c.mPeakRate);
    // The floor is applied before the start is added, so with 256 frames per peak and a start of
    // 1000, peak 1 begins at 1256.
    auto frameAt = [&](uint32_t i) { return static_cast<int64_t>(std::floor(i * framesPerPeak)) + c.mStart; };
    const Planes frames = ReadWithLibsndfile(Native(name), c.mStart, static_cast<uint32_t>(frameAt(c.mCount) - c.mStart));
    bool clamped = false;
    for (size_t channel = 0; channel < 2; ++channel)
      for (uint32_t i = 0; i < c.mCount; ++i) {
        SCOPED_TRACE(testing::Message() << "channel " << channel << " peak " << i);
        const auto first = frames[channel].begin() + (frameAt(i) - c.mStart);
        // The end of one peak is the start of the next, so no frame is skipped or counted twice.
        // No range is empty, since the shortest peaks hold 256 frames, so both iterators can be
        // dereferenced.
        const auto [low, high] = std::minmax_element(first, frames[channel].begin() + (frameAt(i + 1) - c.mStart));
        clamped = clamped || *high > 1.0f;
        EXPECT_EQ(maxima[channel][i], std::clamp(*high, -1.0f, 1.0f));
        EXPECT_EQ(minima[channel][i], std::clamp(*low, -1.0f, 1.0f));
      }
    EXPECT_TRUE(clamped);  // the fixture does pass 1
    EXPECT_EQ(maxima[0][c.mCount - 1], 0.0f);  // the last peak lies past the end
    EXPECT_EQ(minima[0][c.mCount - 1], 0.0f);
  }
}

// The sample the README's first command makes: one second of 48 kHz 16-bit stereo.
TEST_F(SndfileImporterTest, TheSampleScriptsToneOpens) {
  const std::string command = "python3 '" WRENFOLD_SOURCE_DIR "/scripts/make-sample.py' '" + Native("tone.wav") + "'";
  // Python is tried by itself first, so a machine without it skips the test, while a script that
  // fails on a machine with it still counts as a failure.
  if (std::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const Opened opened = Open("tone.wav", kWav);
  ASSERT_GE(opened.mResult, 0);
  ASSERT_EQ(opened.mImporter->GetStreamCount(CL::kMediaType_Audio), 1u);
  Ost::AudioImporterStream& stream = *opened.mImporter->Audio(0);
  EXPECT_EQ(stream.GetFrameRate().GetValue(), 48000.0);
  EXPECT_EQ(stream.GetNumAudioChannels(), 2u);
  EXPECT_EQ(stream.GetSampleType(), CL::kAudioSampleType_Int16);
  EXPECT_EQ(stream.GetDuration(), zepmediatypes::TickTime::SecondsToTime(1));
  const AudioRead read = ReadThroughInstance(opened.mImporter->GetInstance(0), kImpSel_ImportAudio, 0, 48000, 2);
  ASSERT_EQ(read.mResult, 0);
  EXPECT_EQ(read.mPlanes, ReadWithLibsndfile(Native("tone.wav"), 0, 48000));
  EXPECT_GT(*std::max_element(read.mPlanes[1].begin(), read.mPlanes[1].end()), 0.4f);  // a tone, not silence
}

// A quiet closes libsndfile's file; the next read reopens it and reads what it read before. A file
// replaced meanwhile by one of more channels is refused, not read into buffers made for fewer.
TEST_F(SndfileImporterTest, QuietClosesTheFileAndReopenReadsTheSame) {
  constexpr sf_count_t kFrames = 30000;
  const auto instance = WriteAndOpen("q.wav", kWav, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000, kFrames);
  ASSERT_TRUE(instance);
  const AudioRead before = ReadThroughInstance(instance, kImpSel_ImportAudio, 12345, 5000, 2);
  ASSERT_EQ(before.mResult, 0);
  EXPECT_EQ(OpenDescriptorsOn(Native("q.wav")), 1);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // The read that follows each quiet does the reopening, with no other call between them. Three
    // rounds show that closing and reopening can be repeated without leaking a descriptor or
    // losing the place to read.
    EXPECT_EQ(instance->QuietSynchronousB(false, 1000), zepcore::kResult_SuccessNoResult);
    EXPECT_EQ(OpenDescriptorsOn(Native("q.wav")), 0);
    const AudioRead after = ReadThroughInstance(instance, kImpSel_ImportAudio, 12345, 5000, 2);
    ASSERT_EQ(after.mResult, 0);
    EXPECT_EQ(after.mPlanes, before.mPlanes);
    EXPECT_EQ(OpenDescriptorsOn(Native("q.wav")), 1);
  }

  ASSERT_EQ(instance->QuietSynchronousB(false, 1000), zepcore::kResult_SuccessNoResult);
  // The file is rewritten only after the quiet has closed it, so the instance meets the six
  // channels when it reopens, while this caller still supplies two buffers.
  ASSERT_TRUE(WriteSound(Native("q.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 6, 48000, kFrames));
  EXPECT_EQ(ReadThroughInstance(instance, kImpSel_ImportAudio, 0, 5000, 2).mResult, zepcore::kResult_NotMyFormat);
  // The refused file must not stay open: the reopen has to close what it opened before it reports
  // the error.
  EXPECT_EQ(OpenDescriptorsOn(Native("q.wav")), 0);
}

// Files read at once from several threads while a quieting thread closes whichever is idle: every
// read is still libsndfile's.
TEST_F(SndfileImporterTest, FilesReadTogetherWhileQuietedStayApart) {
  constexpr int kFiles = 4;
  constexpr sf_count_t kFrames = 20000;
  std::vector<Kiln::InterfaceRef<Ost::IImporterInstance>> instances;
  for (int i = 0; i < kFiles; ++i) {
    // Files 0 and 2 are mono, 1 and 3 stereo, with rates from 44100 to 47100. The differences help
    // a read from the wrong file show up. The readers work out the channel count with the same
    // formula, so the two must change together.
    instances.push_back(WriteAndOpen("c" + std::to_string(i) + ".wav", kWav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1 + i % 2,
                                     44100 + 1000 * i, kFrames));
    ASSERT_TRUE(instances.back());
  }
  std::atomic<bool> done{false};
  std::atomic<int> mismatches{0};
  std::thread quieter([&] {
    while (!done.load())
      for (const Kiln::InterfaceRef<Ost::IImporterInstance>& instance : instances) instance->QuietIfPossible(false);
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < kFiles; ++t)
    readers.emplace_back([&, t] {
      // The thread number is captured by value because the loop variable changes while threads
      // start. The instance list is complete by now and is not altered again, so threads may index
      // it without a lock.
      const std::string path = Native("c" + std::to_string(t) + ".wav");
      std::mt19937 random(t);
      for (int i = 0; i < 40; ++i) {
        const int64_t position = std::uniform_int_distribution<int64_t>(0, kFrames)(random);
        const AudioRead read = ReadThroughInstance(instances[t], kImpSel_ImportAudio, position, 1024, 1 + t % 2);
        // Mismatches are counted in an atomic and judged once after the joins; a fatal check here
        // would only leave the lambda, not the test.
        if (read.mResult != 0 || read.mPlanes != ReadWithLibsndfile(path, position, 1024)) ++mismatches;
      }
    });
  for (std::thread& reader : readers) reader.join();
  // Set only after every reader has finished, so quieting goes on through all the reads. Without
  // it the quieting loop never ends and its join would wait forever.
  done.store(true);
  quieter.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace wftest
