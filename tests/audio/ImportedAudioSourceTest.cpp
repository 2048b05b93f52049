// The imported audio source over the real sndfile importer: reads at the stream's rate against
// libsndfile, converted reads against one continuous conversion, parallel readers, failed reads, and
// the peak file made in the background through the audio source queue.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "SndfileStreamFixture.h"
#include "audio/AudioMessages.h"
#include "audio/AudioSourcePool.h"
#include "audio/AudioSourceQueue.h"
#include "audio/AudioStations.h"
#include "audio/ImportedAudioSource.h"
#include "audio/KnownPeakFiles.h"
#include "audio/WaveformPoint.h"
#include "harrow/Backend.h"
#include "kiln/Listener.h"
#include "kiln/PathUtils.h"
#include "kiln/StationRegistry.h"
#include "kiln/StationUtils.h"
#include "ost/PeakFileGeneration.h"
#include "platform/sonnet/ResamplerTestSupport.h"
#include "sonnet/AudioResampler.h"
#include "support/MainThreadDrain.h"
#include "support/WrenfoldProbeAudio.h"

namespace {

using wftest::Planes;
using zepmediatypes::FrameRate;
using zepmediatypes::TickTime;

// Each test writes a short WAV, opens it as an importer stream, wraps it in an imported source at
// a chosen rate and compares what comes back with a reference worked out another way: libsndfile's
// own floats, or one unbroken resampler call. Peak files are made either by calling Step on the
// test's thread or by Enqueue followed by draining messages until the finished message arrives.
// One log counts the messages of two stations. The clock, the suppression switch and the index of
// peak files outlive a test, so the fixture puts them back after each one.
const Kiln::Guid kContent{std::string_view("{5B0C7E21-3A4D-4F6B-8C9E-1D2F3A4B5C6D}")};
const Kiln::Guid kDocument{std::string_view("{7E6D5C4B-3A29-4817-9F6E-5D4C3B2A1908}")};
constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// The messages of a station, by kind.
struct MessageLog : Kiln::Listener {
  // The counts add up both stations the log listens on. A test that measures a second run drains
  // what is still posted and then sets them to zero itself.
  int mStarted = 0, mProgress = 0, mFinished = 0, mWaveformChanged = 0;
  void ReceiveMessage(const Kiln::Message& message) override {
    if (Ost::AudioPeakGenerationStarted::FromMessage(message)) ++mStarted;
    if (Ost::AudioPeakGenerationProgress::FromMessage(message)) ++mProgress;
    if (Ost::AudioPeakGenerationFinished::FromMessage(message)) ++mFinished;
    if (SN::AudioWaveformChangedMessage::FromMessage(message)) ++mWaveformChanged;
  }
};

// The run's stopwatch in the tests: every reading sSecondsPerReading later than the one before.
double sSecondsPerReading = 0.0;
// Not reset between tests, so only the difference between two readings means anything. While the
// step is 0 the clock stands still.
double sFakeNow = 0.0;
// Moves on first and then answers: with a step of 1.0 from 0 the readings are 1.0, 2.0, 3.0.
// Elapsed time thus depends on how often the code looks at the clock, not on how fast the machine
// is.
double FakeClock() { return sFakeNow += sSecondsPerReading; }

// Holds what a source needs around it: a station of its own, the message log, the audio source
// pool and a clock under the test's control. Members outlive TearDown, so the log is still valid
// while its listeners are being removed.
class ImportedAudioSourceTest : public wftest::SndfileStreamFixture {
 protected:
  void SetUp() override {
    SndfileStreamFixture::SetUp();
    // The real clock is kept so that TearDown can put it back; the swap affects the whole process,
    // not just this test.
    mRealClock = wftest::WrenfoldProbe::SwapConformClock(FakeClock);
    // Makes the test's own thread the main thread, the one on which the tests later drain
    // messages.
    Kiln::ThreadManager::SetMainThread();
    mStation = Kiln::StationRegistry::RegisterUniqueStation("Test.ImportedAudio");
    ASSERT_EQ(Kiln::StationUtils::AddListener(mStation, &mLog), 0);
    // The library registers it at start-up.
    if (!Kiln::StationRegistry::IsRegistered(Ost::ConformedAudioStation()))
      Kiln::StationRegistry::RegisterStation(Ost::ConformedAudioStation());
    // The same log on a second station, so TearDown has to take it off both.
    ASSERT_EQ(Kiln::StationUtils::AddListener(Ost::ConformedAudioStation(), &mLog), 0);
  }
  // Undoes SetUp in roughly the reverse order, with the base fixture last.
  void TearDown() override {
    wftest::WrenfoldProbe::SwapConformClock(mRealClock);
    sSecondsPerReading = 0.0;
    Ost::SuppressPeakFileGeneration(false);
    // The condition holds at once, so this only delivers what is already posted. It has to come
    // before the listeners go, or late messages could turn up in the next test.
    wftest::DrainUntil([] { return true; });
    // Only the listener is removed here. This station is shared and stays registered, while the
    // test's own station is disposed of below.
    Kiln::StationUtils::RemoveListener(Ost::ConformedAudioStation(), &mLog);
    Kiln::StationUtils::RemoveListener(mStation, &mLog);
    Kiln::StationRegistry::DisposeStation(mStation);
    // Empties the index, so that the next test cannot be given a record of a peak file from this
    // one.
    KnownPeakFiles::Shutdown();
    SndfileStreamFixture::TearDown();
  }

