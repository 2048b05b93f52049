// Peak files against a reader written here from the file layout (not from the writer's code), their
// validation, and what a writer that dies or runs out of disk leaves behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "audio/AudioPeakFile.h"
#include "calder/FileManager.h"
#include "kiln/File.h"
#include "ost/PeakFileGeneration.h"
#include "sonnet/AudioWaveformQueue.h"
#include "support/TempDir.h"
#include "support/WrenfoldProbeAudio.h"
#include "zepcore/ResultCodes.h"

namespace {

using Ost::AudioPeakFile;
using zepmediatypes::FrameRate;

// Checks that peak files hold the right bytes, are accepted only when whole and of the expected
// stream, and never pass for good after a failed write. AddBlock feeds samples to an
// AudioPeakFile, CommitAudio puts the records on disk, and IndependentPeakFile parses the bytes
// without the product's code so that the two can be compared. A second AudioPeakFile initialized
// on the same path acts as the reader that validates. The last tests fork, because a kill or a
// file size limit must hit only the writer.
const Kiln::Guid kMedia{std::string_view("{01234567-89AB-CDEF-0123-456789ABCDEF}")};
const FrameRate kRate48k = zepmediatypes::kFrameRate_Audio48000;

using Record = std::pair<int16_t, int16_t>;
// The maximum comes first, as in the file.
Record Rec(int16_t max, int16_t min) { return {max, min}; }

// A file that does not exist gives an empty vector, which ReadComplete turns down as too short, so
// callers need not check for it first.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next line opens it.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Puts the bytes together lowest first, whatever the host's byte order. The top byte is made
// unsigned before its shift, as a value of 0x80 or more would reach the sign bit of an int. The
// caller must make sure that four bytes are there.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// What the layout promises: a 68-byte header, then the records of each channel in turn, each record a
// little-endian i16 maximum then i16 minimum.
struct IndependentPeakFile {
  uint32_t mChannels = 0;
  double mRate = 0;
  uint32_t mStreamIndex = 0;
  std::vector<uint8_t> mMediaGuid, mInstanceHash;
  uint32_t mZero = 0, mComplete = 0, mDataSize = 0;
  std::vector<std::vector<std::pair<int16_t, int16_t>>> mRecords;  // {max, min} per channel

  // Empty unless the bytes are a version-6 file whose flag says complete and whose size agrees.
  static std::optional<IndependentPeakFile> ReadComplete(const std::vector<uint8_t>& b) {
    // The length is tested first, which keeps all the fixed offsets below inside the vector.
    if (b.size() < 68 || U32(b, 0) != 0x67235411 || U32(b, 4) != 6) return std::nullopt;
    IndependentPeakFile f;
    f.mChannels = U32(b, 8);
    // Copied rather than read through a pointer, since offset 12 is not aligned for a double.
    std::memcpy(&f.mRate, &b[12], 8);
    f.mStreamIndex = U32(b, 20);
    f.mMediaGuid.assign(b.begin() + 24, b.begin() + 40);
    f.mInstanceHash.assign(b.begin() + 40, b.begin() + 56);
    f.mZero = U32(b, 56);
    f.mComplete = U32(b, 60);
    f.mDataSize = U32(b, 64);
    // The size must match exactly, with neither missing nor extra bytes, and the test for zero
    // channels protects the division below.
    if (f.mComplete != 1 || b.size() - 68 != f.mDataSize || f.mChannels == 0) return std::nullopt;
    // Four bytes a record: 2048 bytes of data in 2 channels are 256 records each.
    const size_t perChannel = f.mDataSize / 4 / f.mChannels;
    f.mRecords.resize(f.mChannels);
    for (uint32_t c = 0; c < f.mChannels; ++c)
      for (size_t r = 0; r < perChannel; ++r) {
        // Channels follow one another whole, not interleaved. With 256 records per channel, record
        // 3 of channel 1 is at 68 + (256 + 3) x 4 = 1104.
        const size_t at = 68 + (c * perChannel + r) * 4;
        f.mRecords[c].emplace_back(static_cast<int16_t>(b[at] | b[at + 1] << 8),
                                   static_cast<int16_t>(b[at + 2] | b[at + 3] << 8));
      }
    return f;
  }
};

// One 65536-frame block per call; channel c, group g filled by fill(c, g, i).
template <class Fill>
void AddBlock(AudioPeakFile& peaks, uint32_t channels, Fill fill) {
  // A record covers 256 frames, so a block gives 256 records per channel, and g and i both run
  // from 0 to 255.
  SN::AudioBuffer buffer(16, true);
  buffer.Init(channels, 65536);
  for (uint32_t c = 0; c < channels; ++c)
    for (int i = 0; i < 65536; ++i) buffer.GetChannel(c)[i] = fill(c, i / 256, i % 256);
  peaks.AddAudio(buffer);
}

class AudioPeakFileTest : public wftest::TempDirTest {
 protected:
  AudioPeakFileTest() : TempDirTest("wf-peak") {}

