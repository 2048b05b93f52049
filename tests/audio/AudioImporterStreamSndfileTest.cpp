// The audio stream over the real sndfile importer, opened through the importer factory: what it
// delivers equals libsndfile's own float read of the same file, sample for sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <vector>

#include "SndfileStreamFixture.h"
#include "importers/FileImporter.h"
#include "zepmarshal/Marshal.h"

namespace {

using wftest::Planes;
using zepmediatypes::TickTime;

struct Format {
  const char* mName;
  const char* mExtension;
  int mFormat;
};

const Format kFormats[] = {
    {"WAV 16-bit", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    {"WAV 24-bit", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
    {"WAV float", "wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    {"AIFF 16-bit", "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
    {"FLAC 16-bit", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
};

class AudioImporterStreamSndfileTest : public wftest::SndfileStreamFixture {
 protected:
  // Frames [first, first + count) through the stream's random-access read.
  static Planes Read(Ost::AudioImporterStream& stream, int64_t first, int64_t count, Kiln::SInt32& outResult) {
    SN::AudioBuffer buffer(16, true);
    buffer.Init(stream.GetNumAudioChannels(), count);
    outResult = stream.GetAudio(CL::BinaryData(), buffer, TickTime(first, stream.GetFrameRate()), false);
    return PlanesOf(buffer);
  }
};

TEST_F(AudioImporterStreamSndfileTest, WholeAndRandomReadsEqualLibsndfileBitForBit) {
  constexpr sf_count_t kFrames = 70001;  // more than one 65536-frame block, not a multiple of anything
  std::mt19937 random(20261227);
  for (const Format& format : kFormats)
    for (const int channels : {1, 2, 6}) {
      const std::string name = std::string("sound-") + std::to_string(format.mFormat) + "-" +
                               std::to_string(channels) + "." + format.mExtension;
      SCOPED_TRACE(testing::Message() << format.mName << ", " << channels << " channels");
      Kiln::InterfaceRef<Ost::AudioImporterStream> stream = WriteAndOpenStream(name, format.mFormat, channels, 44100, kFrames);
      ASSERT_TRUE(stream);
      EXPECT_EQ(stream->GetNumAudioChannels(), static_cast<Kiln::UInt32>(channels));
      EXPECT_EQ(stream->GetDuration(), TickTime(kFrames, zepmediatypes::kFrameRate_Audio44100));

      const Planes expected = wftest::ReadWithLibsndfile(Native(name), 0, kFrames);
      ASSERT_EQ(expected.size(), static_cast<size_t>(channels));
      Kiln::SInt32 result = -1;
      const Planes whole = Read(*stream, 0, kFrames, result);
      ASSERT_EQ(result, 0);
      // Vector equality of floats: the same values bit for bit (no NaN in these sounds).
      ASSERT_TRUE(whole == expected);

      for (int i = 0; i < 6; ++i) {
        const int64_t count = std::uniform_int_distribution<int64_t>(1, 5000)(random);
        const int64_t first = std::uniform_int_distribution<int64_t>(0, kFrames - count)(random);
        const Planes part = Read(*stream, first, count, result);
        ASSERT_EQ(result, 0);
        ASSERT_TRUE(part == Span(whole, static_cast<size_t>(first), static_cast<size_t>(count))) << first << "+" << count;
      }
    }
}

// A stream that must be read in order (here the saved state of one, handed the sndfile file) reads
// through the sequential selectors only, and in order gives the same samples as libsndfile.
TEST_F(AudioImporterStreamSndfileTest, InOrderReadsUseTheSequentialSelectorsAndNeverRandomAccess) {
  constexpr sf_count_t kFrames = 30000;
  Kiln::InterfaceRef<Ost::AudioImporterStream> opened =
      WriteAndOpenStream("in-order.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 48000, kFrames);
  ASSERT_TRUE(opened);
  zepmarshal::Variant state;
  opened->Marshal(state);
  zepmarshal::AddToObject(state, "mAccessModes", zepmarshal::MakeInt64(kImpAudio_SequentialOnly | kImpAudio_SeparateSequential));
  Kiln::InterfaceRef<Ost::AudioImporterStream> stream = Ost::AudioImporterStream::Create();
  stream->Unmarshal(state);
  stream->SetImporterInstance(Kiln::QueryConcrete<Ost::FileImporter>(mInfos.back())->GetInstance(0));
  ASSERT_TRUE(stream->RequiresSequentialReads());

  std::mutex mutex;
  std::vector<Kiln::SInt32> selectors;
  Ost::ModuleStressTester::SetHook([&](Kiln::SInt32 selector, intptr_t, intptr_t) {
    std::lock_guard<std::mutex> lock(mutex);
    selectors.push_back(selector);
    return 0;
  });
  const Kiln::InterfaceRef<SN::ISequentialAudioSource> sequential(stream);
  constexpr int64_t kChunk = 4096;
  Planes read(2);
  SN::AudioBuffer buffer(16, true);
  buffer.Init(2, kChunk);
  for (int64_t at = 0; at < kFrames; at += kChunk) {
    ASSERT_EQ(sequential->GetNextAudio(CL::BinaryData(), buffer, at == 0), 0);
    for (uint32_t c = 0; c < 2; ++c) read[c].insert(read[c].end(), buffer.GetChannel(c), buffer.GetChannel(c) + kChunk);
  }
  Ost::ModuleStressTester::SetHook({});
  for (std::vector<float>& plane : read) plane.resize(kFrames);
  ASSERT_TRUE(read == wftest::ReadWithLibsndfile(Native("in-order.flac"), 0, kFrames));

  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_GE(selectors.size(), 3u);
  EXPECT_EQ(selectors[0], kImpSel_ResetSequentialAudio);
  EXPECT_EQ(selectors[1], kImpSel_GetSequentialAudio);
  EXPECT_EQ(std::count(selectors.begin(), selectors.end(), kImpSel_ImportAudio), 0);
  EXPECT_EQ(std::count(selectors.begin(), selectors.end(), kImpSel_GetSequentialAudio), (kFrames + kChunk - 1) / kChunk);
}

}  // namespace