  // A source of the stream at the rate; empty when creation failed (its answer in outResult).
  Kiln::InterfaceRef<Ost::ImportedAudioSource> MakeSource(const Kiln::InterfaceRef<Ost::AudioImporterStream>& stream,
                                                          const FrameRate& rate, Kiln::SInt32& outResult,
                                                          bool pluginPeaks = false, const UTF16String& peakPath = {},
                                                          const Kiln::Guid& content = kContent) {
    Kiln::InterfaceRef<SN::IAudioSource> source;
    // With an empty peakPath the source picks a file name itself; a path that is given is used as
    // it stands. The media path passed is media.wav whatever file the stream was opened from.
    outResult = Ost::ImportedAudioSource::CreateWithPeakFile(
        Kiln::InterfaceRef<SN::IAudioSource>(stream), CL::BinaryData(), peakPath, rate, source, u"Take 1", content,
        kDocument, mDir.UTF16("media.wav"), 0, mStation, pluginPeaks);
    return Kiln::QueryConcrete<Ost::ImportedAudioSource>(source);
  }
  Kiln::InterfaceRef<Ost::ImportedAudioSource> MakeSource(const Kiln::InterfaceRef<Ost::AudioImporterStream>& stream,
                                                          const FrameRate& rate) {
    Kiln::SInt32 result = 0;
    Kiln::InterfaceRef<Ost::ImportedAudioSource> source = MakeSource(stream, rate, result);
    // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void. Callers
    // check the returned source themselves.
    EXPECT_GE(result, 0) << std::hex << result;
    return source;
  }

  // Reads into a new buffer of exactly count frames and copies it out as planes. The position is
  // built with the source's rate, so first counts frames after conversion, not frames of the
  // stream.
  static Planes Read(SN::IAudioSource& source, Kiln::UInt32 channels, int64_t first, int64_t count,
                     Kiln::SInt32& outResult, bool doNotCache = false) {
    SN::AudioBuffer buffer(16, true);
    buffer.Init(channels, count);
    outResult = source.GetAudio(CL::BinaryData(), buffer, TickTime(first, source.GetFrameRate()), doNotCache);
    return PlanesOf(buffer);
  }

  // Enqueues the source and delivers messages until the queue has finished its run.
  void GeneratePeaks(Ost::ImportedAudioSource& source) {
    wftest::DrainUntil([] { return true; });  // what earlier steps posted
    // Taken after the drain, since a finished message left from an earlier run would otherwise end
    // the wait too soon. Waiting for more than this count, not for a fixed number, lets a test
    // call the helper again.
    const int finished = mLog.mFinished;
    ASSERT_TRUE(source.Enqueue());
    ASSERT_TRUE(wftest::DrainUntil([&] { return mLog.mFinished > finished; }));
  }

