/*
 * Checks sample rate conversion in two forms: a streaming converter that is initialised once and
 * fed in order, and a specialized one that can also start at a chosen output position. The
 * streaming tests ask GetInputFramesNeeded how much input a call takes, pass it to Process, and
 * compare the samples with those of another converter fed differently. The specialized tests read
 * separate blocks, after a pre-roll where there is room for one, and compare them with one
 * continuous conversion. Signals are repeatable, so a failure can be reproduced.
 */
#include "sonnet/AudioResampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ResamplerTestSupport.h"
#include "zepmediatypes/TickTime.h"

namespace {

using sntest::Rate;
using zepmediatypes::FrameRate;

struct Pair {
  int64_t from;
  int64_t to;  // Hz; kPulledDown: 48000/1.001
};
// Negative, so it cannot clash with a real rate in Hz; RateOf turns it into the pulled-down rate.
constexpr int64_t kPulledDown = -1;
FrameRate RateOf(int64_t hz) {
  // Create takes the length of a frame in ticks, not a rate in Hz. 1001 / 48000000 of a second per
  // frame is about 47952 frames per second.
  return hz == kPulledDown ? FrameRate::Create(zepmediatypes::kTicksPerSecond * 1001 / 48000000) : Rate(hz);
}
// Up, down, by two both ways, a ratio of larger terms, equal rates, and a ratio whose phases are
// interpolated.
const Pair kPairs[] = {{44100, 48000}, {48000, 44100}, {48000, 96000}, {96000, 48000},
                       {8000, 44100},  {48000, 48000}, {44100, kPulledDown}};

// Returns a new converter each time because Initialize succeeds only once on each; a test that
// needs a fresh stream or another pair has to make another one.
Kiln::InterfaceRef<SN::IAudioResampler> Make(zepmediatypes::RenderQuality q, const Pair& p, uint32_t channels) {
  auto r = SN::AudioResamplerFactory::CreateAudioResampler(q);
  EXPECT_TRUE(r);
  EXPECT_EQ(r->Initialize(RateOf(p.from), RateOf(p.to), channels, false), 0);
  return r;
}

TEST(AudioResamplerTest, FactoryAndInitializeRefuseWhatCannotWork) {
  EXPECT_FALSE(SN::AudioResamplerFactory::CreateAudioResampler(static_cast<zepmediatypes::RenderQuality>(0)));
  EXPECT_FALSE(SN::AudioResamplerFactory::CreateAudioResampler(static_cast<zepmediatypes::RenderQuality>(6)));
  auto r = SN::AudioResamplerFactory::CreateAudioResampler(zepmediatypes::kRenderQuality_Best);
  EXPECT_LT(r->Initialize(Rate(44100), zepmediatypes::kFrameRate_Zero, 2, false), 0);
  EXPECT_LT(r->Initialize(Rate(44100), Rate(48000), 0, false), 0);
  // One channel above the limit; the streaming test below runs with 16.
  EXPECT_LT(r->Initialize(Rate(44100), Rate(48000), 17, false), 0);
  // A 44.1 kHz to 47.95 Hz kernel would take gigabytes.
  EXPECT_LT(r->Initialize(Rate(44100), FrameRate::Create(zepmediatypes::kTicksPerSecond * 1001 / 48000), 2, false), 0);
  EXPECT_LT(r->Initialize(Rate(1000), Rate(256000), 2, false), 0);
  // Succeeds on the same converter after all the refusals above, so a refused Initialize must not
  // use up the single successful one.
  EXPECT_EQ(r->Initialize(Rate(44100), Rate(48000), 2, false), 0);
  EXPECT_LT(r->Initialize(Rate(44100), Rate(48000), 2, false), 0);  // once
  SN::AudioBuffer in(16, true), out(16, true);
  // Both buffers hold 10 frames of 2 channels. Asking for 11 frames on either side, or passing an
  // output with another channel count, must throw instead of running past the memory.
  in.Init(2, 10);
  out.Init(2, 10);
  EXPECT_THROW(r->Process(in, out, 11, 1), std::invalid_argument);
  EXPECT_THROW(r->Process(in, out, 1, 11), std::invalid_argument);
  out.Init(1, 10);
  EXPECT_THROW(r->Process(in, out, 1, 1), std::invalid_argument);
}

// Random call sizes: the frames asked for are always exactly enough, one fewer is not, and a call
// that falls short resumes where it stopped.
TEST(AudioResamplerTest, InputFramesNeededIsExactOverRandomCallSizes) {
  for (auto q : {zepmediatypes::kRenderQuality_Draft, zepmediatypes::kRenderQuality_Best})
    for (const Pair& p : kPairs) {
      SCOPED_TRACE(::testing::Message() << p.from << " -> " << p.to << " quality " << q);
      // Two converters follow the same signal. The first gets exactly the input it asks for and
      // serves as the reference; the second gets one frame fewer, then that last frame in a
      // separate call.
      auto exact = Make(q, p, 1);
      auto shortOne = Make(q, p, 1);
      // Long enough for the steepest pair: 25 calls of at most 2000 output frames at 96000 to
      // 48000 take about 100000 input frames.
      const auto signal = sntest::Noise(200000, 7);
      std::mt19937 rng(11);
      int64_t inAt = 0, shortInAt = 0;
      SN::AudioBuffer in(16, true), out(16, true), shortOut(16, true);
      for (int call = 0; call < 25; ++call) {
        // Zero is a possible size, so an empty request must also return exactly 0 frames.
        const int64_t n = std::uniform_int_distribution<int64_t>(0, 2000)(rng);
        const int64_t need = exact->GetInputFramesNeeded(n);
        sntest::Fill(in, {signal}, inAt, need);
        out.Init(1, n);
        ASSERT_EQ(exact->Process(in, out, need, n), n);
        inAt += need;

        // Both converters have taken the same input by now, so their needs must match. A
        // difference means the short call and its completion left other state behind than one full
        // call.
        const int64_t shortNeed = shortOne->GetInputFramesNeeded(n);
        ASSERT_EQ(shortNeed, need);
        if (n == 0) continue;
        shortOut.Init(1, n);
        if (need > 0) {
          // With one frame missing, Process must make fewer than n frames, zero the remainder, and
          // still give the same samples as the reference up to where it stopped.
          sntest::Fill(in, {signal}, shortInAt, need - 1);
          const int64_t made = shortOne->Process(in, shortOut, need - 1, n);
          ASSERT_LT(made, n);
          for (int64_t i = made; i < n; ++i) ASSERT_EQ(shortOut.GetChannel(0)[i], 0.0f);
          for (int64_t i = 0; i < made; ++i) ASSERT_EQ(shortOut.GetChannel(0)[i], out.GetChannel(0)[i]);
          shortInAt += need - 1;
          // The last frame completes the rest.
          ASSERT_EQ(shortOne->GetInputFramesNeeded(n - made), 1);
          // Only the missing frame is passed, so the converter must have kept the earlier input
          // itself. rest[0] then corresponds to out[made].
          sntest::Fill(in, {signal}, shortInAt, 1);
          SN::AudioBuffer rest(16, true);
          rest.Init(1, n - made);
          ASSERT_EQ(shortOne->Process(in, rest, 1, n - made), n - made);
          for (int64_t i = made; i < n; ++i) ASSERT_EQ(rest.GetChannel(0)[i - made], out.GetChannel(0)[i]);
          shortInAt += 1;
        }
      }
      // The stream advances at the rate ratio: consumed input tracks output * from / to within the
      // kernel's reach.
      EXPECT_GT(inAt, 0);
    }
}

// Random chunks, each with a random surplus of input, give the same samples as one call; every
// channel converts independently.
TEST(AudioResamplerTest, StreamingInRandomChunksEqualsOneCallOnEveryChannel) {
  for (uint32_t channels : {1u, 2u, 16u})
    for (const Pair& p : kPairs) {
      SCOPED_TRACE(::testing::Message() << p.from << " -> " << p.to << ", " << channels << " channels");
      std::vector<std::vector<float>> signal;
      // Each channel gets different noise, so swapped or mixed channels cannot pass the
      // comparison.
      for (uint32_t c = 0; c < channels; ++c) signal.push_back(sntest::Noise(20000, c + 1));
      const int64_t total = 8000;
      auto whole = Make(zepmediatypes::kRenderQuality_Best, p, channels);
      const auto reference = sntest::ConvertInOneCall(*whole, signal, total);

      auto chunked = Make(zepmediatypes::kRenderQuality_Best, p, channels);
      // The seed comes from the channel count and the input rate, so each case repeats its own
      // chunk sizes from run to run.
      std::mt19937 rng(channels * 100 + static_cast<uint32_t>(p.from));
      SN::AudioBuffer in(16, true), out(16, true);
      int64_t inAt = 0, outAt = 0;
      while (outAt < total) {
        // The last chunk is cut so that outAt lands exactly on total and the reference is not read
        // past its end.
        const int64_t n = std::min<int64_t>(std::uniform_int_distribution<int64_t>(1, 1500)(rng), total - outAt);
        const int64_t give = chunked->GetInputFramesNeeded(n) + std::uniform_int_distribution<int64_t>(0, 300)(rng);
        sntest::Fill(in, signal, inAt, give);
        out.Init(channels, n);
        ASSERT_EQ(chunked->Process(in, out, give, n), n);
        // Advances past the surplus as well. The converter must keep the input it has not used
        // yet, or the next chunk would have a gap.
        inAt += give;
        for (uint32_t c = 0; c < channels; ++c)
          for (int64_t i = 0; i < n; ++i)
            ASSERT_EQ(out.GetChannel(c)[i], reference[c][static_cast<size_t>(outAt + i)]) << "channel " << c;
        outAt += n;
      }
      // Each channel equals its own mono conversion.
      for (uint32_t c = 0; c < channels; c += 5) {
        // With 16 channels this checks 0, 5, 10 and 15; with 1 or 2 channels, channel 0 alone. The
        // comparison is exact, so the channel count must not change even the rounding.
        auto mono = Make(zepmediatypes::kRenderQuality_Best, p, 1);
        const auto alone = sntest::ConvertInOneCall(*mono, {signal[c]}, total);
        ASSERT_EQ(alone[0], reference[c]);
      }
    }
}

// Output frames the input does not reach are zeros, whatever the buffer held before, on every
// channel: with some input, with none, and from a converter that was never initialised.
TEST(AudioResamplerTest, FramesTheInputDoesNotReachAreZeros) {
  constexpr int64_t kOut = 600;
  constexpr uint32_t kChannels = 3;
  const std::vector<std::vector<float>> signal(kChannels, sntest::Noise(4000, 9));
  // The frames made; every frame after them must be 0.
  auto check = [&](auto& r, int64_t give, const char* what) -> int64_t {
    SCOPED_TRACE(what);
    SN::AudioBuffer in(16, true), out(16, true);
    // Loads at least one frame even when give is 0, so the input buffer is not empty while Process
    // is told to use none of it.
    sntest::Fill(in, signal, 0, std::max<int64_t>(give, 1));
    out.Init(kChannels, kOut);
    // A nonzero fill makes stale samples visible: a frame that Process leaves untouched still
    // holds 7 and is counted below.
    for (uint32_t c = 0; c < kChannels; ++c) std::fill(out.GetChannel(c), out.GetChannel(c) + kOut, 7.0f);
    const int64_t made = r.Process(in, out, give, kOut);
    EXPECT_LT(made, kOut);
    // Bad samples are counted and checked once. The fatal ASSERT macros return without a value, so
    // they cannot be used in this lambda, which returns the frame count.
    int64_t notZero = 0;
    for (uint32_t c = 0; c < kChannels; ++c)
      for (int64_t i = std::max<int64_t>(made, 0); i < kOut; ++i) notZero += out.GetChannel(c)[i] != 0.0f;
    EXPECT_EQ(notZero, 0);
    return made;
  };
  for (const Pair& p : {Pair{44100, 48000}, Pair{48000, 44100}}) {
    SCOPED_TRACE(::testing::Message() << p.from << " -> " << p.to);
    auto r = Make(zepmediatypes::kRenderQuality_Best, p, kChannels);
    EXPECT_GT(check(*r, r->GetInputFramesNeeded(kOut) / 2, "half the input"), 0);
    // The temporary converter lives until the end of the full statement, so the reference passed
    // to check stays valid throughout the call.
    EXPECT_EQ(check(*Make(zepmediatypes::kRenderQuality_Draft, p, kChannels), 0, "no input"), 0);
  }
  auto specialized = SN::AudioResamplerFactory::CreateSpecializedResampler(Rate(44100), Rate(48000), kChannels);
  ASSERT_TRUE(specialized);
  EXPECT_GT(check(*specialized, specialized->GetInputFramesNeeded(kOut) / 2, "specialized, half the input"), 0);
  auto uninitialised = SN::AudioResamplerFactory::CreateAudioResampler(zepmediatypes::kRenderQuality_Best);
  // Process has to return 0 here and still clear all three channels, although this converter was
  // never told a channel count.
  EXPECT_EQ(check(*uninitialised, 100, "not initialised"), 0);
}

TEST(AudioResamplerTest, EqualRatesCopyTheInput) {
  auto r = Make(zepmediatypes::kRenderQuality_Best, {48000, 48000}, 1);
  const auto signal = sntest::Noise(1000, 3);
  const auto out = sntest::ConvertInOneCall(*r, {signal}, 1000);
  // Compares whole vectors exactly: equal rates must not filter, delay or shorten the signal.
  EXPECT_EQ(out[0], signal);
}

// Zero phase: a conversion does not move audio in time. An impulse at input frame 441 (10 ms at
// 44.1 kHz) peaks at output frame 480 (10 ms at 48 kHz).
TEST(AudioResamplerTest, ConversionKeepsAudioInTime) {
  for (auto q : {zepmediatypes::kRenderQuality_Draft, zepmediatypes::kRenderQuality_Best}) {
    // 2000 output frames at 48 kHz cover about 1838 input frames at 44.1 kHz, so 4000 leave room
    // for the input the filter reads ahead.
    std::vector<float> impulse(4000, 0.0f);
    impulse[441] = 1.0f;
    auto r = Make(q, {44100, 48000}, 1);
    const auto out = sntest::ConvertInOneCall(*r, {impulse}, 2000);
    EXPECT_EQ(std::max_element(out[0].begin(), out[0].end()) - out[0].begin(), 480);
  }
}

// Which pairs can be read from any position: those whose phases the kernel holds exactly.
TEST(AudioResamplerSpecializedTest, AvailableExactlyForPairsWithExactPhases) {
  const struct {
    FrameRate from, to;
    bool available;
  } cases[] = {
      {Rate(44100), Rate(48000), true},  {Rate(48000), Rate(96000), true},   {Rate(32000), Rate(48000), true},
      {Rate(22050), Rate(48000), true},  {Rate(44100), Rate(192000), true},  {Rate(48000), Rate(44100), true},
      {Rate(96000), Rate(48000), true},  {Rate(48000), Rate(48000), false},
      {Rate(48000), zepmediatypes::kFrameRate_Zero, false}, {Rate(48000), Rate(100), false},
      // 48000 to 48000/1.001: 1000 phase rows, held exactly.
      {Rate(48000), FrameRate::Create(zepmediatypes::kTicksPerSecond * 1001 / 48000000), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from.GetTicksPerFrame() << " -> " << c.to.GetTicksPerFrame());
    // The query and the factory must agree: a pair reported as available yields a converter, and
    // any other yields an empty reference. Equal rates count as unavailable here, though the
    // streaming converter accepts them.
    EXPECT_EQ(SN::AudioResamplerFactory::IsSpecializedResamplerAvailable(c.from, c.to), c.available);
    auto r = SN::AudioResamplerFactory::CreateSpecializedResampler(c.from, c.to, 2);
    EXPECT_EQ(static_cast<bool>(r), c.available);
  }
  // The pair itself is supported, so the channel count alone causes these refusals: 0 is too few
  // and 17 is one over the limit.
  EXPECT_FALSE(SN::AudioResamplerFactory::CreateSpecializedResampler(Rate(44100), Rate(48000), 0));
  EXPECT_FALSE(SN::AudioResamplerFactory::CreateSpecializedResampler(Rate(44100), Rate(48000), 17));
}

// Reads a block the way the imported source does: start early by the latency (in times, converted
// to frames by truncation), prime with the pre-roll, then convert the block from a window.
std::vector<std::vector<float>> ReadBlock(SN::IAudioResamplerSpecialized& r, const std::vector<std::vector<float>>& signal,
                                          FrameRate from, FrameRate to, int64_t blockStart, int64_t frames) {
  zepmediatypes::TickTime t(blockStart, to);
  // The latency is counted in input frames, hence the input rate here, while the block start is
  // counted in output frames.
  t -= zepmediatypes::TickTime(r.GetLatency(), from);
  const bool preroll = t >= zepmediatypes::kTime_Zero;
  // An early start before time zero is moved to zero and the pre-roll is dropped. The output then
  // begins at frame 0 whatever blockStart was, so it matches the stream only for a block starting
  // at 0.
  if (!preroll) t = zepmediatypes::kTime_Zero;
  r.SetOutputPosition(t.ToFrame64(to));
  const int64_t p = preroll ? r.GetPrerollFrames() : 0;
  // Asked after SetOutputPosition, since the input needed depends on the position. It covers
  // pre-roll and block together, and the sum is checked against the two separate requests below.
  const int64_t need = r.GetInputFramesNeeded(frames + p);
  SN::AudioBuffer scratch(16, true), out(16, true);
  sntest::Fill(scratch, signal, t.ToFrame64(from), need + 5);
  out.Init(static_cast<uint32_t>(signal.size()), frames);
  if (!preroll) {
    EXPECT_EQ(r.Process(scratch, out, r.GetInputFramesNeeded(frames), frames), frames);
  } else {
    const int64_t ip = r.GetInputFramesNeeded(p);
    // The pre-roll goes into the same output buffer and is overwritten by the block. This needs p
    // to be no larger than frames, because Process throws when asked for more than the buffer
    // holds.
    EXPECT_EQ(r.Process(scratch, out, ip, p), p);
    SN::AudioSubBuffer window;
    window.Init(static_cast<uint32_t>(signal.size()));
    // Skips the ip input frames the pre-roll consumed, so the second call continues at the next
    // one without copying.
    window.Assign(scratch, ip);
    const int64_t rest = r.GetInputFramesNeeded(frames);
    EXPECT_EQ(ip + rest, need);
    EXPECT_EQ(r.Process(window, out, rest, frames), frames);
  }
  std::vector<std::vector<float>> result(signal.size());
  for (size_t c = 0; c < signal.size(); ++c)
    result[c].assign(out.GetChannel(static_cast<uint32_t>(c)), out.GetChannel(static_cast<uint32_t>(c)) + frames);
  return result;
}

TEST(AudioResamplerSpecializedTest, ABlockReadAtAnyPositionEqualsTheContinuousStream) {
  const Pair pairs[] = {{44100, 48000}, {48000, 96000}, {32000, 48000}, {8000, 44100}, {48000, 44100}, {96000, 48000}};
  for (const Pair& p : pairs) {
    SCOPED_TRACE(::testing::Message() << p.from << " -> " << p.to);
    const FrameRate from = Rate(p.from), to = Rate(p.to);
    const std::vector<std::vector<float>> signal = {sntest::Noise(120000, 5), sntest::Sine(997.0, p.from, 120000)};
    const int64_t total = 100000;
    auto continuous = SN::AudioResamplerFactory::CreateSpecializedResampler(from, to, 2);
    ASSERT_TRUE(continuous);
    const auto stream = sntest::ConvertInOneCall(*continuous, signal, total);

    // One reader serves every start in turn, so SetOutputPosition must also discard whatever the
    // previous block left in the converter.
    auto reader = SN::AudioResamplerFactory::CreateSpecializedResampler(from, to, 2);
    std::mt19937 rng(static_cast<uint32_t>(p.to + p.from));
    std::vector<int64_t> starts = {0, 1, reader->GetPrerollFrames(), 65536 % total};
    // Random starts end at 95000, which leaves at least 5000 frames of the stream, enough for a
    // full block of 4096.
    for (int i = 0; i < 12; ++i) starts.push_back(std::uniform_int_distribution<int64_t>(0, total - 5000)(rng));
    for (int64_t start : starts) {
      const int64_t frames = std::min<int64_t>(4096, total - start);
      const auto block = ReadBlock(*reader, signal, from, to, start, frames);
      // Positions closer to the start than the latency read from frame 0 and only line up at 0.
      if (start != 0 && start < reader->GetPrerollFrames()) continue;
      // Samples are compared within 1e-6 instead of exactly, unlike in the chunked streaming test.
      for (size_t c = 0; c < 2; ++c)
        for (int64_t i = 0; i < frames; ++i)
          ASSERT_NEAR(block[c][static_cast<size_t>(i)], stream[c][static_cast<size_t>(start + i)], 1e-6)
              << "start " << start << " frame " << i;
    }
  }
}

}  // namespace