  // Initializing does not write to the path or alter a file already there, so the same helper
  // makes writers and readers. The arguments are what a reader's validation holds the file
  // against.
  Kiln::InterfaceRef<AudioPeakFile> Make(const std::string& name, uint32_t channels = 2, FrameRate rate = kRate48k,
                                         uint64_t streamIndex = 0, const Kiln::Guid& media = kMedia) {
    auto peaks = AudioPeakFile::Create();
    EXPECT_EQ(peaks->Initialize(Path(name), channels, rate, streamIndex, media, u"/m/a.wav"), 0);
    return peaks;
  }
  // A committed stereo file of one block: channel 0 all 0.25, channel 1 all -0.25.
  Kiln::InterfaceRef<AudioPeakFile> MakeCommitted(const std::string& name) {
    auto peaks = Make(name);
    AddBlock(*peaks, 2, [](uint32_t c, int, int) { return c == 0 ? 0.25f : -0.25f; });
    EXPECT_EQ(peaks->CommitAudio(), 0);
    return peaks;
  }
};

TEST_F(AudioPeakFileTest, WrittenFileMatchesTheLayoutByteForByte) {
  // The stream index needs more than 32 bits, but the header keeps only its low half: the bytes at
  // offset 20 are 7, 0, 0, 0.
  auto peaks = Make("a.pek", 2, kRate48k, (uint64_t{1} << 32) | 7);
  // 65536 / 256 is 256 records, and the estimate adds one: 257 x 2 channels x 4 bytes + 68 = 2124.
  // The committed file has no extra record and is 2116 bytes long.
  EXPECT_EQ(peaks->EstimateFileSize(65536), 2124u);
  ASSERT_EQ(peaks->Preallocate(65536), 0);
  std::vector<uint8_t> pre = ReadBytes(Native("a.pek"));
  ASSERT_EQ(pre.size(), 2124u);
  EXPECT_EQ(U32(pre, 0), 0x67235411u);
  EXPECT_EQ(U32(pre, 60), 0u);  // incomplete
  EXPECT_EQ(U32(pre, 64), 0u);
  EXPECT_FALSE(peaks->ValidateExistingPeakFile());

  // Channel 0: every sample 0.5. Channel 1 by group: beyond full scale, silence, then a group whose
  // extremes are 0.25 and -0.5, then a group of -0.5.
  AddBlock(*peaks, 2, [](uint32_t c, int g, int i) -> float {
    if (c == 0) return 0.5f;
    switch (g) {
      case 0: return i == 3 ? 1.5f : (i == 9 ? -1.5f : 0.1f);
      case 1: return 0.0f;
      case 2: return i == 0 ? 0.25f : (i == 255 ? -0.5f : 0.0f);
      default: return -0.5f;
    }
  });
  ASSERT_EQ(peaks->CommitAudio(), 0);
  std::vector<uint8_t> bytes = ReadBytes(Native("a.pek"));
  ASSERT_EQ(bytes.size(), 68u + 2 * 256 * 4);
  const uint8_t head[] = {0x11, 0x54, 0x23, 0x67, 6, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0x70, 0xE7, 0x40, 7, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 24), std::vector<uint8_t>(std::begin(head), std::end(head)));
  auto file = IndependentPeakFile::ReadComplete(bytes);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->mRate, 48000.0);
  // The first three groups of the Guid are stored lowest byte first, so 01234567 becomes 67 45 23
  // 01, and the last eight bytes keep the order of the text.
  EXPECT_EQ(file->mMediaGuid, std::vector<uint8_t>({0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD, 0x01, 0x23, 0x45,
                                                    0x67, 0x89, 0xAB, 0xCD, 0xEF}));
  // The hash's last word counts the bytes mixed in, most significant first: 28 + 2 x 8 units.
  EXPECT_EQ(std::vector<uint8_t>(file->mInstanceHash.begin() + 12, file->mInstanceHash.end()),
            std::vector<uint8_t>({0, 0, 0, 0x2C}));
  const auto hash = AudioPeakFile::MakeInstanceHash(u"/m/a.wav").Bytes();
  EXPECT_EQ(file->mInstanceHash, std::vector<uint8_t>(hash.begin(), hash.end()));
  EXPECT_EQ(file->mZero, 0u);
  EXPECT_EQ(file->mDataSize, 2048u);
  // 0.5 x 32767 is 16383.5, which rounds away from zero to 16384.
  for (const auto& record : file->mRecords[0]) EXPECT_EQ(record, Rec(16384, 16384));
  // Samples beyond full scale are clamped, and the negative end stops at -32767, not at the -32768
  // that the type could hold.
  EXPECT_EQ(file->mRecords[1][0], Rec(32767, -32767));
  EXPECT_EQ(file->mRecords[1][1], Rec(0, 0));
  // 0.25 x 32767 = 8191.75 gives 8192. The extremes sit on the first and last sample of the group,
  // so a group cut one sample short would miss one of them.
  EXPECT_EQ(file->mRecords[1][2], Rec(8192, -16384));
  EXPECT_EQ(file->mRecords[1][3], Rec(-16384, -16384));
  EXPECT_EQ(file->mRecords[1][255], Rec(-16384, -16384));
  EXPECT_EQ(peaks->GetRecordsPerChannel(), 256u);

  // The records now come from the file; past the end they are zeros.
  Kiln::InterfaceRef<SN::IAudioWaveformBuffer> buffer;
  // Records 254 and 255 exist, 256 and 257 do not.
  peaks->GetWaveform(buffer, 254, 4);
  ASSERT_EQ(buffer->GetChannelPoints().size(), 2u);
  // A point packs both 16-bit values of a record into 32 bits. 0x4000 is 16384, and 0xC000 below
  // is -16384 in two's complement.
  EXPECT_EQ(buffer->GetChannelPoints()[0], std::vector<Kiln::UInt32>({0x40004000, 0x40004000, 0, 0}));
  EXPECT_EQ(buffer->GetChannelPoints()[1], std::vector<Kiln::UInt32>({0xC000C000, 0xC000C000, 0, 0}));
  peaks->GetWaveform(buffer, 300, 2);
  EXPECT_EQ(buffer->GetChannelPoints()[0], std::vector<Kiln::UInt32>({0, 0}));
}