  // The library holds the pool from its start to its end.
  Kiln::InterfaceRef<Ost::AudioSourcePool> mPool = Wrenfold::GetAudioSourcePool();
  Kiln::ImmutableString mStation;
  MessageLog mLog;
  wftest::WrenfoldProbe::SecondsClock mRealClock = nullptr;
};

// Stops at the first difference and names it in outWhere, which is left untouched when the planes
// agree.
bool Near(const Planes& a, const Planes& b, float tolerance, std::string& outWhere) {
  if (a.size() != b.size()) return outWhere = "channel counts", false;
  for (size_t c = 0; c < a.size(); ++c) {
    if (a[c].size() != b[c].size()) return outWhere = "frame counts", false;
    // The test below is written as "not within tolerance", so a NaN on either side counts as a
    // difference: every comparison with NaN is false.
    for (size_t i = 0; i < a[c].size(); ++i)
      if (!(std::abs(a[c][i] - b[c][i]) <= tolerance))
        return outWhere = "channel " + std::to_string(c) + " frame " + std::to_string(i), false;
  }
  return true;
}

// With equal rates nothing is resampled, so the floats can be compared exactly.
TEST_F(ImportedAudioSourceTest, EqualRatesReadTheStreamBitForBitAndSilencePastTheEnd) {
  // Two full blocks of 65536 frames, then 18929 frames in the third.
  constexpr sf_count_t kFrames = 150001;  // three blocks, the last one short
  auto stream = WriteAndOpenStream("media.wav", kWav16, 2, 48000, kFrames);
  ASSERT_TRUE(stream);
  auto source = MakeSource(stream, zepmediatypes::kFrameRate_Audio48000);
  ASSERT_TRUE(source);
  const Planes expected = wftest::ReadWithLibsndfile(Native("media.wav"), 0, kFrames + 3000);

  // Starts at a value the read should replace, so a result that was never set would show up.
  Kiln::SInt32 result = -1;
  ASSERT_TRUE(Read(*source, 2, 0, kFrames + 3000, result) == expected);  // the same floats: no NaN here
  EXPECT_EQ(result, zepcore::kResult_SuccessNoResult);
  // A fixed seed repeats the same spans on every run, so a failure can be reproduced.
  std::mt19937 random(39);
  // The first two spans cross block edges: 65530+20 takes 6 frames before frame 65536 and 14 from
  // it on, and 131070+4 takes two on each side of 131072. Then comes the smallest read, and last
  // one with 5 real frames followed by 5 past the end.
  const std::vector<std::pair<int64_t, int64_t>> fixed = {{65530, 20}, {131070, 4}, {0, 1}, {kFrames - 5, 10}};
  std::vector<std::pair<int64_t, int64_t>> spans = fixed;
  for (int i = 0; i < 8; ++i) {
    const int64_t count = std::uniform_int_distribution<int64_t>(1, 70000)(random);
    // A span may start at any frame of the file and is not cut to its length, so some may run past
    // the end. At up to 70000 frames it can also touch three blocks.
    spans.emplace_back(std::uniform_int_distribution<int64_t>(0, kFrames - 1)(random), count);
  }
  for (const auto& [first, count] : spans) {
    const Planes part = Read(*source, 2, first, count, result);
    EXPECT_TRUE(part == wftest::ReadWithLibsndfile(Native("media.wav"), first, static_cast<uint32_t>(count)))
        << first << "+" << count;
  }
  // Before the start reads from frame 0; at or past the last block, silence only.
  SN::AudioBuffer buffer(16, true);
  buffer.Init(2, 8);
  // All 8 frames asked for lie before the start, yet frames 0 to 7 are expected. The start is
  // moved to 0; the gap is not filled with silence.
  source->GetAudio(CL::BinaryData(), buffer, TickTime(-100, source->GetFrameRate()), false);
  EXPECT_TRUE(PlanesOf(buffer) == Span(expected, 0, 8));
  // Frame 262144 is beyond the third block, which ends at 196608, so there is no block to load at
  // all.
  EXPECT_TRUE(Read(*source, 2, 4 * 65536, 16, result) == Planes(2, std::vector<float>(16, 0.0f)));

  // What the reads loaded is cached; a read that must not cache leaves the cache as it was.
  EXPECT_EQ(source->ReadCachedAudio(TickTime(70000, source->GetFrameRate()), buffer), zepcore::kResult_Success);
  // A second source on the same stream starts with an empty cache: what the first one loaded does
  // not count for it.
  auto fresh = MakeSource(stream, zepmediatypes::kFrameRate_Audio48000);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(Read(*fresh, 2, 10, 100, result, true) == Span(expected, 10, 100));
  EXPECT_EQ(fresh->ReadCachedAudio(TickTime(10, fresh->GetFrameRate()), buffer), zepcore::kResult_AudioNotCached);
  // The buffer still held the 8 frames of the cached read above. A miss must overwrite them with
  // silence, not leave old audio behind.
  EXPECT_TRUE(PlanesOf(buffer) == Planes(2, std::vector<float>(8, 0.0f)));
}

struct RatePair {
  int mFrom;
  int mTo;
};

// The stream converted in one call from its first frame, as a conform converts it.
Planes ContinuousConversion(const Planes& input, int from, int to, int64_t outFrames) {
  auto resampler = SN::AudioResamplerFactory::CreateSpecializedResampler(sntest::Rate(from), sntest::Rate(to),
                                                                         static_cast<Kiln::UInt32>(input.size()));
  // The empty result is caught by the caller's check for two channels, before anything is
  // compared.
  if (!resampler) return {};
  return sntest::ConvertInOneCall(*resampler, input, outFrames);
}

// The source converts each request separately, so a seam between blocks or a wrong starting phase
// would show as a difference from the unbroken conversion.
TEST_F(ImportedAudioSourceTest, ConvertedReadsOfAnyBlockEqualOneContinuousConversion) {
  constexpr sf_count_t kFrames = 140000;
  // Two ratios that are not whole numbers, one in each direction, then exact halving and doubling.
  for (const RatePair pair : {RatePair{44100, 48000}, RatePair{48000, 44100}, RatePair{96000, 48000},
                              RatePair{48000, 96000}}) {
    SCOPED_TRACE(testing::Message() << pair.mFrom << " -> " << pair.mTo);
    const std::string name = "media-" + std::to_string(pair.mFrom) + "-" + std::to_string(pair.mTo) + ".wav";
    auto stream = WriteAndOpenStream(name, kWav16, 2, pair.mFrom, kFrames);
    ASSERT_TRUE(stream);
    Kiln::SInt32 result = 0;
    auto source = MakeSource(stream, sntest::Rate(pair.mTo), result);
    ASSERT_TRUE(source) << std::hex << result;
    // Whole-number division drops a last partial frame: 140000 frames from 44100 to 48000 give
    // 152380, not 152380.95. The other pairs come out even, at 128625, 70000 and 280000.
    const int64_t outFrames = kFrames * pair.mTo / pair.mFrom;
    const Planes reference =
        ContinuousConversion(wftest::ReadWithLibsndfile(Native(name), 0, kFrames), pair.mFrom, pair.mTo, outFrames);
    ASSERT_EQ(reference.size(), 2u);

    std::mt19937 random(static_cast<uint32_t>(pair.mFrom + pair.mTo));
    // These edges are in converted frames: 65529+300 crosses 65536, and 131071+2 crosses 131072.
    std::vector<std::pair<int64_t, int64_t>> spans = {{0, 70000}, {65536 - 7, 300}, {131072 - 1, 2}};
    for (int i = 0; i < 6; ++i) {
      const int64_t count = std::uniform_int_distribution<int64_t>(1, 20000)(random);
      spans.emplace_back(std::uniform_int_distribution<int64_t>(0, outFrames - count)(random), count);
    }
    for (const auto& [first, count] : spans) {
      // Applies to the fixed spans only: 131071 lies past the end of the outputs of 128625 and
      // 70000 frames. The random spans are drawn to fit.
      if (first >= outFrames) continue;
      const int64_t frames = std::min(count, outFrames - first);
      std::string where;
      // Reads without caching, so that each span is converted anew and not served from blocks an
      // earlier span left. The small tolerance is there because this audio has been calculated,
      // not copied.
      EXPECT_TRUE(Near(Read(*source, 2, first, frames, result, true),
                       Span(reference, static_cast<size_t>(first), static_cast<size_t>(frames)), 1e-6f, where))
          << first << "+" << frames << ": " << where;
      EXPECT_EQ(result, zepcore::kResult_SuccessNoResult);
    }
  }
}

// All threads share one source, so any conversion state mixed up between two reads would show as a
// mismatch.
TEST_F(ImportedAudioSourceTest, EightParallelConvertedReadersEachGetTheContinuousConversion) {
  constexpr sf_count_t kFrames = 100000;
  auto stream = WriteAndOpenStream("media.wav", kWav16, 2, 48000, kFrames);
  ASSERT_TRUE(stream);
  auto source = MakeSource(stream, zepmediatypes::kFrameRate_Audio44100);
  ASSERT_TRUE(source);
  // Comes out even: 91875 frames.
  const int64_t outFrames = kFrames * 44100 / 48000;
  const Planes reference =
      ContinuousConversion(wftest::ReadWithLibsndfile(Native("media.wav"), 0, kFrames), 48000, 44100, outFrames);

  constexpr int kReaders = 8;
  // Holds the threads until all eight have arrived, so that their reads really overlap.
  std::latch start(kReaders);
  // Threads only count, and the one check is made after they have been joined.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r)
    readers.emplace_back([&, r] {
      start.arrive_and_wait();
      // Every reader its own blocks, none cached, so that each read converts.
      for (int i = 0; i < 2; ++i) {
        // Starts are 5000 apart and reads 3000 long, so no two overlap. The highest start is 15 *
        // 5000 = 75000, below the limit of 88875, so the remainder changes nothing at these sizes.
        const int64_t first = (r * 2 + i) * 5000 % (outFrames - 3000);
        Kiln::SInt32 result = 0;
        std::string where;
        if (!Near(Read(*source, 2, first, 3000, result, true), Span(reference, static_cast<size_t>(first), 3000), 1e-6f,
                  where))
          ++mismatches;
      }
    });
  // The threads use the locals above by reference, so they must have ended before the count is
  // read and the test returns.
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(mismatches.load(), 0);
}

bool PeakFileSaysComplete(const UTF16String& path) {
  std::ifstream in(zepcore::UTF16ToUTF8(path), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(Ost::kPeakFileCompleteFlagOffset));
  char flag = 0;
  // A file that is missing or ends before the flag makes the read fail, which also answers false.
  return in.get(flag) && flag != 0;
}

TEST_F(ImportedAudioSourceTest, AFailedStreamReadIsReportedNotCachedAndReadAgain) {
  constexpr sf_count_t kFrames = 70000;
  auto stream = WriteAndOpenStream("media.wav", kWav16, 1, 48000, kFrames);
  ASSERT_TRUE(stream);
  auto source = MakeSource(stream, zepmediatypes::kFrameRate_Audio48000);
  ASSERT_TRUE(source);
  // fetch_sub gives the value before the subtraction: 1 fails the first import, then 0, -1 and so
  // on let the rest through. Setting it to 1 again arms one more failure.
  std::atomic<int> failures{1};
  Ost::ModuleStressTester::SetHook([&](Kiln::SInt32 selector, intptr_t, intptr_t) -> Kiln::SInt32 {
    // The selector is tested first, so other calls to the importer do not use up the failure.
    if (selector == kImpSel_ImportAudio && failures.fetch_sub(1) > 0) return kImpErr_BadMediaFile;
    return 0;
  });
  const Planes expected = wftest::ReadWithLibsndfile(Native("media.wav"), 0, 1000);
  Kiln::SInt32 result = 0;
  // The caller gets silence together with the error code, not a half-filled buffer.
  EXPECT_TRUE(Read(*source, 1, 0, 1000, result) == Planes(1, std::vector<float>(1000, 0.0f)));
  EXPECT_EQ(result, zepcore::kResult_FileReadFailed);
  SN::AudioBuffer buffer(16, true);
  buffer.Init(1, 10);
  // Had the silence been cached, every later read of this block would return it as if it were the
  // audio.
  EXPECT_EQ(source->ReadCachedAudio(TickTime::TicksToTime(0), buffer), zepcore::kResult_AudioNotCached);
  EXPECT_TRUE(Read(*source, 1, 0, 1000, result) == expected);
  EXPECT_EQ(result, zepcore::kResult_SuccessNoResult);

  // A run whose read fails writes no peak file; the next run makes a whole one.
  failures = 1;
  // Step is called directly, so the failed run happens here on the test's thread without the
  // queue.
  EXPECT_EQ(source->Step(false, {}), Ost::AudioSourceImpl::kStepFailed);
  EXPECT_FALSE(source->IsComplete(false));
  EXPECT_FALSE(PeakFileSaysComplete(source->GetPeakFilePath()));
  // A failed run posts its finished message too. It is collected here so that it cannot be taken
  // for the end of the run that follows.
  ASSERT_TRUE(wftest::DrainUntil([&] { return mLog.mFinished == 1; }));
  GeneratePeaks(*source);
  EXPECT_TRUE(source->IsComplete(false));
  EXPECT_TRUE(PeakFileSaysComplete(source->GetPeakFilePath()));
}

// Records of 256 frames of every channel, as a peak file holds them, of the planes padded with
// silence to whole blocks.
std::vector<std::vector<Kiln::UInt32>> ExpectedRecords(const Planes& planes, size_t blocks) {
  std::vector<std::vector<Kiln::UInt32>> records(planes.size());
  for (size_t c = 0; c < planes.size(); ++c) {
    std::vector<float> padded = planes[c];
    // For 200000 frames and four blocks this adds silence up to 262144 frames, which makes 1024
    // records a channel.
    padded.resize(blocks * 65536, 0.0f);
    for (size_t g = 0; g < padded.size(); g += 256) {
      const auto [lo, hi] = std::minmax_element(padded.begin() + g, padded.begin() + g + 256);
      // The maximum is limited only from above and the minimum only from below, and the maximum is
      // passed first.
      records[c].push_back(Ost::MakeWaveformPoint(std::min(*hi, 1.0f), std::max(*lo, -1.0f)));
    }
  }
  return records;
}

std::vector<std::vector<Kiln::UInt32>> RecordsOnDisk(const UTF16String& path, size_t channels, size_t perChannel) {
  std::ifstream in(zepcore::UTF16ToUTF8(path), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(Ost::kPeakFileHeaderSize));
  std::vector<std::vector<Kiln::UInt32>> records(channels, std::vector<Kiln::UInt32>(perChannel));
  // The records lie channel after channel, not interleaved, at four bytes each.
  for (auto& channel : records) in.read(reinterpret_cast<char*>(channel.data()), std::streamsize(perChannel * 4));
  // A file that is too short fails the stream and gives an empty result, which cannot equal the
  // expected records.
  return in ? records : std::vector<std::vector<Kiln::UInt32>>();
}

TEST_F(ImportedAudioSourceTest, PeaksAreGeneratedInTheBackgroundIntoACompletePeakFileFoundAgainLater) {
  constexpr sf_count_t kFrames = 200000;  // four blocks
  auto stream = WriteAndOpenStream("media.wav", kWav16, 2, 48000, kFrames);
  ASSERT_TRUE(stream);
  auto source = MakeSource(stream, zepmediatypes::kFrameRate_Audio48000);
  ASSERT_TRUE(source);
  const UTF16String path = source->GetPeakFilePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(zepcore::UTF16ToUTF8(Kiln::PathUtils::GetFullFilePart(path)), "Take 1 48000.pek");
  // With false the answer turns true only once the peak file is whole; with true it is already yes
  // before any run.
  EXPECT_FALSE(source->IsComplete(false));
  EXPECT_TRUE(source->IsComplete(true));

  // Each reading of the run's stopwatch a second later: each of the three steps that do not finish
  // posts its progress.
  sSecondsPerReading = 1.0;
  GeneratePeaks(*source);
  EXPECT_TRUE(source->IsComplete(false));
  EXPECT_EQ(mLog.mStarted, 1);
  EXPECT_EQ(mLog.mFinished, 1);
  // Waited for separately, because the finished message that ended GeneratePeaks does not show
  // that this one has been delivered.
  ASSERT_TRUE(wftest::DrainUntil([&] { return mLog.mWaveformChanged == 1; }));
  EXPECT_EQ(mLog.mProgress, 3);
  const auto expected = ExpectedRecords(wftest::ReadWithLibsndfile(Native("media.wav"), 0, kFrames), 4);
  EXPECT_TRUE(RecordsOnDisk(path, 2, expected[0].size()) == expected);
  EXPECT_TRUE(KnownPeakFiles::DoesPeakFileMatchOriginal(path, 2, zepmediatypes::kFrameRate_Audio48000, 0, kContent));

  // A fifth of a second a reading: progress at most every half second, so once in the three steps.
  wftest::DrainUntil([] { return true; });
  // Cleared only after the drain, or messages left from the first run would be counted in the
  // second.
  mLog.mStarted = mLog.mProgress = mLog.mFinished = mLog.mWaveformChanged = 0;
  sSecondsPerReading = 0.2;
  auto other = WriteAndOpenStream("other.wav", kWav16, 2, 48000, kFrames);
  ASSERT_TRUE(other);
  Kiln::SInt32 result = 0;
  // A content Guid of its own keeps this audio apart from the first source's, which already has a
  // finished peak file.
  auto slow = MakeSource(other, zepmediatypes::kFrameRate_Audio48000, result, false, mDir.UTF16("other.pek"),
                         Kiln::Guid{std::string_view("{2468ACE0-1357-4BDF-8642-0ECA86420ECA}")});
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->GetPeakFilePath(), mDir.UTF16("other.pek"));  // the path asked for
  GeneratePeaks(*slow);
  EXPECT_EQ(mLog.mProgress, 1);