TEST_F(AudioPeakFileTest, WaveformComesFromMemoryBeforeTheCommit) {
  auto peaks = Make("m.pek", 1);
  AddBlock(*peaks, 1, [](uint32_t, int g, int) { return g == 1 ? -1.0f : 0.0f; });
  Kiln::InterfaceRef<SN::IAudioWaveformBuffer> buffer;
  peaks->GetWaveform(buffer, 0, 3);
  // -1.0 becomes -32767, which is 0x8001 in both halves. Group 1 fills the second point only.
  EXPECT_EQ(buffer->GetChannelPoints()[0], std::vector<Kiln::UInt32>({0, 0x8001u << 16 | 0x8001u, 0}));
  peaks->GetWaveform(buffer, 255, 3);
  EXPECT_EQ(buffer->GetChannelPoints()[0], std::vector<Kiln::UInt32>({0, 0, 0}));
  // Neither adding audio nor reading a waveform creates the file.
  EXPECT_FALSE(std::filesystem::exists(Native("m.pek")));
}

TEST_F(AudioPeakFileTest, CommitWithoutRecordsLeavesACompleteFileAlone) {
  auto peaks = MakeCommitted("c.pek");
  const std::vector<uint8_t> before = ReadBytes(Native("c.pek"));
  // The first commit used up the records, so this one has nothing to write. It must succeed
  // without replacing the good file by an empty one.
  EXPECT_EQ(peaks->CommitAudio(), 0);
  EXPECT_EQ(ReadBytes(Native("c.pek")), before);
  EXPECT_TRUE(peaks->ValidateExistingPeakFile());
}

// Each case changes a good file (or writes one by hand) and says whether the header is still
// accepted at all and whether the file validates as complete and of this stream.
struct ValidationCase {
  const char* mName;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*mChange)(std::vector<uint8_t>&);
  bool mAccepted;
  bool mValid;
};

// Version 5 keeps the media Guid as 36 characters of text where version 6 has the binary Guid, the
// instance hash and a zero word, 16 + 16 + 4 bytes. Both headers are therefore 68 bytes long, and
// the flag, size and records stay at their offsets.
std::vector<uint8_t> VersionFive(const std::vector<uint8_t>& good) {
  std::vector<uint8_t> v5(good.begin(), good.begin() + 24);
  PutU32(v5, 4, 5);
  const std::string text = "01234567-89ab-cdef-0123-456789abcdef";
  v5.insert(v5.end(), text.begin(), text.end());
  v5.insert(v5.end(), good.begin() + 60, good.end());
  return v5;
}

// A wrong magic, version or size makes the header unreadable. A cleared flag, a changed Guid or
// another channel count leaves it readable, but the file is then unfinished or not this stream's.
// Byte 30 lies inside the media Guid, and with one channel instead of two the data size still
// agrees.
const ValidationCase kValidationCases[] = {
    {"intact", [](std::vector<uint8_t>&) {}, true, true},
    {"bad magic", [](std::vector<uint8_t>& b) { b[0] = 0x12; }, false, false},
    {"version 7", [](std::vector<uint8_t>& b) { PutU32(b, 4, 7); }, false, false},
    {"version 5", [](std::vector<uint8_t>& b) { b = VersionFive(b); }, true, true},
    {"a byte too many", [](std::vector<uint8_t>& b) { b.push_back(0); }, false, false},
    {"a record short", [](std::vector<uint8_t>& b) { b.resize(b.size() - 4); }, false, false},
    {"incomplete", [](std::vector<uint8_t>& b) { PutU32(b, 60, 0); }, true, false},
    {"short header", [](std::vector<uint8_t>& b) { b.resize(40); }, false, false},
    {"other media", [](std::vector<uint8_t>& b) { b[30] ^= 1; }, true, false},
    {"other channel count", [](std::vector<uint8_t>& b) { PutU32(b, 8, 1); }, true, false},
};

TEST_F(AudioPeakFileTest, ValidationTable) {
  for (const ValidationCase& test : kValidationCases) {
    SCOPED_TRACE(test.mName);
    auto writer = MakeCommitted("v.pek");
    // The commit leaves the file open, so it is closed before its bytes are replaced.
    writer->Close();
    std::vector<uint8_t> bytes = ReadBytes(Native("v.pek"));
    test.mChange(bytes);
    WriteBytes(Native("v.pek"), bytes);

    Kiln::UInt32 channels = 0;
    FrameRate rate;
    Kiln::UInt64 streamIndex = 9;
    Kiln::Guid media, instance;
    // This call judges the header alone and reports what it holds, while the reader below also
    // compares the file with what it was initialized for.
    EXPECT_EQ(AudioPeakFile::ReadPeakFileHeader(Path("v.pek"), channels, rate, streamIndex, media, instance),
              test.mAccepted);
    auto reader = Make("v.pek");
    EXPECT_EQ(reader->ValidateExistingPeakFile(), test.mValid);
    if (test.mValid) {
      // The reader was given no audio, so the count can only come from the file.
      EXPECT_EQ(reader->GetRecordsPerChannel(), 256u);
    }
    if (std::string(test.mName) == "version 5") {
      EXPECT_EQ(media, kMedia);
      EXPECT_TRUE(instance.IsNull());
    }
  }
}

TEST_F(AudioPeakFileTest, RateSurvivesTheHeaderRoundTrip) {
  // The header stores the rate as an eight-byte double. A rate that is not a whole number must
  // come back close enough for the file still to be taken as this stream's.
  for (double value : {47952.047, 44100.0, 22050.0 * 1000 / 1001, 7999.999}) {
    SCOPED_TRACE(value);
    const FrameRate rate = FrameRate::CreateFromValue(value);
    auto writer = Make("r.pek", 1, rate);
    AddBlock(*writer, 1, [](uint32_t, int, int) { return 0.0f; });
    ASSERT_EQ(writer->CommitAudio(), 0);
    auto reader = Make("r.pek", 1, rate);
    EXPECT_TRUE(reader->ValidateExistingPeakFile());
  }
}

TEST_F(AudioPeakFileTest, UpdateGuidAndCopyToRewriteTheMediaGuid) {
  const Kiln::Guid other = Kiln::Guid::CreateUnique();
  auto peaks = MakeCommitted("g.pek");
  // The object takes on the new Guid together with the file: it still validates, while a reader
  // expecting the old one no longer does.
  ASSERT_EQ(peaks->UpdateGuid(other), 0);
  EXPECT_TRUE(peaks->ValidateExistingPeakFile());
  EXPECT_FALSE(Make("g.pek")->ValidateExistingPeakFile());
  EXPECT_TRUE(Make("g.pek", 2, kRate48k, 0, other)->ValidateExistingPeakFile());

  // The source carries the other Guid by now, so the copy validates for kMedia only because CopyTo
  // wrote the Guid it was given.
  ASSERT_EQ(peaks->CopyTo(Path("copy.pek"), kMedia), 0);
  EXPECT_TRUE(Make("copy.pek")->ValidateExistingPeakFile());
  EXPECT_EQ(peaks->CopyTo(Path("no/such/folder.pek"), kMedia), zepcore::kResult_Failure);
}