  // Another source of the same audio finds the whole file and has nothing to do.
  source = nullptr;
  // With the first source released and the index emptied, the answer has to come from the file on
  // disk.
  KnownPeakFiles::Shutdown();
  auto again = MakeSource(stream, zepmediatypes::kFrameRate_Audio48000);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->GetPeakFilePath(), path);
  EXPECT_TRUE(again->IsComplete(false));
}

// Two separate reasons for having no peak file, which must look the same from outside: no path,
// complete from the start and nothing left to do.
TEST_F(ImportedAudioSourceTest, PluginPeaksAndTheSuppressionSwitchLeaveNoPeakFile) {
  auto stream = WriteAndOpenStream("media.wav", kWav16, 2, 48000, 30000);
  ASSERT_TRUE(stream);
  for (const bool pluginPeaks : {true, false}) {
    SCOPED_TRACE(pluginPeaks ? "plug-in peaks" : "suppressed");
    // Suppression is on only in the pass without plug-in peaks, so each pass tests one reason
    // alone.
    Ost::SuppressPeakFileGeneration(!pluginPeaks);
    Kiln::SInt32 result = 0;
    auto source = MakeSource(stream, zepmediatypes::kFrameRate_Audio48000, result, pluginPeaks);
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->GetPeakFilePath().empty());
    EXPECT_TRUE(source->IsComplete(false));
    EXPECT_EQ(source->RevalidateFiles(), 0);
    // An arbitrary start value, which shows that the call succeeds without writing an estimate.
    Kiln::UInt64 bytes = 7;
    EXPECT_EQ(source->GetDiskSpaceEstimate(bytes), zepcore::kResult_SuccessNoResult);
    EXPECT_EQ(bytes, 7u);
    const Kiln::InterfaceRef<SN::IPeakAudioSource> peaks{Kiln::InterfaceRef<CL::ISource>(source)};
    // The peak interface is offered only by a source created with plug-in peaks. Its points must
    // then be the stream's own, as compared below.
    EXPECT_EQ(static_cast<bool>(peaks), pluginPeaks);
    if (peaks) {
      const auto mine = peaks->GetPeakAudio(CL::BinaryData(), TickTime::TicksToTime(0), sntest::Rate(100), 8);
      const auto theirs = stream->GetPeakAudio(CL::BinaryData(), TickTime::TicksToTime(0), sntest::Rate(100), 8);
      ASSERT_TRUE(mine && theirs);
      EXPECT_EQ(mine->GetChannelPoints(), theirs->GetChannelPoints());
    }
    EXPECT_EQ(source->Step(false, {}), Ost::AudioSourceImpl::kStepDone);
  }
  std::error_code error;
  // With the error argument a cache folder that does not exist gives an empty walk, not an
  // exception, which also means no peak file was left.
  for (const auto& entry : std::filesystem::directory_iterator(mDir.Native("cache"), error))
    EXPECT_NE(entry.path().extension(), ".pek") << entry.path();
}

TEST_F(ImportedAudioSourceTest, RevalidationStartsOverOnlyWhenTheMediaChangedUnderThePeakFile) {
  // 70000 frames are two blocks, so the first Step reports more to do and the second finishes the
  // run.
  auto stream = WriteAndOpenStream("media.wav", kWav16, 1, 48000, 70000);
  ASSERT_TRUE(stream);
  auto source = MakeSource(stream, zepmediatypes::kFrameRate_Audio48000);
  ASSERT_TRUE(source);
  // A release asked for during a run is noted, and handed back to the back end at its end.
  ASSERT_EQ(source->Step(false, {}), Ost::AudioSourceImpl::kStepMore);
  source->ReleaseFiles();
  ASSERT_EQ(source->Step(false, {}), Ost::AudioSourceImpl::kStepDone);
  ASSERT_TRUE(source->IsComplete(false));
  const std::vector<UTF16String> released = HW::GetBackend()->GetFileRegistry()->GetReleasedMedia();
  // The release came between the two steps; exactly one entry shows that it was neither lost nor
  // carried out twice.
  EXPECT_EQ(std::count(released.begin(), released.end(), mDir.UTF16("media.wav")), 1);
  const UTF16String path = source->GetPeakFilePath();

  // Unchanged: the file is kept.
  source->ReleaseFiles();
  EXPECT_EQ(source->RevalidateFiles(), 0);
  EXPECT_TRUE(source->IsComplete(false));

  // Another content's peak file now stands at the path: the source makes its own again.
  source->ReleaseFiles();
  {
    auto other = Ost::AudioPeakFile::Create();
    const Kiln::Guid otherContent{std::string_view("{01234567-89AB-4CDE-8F01-23456789ABCD}")};
    // Same path, channels and rate as the source's file, so the content Guid is what tells the two
    // apart.
    ASSERT_GE(other->Initialize(path, 1, zepmediatypes::kFrameRate_Audio48000, 0, otherContent, u"x"), 0);
    SN::AudioBuffer silence(16, true);
    silence.Init(1, 65536);
    other->AddAudio(silence);
    ASSERT_GE(other->CommitAudio(), 0);
    other->ClosePeakFile();
  }
  // Drops what the index knows of this path, so that revalidation judges the file now on disk.
  KnownPeakFiles::RemovePeakFileFromCache(path);
  EXPECT_GE(source->RevalidateFiles(), 0);
  EXPECT_FALSE(source->IsComplete(false));
  GeneratePeaks(*source);
  EXPECT_TRUE(source->IsComplete(false));
  // The path is asked for again and not taken from above, so the check follows the source to
  // whichever file it made.
  EXPECT_TRUE(KnownPeakFiles::DoesPeakFileMatchOriginal(source->GetPeakFilePath(), 1,
                                                        zepmediatypes::kFrameRate_Audio48000, 0, kContent));
}

TEST_F(ImportedAudioSourceTest, CreationFailsWithoutASeekableResamplerAndLeavesTheOutputAlone) {
  auto stream = WriteAndOpenStream("media.wav", kWav16, 1, 48000, 1000);
  ASSERT_TRUE(stream);
  Kiln::InterfaceRef<SN::IAudioSource> source;
  const FrameRate odd = sntest::Rate(100);  // 480 times lower: beyond any converter
  // Create is called directly so that the output reference itself can be looked at after the
  // failure.
  EXPECT_EQ(Ost::ImportedAudioSource::Create(Kiln::InterfaceRef<SN::IAudioSource>(stream), CL::BinaryData(), odd,
                                             source, u"Take 1", kContent, kDocument, mDir.UTF16("media.wav"), 0,
                                             mStation, false),
            -1);
  EXPECT_FALSE(source);
}

}  // namespace