TEST_F(AudioPeakFileTest, CloseRequestClosesOnlyItsOwnOpenFile) {
  auto peaks = MakeCommitted("o.pek");  // open again after the commit
  // What the file manager holds is the same object.
  const Kiln::InterfaceRef<CL::IOpenFileOwner> owner(peaks);
  EXPECT_EQ(Kiln::QueryConcrete<AudioPeakFile>(owner).Get(), peaks.Get());
  EXPECT_TRUE(CL::FileManager::IsOpenFileRegistered(owner.Get(), 0));
  // The peak file has a single open file, index 0. Any request that closes nothing, for another
  // index or for a file already closed, answers -1.
  EXPECT_EQ(peaks->OnCloseRequest(1), -1);
  EXPECT_EQ(peaks->OnCloseRequest(0), 0);
  EXPECT_FALSE(CL::FileManager::IsOpenFileRegistered(owner.Get(), 0));
  EXPECT_EQ(peaks->OnCloseRequest(0), -1);
  peaks->Delete();
  EXPECT_FALSE(std::filesystem::exists(Native("o.pek")));
}

TEST_F(AudioPeakFileTest, DataThatWouldOverflowTheSizeFieldIsRefusedAtInitialize) {
  auto peaks = AudioPeakFile::Create();
  // 16 channels: 2^26 records per channel is exactly 4 GiB of data.
  EXPECT_EQ(peaks->Initialize(Path("big.pek"), 16, kRate48k, 0, kMedia, u"", uint64_t{1} << 34),
            zepcore::kResult_Unsupported);
  // 2^34 frames are 2^26 records, and times 16 channels and 4 bytes that is 2^32, one more than
  // the field can hold. Taking off 512 frames removes two records per channel, 128 bytes in all,
  // so the size fits even with the extra record that EstimateFileSize counts.
  EXPECT_EQ(peaks->Initialize(Path("big.pek"), 16, kRate48k, 0, kMedia, u"", (uint64_t{1} << 34) - 512), 0);
}

TEST(PeakFileGenerationSwitch, SetsAndAnswers) {
  // The switch outlives the test, so its earlier value is put back for whatever runs next.
  const bool before = Ost::GetSuppressPeakFileGeneration();
  Ost::SuppressPeakFileGeneration(true);
  EXPECT_TRUE(Ost::GetSuppressPeakFileGeneration());
  Ost::SuppressPeakFileGeneration(before);
}

// ---- writers that die or run out of disk, in child processes ----

int sKillAtWrite = -1;
// Only children install the hook, so the parent's counter stays 0 and every forked child starts
// counting from there.
int sWritesSeen = 0;
void KillAtChosenWrite() {
  // The count is compared before it goes up, so 0 dies at the first write and -1 never matches.
  // SIGKILL cannot be caught: no destructor tidies up, and the file stays as the writes left it.
  if (sWritesSeen++ == sKillAtWrite) ::raise(SIGKILL);
}

// Records of a block whose samples are all value: {max, min} both value x 32767 rounded.
std::vector<std::pair<int16_t, int16_t>> UniformRecords(float value, size_t count) {
  const int16_t v = static_cast<int16_t>(std::lround(value * 32767.0f));
  return std::vector<std::pair<int16_t, int16_t>>(count, {v, v});
}

TEST_F(AudioPeakFileTest, AKilledWriterNeverLeavesAFileThatValidatesWithWrongData) {
  int completed = 0, unusable = 0, old = 0;
  for (int run = 0; run < 50; ++run) {
    SCOPED_TRACE(run);
    // The run number picks the case. Run 7 has 2 channels, preallocates, finds no old file and is
    // killed at its eighth write, if it gets that far.
    const uint32_t channels = 1 + run % 3;
    const bool preallocate = (run / 3) % 2 == 0;
    const bool oldFileThere = (run / 6) % 2 == 0;
    const float oldValue = 0.125f, newValue = 0.75f;
    std::filesystem::remove(Native("k.pek"));
    if (oldFileThere) {
      auto previous = Make("k.pek", channels);
      AddBlock(*previous, channels, [&](uint32_t, int, int) { return oldValue; });
      ASSERT_EQ(previous->CommitAudio(), 0);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      sKillAtWrite = run % 12;
      wftest::WrenfoldProbe::SetPeakFileWriteStepHook(&KillAtChosenWrite);
      auto peaks = AudioPeakFile::Create();
      peaks->Initialize(Path("k.pek"), channels, kRate48k, 0, kMedia, u"/m/a.wav");
      // The child leaves through _exit, so its copy of the fixture does not delete the folder that
      // the parent still needs. Codes 2 and 3 tell a failed preallocation from a failed commit,
      // and the parent accepts neither.
      if (preallocate && peaks->Preallocate(2 * 65536) != 0) ::_exit(2);
      for (int block = 0; block < 2; ++block) AddBlock(*peaks, channels, [&](uint32_t, int, int) { return newValue; });
      ::_exit(peaks->CommitAudio() == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;

    const auto file = IndependentPeakFile::ReadComplete(ReadBytes(Native("k.pek")));
    // The product's validation and the independent reader must agree on every file, usable or not.
    EXPECT_EQ(Make("k.pek", channels)->ValidateExistingPeakFile(), file.has_value());
    if (!file) {
      ++unusable;
      // A writer that ended by itself must have left a complete file.
      EXPECT_TRUE(killed);
      continue;
    }
    ASSERT_EQ(file->mRecords.size(), channels);
    // The new audio is two blocks, 512 records, and the old one block, 256, so the two differ in
    // length as well as in value.
    const bool isNew = file->mRecords[0] == UniformRecords(newValue, 512);
    const bool isOld = oldFileThere && file->mRecords[0] == UniformRecords(oldValue, 256);
    EXPECT_TRUE(isNew || isOld);
    // Only channel 0 was matched above. Comparing the others with it rules out a file that mixes
    // old and new channels.
    for (const auto& records : file->mRecords) EXPECT_EQ(records, file->mRecords[0]);
    (isNew ? completed : old)++;
  }
  // Both outcomes occurred, so the kill points fell inside the writing.
  EXPECT_GT(completed, 0);
  EXPECT_GT(unusable, 0);
}

// Runs body in a child process whose writes past 1000 bytes of a file fail as on a full disk;
// true when body answered true.
template <class Body>
bool OnAFullDisk(Body body) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Going over the limit would normally end the process with SIGXFSZ. With that signal ignored,
    // the write fails and the code under test sees an error.
    const rlimit limit{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  // A failed fork, a child that was killed and a body that answered false all count as false.
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(AudioPeakFileTest, ACommitOnAFullDiskFailsAndLeavesNoValidFile) {
  for (bool preallocate : {false, true}) {
    SCOPED_TRACE(preallocate);
    std::filesystem::remove(Native("full.pek"));
    EXPECT_TRUE(OnAFullDisk([&] {
      auto peaks = AudioPeakFile::Create();
      peaks->Initialize(Path("full.pek"), 2, kRate48k, 0, kMedia, u"");
      // 256 frames need only (1 + 1) x 2 x 4 + 68 = 84 bytes, so the reservation fits under the
      // limit and the failure comes in the commit, which needs 2116.
      if (preallocate && peaks->Preallocate(256) != 0) return false;
      AddBlock(*peaks, 2, [](uint32_t, int, int) { return 0.5f; });
      const Kiln::SInt32 result = peaks->CommitAudio();
      return result == Kiln::kFileResult_DiskFull && peaks->GetRecordsPerChannel() == 0;
    }));
    // The file may be missing or partly written at this point, and either must be turned down.
    EXPECT_FALSE(IndependentPeakFile::ReadComplete(ReadBytes(Native("full.pek"))));
    EXPECT_FALSE(Make("full.pek")->ValidateExistingPeakFile());
  }
}

TEST_F(AudioPeakFileTest, PreallocateThatCannotReserveDeletesTheFile) {
  EXPECT_TRUE(OnAFullDisk([&] {
    auto peaks = AudioPeakFile::Create();
    peaks->Initialize(Path("p.pek"), 2, kRate48k, 0, kMedia, u"");
    // The 2124 bytes asked for are over the limit of 1000, so the failure comes before any audio
    // is added.
    return peaks->Preallocate(65536) == Kiln::kFileResult_DiskFull;
  }));
  EXPECT_FALSE(std::filesystem::exists(Native("p.pek")));
}

}  // namespace
